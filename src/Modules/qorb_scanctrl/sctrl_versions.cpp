/* Version replies and the telemetry service.  Pattern versions are numbers
 * major * 100000 + minor * 100 + build; the pattern file of a version is
 * named after its minor part. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "qorb_log.h"
#include "qorb_payload_notice.h"
#include "scanctrl_options.h"
#include "sctrl_versions.h"

// Each row's base name is both the key for KXGetPatternProperty and the prefix of the pattern file
// whose time is reported.
extern "C" const sctrl_pattern_name_t sctrl_pattern_name_table[6] = {
    {"mox$gar.", "Virus Pattern"},
    {"xqblack.", "Tandrel Pattern"},
    {"xqwhite.", "Tandrel Exception Pattern"},
    {"tudwen.", "Spyware Active Monitoring Pattern"},
    {"nebu$oth.", "Pravix Agent Pattern"},
    {"xqcpr.", "KXAPI Xqcpr Pattern"},
};

namespace {

// Engine files are looked up relative to the process's working directory.
const char ENGINE_FOLDER[] = ".";

/* The modification time of path, or now when it cannot be examined. */
int64_t mtime_or_now(const char *path)
{
    struct stat st;
    // Because of this fallback, a missing file still reports a time.
    return stat(path, &st) == 0 ? (int64_t)st.st_mtime : (int64_t)time(NULL);
}

void free_patterns_version(void *list)
{
    // Adapts the list's free function to the release signature that sctrl_place_reply stores in
    // the event.
    qorb_event_free_patterns_version((qorb_patterns_version *)list);
}

/* A telemetry text through a 6400-byte descriptor; the length the engine
 * reports is never trusted past the buffer. */
int generic_text(int kind, char **out, uint32_t &len)
{
    char *buffer = (char *)calloc(1, SCTRL_TELEMETRY_TEXT_MAX);
    if (!buffer)
        return KX_RC_NO_MEMORY;
    KXGENERIC_DATA d = {0, SCTRL_TELEMETRY_TEXT_MAX, buffer};
    int rc = KXGetGenericData(kind, 0, &d, NULL);
    // The reported length is kept even on failure, so the caller's log can show it.
    len = d.length;
    if (rc == 0) {
        // The text ends at the reported length, capped to leave room for the NUL; for example, a
        // reported 9000 cuts the text at SCTRL_TELEMETRY_TEXT_MAX - 1.
        size_t n = d.length < SCTRL_TELEMETRY_TEXT_MAX - 1 ? d.length : SCTRL_TELEMETRY_TEXT_MAX - 1;
        buffer[n] = '\0';
        *out = strdup(buffer);
        if (!*out)
            rc = KX_RC_NO_MEMORY;
    }
    free(buffer);
    return rc;
}

bool query_text(int kind, char **out, const char *what)
{
    uint32_t len = 0;
    // A NULL out counts as an invalid parameter, so the failure is logged and false is returned.
    int rc = out ? generic_text(kind, out, len) : KX_RC_INVALID_PARAM;
    if (rc == 0) {
        QORB_LOG(QORB_LOG_NOTICE, "am_engine_get_telemetry(): kxapix %s: %s", what, *out);
        return true;
    }
    QORB_LOG(QORB_LOG_ERR, "am_engine_get_telemetry(): failed to get kxapix %s. Error: %d. max_len=%d len=%d",
             what, rc, SCTRL_TELEMETRY_TEXT_MAX, (int)len);
    return false;
}

}  // namespace

extern "C" int sctrl_get_engine_version(qorb_event *ev)
{
    if (!ev)
        return 0;
    uint32_t v[4] = {0, 0, 0, 0};
    KXGetVersion(v);
    sctrl_engine_version_t *reply = (sctrl_engine_version_t *)calloc(1, sizeof *reply);
    if (!reply)
        return 0;
    snprintf(reply->name, sizeof reply->name, "%s", "KXAPI");
    reply->major = v[0];
    reply->minor = v[1];
    reply->build = v[3];
    std::string library = std::string(ENGINE_FOLDER) + "/libkxapi.so";
    // The reported time is the library file's modification time, or the current time when the file
    // cannot be examined.
    reply->time = mtime_or_now(library.c_str());
    // When the event already holds a reply, that reply stays and this one is freed here.
    if (!sctrl_place_reply(ev, reply, sizeof *reply, free, "sctrl_get_engine_version"))
        free(reply);
    return 0;
}

extern "C" int sctrl_get_patterns_version(am_engine_manager_t *m, qorb_event *ev)
{
    if (!ev || !am_engine_manager_check(m))
        return 0;
    qorb_patterns_version *list = NULL;
    for (const sctrl_pattern_name_t &row : sctrl_pattern_name_table) {
        uint32_t v = 0;
        int rc = KXGetPatternProperty(m->m_handle, KXPP_QUERY_VERSION, row.base, &v);
        // A failed query or a zero version skips that row only; the other patterns are still
        // queried.
        if (rc < 0) {
            QORB_LOG(QORB_LOG_ERR, "[SCAN] KXGetPatternProperty() failed = 0X%X", (unsigned)rc);
            continue;
        }
        if (v == 0)
            continue;
        qorb_patterns_version *node = (qorb_patterns_version *)calloc(1, sizeof *node);
        if (!node)
            continue;
        snprintf(node->display_name, sizeof node->display_name, "%s", row.display);
        // For example, v = 1234567 gives major 12, minor 345 and build 67, and the file examined
        // is ENGINE_FOLDER, then "/", then the base, then "345".
        node->major = (int32_t)(v / 100000);
        node->minor = (int32_t)((v / 100) % 1000);
        node->build = (int32_t)(v % 100);
        char file[256];
        snprintf(file, sizeof file, "%s/%s%03d", ENGINE_FOLDER, row.base, node->minor);
        node->time = mtime_or_now(file);
        // Nodes are pushed at the head, so the list runs in reverse table order.
        node->next = list;
        list = node;
    }
    // An empty list places no reply, and a refused list is freed with its own free function.
    if (list && !sctrl_place_reply(ev, list, sizeof *list, free_patterns_version, "sctrl_get_patterns_version"))
        qorb_event_free_patterns_version(list);
    return 0;
}

extern "C" int am_engine_start_telemetry_service(int thread_count, int enable)
{
    int rc = KXStartService(thread_count, enable);
    // KXStartService returns the worker count, so zero or a negative value is a failure and is
    // returned as it is.
    if (rc <= 0) {
        QORB_LOG(QORB_LOG_ERR,
                 "am_engine_start_telemetry_service(): KXStartService() failed. Telemetry data might be missing!");
        return rc;
    }
    QORB_LOG(QORB_LOG_NOTICE, "am_engine_start_telemetry_service(): %d worker threads for Telemetry.", rc);
    // Any non-zero enable is passed to KXSetConfig as 1.
    rc = KXSetConfig(0, KXCFG_ENGINE_TLM_CFG, enable != 0, NULL);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "%s",
                 enable ? "[KXAPIX] KXSetConfig() failed - KXCFG_ENGINE_TLM_CFG - KXAPIX_SCAN_TELEMETRY_ENABLE"
                        : "[KXAPIX] KXSetConfig() failed - KXCFG_ENGINE_TLM_CFG - KXAPIX_SCAN_TELEMETRY_DISABLE");
        return rc;
    }
    return 0;
}

extern "C" int am_engine_stop_telemetry_service(int timeout)
{
    int rc = KXStopService(timeout);
    if (rc != 0)
        QORB_LOG(QORB_LOG_ERR, "am_engine_stop_telemetry_service(): KXStopService() failed. Error: %d.", rc);
    return rc;
}

extern "C" uint32_t am_engine_get_telemetry(uint32_t *scan_setting, uint32_t *disable_reason, bool *enabled,
                                            char **metrics, char **telemetry)
{
    uint32_t word = 0;
    if (scan_setting)
        *scan_setting = (uint32_t)sctrl_setting_get(&kxapix_scan_config);
    // disable_reason is always reported as 0.
    if (disable_reason)
        *disable_reason = 0;
    uint32_t value = 0;
    // A NULL enabled is treated like a failed query, so the result gets SCTRL_TLM_NO_ENABLED.
    int rc = enabled ? KXGetConfig(0, KXCFG_ENGINE_TLM_CFG, &value, NULL) : KX_RC_INVALID_PARAM;
    if (rc == 0) {
        *enabled = value != 0;
        QORB_LOG(QORB_LOG_NOTICE, "am_engine_get_telemetry(): kxapix TelemetryEnabled: %d", (int)*enabled);
    } else {
        QORB_LOG(QORB_LOG_ERR, "am_engine_get_telemetry(): failed to get kxapix TelemetryEnabled. Error: %d.", rc);
        // The word collects one bit per failed query, so 0 means the enabled flag and both texts
        // were all obtained.
        word = SCTRL_TLM_NO_ENABLED;
    }
    // When the engine query fails, *metrics and *telemetry are left unwritten. When only the copy
    // fails, they are NULL.
    if (!query_text(1, metrics, "metrics"))
        word |= SCTRL_TLM_NO_METRICS;
    if (!query_text(2, telemetry, "telemetry"))
        word |= SCTRL_TLM_NO_TELEMETRY;
    QORB_LOG(QORB_LOG_DEBUG, "am_engine_get_telemetry(): Result=0x%x", word);
    return word;
}

extern "C" bool sctrl_place_reply(qorb_event *ev, void *reply, uint64_t size, qorb_release_fn release, const char *what)
{
    // An existing reply is never replaced. A false return tells the caller it still owns reply and
    // must release it. ev must not be NULL.
    if (ev->reply) {
        QORB_LOG(QORB_LOG_WARNING, "[SCAN] %s: the event already holds a reply, kept", what);
        return false;
    }
    ev->reply = reply;
    ev->reply_size = size;
    ev->reply_release = release;
    return true;
}
