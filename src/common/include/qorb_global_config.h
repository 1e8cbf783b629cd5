/* Global configuration (payload of the dispatcher's global-configuration
 * event): file-reputation servers and proxies, quarantine and scan limits,
 * identity strings, enabled features, thread-pool and event-source modes. */
#ifndef QORB_GLOBAL_CONFIG_H
#define QORB_GLOBAL_CONFIG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* features[0] */
#define QORB_FEATURE_AC     0x01
#define QORB_FEATURE_AM     0x02
#define QORB_FEATURE_DPI    0x04
#define QORB_FEATURE_FW     0x08
#define QORB_FEATURE_ICAP   0x10
#define QORB_FEATURE_IM     0x20
#define QORB_FEATURE_LI     0x40
#define QORB_FEATURE_RELAY  0x80
/* features[1] */
#define QORB_FEATURE_SAP    0x01
#define QORB_FEATURE_WQS    0x02
#define QORB_FEATURE_SENSOR 0x04

/* One proxy, embedded in the global configuration. */
typedef struct qorb_proxy_config {
    int32_t enabled;
    int32_t proxy_type;
    int32_t port;
    int32_t auth_enable;
    char *host;
    char *user;
    char *password;
} qorb_proxy_config;

typedef struct qorb_global_config {
    int32_t nebu_enable;
    int32_t n_nebu_server;
    char **nebu_servers;             /* n_nebu_server entries, owned */
    int32_t global_server_enable;
    int32_t disable_verify_peer;
    char *nebu_global_server;
    int32_t proxy_enable;
    char *proxy_addr;
    int32_t proxy_port;
    int32_t proxy_auth_enable;
    char *proxy_auth_user;
    char *proxy_auth_pass;
    char *zvm_guid;
    char *agent_guid;
    int32_t max_quarantined_space_mb;
    int32_t max_guest_quarantined_space_mb;
    int32_t max_quarantined_file_size_b;
    int32_t max_file_scan_size_mb;
    int32_t max_concurrent_scans;
    int32_t conf_from_agent;
    int32_t host_id;
    char *host_guid;
    char *host_name;
    int32_t tenant_id;
    char *tenant_guid;
    char *tenant_name;
    char *company_id;
    uint8_t sap_feature_on;
    int32_t kxapix_scan_enabled;
    int32_t kxapix_assessment_mode;
    int32_t white_parent_process_enabled;
    int32_t fetch_pattern_with_new_auid;
    char *pellam_server;
    qorb_proxy_config pellam_proxy;
    uint8_t features[2];
    char *database_key;
    char *agent_version;
    int32_t write_deferred_scan;
    uint8_t im_realtime;
    uint8_t container_file_on_access_scan;
    int32_t thread_pool_mode;
    int32_t driver_fallback;
    uint8_t multi_thread_scan;
    int32_t multi_thread_scan_count;
    int32_t agent_hardening;
    char *agent_harden_password;
    int32_t pattern_ring_paused;
    int32_t event_source_mode;
    char *jqd_host_guid;
    char *jqd_tenant_guid;
    char *jqd_inv_url;
    char *jqd_hardcode_device_key;
    char *jqd_device_key;
    char *jqd_backend_url;
    char *jqd_device_id;
    char *jqd_server_key;
    uint8_t jqd_is_spc;
    char *fast_track_status;
    int64_t fast_track_duration;
    int64_t fast_track_upload_interval;
    int64_t fast_track_start_time;
    char *skip_fs_types_rt;
    qorb_proxy_config zvm_proxy;
    char *cpu_usage;
    int32_t cpu_label;
    int32_t wildcard_exclusion;
    char *sys_root_ca;
    int32_t enable_auto_purge_quarantined_folder;
    int32_t hyper_sensitive_mode;
    int32_t suspicious_trigger_type;
    char *filter_driver_ver;
    char *vfs_filter_driver_ver;
} qorb_global_config;

/* A zeroed record with a zeroed array of count server pointers (none for 0);
 * NULL for a negative count or when memory is short. */
qorb_global_config *qorb_event_new_global_config(int count);

/* Frees the servers, every string, both proxies' strings and the record;
 * NULL is ignored. */
void qorb_event_free_global_config(qorb_global_config *config);

/* Frees an embedded proxy's strings and clears them. */
void qorb_event_free_proxy_config(qorb_proxy_config *proxy);

#ifdef __cplusplus
}
#endif

#endif /* QORB_GLOBAL_CONFIG_H */
