/* One machine's configuration: its scan configurations, which of them applies
 * to which profile and hour, its sensor settings and its kernel exclusions
 * (payload of the dispatcher's machine-configuration event). */
#ifndef QORB_VM_CONFIG_H
#define QORB_VM_CONFIG_H

#include <stdint.h>

#include "qorb_am_config.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QORB_VM_UUID_LEN       48   /* machine identifier with its NUL */
#define QORB_HOURS_PER_WEEK    168  /* weekday (0 Sunday) * 24 + local hour */
#define QORB_AM_INDEX_NONE     (-1) /* assignment index: no configuration */

/* Indexes into qorb_vm_config.am_config, QORB_AM_INDEX_NONE for none. */
typedef struct qorb_am_assignment {
    int8_t schedule_scan_index;                      /* profile 3 */
    int8_t manual_scan_index;                        /* profile 2 */
    int8_t realtime_scan_index[QORB_HOURS_PER_WEEK]; /* profile 1 */
} qorb_am_assignment;

typedef struct qorb_sensor_config {
    int32_t indicator_enabled;
    int32_t activity_enabled;
    int32_t all_file_hashes_enabled;
    int32_t activity_data_format;
    int32_t activity_debug_mode;
    char *filtering_rules_override;  /* owned */
    int32_t quvel_udso_enabled;
    int32_t qerm_ioc_enabled;
    int32_t file_chmod_event_enabled;
    int32_t file_delete_event_enabled;
    int32_t file_types_all_supported;
} qorb_sensor_config;

typedef struct qorb_vm_config {
    char vm_uuid[QORB_VM_UUID_LEN];  /* always NUL-terminated */
    int32_t conf_from_agent;         /* 1 from the agent's plugin, 0 reloaded */
    int32_t n_am_config;
    qorb_am_config **am_config;      /* n_am_config entries, owned; an entry may be NULL */
    qorb_am_assignment assignment;
    qorb_sensor_config sensor;
    char *kernel_exclude_folder;
    char *kernel_exclude_file;
    char *kernel_exclude_process;
    char *kernel_exclude_folder_all;
    char *kernel_exclude_file_all;
    char *kernel_exclude_process_all;
    int32_t xdrWaveFieldsEnabled;
    uint32_t processChainInfoSizeThresholdKB;
} qorb_vm_config;

/* A record for the machine vm_uuid (cut to 47 characters) with a zeroed
 * array of count configuration pointers and every assignment index set to
 * none.  NULL for a negative count or when memory is short. */
qorb_vm_config *qorb_event_new_vm_config(const char *vm_uuid, int count);

/* Frees the configurations, the sensor settings, the exclusions and the
 * record; NULL is ignored. */
void qorb_event_free_vm_config(qorb_vm_config *config);

/* Frees the embedded sensor settings' string and clears it. */
void qorb_event_free_sensor_config(qorb_sensor_config *sensor);

#ifdef __cplusplus
}
#endif

#endif /* QORB_VM_CONFIG_H */
