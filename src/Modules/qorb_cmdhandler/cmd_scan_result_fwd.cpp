/* Scan results to "AntiMalwareEvent" documents on the event channel. */
#include "cmd_scan_result_fwd.h"

#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include <mutex>
#include <string>

#include <wx/log.h>

#include "cmd_evt_senders.h"
#include "qorb_log.h"
#include "qorb_time.h"

static_assert(QORB_SCAN_VM_UUID_LEN == ZVAM_VM_ID_SIZE, "a result's machine id is a ZvAm_VmId");

/* Scan-control action codes (deny access, quarantine, clean, delete, the
 * code that takes no action of its own, pass) and scan kinds read here. */
enum {
    SC_ACTION_DENY = 0,
    SC_ACTION_QUARANTINE = 2,
    SC_ACTION_CLEAN = 3,
    SC_ACTION_DELETE = 4,
    SC_ACTION_5 = 5,
    SC_ACTION_PASS = 25,
};
enum { SC_PROFILE_REALTIME = 1, SC_PROFILE_MANUAL = 2, SC_PROFILE_SCHEDULED = 3,
       SC_PROFILE_IM_INCREMENTAL = 5 };
enum { SC_SCAN_TYPE_IM = 3, SC_PATH_REMOTE = 2, SC_VIRUS_FOUND = 2 };
enum { AGGRESSIVENESS_NONE = -100, AGGRESSIVENESS_TEXT_MAX = 4 };

#define PACP_PREFIX "PACP_"

/* The plugin's codes for a scan-control code.  Without a configuration a
 * denied access is always reported as such and code 5 as no action. */
static int zvam_map_action(uint32_t action, int profile_type, bool with_config)
{
    switch (action) {
    case SC_ACTION_DENY:
        return with_config && profile_type != SC_PROFILE_REALTIME ? 1 : 5;
    case SC_ACTION_QUARANTINE:
        return 3;
    case SC_ACTION_CLEAN:
        return 4;
    case SC_ACTION_DELETE:
        return 2;
    case SC_ACTION_5:
        return with_config ? 6 : 0;
    case SC_ACTION_PASS:
        return 1;
    default:
        return 0;
    }
}

int map_detected_action(uint32_t action, int profile_type)
{
    return zvam_map_action(action, profile_type, true);
}

/* A fixed-size text field, read no further than its size. */
template <size_t N>
static std::string zvam_field_text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

/* The plain C locale cannot carry any non-ASCII character: there the path
 * is read as UTF-8, so that a non-ASCII name is reported, not a row of
 * "?".  Any other locale decodes in its own encoding. */
static locale_t zvam_path_locale(void)
{
    static std::once_flag once;
    static locale_t utf8 = (locale_t)0;
    if (MB_CUR_MAX > 1 || strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") != 0)
        return (locale_t)0;
    std::call_once(once, [] { utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0); });
    return utf8;
}

/* Character by character through mbrtowc: an invalid or incomplete
 * sequence becomes "?" and costs one byte; a NUL ends the text. */
static wxString zvam_decode_mb(const std::string &bytes)
{
    locale_t loc = zvam_path_locale();
    locale_t prev = loc != (locale_t)0 ? uselocale(loc) : (locale_t)0;
    std::wstring out;
    mbstate_t st;
    memset(&st, 0, sizeof(st));
    const char *p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        wchar_t wc;
        size_t n = mbrtowc(&wc, p, left, &st);
        if (n == 0)
            break;
        if (n == (size_t)-1 || n == (size_t)-2) {
            out += L'?';
            p++;
            left--;
            memset(&st, 0, sizeof(st));
            continue;
        }
        out += wc;
        p += n;
        left -= n;
    }
    if (loc != (locale_t)0)
        uselocale(prev);
    return wxString(out);
}

/* Where the reported path starts.  The volume-relative part of a path on
 * a DOS volume begins at the sender's offset, taken only when it lies
 * inside the path. */
static const char *zvam_path_start(const qorb_scan_result *r)
{
    const char *path = r->target;
    if (r->path_kind != 0 || r->drive_form != 1)
        return path;
    size_t len = strlen(path);
    if (r->drive_prefix_len >= 0 && (size_t)r->drive_prefix_len <= len)
        return path + r->drive_prefix_len;
    QORB_LOG(QORB_LOG_WARNING, "%s() - drive prefix length %d outside the path of %zu bytes",
             __func__, r->drive_prefix_len, len);
    return path;
}

static wxString zvam_infected_file_path(const qorb_scan_result *r, const qorb_scan_virus_info *d)
{
    std::string full = zvam_field_text(r->drive_name);
    full += zvam_path_start(r);
    if (d->object_path != NULL)
        full += d->object_path;
    return zvam_decode_mb(full);
}

static const char *zvam_base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

static int32_t zvam_scan_type(const qorb_scan_result *r)
{
    if (r->target_type == SC_SCAN_TYPE_IM)
        return r->profile == SC_PROFILE_IM_INCREMENTAL ? 1 : 0;
    switch (r->profile) {
    case SC_PROFILE_MANUAL:
        return 1;
    case SC_PROFILE_SCHEDULED:
        return 2;
    default:
        return 0;
    }
}

/* Times before the epoch stay negative. */
static int64_t zvam_ns_to_ms(int64_t ns)
{
    return ns >= 0 ? (int64_t)QORBTimeNsToMs((uint64_t)ns)
                   : -(int64_t)QORBTimeNsToMs((uint64_t)0 - (uint64_t)ns);
}

/* At most four characters; 0 stands for the advanced engine's level and
 * -100 for none. */
static void zvam_aggressiveness_text(const qorb_scan_result *r, char out[AGGRESSIVENESS_TEXT_MAX + 1])
{
    out[0] = '\0';
    if (r->aggressiveness_level == AGGRESSIVENESS_NONE)
        return;
    int level = r->aggressiveness_level == 0 ? r->urvo_detection_level : r->aggressiveness_level;
    char full[16];
    snprintf(full, sizeof(full), "%d", level);
    memcpy(out, full, AGGRESSIVENESS_TEXT_MAX);
    out[AGGRESSIVENESS_TEXT_MAX] = '\0';
}

static bool zvam_cleaned_or_deleted(uint8_t action)
{
    return action == SC_ACTION_CLEAN || action == SC_ACTION_DELETE;
}

/* A member of an archive that the engine cleaned or deleted inside it
 * while the archive itself got no action of its own: the detection's
 * actions are the ones to report, not the archive's. */
static bool zvam_member_action_applies(const qorb_scan_result *r, const qorb_scan_virus_info *d)
{
    if (r->virus_found != SC_VIRUS_FOUND || r->max_layer == 0 || r->first_action_status != 0)
        return false;
    if (d->action_1st_status == 0)
        return zvam_cleaned_or_deleted(d->action_1st_done);
    return d->action_2nd_status == 0 && zvam_cleaned_or_deleted(d->action_2nd_done);
}

#define ZVAM_SET_NUMBER(ev, member, value)        \
    do {                                          \
        (ev).member = (value);                    \
        (ev).SetAttributeNull(&(ev).member, false); \
    } while (0)

static void zvam_fill_actions(const qorb_scan_result *r, const qorb_scan_virus_info *d,
                              ZvaPluginAm::CSqlAmEvent &ev)
{
    if (zvam_member_action_applies(r, d)) {
        ZVAM_SET_NUMBER(ev, m_scanResultAction1, d->action_1st_status);
        ZVAM_SET_NUMBER(ev, m_scanResultAction2, d->action_2nd_status);
        ZVAM_SET_NUMBER(ev, m_scanAction1, map_detected_action(d->action_1st_done, r->profile));
        ZVAM_SET_NUMBER(ev, m_scanAction2, map_detected_action(d->action_2nd_done, r->profile));
        ZVAM_SET_NUMBER(ev, m_errorCode, r->error_code);
        return;
    }
    const bool with_config = r->config_id != -1;
    ZVAM_SET_NUMBER(ev, m_scanResultAction1, r->action_result_1st);
    ZVAM_SET_NUMBER(ev, m_scanResultAction2, r->action_result_2nd);
    ZVAM_SET_NUMBER(ev, m_scanAction1, zvam_map_action(r->action_1st, r->profile, with_config));
    ZVAM_SET_NUMBER(ev, m_scanAction2, zvam_map_action(r->action_2nd, r->profile, with_config));
    ZVAM_SET_NUMBER(ev, m_errorCode, r->error_code);
    if (r->quarantine_file_id != NULL) {
        ev.SetQuarantineFileId(r->quarantine_file_id);
        ZVAM_SET_NUMBER(ev, m_quarantineFileSizeBytes, r->quarantine_file_size);
        ZVAM_SET_NUMBER(ev, m_quarantineType, r->quarantine_type);
    }
}

int convert_am_event(const qorb_scan_result *result, const qorb_scan_virus_info *detection,
                     ZvAm_VmId &vm, ZvaPluginAm::CSqlAmEvent &event)
{
    if (result == NULL || detection == NULL)
        return -1;
    const qorb_scan_result *r = result;
    const qorb_scan_virus_info *d = detection;

    memcpy(vm, r->vm_uuid, ZVAM_VM_ID_SIZE);
    vm[ZVAM_VM_ID_SIZE - 1] = '\0';

    ZVAM_SET_NUMBER(event, m_amConfigId, r->config_id);
    ZVAM_SET_NUMBER(event, m_recordTime, (int64_t)time(NULL) * 1000);
    event.SetMalwareName(zvam_field_text(d->name).c_str());
    if (r->target != NULL) {
        event.SetInfectedFilePath(zvam_infected_file_path(r, d));
        if (r->container_id != NULL)
            event.SetContainerId(r->container_id);
    }
    ZVAM_SET_NUMBER(event, m_scanType, zvam_scan_type(r));
    zvam_fill_actions(r, d, event);
    ZVAM_SET_NUMBER(event, m_virusMajorType, d->malware_type);
    ZVAM_SET_NUMBER(event, m_engineType, (int64_t)(uint64_t)r->engine_type);
    event.SetEngineVersion(zvam_field_text(r->engine_version).c_str());
    event.SetPatternVersion(zvam_field_text(r->pattern_version).c_str());
    ZVAM_SET_NUMBER(event, m_creationTime, zvam_ns_to_ms(d->ctime));
    ZVAM_SET_NUMBER(event, m_modificationTime, zvam_ns_to_ms(d->mtime));
    if (d->detected_sha1 != NULL)
        event.SetDetectedSHA1(wxString::FromUTF8(d->detected_sha1));
    if (r->file_md5 != NULL)
        event.SetFileMD5(r->file_md5);
    if (r->file_sha1 != NULL)
        event.SetFileSHA1(r->file_sha1);
    if (r->file_sha256 != NULL)
        event.SetFileSHA256(r->file_sha256);
    ZVAM_SET_NUMBER(event, m_urvoDetectionLevel, r->urvo_detection_level);
    char level[AGGRESSIVENESS_TEXT_MAX + 1];
    zvam_aggressiveness_text(r, level);
    event.SetDetectionAggressivenessLevel(level);
    ZVAM_SET_NUMBER(event, m_processPid, r->process_pid);
    if (r->process_image_path != NULL)
        event.SetProcessImagePath(r->process_image_path);
    if (r->target != NULL)
        event.SetInfectedFileBaseName(zvam_base_name(r->target));
    ZVAM_SET_NUMBER(event, m_infectedFileSize, (int64_t)r->target_size);
    ZVAM_SET_NUMBER(event, m_infectedFileTrueType, r->true_type);
    ZVAM_SET_NUMBER(event, m_infectedFileSubTrueType, r->true_subtype);
    ZVAM_SET_NUMBER(event, m_remoteAccess, r->path_kind == SC_PATH_REMOTE);
    ZVAM_SET_NUMBER(event, m_detectionTime, (int64_t)QORBTimeNsToMs(QORBTimeGetTimeStampNS()));
    if (r->process_chain_json != NULL)
        event.SetProcessChainInfo(r->process_chain_json);
    return 0;
}

/* The result in the event, or NULL: none, or a payload whose size was set
 * but cannot hold the record. */
static const qorb_scan_result *zvam_event_result(const qorb_event *event)
{
    if (event->payload == NULL)
        return NULL;
    if (event->payload_size != 0 && event->payload_size < sizeof(qorb_scan_result)) {
        QORB_LOG(QORB_LOG_ERR, "%s() - scan result payload of %llu bytes ignored", __func__,
                 (unsigned long long)event->payload_size);
        return NULL;
    }
    return (const qorb_scan_result *)event->payload;
}

static void zvam_forward_detection(const qorb_scan_result *r, const qorb_scan_virus_info *d)
{
    ZvaPluginAm::CSqlAmEvent event;
    ZvAm_VmId vm;
    convert_am_event(r, d, vm, event);
    const std::string name = zvam_field_text(d->name);
    QORB_LOG(QORB_LOG_NOTICE, "zvam_amEvent(%s,'%s',%d, %d, %s)", vm, name.c_str(),
             d->malware_type, r->process_pid,
             r->process_image_path != NULL ? r->process_image_path : "");
    wxLogVerbose("calling zvam_amEvent");
    int32_t rc = zvam_amEvent(vm, event);
    if (rc <= 0)
        QORB_LOG(QORB_LOG_NOTICE, "zvam_amEvent(%s,'%s',%d) failed: %d", vm, name.c_str(),
                 d->malware_type, rc);
}

int handle_am_event(qorb_event *event)
{
    const qorb_scan_result *r = event != NULL ? zvam_event_result(event) : NULL;
    if (r == NULL)
        return 0;
    for (const qorb_scan_virus_info *d = r->virus_info; d != NULL; d = d->next) {
        /* "PACP_" detections are never reported. */
        if (strncmp(d->name, PACP_PREFIX, sizeof(PACP_PREFIX) - 1) == 0)
            continue;
        zvam_forward_detection(r, d);
    }
    return 0;
}
