/* Global configuration conversion: the document's settings, proxies,
 * features and identities into qorb_global_config. */
#include "cmd_global_convert.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "cmd_config_text.h"
#include "cmd_handler_module.h"
#include "cmd_tavrin_list.h"
#include "cmd_watchdog.h"
#include "qorb_ctx.h"
#include "qorb_log.h"
#include "scancache.h"

/* Written by the conversion, read by the machine conversions of other
 * command threads: guarded. */
static std::mutex cpu_label_mutex;
// Same default as cmd_cpu_usage for a document without a CPU usage; it stands until
// apply_global_limits sets a label.
static std::string cpuLabel = "UL";

std::string cmd_cpu_label(void)
{
    std::lock_guard<std::mutex> lock(cpu_label_mutex);
    // Returns a copy taken under the lock, so a caller never sees the text while a conversion is
    // replacing it.
    return cpuLabel;
}

static void cmd_set_cpu_label(const std::string &label)
{
    std::lock_guard<std::mutex> lock(cpu_label_mutex);
    cpuLabel = label;
}

int parse_nebu_servers(qorb_global_config *config, const char *text)
{
    if (text == NULL || *text == '\0')
        return 0;
    // Counts one piece plus one for each comma that is not the last character: "a,b," gives 2 and
    // "a,,b" gives 3.
    int count = 1;
    for (const char *p = text; *p; p++)
        if (*p == ',' && p[1] != '\0')
            count++;
    /* The servers go after any the record holds already. */
    int have = config->n_nebu_server;
    // The one extra slot stays NULL after the last server, because calloc zeroes it; when calloc
    // fails the record is unchanged and the result is -1.
    char **list = (char **)calloc((size_t)(have + count + 1), sizeof(char *));
    if (list == NULL)
        return -1;
    for (int i = 0; i < have; i++)
        list[i] = config->nebu_servers[i];
    // Only the old array is freed here; the server texts it pointed to now live in the new list.
    free(config->nebu_servers);
    config->nebu_servers = list;
    int n = have;
    const char *start = text;
    for (const char *p = text;; p++) {
        if (*p != ',' && *p != '\0')
            continue;
        /* The piece after the last comma only when it is not empty. */
        if (*p == '\0' && p == start && n > have)
            break;
        char *piece = strndup(start, (size_t)(p - start));
        if (piece == NULL) {
            // The count is kept equal to the pieces stored so far, so the record's list and count
            // still agree after a failed copy.
            config->n_nebu_server = n;
            return -1;
        }
        list[n++] = piece;
        config->n_nebu_server = n;
        if (*p == '\0')
            break;
        start = p + 1;
    }
    return 0;
}

int get_active_features(const ZvaCore::XMLObjectList &features, std::vector<std::string> &names)
{
    // Children that are not CFeature and features whose state is not 1 are skipped; the result is
    // always 1.
    for (const ZvaCore::XMLObject *item : features.Children()) {
        const ZvaCore::CFeature *f = dynamic_cast<const ZvaCore::CFeature *>(item);
        if (f != nullptr && f->m_state == 1)
            names.push_back(config_text_to_multibyte(f->m_name));
    }
    return 1;
}

static void cmd_feature_bits(const ZvaCore::CFeatures &features, uint8_t bits[2])
{
    // Maps each feature name to a byte and bit of the two-byte mask; names must match exactly,
    // unknown names set nothing, and bits are only ORed in, never cleared.
    static const struct {
        const char *name;
        int byte;
        uint8_t bit;
    } table[] = {
        {"AC", 0, QORB_FEATURE_AC},     {"AM", 0, QORB_FEATURE_AM},   {"DPI", 0, QORB_FEATURE_DPI},
        {"FW", 0, QORB_FEATURE_FW},     {"ICAP", 0, QORB_FEATURE_ICAP}, {"IM", 0, QORB_FEATURE_IM},
        {"LI", 0, QORB_FEATURE_LI},     {"RELAY", 0, QORB_FEATURE_RELAY},
        {"SAP", 1, QORB_FEATURE_SAP},   {"WQS", 1, QORB_FEATURE_WQS},
        {"SENSOR", 1, QORB_FEATURE_SENSOR},
    };
    std::vector<std::string> names;
    get_active_features(features, names);
    for (const std::string &n : names)
        for (const auto &row : table)
            if (n == row.name)
                bits[row.byte] |= row.bit;
}

/* Fills one proxy of the record from the document's proxy list. */
static bool cmd_fill_proxy(const ZvaPluginAm::CAmGlobalConfig &config, int32_t id,
                           qorb_proxy_config *proxy)
{
    // When the identifier finds no object, or the object is no proxy configuration, the result is
    // false and *proxy is not written.
    const ZvaCore::CProxyConfiguration *p =
        dynamic_cast<const ZvaCore::CProxyConfiguration *>(find_idobject(id, config.m_proxyConfigurations));
    if (p == nullptr)
        return false;
    proxy->enabled = 1;
    proxy->proxy_type = p->m_protocol;
    proxy->port = p->m_port;
    proxy->host = config_text_dup(p->m_address);
    // Authentication is only set up when a user name is given; otherwise auth_enable, user and
    // password keep whatever the caller put there.
    if (!p->m_user.empty()) {
        proxy->auth_enable = 1;
        proxy->user = config_text_dup(p->m_user);
        proxy->password = config_text_dup(p->m_password);
    }
    return true;
}

static void cmd_fill_cloud_proxy(const ZvaPluginAm::CAmGlobalConfig &config, qorb_global_config *g)
{
    // Identifier 0 names no proxy: the record's cloud proxy fields are left as they are.
    int32_t id = config.m_nebuSetting.m_pravixProxyIDForGlobal;
    if (id == 0)
        return;
    qorb_proxy_config proxy;
    // Zeroed so that the fields cmd_fill_proxy leaves unset (the authentication ones when there is
    // no user) are copied below as 0 and NULL.
    memset(&proxy, 0, sizeof(proxy));
    if (!cmd_fill_proxy(config, id, &proxy)) {
        QORB_LOG(QORB_LOG_ERR, "ERROR %s() invalid proxy setting", "convert_global_config");
        return;
    }
    // The strings copied by cmd_fill_proxy pass to the record, and the local struct is simply
    // dropped; the proxy type is not carried over.
    g->proxy_enable = 1;
    g->proxy_port = proxy.port;
    g->proxy_addr = proxy.host;
    g->proxy_auth_enable = proxy.auth_enable;
    g->proxy_auth_user = proxy.user;
    g->proxy_auth_pass = proxy.password;
}

/* Identities, secrets and versions. */
static void cmd_copy_identity(const ZvaPluginAm::CAmGlobalConfig &c, qorb_global_config *g)
{
    g->agent_hardening = c.m_agentHardening ? 1 : 0;
    g->agent_harden_password = config_text_dup(c.m_agentHardenPassword);
    g->zvm_guid = config_text_dup(c.m_zvmGUID);
    g->agent_guid = config_text_dup(c.m_agentGUID);
    g->host_id = c.m_hostId;
    g->host_guid = config_text_dup(c.m_hostGuid);
    g->host_name = config_text_dup(c.m_hostName);
    g->tenant_id = c.m_tenantId;
    g->tenant_guid = config_text_dup(c.m_tenantGuid);
    g->tenant_name = config_text_dup(c.m_tenantName);
    g->company_id = config_text_dup(c.m_companyId);
    g->database_key = config_text_dup(c.m_databaseKey);
    g->agent_version = config_text_dup(c.m_agentVersion);
}

/* Cloud-scan servers; false (logged) when the record must be given up. */
static bool cmd_copy_nebu(const ZvaPluginAm::CAmGlobalConfig &c, qorb_global_config *g)
{
    const ZvaPluginAm::CAmNEBUSetting &n = c.m_nebuSetting;
    g->nebu_enable = n.m_pravixEnabled ? 1 : 0;
    g->global_server_enable = n.m_useGlobalScanServer ? 1 : 0;
    // The global server is copied only when it is used and named; a NULL copy then counts as a
    // memory failure and refuses the record.
    if (n.m_useGlobalScanServer && !n.m_globalScanServer.empty()) {
        g->nebu_global_server = config_text_dup(n.m_globalScanServer);
        if (g->nebu_global_server == NULL) {
            QORB_LOG(QORB_LOG_CRIT, "strdup() nebu_global_server failed");
            return false;
        }
    }
    bool ok;
    // When the server text cannot be converted, the record is refused unless the global scan
    // server is used; a converted empty text adds no server and is accepted.
    std::string servers = config_text_to_multibyte(n.m_pravixServers, &ok);
    if (ok) {
        int rc = parse_nebu_servers(g, servers.c_str());
        if (rc != 0) {
            QORB_LOG(QORB_LOG_CRIT, "convert_nebu_servers() failed: %d", rc);
            return false;
        }
    } else if (!n.m_useGlobalScanServer) {
        QORB_LOG(QORB_LOG_CRIT, "invalid global_config: no pravix servers");
        return false;
    }
    return true;
}

static void cmd_copy_limits(const ZvaPluginAm::CAmGlobalConfig &c, qorb_global_config *g)
{
    g->max_quarantined_space_mb = c.m_quarantineSetting.m_maxQuarantinedSpaceMB;
    g->max_guest_quarantined_space_mb = c.m_quarantineSetting.m_maxGuestQuarantinedSpaceMB;
    g->max_quarantined_file_size_b = c.m_quarantineSetting.m_maxQuarantinedFileSizeBytes;
    g->enable_auto_purge_quarantined_folder = c.m_quarantineSetting.m_enableAutoPurgeQuarantinedFolder ? 1 : 0;
    g->max_file_scan_size_mb = c.m_scanLimitationSetting.m_maxFileScanSize;
    g->multi_thread_scan = c.m_scanLimitationSetting.m_multiThreadScan ? 1 : 0;
    g->multi_thread_scan_count = c.m_scanLimitationSetting.m_multiThreadScanCount;
    g->max_concurrent_scans = c.m_scanCacheSetting.m_maxConcurrentScans;
    g->disable_verify_peer = c.m_nebuSetting.m_disableVerifyPeer ? 1 : 0;
    g->sap_feature_on = c.m_sapFeatureOn ? 1 : 0;
}

static void cmd_copy_servers(const ZvaPluginAm::CAmGlobalConfig &c, qorb_global_config *g)
{
    g->kxapix_scan_enabled = c.m_kxapiXSetting.m_scanEnabled ? 1 : 0;
    g->kxapix_assessment_mode = c.m_kxapiXSetting.m_enableKxapixAssessmentMode ? 1 : 0;
    g->white_parent_process_enabled = c.m_kxapiXSetting.m_whiteParentProcessEnabled ? 1 : 0;
    g->fetch_pattern_with_new_auid = c.m_kxapiXSetting.m_fetchPatternWithNewAuid ? 1 : 0;
    g->wildcard_exclusion = c.m_enableWildcardExclusion ? 1 : 0;
    /* Identifier 0 names no proxy, as for the cloud-scan proxy. */
    if (c.m_zvmProxyIDForGlobal != 0 && !cmd_fill_proxy(c, c.m_zvmProxyIDForGlobal, &g->zvm_proxy))
        QORB_LOG(QORB_LOG_ERR, "ERROR %s() invalid ZVM proxy setting", "convert_global_config");
    g->pellam_server = config_text_dup(c.m_pellamServer);
    if (c.m_pellamProxyIDForGlobal != 0 && !cmd_fill_proxy(c, c.m_pellamProxyIDForGlobal, &g->pellam_proxy))
        QORB_LOG(QORB_LOG_ERR, "ERROR %s() invalid proxy setting", "convert_global_config");
}

/* A document without a time-out (0) would make every command thread
 * overdue for the watchdog: below 1 the current time-out stays. */
static void cmd_set_conn_timeout(const ZvaPluginAm::CAmGlobalConfig &c)
{
    // A time-out given as a module argument wins over the document's: with no argument and a
    // document value of 0, the warning is logged and the current time-out stays.
    int timeout = custom_ipc_conn_timeout != 0 ? (int)custom_ipc_conn_timeout
                                               : c.m_timeoutZvamCommandChannel;
    if (timeout < 1) {
        QORB_LOG(QORB_LOG_WARNING, "command channel time-out %d ignored, %d kept", timeout,
                 qorb_ipc_conn_timeout.load());
        return;
    }
    qorb_ipc_conn_timeout.store(timeout);
}

static void cmd_copy_modes(const ZvaPluginAm::CAmGlobalConfig &c, qorb_global_config *g)
{
    g->write_deferred_scan = c.m_scanOptionSetting.m_enableWriteDeferredScan ? 1 : 0;
    g->im_realtime = c.m_enableImRealtime ? 1 : 0;
    g->container_file_on_access_scan = c.m_enableContainerFileOnAccessScan ? 1 : 0;
    g->thread_pool_mode =
        c.m_threadPoolMode >= 0 && qorb_thread_pool_mode_valid((uint32_t)c.m_threadPoolMode) ? c.m_threadPoolMode : 0;
    g->driver_fallback = c.m_enableDriverFallback ? 1 : 0;
    g->pattern_ring_paused = c.m_patternRingPaused ? 1 : 0;
    // An unknown event source mode becomes -1.
    g->event_source_mode = qorb_event_source_mode_valid(c.m_eventSourceMode) ? c.m_eventSourceMode : -1;
}

/* "UL" when the document has no CPU usage. */
static std::string cmd_cpu_usage(const ZvaPluginAm::CAmGlobalConfig &c)
{
    // A missing attribute gives "UL", but an attribute that is present and empty converts to "",
    // which maps to label 1 just as "UL" does.
    return c.IsAttributeNull(&c.m_cpuUsage) ? std::string("UL") : config_text_to_multibyte(c.m_cpuUsage);
}

static void cmd_copy_backend(const ZvaPluginAm::CAmGlobalConfig &c, qorb_global_config *g)
{
    g->jqd_host_guid = config_text_dup(c.m_jqdHostGUID);
    g->jqd_tenant_guid = config_text_dup(c.m_jqdTenantGUID);
    g->jqd_inv_url = config_text_dup(c.m_jqdInvUrl);
    g->jqd_hardcode_device_key = config_text_dup(c.m_jqdHardcodeDeviceKey);
    g->jqd_device_key = config_text_dup(c.m_jqdDeviceKey);
    g->jqd_backend_url = config_text_dup(c.m_jqdBackendUrl);
    g->jqd_device_id = config_text_dup(c.m_jqdDeviceID);
    g->jqd_server_key = config_text_dup(c.m_jqdServerKey);
    g->fast_track_status = config_text_dup(c.m_fastTrackSetting.m_status);
    g->fast_track_duration = c.m_fastTrackSetting.m_durationSecond;
    g->fast_track_upload_interval = c.m_fastTrackSetting.m_uploadIntervalSecond;
    g->fast_track_start_time = c.m_fastTrackSetting.m_startTime;
    std::string cpu = cmd_cpu_usage(c);
    g->cpu_usage = strdup(cpu.c_str());
    // "EL" gives 3, "L" gives 2, and anything else, "UL" and "" included, gives 1.
    g->cpu_label = cpu == "EL" ? 3 : cpu == "L" ? 2 : 1;
    g->skip_fs_types_rt = config_text_dup(c.m_scanOptionSetting.m_skipFileSystemTypeListForRTScan);
    g->jqd_is_spc = c.m_jqdIsSPC ? 1 : 0;
    g->sys_root_ca = config_text_dup(c.m_sysRootCA);
    g->hyper_sensitive_mode = c.m_hyperSensitiveModeSetting.m_hyperSensitiveModeEnabled ? 1 : 0;
    g->suspicious_trigger_type = c.m_hyperSensitiveModeSetting.m_suspiciousTriggerType;
    g->filter_driver_ver = config_text_dup(c.m_filterDriverVer);
    g->vfs_filter_driver_ver = config_text_dup(c.m_vfsFilterDriverVer);
}

qorb_global_config *convert_global_record(const ZvaPluginAm::CAmGlobalConfig &config, int from_command)
{
    qorb_global_config *g = qorb_event_new_global_config(0);
    if (g == NULL) {
        QORB_LOG(QORB_LOG_CRIT, "qorb_event_new_global_config() failed");
        return NULL;
    }
    g->conf_from_agent = from_command;
    // Identities are copied before the cloud-scan servers, so a refused record already holds
    // copied strings when it goes to qorb_event_free_global_config.
    cmd_copy_identity(config, g);
    // Only this step can refuse the whole record; the proxy steps after it log their errors and
    // carry on.
    if (!cmd_copy_nebu(config, g)) {
        qorb_event_free_global_config(g);
        return NULL;
    }
    cmd_fill_cloud_proxy(config, g);
    cmd_copy_limits(config, g);
    cmd_copy_servers(config, g);
    cmd_feature_bits(config.m_features, g->features);
    cmd_copy_modes(config, g);
    cmd_copy_backend(config, g);
    return g;
}

void apply_global_settings(const ZvaPluginAm::CAmGlobalConfig &config, int &list_changed)
{
    // The suspicious-object list files first, then the cache limits, the command time-out and the
    // CPU label.
    convert_tavrin_lists(config.m_suspiciousObjects, list_changed);
    apply_global_limits(config);
}

void apply_global_limits(const ZvaPluginAm::CAmGlobalConfig &config)
{
    // Positional initialisation: the IM, AM and AMRT entry limits must stay in the field order of
    // scancache_config_s.
    scancache_config_s cache = {config.m_scanCacheSetting.m_maxEntriesIM, config.m_scanCacheSetting.m_maxEntriesAM,
                                config.m_scanCacheSetting.m_maxEntriesAMRT};
    scancache_cfg(&cache);
    cmd_set_conn_timeout(config);
    std::string cpu = cmd_cpu_usage(config);
    cmd_set_cpu_label(cpu);
    QORB_LOG(QORB_LOG_DEBUG, "copy global cpu usage to cpuLabel = %s ", cpu.c_str());
}

qorb_global_config *convert_global_config(const ZvaPluginAm::CAmGlobalConfig &config, int from_command,
                                          int &list_changed)
{
    qorb_global_config *g = convert_global_record(config, from_command);
    // The settings outside the record are applied only once the record was made, so a refused
    // document leaves the cache, time-out, label and list files as they were.
    if (g != NULL)
        apply_global_settings(config, list_changed);
    return g;
}
