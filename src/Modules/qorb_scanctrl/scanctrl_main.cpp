/* The per-file scan decision: the configuration for the machine, profile
 * and hour, the event filter of real-time scans, the size limit, the
 * network-directory rule and the exclusions, then the engine scan, and the
 * records and versions that follow. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "am_engine.h"
#include "am_engine_scanfile.h"
#include "qorb_log.h"
#include "scanctrl_am_vm.h"
#include "scanctrl_hash_values.h"
#include "scanctrl_module.h"
#include "sctrl_scan_records.h"
#include "qorb_shown.h"

namespace {

// Config id that marks a command-line scan. With is_scanLargeFile set, it drops the size limit.
// Results with this id never have their size queried through the plug-in, so they keep whatever
// target_size the caller gave.
const int32_t CONFIG_COMMAND_LINE = -2;
// Byte limit used when the configured megabytes are 0 or at least LIMIT_MB_MAX. It is the largest
// signed 32-bit value, so even then a target larger than 2147483647 bytes still gets status 8.
const uint64_t NO_SIZE_LIMIT = 2147483647u;
// Any configured size of 2048 MB or more is treated as unlimited instead of being multiplied out.
const uint32_t LIMIT_MB_MAX = 2048;
// Error code that record_skip adds when virus_found is 8.
const int32_t ERROR_NOT_SCANNED = -89;

// Megabyte limit shared across threads. It is read and written only through the atomic accessors
// below, and 0 means no limit.
uint32_t max_file_scan_size_mb;
// Optional replacement for time(NULL), used when the configuration is picked by local time. NULL
// means the system clock.
sctrl_clock_fn scan_clock;

time_t now()
{
    // This acquire load pairs with the release store in sctrl_set_clock, so a clock installed on
    // another thread is seen whole.
    sctrl_clock_fn clock = __atomic_load_n(&scan_clock, __ATOMIC_ACQUIRE);
    return clock ? clock() : time(NULL);
}

const char *target_of(const qorb_scan_result *r)
{
    // Never returns NULL, so logging and the engine call always get a string, which is empty when
    // the result has no target.
    return r->target ? r->target : "";
}

/* Whether a real-time file event is scanned under the configuration's
 * scan_mode; logs the skip. */
bool event_scanned(const qorb_scan_result *r, int32_t scan_mode)
{
    // Events 1 and 4 pass when bit 0 of scan_mode is set, and event 2 passes when bit 1 is set.
    // Event 3 and any unlisted value always pass. For example, scan_mode 1 passes event 4 but
    // ignores event 2. Only ignored events reach the log below.
    switch (r->file_event) {
    case 1:
    case 4:
        if (scan_mode & 1)
            return true;
        break;
    case 2:
        if (scan_mode & 2)
            return true;
        break;
    case 3:
        QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] RT scan : QORB_FILE_EVENT_OPEN_DIRTY", r->scan_id);
        // Event 3 is scanned whatever the mode; this line only records that bit 1 was clear.
        if (!(scan_mode & 2))
            QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] write mode - scanning on file dirty open event", r->scan_id);
        return true;
    default:
        return true;
    }
    QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] scan target: ignored [%s][event_type=%d]", r->scan_id,
             qorb_shown(target_of(r)).c_str(),
             r->file_event);
    return false;
}

/* The target's size through the plug-in: 0 with *size set, or -1. */
int plugin_size(qorb_ioplugin *plugin, const qorb_scan_result *r, uint64_t *size)
{
    // The 64-bit query is preferred. The 32-bit one is used only when cf_GetSizeEx is absent.
    if (plugin && plugin->cf_GetSizeEx) {
        uint64_t s = 0;
        int rc = plugin->cf_GetSizeEx(plugin->handle, &s);
        if (rc != 0) {
            QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] [%s] %s (%d) error!", r->scan_id, qorb_shown(target_of(r)).c_str(),
                     "GetSizeEx", rc);
            return -1;
        }
        *size = s;
        return 0;
    }
    if (plugin && plugin->cf_GetSize) {
        int32_t s = 0;
        int rc = plugin->cf_GetSize(plugin->handle, &s);
        if (rc != 0) {
            QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] [%s] %s (%d) error!", r->scan_id, qorb_shown(target_of(r)).c_str(),
                     "No GetSizeEx function",
                     rc);
            return -1;
        }
        *size = (uint32_t)s;   /* a 32-bit size is unsigned */
        return 0;
    }
    /* No plug-in, or one without a size query: the size stays unknown
     * and the file is not scanned. */
    QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] [%s] %s (%d) error!", r->scan_id, qorb_shown(target_of(r)).c_str(),
             "No GetSizeEx function", -1);
    return -1;
}

/* Status 8 and its reason, or 0 when the file may go on to the exclusions. */
int size_and_place(qorb_ioplugin *plugin, const scanctrl_am_config_info_t *info, qorb_scan_result *r)
{
    const qorb_am_config *c = info->config;
    uint64_t limit = 0;
    // A command-line scan that asks for large files keeps limit at 0, which turns off the size
    // check below.
    if (r->config_id == CONFIG_COMMAND_LINE && r->is_scanLargeFile) {
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] [%s] ODS by CommandLine Tool, sresult->is_scanLargeFile :%s", r->scan_id,
                 qorb_shown(target_of(r)).c_str(), "true");
    } else {
        uint32_t mb = sctrl_get_max_file_scan_size();
        // For example, 128 MB gives 134217728 bytes, while 0 or anything from 2048 up gives
        // NO_SIZE_LIMIT.
        limit = (mb == 0 || mb >= LIMIT_MB_MAX) ? NO_SIZE_LIMIT : (uint64_t)mb * 1048576u;
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] [%s] max_mbytes:%d,max_file_scan_size_bytes:%llu", r->scan_id,
                 qorb_shown(target_of(r)).c_str(), (int)mb, (unsigned long long)limit);
    }
    // The size is queried only when the caller left it at 0. A failed query leaves it at 0, which
    // the next check turns into status 8.
    if (r->target_size == 0 && r->config_id != CONFIG_COMMAND_LINE) {
        uint64_t size = 0;
        if (plugin_size(plugin, r, &size) == 0) {
            r->target_size = size;
            QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] [%s], file size(%llu) ", r->scan_id, qorb_shown(target_of(r)).c_str(),
                     (unsigned long long)size);
        }
    }
    // A zero or unknown size is never scanned, and this includes command-line results that arrived
    // without a size.
    if (r->target_size == 0) {
        QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] [%s] target_size(%llu) skip KXAPI scan:", r->scan_id,
                 qorb_shown(target_of(r)).c_str(),
                 (unsigned long long)r->target_size);
        return 8;
    }
    // The comparison is strictly greater, so a file exactly at the limit is still scanned.
    if (limit && r->target_size > limit) {
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] [%s] isEnableLargeFileScan:%s, target_size(%llu) > (%llu) skip KXAPI scan:",
                 r->scan_id, qorb_shown(target_of(r)).c_str(), "false", (unsigned long long)r->target_size,
                 (unsigned long long)limit);
        return 8;
    }
    QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] [%s] target_size(%llu) do KXAPI scan:", r->scan_id,
             qorb_shown(target_of(r)).c_str(),
             (unsigned long long)r->target_size);
    // Checked after the size, so the size is stored and logged first. Only the low byte of
    // path_kind is compared, and value 2 is the case the log names a network directory; it is
    // skipped unless scan_network_dir is set.
    if (c->scan_network_dir == 0 && (r->path_kind & 0xFF) == 2) {
        QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] (Network Directory) skip KXAPI scan: [%s]", r->scan_id,
                 qorb_shown(target_of(r)).c_str());
        return 8;
    }
    return 0;
}

// Turns the final virus_found into records, whichever step set it. Codes 5, 9, 10 and 11 add a
// named virus record with 9 as the last argument. Code 8 adds an ERROR_NOT_SCANNED error and sets
// nr_scan_error. Every other code, such as 14 from the event filter, adds nothing.
void record_skip(qorb_scan_result *r)
{
    const char *name = NULL;
    switch (r->virus_found) {
    case 5:
        name = "XQ_EXCLUDED_EXTENSION";
        break;
    case 9:
        name = "XQ_BLOCKED_EXTENSION";
        break;
    case 10:
        name = "XQ_EXCLUDED_MIME_TYPE";
        break;
    case 11:
        name = "XQ_BLOCKED_MIME_TYPE";
        break;
    case 8:
        sctrl_scan_add_error_info(r, NULL, ERROR_NOT_SCANNED);
        r->nr_scan_error = 1;
        break;
    default:
        break;
    }
    if (name)
        sctrl_scan_add_virus_info(r, NULL, name, r->virus_found, 9);
    QORB_LOG(QORB_LOG_DEBUG,
             "sctrl_do_scan() handle add_virus_info() & add_error_info() here! -- virus_found:%d, error_code:%d, "
             "nr_virus:%d, nr_error:%d\n",
             r->virus_found, r->error_code, r->n_virus_info, r->n_error_info);
}

/* Pattern and engine versions of a result with detections. */
void record_versions(am_engine_t *engine, qorb_scan_result *r)
{
    // The engine type is set even when no engine is available, ahead of the early return.
    r->engine_type = QORB_SCAN_ENGINE_TYPE;
    QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] AuEngineType: %d", r->scan_id, (int)r->engine_type);
    if (!engine)
        return;
    uint32_t number = 0;
    // Which pattern is queried depends on nebu_mode.
    const char *base = r->nebu_mode ? "nebu$oth." : "mox$gar.";
    int rc = KXGetPatternProperty(engine->handle, KXPP_QUERY_VERSION, base, &number);
    // A failed pattern query only leaves pattern_version untouched; the engine version is still
    // read.
    if (rc < 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] KXGetPatternProperty() failed =0X%X", r->scan_id, (unsigned)rc);
    } else {
        // The number is split into three fields. For example, 1234567 gives 12, 345 and 67,
        // written as "12.345.67". snprintf cuts the text to the buffer size.
        snprintf(r->pattern_version, sizeof r->pattern_version, "%ld.%03d.%02d", (long)(number / 100000),
                 (int)((number / 100) % 1000), (int)(number % 100));
        QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] %s Pattern Version: %s", r->scan_id, r->nebu_mode ? "Nebu" : "KXAPI",
                 r->pattern_version);
    }
    uint32_t v[4] = {0, 0, 0, 0};
    // On failure, engine_version keeps whatever it held before.
    if (KXGetVersion(v) < 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] %s", r->scan_id, "sctrl_scan_callback(): KXGetVersion() failed.");
        return;
    }
    snprintf(r->engine_version, sizeof r->engine_version, "%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
    QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] KXAPI Version: %s", r->scan_id, r->engine_version);
}

}  // namespace

// Copies the configuration's action settings into the result. The scalar actions are narrowed to
// uint8_t, and the arrays are copied at the result's sizes, so the configuration's arrays must be
// at least that large. sctrl_do_scan calls this only on the scanning path, so skipped results keep
// their earlier values.
extern "C" void sctrl_copy_scan_settings(const qorb_am_config *c, qorb_scan_result *r)
{
    r->active_action_enable = (uint8_t)c->active_action_enable;
    r->action_1st = (uint8_t)c->action_1st;
    r->action_2nd = (uint8_t)c->action_2nd;
    r->action_other = (uint8_t)c->action_other;
    r->action_generic = (uint8_t)c->action_generic;
    memcpy(r->action_by_type, c->action_by_type, sizeof r->action_by_type);
    memcpy(r->action2_by_type, c->action2_by_type, sizeof r->action2_by_type);
    r->so_flag = c->soSubmissionEnabled;
    memcpy(r->action_urvo_level, c->action_urvo_level, sizeof r->action_urvo_level);
    memcpy(r->action2_urvo_level, c->action2_urvo_level, sizeof r->action2_urvo_level);
    r->overwrite_cdf_act = c->overwrite_cdf_act;
    r->overwrite_udf_act = c->overwrite_udf_act;
}

extern "C" void sctrl_set_clock(sctrl_clock_fn clock)
{
    // NULL restores time(NULL). The release store pairs with the acquire load in now().
    __atomic_store_n(&scan_clock, clock, __ATOMIC_RELEASE);
}

extern "C" uint32_t sctrl_get_max_file_scan_size(void)
{
    // The load is atomic so that a limit changed on another thread is read whole; size_and_place
    // treats 0 as unlimited.
    return __atomic_load_n(&max_file_scan_size_mb, __ATOMIC_ACQUIRE);
}

extern "C" uint32_t sctrl_set_max_file_scan_size(uint32_t mb)
{
    // Returns the previous limit, so a caller can restore it.
    return __atomic_exchange_n(&max_file_scan_size_mb, mb, __ATOMIC_SEQ_CST);
}

extern "C" scanctrl_am_config_info_t *sctrl_am_get_config_info_by_uuid(sctrl_obj_t *g, const char *machine_id,
                                                                      int profile)
{
    if (!g) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "sctrl_am_get_config_info_by_uuid(): sctrlObj is NULL.");
        return NULL;
    }
    struct tm local = {};
    // Only profile 1 reads the clock; other profiles pass a zeroed tm to scanctrl_am_vm_slot.
    if (profile == 1) {
        time_t t = now();
        localtime_r(&t, &local);
        // Logged one-based, so Sunday is weekday 1 and hour 0 is hour 1.
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %sweekday:%d, hour:%d", "", local.tm_wday + 1, local.tm_hour + 1);
    }
    int slot = scanctrl_am_vm_slot(profile, &local);
    // A negative slot and a missing machine id both end here with NULL.
    if (slot < 0 || !machine_id) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%u", "sctrl_am_get_config_info_by_uuid(): unknown profile type: ",
                 (unsigned)profile);
        return NULL;
    }
    scanctrl_am_vm_manager_t *vms = g->m_module ? g->m_module->m_pvm_manager : NULL;
    // The search and the reference increment both happen under sctrl_mutex, so the reference is
    // taken before the lock is released. The caller must drop it with am_config_info_ref_dec, as
    // sctrl_do_scan does.
    pthread_mutex_lock(&sctrl_mutex);
    for (GList *l = vms ? vms->list : NULL; l; l = l->next) {
        scanctrl_am_vm_t *vm = (scanctrl_am_vm_t *)l->data;
        // Compares exactly SCANCTRL_VM_UUID_LEN bytes, so machine_id must hold at least that many.
        if (memcmp(vm->vm_uuid, machine_id, SCANCTRL_VM_UUID_LEN) != 0)
            continue;
        // The first matching machine ends the search even when its slot holds no configuration;
        // NULL is returned in that case.
        scanctrl_am_config_info_t *info = vm->config[slot];
        if (info) {
            int32_t ref = am_config_info_ref_inc(info);
            QORB_LOG(QORB_LOG_DEBUG, "[SCAN] Use config_id=%d ref=%d", info->config->config_id, ref);
        } else {
            QORB_LOG(QORB_LOG_DEBUG, "[SCAN] Use config_id=NULL");
        }
        pthread_mutex_unlock(&sctrl_mutex);
        return info;
    }
    pthread_mutex_unlock(&sctrl_mutex);
    QORB_LOG(QORB_LOG_ERR, "[SCAN] %s(%.48s) can not found vm.", "ERROR sctrl_am_get_vm_by_uuid", machine_id);
    return NULL;
}

// Returns 3 when there is no object and 12 when there is no configuration. Otherwise it returns
// the engine call's result, which is 0 when the file is skipped.
extern "C" int sctrl_do_scan(qorb_ioplugin *plugin, sctrl_obj_t *g, void *request, qorb_scan_result *r)
{
    (void)request;
    if (!g) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "sctrl_do_scan(): sctrlObj is NULL.");
        return 3;
    }
    // A configuration attached to the result gets its own reference, so the single decrement at
    // the end balances both this path and the lookup's reference.
    scanctrl_am_config_info_t *info = (scanctrl_am_config_info_t *)r->config_ref;
    if (info)
        am_config_info_ref_inc(info);
    else
        info = sctrl_am_get_config_info_by_uuid(g, r->vm_uuid, r->profile);
    if (!info) {
        // A missing configuration is logged as an error only outside profile 1.
        if (r->profile != 1)
            QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] %s", r->scan_id,
                     "sctrl_do_scan(): sctrl_am_get_config_info_by_uuid() return NULL.");
        return 12;
    }
    const qorb_am_config *c = info->config;
    // Profile 1 scans run with cpu_limit 0.
    r->cpu_limit = r->profile == 1 ? 0 : c->cpu_limit;
    r->config_id = c->config_id;
    QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] sctrl_do_scan  target:[%s] config(%d) profile(%d) event(%d) target_size(%llu)",
             r->scan_id, qorb_shown(target_of(r)).c_str(), c->config_id, r->profile, r->file_event,
             (unsigned long long)r->target_size);

    int rc = 0;
    am_engine_t *engine = NULL;
    // The first check that yields non-zero sets virus_found and skips the later ones. The order is
    // the event filter (14), then size and place (8), then the exclusion table's own code. rc
    // stays 0 on all of these paths.
    if (r->profile == 1 && !event_scanned(r, c->scan_mode)) {
        r->virus_found = 14;
    } else if (int skip = size_and_place(plugin, info, r)) {
        r->virus_found = skip;
    } else if (int excluded = file_in_exclude_table(plugin ? plugin->handle : NULL, info, r)) {
        QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] (Exclude table) skip KXAPI scan: [%s]", r->scan_id,
                 qorb_shown(target_of(r)).c_str());
        r->virus_found = excluded;
    } else {
        QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] do KXAPI scan: [%s]", r->scan_id, qorb_shown(target_of(r)).c_str());
        sctrl_copy_scan_settings(c, r);
        SctrlHashSetConfig(c, r->hash_config);
        QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] active scan %d = %d", r->scan_id, r->scan_id, r->active_action_enable);
        // An engine is taken only here or, for detections, below, so a skipped result without
        // detections never takes one.
        engine = am_engine_take(info);
        rc = am_engine_scanfile_local(plugin, engine, target_of(r), r);
    }
    // Runs on every path, so both skip codes and the engine's own virus_found get their records.
    record_skip(r);
    if (r->n_virus_info > 0) {
        // A skipped result that has detections still gets an engine, for version reporting.
        if (!engine)
            engine = am_engine_take(info);
        record_versions(engine, r);
    }
    // Called even when engine stayed NULL.
    am_engine_put(engine);
    // Drops the one reference taken at the start.
    int32_t ref = am_config_info_ref_dec(info);
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] <--sctrl_do_scan(%p, id:%d, ref:%d) return %d", r->scan_id, (void *)info,
             c->config_id, ref, rc);
    return rc;
}

// Returns a zero-filled calloc block that the caller must free; no field of result is copied into
// it.
extern "C" qorb_feedback_metadata *sctrl_convert_scan_result_to_feedback_metadata(const qorb_scan_result *result)
{
    if (!result) {
        QORB_LOG(QORB_LOG_ERR, "%s", "[SCANCTRL] Invalid input: scan result is NULL");
        return NULL;
    }
    qorb_feedback_metadata *m = (qorb_feedback_metadata *)calloc(1, sizeof *m);
    if (!m) {
        QORB_LOG(QORB_LOG_ERR, "%s", "[SCANCTRL] Memory allocation failed for feedback metadata");
        return NULL;
    }
    QORB_LOG(QORB_LOG_WARNING, "%s", "[SCANCTRL] Conversion not supported on this platform");
    return m;
}
