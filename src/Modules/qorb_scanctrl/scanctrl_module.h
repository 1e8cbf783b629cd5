/* Scan control as a daemon module (0x47D000): its operation table, life
 * cycle, options, event entry, the per-file scan decision, the handling of
 * the global configuration and of machine assignments, and scan requests
 * with their replies and reports. */
#ifndef SCANCTRL_MODULE_H
#define SCANCTRL_MODULE_H

#include <stdint.h>
#include <time.h>

#include "qorb_event.h"
#include "qorb_feedback.h"
#include "qorb_module.h"
#include "qorb_rtscan_config.h"
#include "qorb_scan_result.h"
#include "qorb_vm_config.h"
#include "scanctrl_am_config.h"
#include "sctrl_generation.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Set to 1 by notify-stop and stop; scan requests are then answered
 * without scanning.  Module init sets it to 0 again, as the library may stay
 * mapped across a reload.  Read without a lock. */
extern int sctrl_is_going_to_stop;

/* Options of the init argument string not kept by the engine side. */
extern int max_objs;                              /* 1 to 8 */
extern int mmap_threshold;
extern int audit_performance;
extern int active_content_quick;
extern int sctrl_debug_xqdt;
extern int kxapix_telemetry_enable;
extern int kxapix_telemetry_thread_count;
extern int kxapix_telemetry_stop_timeout;
extern int deep_scan_enable;
extern int xdr_wave_fields_enabled;               /* -1: the machine assignment's */
extern unsigned int process_chain_info_size_threshold_kb;   /* 0: the assignment's */

/* Process-chain settings of the last machine assignment. */
extern int final_xdr_wave_fields_enabled;         /* 0 at load */
extern unsigned int final_process_chain_info_size_threshold_kb;   /* 128 at load */
/* The global configuration's active-content switch, stored only. */
extern int sctrl_sap_enable;

/* Resets every option to its default and reads the comma-separated
 * "key=value" items of args (NULL: defaults). */
void scanctrl_parse_args(const char *args);

qorb_module_operations *get_qorb_operations(void);
void *scanctrl_qorb_module_init(const char *args);
void scanctrl_qorb_module_destroy(void *module);
int scanctrl_qorb_module_start(void *module);
/* The table's stop slot returns nothing; this returns 0, or 3 for NULL. */
int scanctrl_qorb_module_stop(void *module);
int scanctrl_qorb_module_notify_stop(void *module);
QORB_MODULE_ID scanctrl_qorb_module_id(void);
QORB_MODULE_ID scanctrl_qorb_module_interested_event(void);
int scanctrl_qorb_module_receive_event(void *module, qorb_event *event, void **reply, uint64_t *reply_size);

/* Sends the reload request 0x11900C to the dispatcher. */
void scanctrl_loaded(void);

int sctrl_do_start_telemetry(int thread_count, int enable);
int sctrl_do_stop_telemetry(int timeout);
uint32_t sctrl_get_telemetry(uint32_t *scan_setting, uint32_t *disable_reason, bool *enabled, char **metrics,
                             char **telemetry);
void sctrl_scan_report(unsigned char type, char *text);
int sctrl_process_suspicious_event(void *sresult);

/* Configuration handling; called with sctrl_mutex held. */
void scanctrl_dump_global_config(const qorb_global_config *config);
int scanctrl_qorb_module_handle_global_config_event(sctrl_manager_t *module, qorb_event *event, void **reply,
                                                    uint64_t *reply_size);
int scanctrl_qorb_module_handle_am_assignment_event(sctrl_manager_t *module, qorb_event *event, void **reply,
                                                    uint64_t *reply_size);
int scanctrl_qorb_module_handle_delete_vm_config_event(sctrl_manager_t *module, qorb_event *event);

/* Real-time scan filters of configuration infos. */
qorb_rtscan_filter *generate_rtscan_filter(scanctrl_am_config_info_t *info);
qorb_rtscan_config *generate_rtscan_config(const qorb_vm_config *config, scanctrl_am_config_info_t **infos);
void rtscan_filter_delete(void *filter);
void rtscan_config_delete(void *config);
/* A counted copy of a NULL-terminated array (NULL, nothing left over, when
 * memory is short; NULL with *count 0 for an empty one); its release. */
char **scanctrl_strv_copy(char *const *list, int32_t *count);
void scanctrl_strv_free(char **list, int32_t count);

/* The per-file decision.  The clock gives the hour of the week of real-time
 * lookups; tests set their own (NULL: time()). */
typedef time_t (*sctrl_clock_fn)(void);
void sctrl_set_clock(sctrl_clock_fn clock);
int sctrl_do_scan(qorb_ioplugin *plugin, sctrl_obj_t *generation, void *request, qorb_scan_result *result);
scanctrl_am_config_info_t *sctrl_am_get_config_info_by_uuid(sctrl_obj_t *generation, const char *machine_id,
                                                           int profile);
/* The configuration's actions and their settings, narrowed into the
 * result as a scan uses them. */
void sctrl_copy_scan_settings(const qorb_am_config *config, qorb_scan_result *result);
uint32_t sctrl_get_max_file_scan_size(void);
uint32_t sctrl_set_max_file_scan_size(uint32_t mb);
qorb_feedback_metadata *sctrl_convert_scan_result_to_feedback_metadata(const qorb_scan_result *result);

/* Scan requests (group 3 of the event entry, with a busy count on
 * generation): the scan's result, or 0, 12. */
int scanctrl_handle_scan_request(sctrl_manager_t *module, sctrl_obj_t *generation, qorb_event *event);
uint8_t scanctrl_determine_send_dispatch_result(qorb_scan_result *result, int *action);
/* Attaches the process chain and sends the result to the command handler;
 * owns the result. */
void sctrl_send_scan_result_event(qorb_scan_result *result);

#ifdef __cplusplus
}
#endif

#endif /* SCANCTRL_MODULE_H */
