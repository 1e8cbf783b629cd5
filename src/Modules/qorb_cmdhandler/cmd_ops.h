/* Command operations called by the command table.  Each asks
 * should_execute_ipc_command first and returns -1 once the module stops;
 * otherwise 0 for success, or -1, a small negative error or the owning
 * module's answer.  vm_id is the request's machine identifier.  Bodies
 * passed raw are the request's bytes, not NUL-terminated. */
#ifndef CMD_OPS_H
#define CMD_OPS_H

#include <stdint.h>

#include <atomic>
#include <functional>
#include <string>

#include <wx/string.h>

#include "am_global_config.h"
#include "am_status.h"
#include "am_vm_config.h"
#include "cmd_vm_id.h"

/* Seconds a recommendation scan may take; set by every applied global
 * configuration, read by the recommendation command on other threads. */
#define ZVAM_EPSEC_SCAN_TIMEOUT_DEFAULT 570
extern std::atomic<int32_t> timeoutEpsecScanRequest;

/* Stored configuration, from the body as the command sent it; readable
 * by the owner only, as it holds secrets.  "amgblcfg.xml" with the secrets
 * enciphered; 0 when it was written, else -1 (logged) and the old file
 * stays. */
int zvam_store_global_config(const uint8_t *body, int32_t length);
/* "../guests/<vm_id>/amvmcfg.xml", byte for byte; 0 when it was written. */
int zvam_store_vm_config(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length);
/* Sets "../guests/<vm_id>/amvmcfg.xml" aside while its machine's delete
 * is asked (one not there is set aside already), so that no reload brings
 * the machine back; 0, or -1 (logged) and the file stays.  The end removes
 * it when the machine was deleted, and puts it back when not. */
int zvam_set_aside_vm_config(const ZvAm_VmId &vm_id);
void zvam_end_aside_vm_config(const ZvAm_VmId &vm_id, bool deleted);
/* How many stored documents the last reload of each could not read or
 * parse, and that no command has stored again since: the machines (or the
 * global configuration) that run without what was confirmed for them. */
size_t zvam_stored_not_loaded(void);

/* Keeps a document once it converted and before it takes effect (a
 * command stores it, a reload has none): 0, or a failure that is returned
 * with nothing applied. */
typedef std::function<int(void)> cmd_config_store;

/* Configuration.  update_flag (NULL on reload) is set to 1 when the agent
 * must update its components. */
int am_set_global_config(ZvaPluginAm::CAmGlobalConfig &config, int *update_flag, int from_command,
                         const cmd_config_store &store = cmd_config_store());
int am_set_vm_config(const ZvAm_VmId &vm_id, ZvaPluginAm::CAmVmConfig &config, int from_command,
                     const cmd_config_store &store = cmd_config_store());
int am_delete_vm(const ZvAm_VmId &vm_id);
/* The notification text is taken with its length. */
int am_notify(const ZvAm_VmId &vm_id, const char *text, int length);

/* Scans and status. */
int am_scan_enqueue_scheduled(const ZvAm_VmId &vm_id);
int am_scan_enqueue_manual(const ZvAm_VmId &vm_id);
int im_scan_enqueue_baseline(const ZvAm_VmId &vm_id);
int im_scan_enqueue_incremental(const ZvAm_VmId &vm_id);
int am_scan_cancel(const ZvAm_VmId &vm_id);
/* reply: the JSON report, whatever the result. */
int am_scan_sync_manual(const ZvAm_VmId &vm_id, const wxString &request, wxString &reply);
int am_scan_get_status(const ZvAm_VmId &vm_id, ZvaPluginAm::CAmStatus &status);
/* Whether every module of the active features is started. */
int am_get_zvva_status(ZvaPluginAm::CZvvaStatus &status);
/* text: the JSON status, on 0 only. */
int sap_get_status(std::string &text);
/* reply: the module's answer, whatever the result. */
int am_recommendation_scan(const ZvAm_VmId &vm_id, int32_t timeout, const wxString &request,
                           wxString &reply);

/* Engine, pattern, machine, quarantine and protection. */
int am_update_engine(void);
int am_update_pattern(void);
int am_stop_vm(const ZvAm_VmId &vm_id);
int am_vmotion_save(const ZvAm_VmId &vm_id);
int am_vmotion_restore(const ZvAm_VmId &vm_id);
/* id and name are NUL-terminated copies of the body. */
int am_quarantine_file_restore(const ZvAm_VmId &vm_id, const char *id);
int am_quarantine_file_delete(const ZvAm_VmId &vm_id, const char *name);
int am_set_sapscan_ability(int32_t enable);
int am_set_self_protection(int32_t enable);
int am_stop_process(void);

/* Integrity monitoring, application control, real-time integrity
 * monitoring and the sensor: requests relayed to their modules. */
int rtim_set_config(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length);
int im_build_baseline(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length);
int im_scan_for_changes(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length);
int im_set_ruleset(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length);
int im_migrate_baseline(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length);
int ac_build_inventory(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length);
int ac_set_rulesets(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length);
int ac_set_config(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length);
int sensor_set_xdr_config(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length);

/* Answers that travel as a binary reply.  Each hands over a malloc'ed
 * block and the number of bytes it really holds (the size of the module's
 * reply), or leaves both untouched when there is none.  A record carries
 * its own length inside (ac_status at byte 56, ac_running_process_status
 * at 8, im_status at 52); no more than the block's size is ever sent.  A
 * text answer is sent up to its first NUL, with one NUL. */
int im_get_status(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length, void **record,
                  int32_t *record_size);
int im_get_baseline(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length, char **answer,
                    int32_t *answer_size);
int ac_get_status(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length, void **record,
                  int32_t *record_size);
int ac_get_inventory(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length, char **answer,
                     int32_t *answer_size);
int ac_get_metrics(const ZvAm_VmId &vm_id, void **block, int32_t *block_size);
int ac_check_running_process_status(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length,
                                    void **record, int32_t *record_size);

/* Sensor requests with a text answer, written whatever the result. */
int am_get_sensor_indicator(wxString &reply, const uint8_t *body, int32_t length);
int am_get_sensor_activity(wxString &reply, const uint8_t *body, int32_t length);
int sensor_handle_command(wxString &reply, const uint8_t *body, int32_t length);

/* Top-N lists, written to the output file whose path is the body. */
int am_get_rts_topn_scanned_files(const char *path, int32_t length);
int am_get_rts_topn_busy_process(const char *path, int32_t length);
int am_get_rts_topn_dir_path(const char *path, int32_t length);
/* Diagnostics. */
int am_rts_schedule_check(void);
int am_ipc_hang_test(void);

#endif /* CMD_OPS_H */
