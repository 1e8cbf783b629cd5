/* The module's event entry: every event for 0x47D000 in three groups, by
 * the locking each needs.  Group 1 runs under sctrl_mutex (configuration,
 * restart, machine deletion), group 2 without it and without a generation,
 * group 3 with a busy count on the current generation. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "am_engine.h"
#include "qorb_am_config.h"
#include "qorb_event_dispatch.h"
#include "qorb_log.h"
#include "qorb_payload_notice.h"
#include "quarantine.h"
#include "scanctrl_module.h"
#include "scanctrl_topn.h"
#include "sctrl_versions.h"

namespace {

/* A query payload: a 48-byte machine identifier, then an int32 profile
 * type.  A payload whose size is set says how much the sender wrote; a
 * size of 0 is a sender that sets none. */
const uint64_t QUERY_PAYLOAD_SIZE = 52;
// The profile int32 starts right after the 48-byte identifier, so a full query payload is 52
// bytes.
const uint64_t MACHINE_ID_SIZE = 48;
// Matched as a prefix (the length leaves out the NUL), so any longer display name that starts with
// this text also matches.
const char XQCPR_DISPLAY[] = "KXAPI Xqcpr Pattern";

/* Metrics data block offsets. */
const size_t METRICS_XQCPR_VERSION = 18613;
// Each text slot holds a char pointer written with put_at; handle_metrics writes at these offsets
// only after checking dr->size against QORB_DISPATCH_METRICS_DATA_SIZE.
const size_t METRICS_TOPN_TEXT = 18680;
const size_t METRICS_SCAN_FLAG = 18712;
const size_t METRICS_DISABLE_REASON = 18716;
const size_t METRICS_TELEMETRY_ENABLED = 18720;
const size_t METRICS_TEXT = 18728;
const size_t METRICS_TELEMETRY_TEXT = 18736;
const size_t METRICS_XQCPR_LEN = 32;

const char *event_name(QORB_EVENT_ID id)
{
    // An id without a name is shown as "UNKNOWN", so the log formats always receive text.
    const char *name = qorb_event_id_name(id);
    return name ? name : "UNKNOWN";
}

void log_entry(const char *name)
{
    QORB_LOG(QORB_LOG_INFO, "[SCAN] >>Receive Event: %s", name);
}

void log_exit(const char *name)
{
    QORB_LOG(QORB_LOG_INFO, "[SCAN] <<Receive Event: %s", name);
}

// A NULL payload is always short; a set size below need is short (40 when 52 are needed), and a
// size of 0 is accepted as it stands.
bool payload_short(const qorb_event *ev, uint64_t need)
{
    return !ev->payload || (ev->payload_size != 0 && ev->payload_size < need);
}

void reply_code(qorb_event *ev, int32_t code, const char *what)
{
    // On allocation failure any reply already placed is kept and only a reply-less event gets its
    // size cleared; when sctrl_place_reply returns false, the box is still this function's to
    // free.
    int32_t *box = (int32_t *)calloc(1, sizeof *box);
    if (!box) {
        if (!ev->reply)
            ev->reply_size = 0;
        return;
    }
    *box = code;
    if (!sctrl_place_reply(ev, box, sizeof *box, free, what))
        free(box);
}

/* The configuration info of the machine and profile a query payload names,
 * with a reference, or NULL. */
scanctrl_am_config_info_t *query_info(sctrl_obj_t *g, const qorb_event *ev)
{
    // The profile is read with memcpy, so nothing is assumed about the payload's alignment.
    if (payload_short(ev, QUERY_PAYLOAD_SIZE))
        return NULL;
    int32_t profile;
    memcpy(&profile, (const char *)ev->payload + MACHINE_ID_SIZE, sizeof profile);
    return sctrl_am_get_config_info_by_uuid(g, (const char *)ev->payload, profile);
}

/* ---- group 1 ---- */

int handle_restart(sctrl_manager_t *m)
{
    // A working object is restarted; with none, the module asks the dispatcher to load it again
    // through scanctrl_loaded.
    int rc = 0;
    if (m->m_working != 0)
        rc = scanctrl_restart_sctrl(m);
    else
        scanctrl_loaded();
    // The same clean-up and state check that receive runs before dispatch are repeated after the
    // restart.
    if (m->m_working >= 2) {
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN] %s%u", "We found that there are more than 1 working objects: ",
                 (unsigned)m->m_working);
        sctrl_manager_clean(m);
    }
    sctrl_manager_check_state(m);
    return rc;
}

int group1(sctrl_manager_t *m, qorb_event *ev, void **reply, uint64_t *reply_size)
{
    const char *name = event_name(ev->event_id);
    int rc = 0;
    log_entry(name);
    switch (ev->event_id) {
    case QORB_EVENT_DISPATCHER_GLOBAL_CONFIG:
        if (ev->payload && QORB_LOG_ENABLED(QORB_LOG_DEBUG))
            scanctrl_dump_global_config((const qorb_global_config *)ev->payload);
        // The top-N cache is flushed before the configuration is applied, even when the handler
        // then fails; for a machine assignment this happens only when a payload is present.
        topNScannedFiles.FlushCache();
        rc = scanctrl_qorb_module_handle_global_config_event(m, ev, reply, reply_size);
        break;
    case QORB_EVENT_SCANENGINE_RESTART:
        rc = handle_restart(m);
        break;
    case QORB_EVENT_DISPATCHER_VM_CONFIG:
        if (!ev->payload) {
            QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%s", "NULL == pset_am_vm_config ", __func__);
            rc = -1;
            break;
        }
        topNScannedFiles.FlushCache();
        rc = scanctrl_qorb_module_handle_am_assignment_event(m, ev, reply, reply_size);
        break;
    // is_group1 lets in only five ids, so this branch is reached only by the two delete-machine
    // events.
    default:   /* both delete-machine events */
        rc = scanctrl_qorb_module_handle_delete_vm_config_event(m, ev);
        break;
    }
    log_exit(name);
    return rc;
}

/* ---- group 2 ---- */

int send_restart()
{
    // Only a failed allocation returns 15; the result of the async send is just logged, and the
    // event is released right after the send.
    qorb_event *ev = qorb_event_alloc(0);
    if (!ev)
        return 15;
    ev->source = QORB_MODULE_SCANENGINE;
    ev->destination = QORB_MODULE_SCANENGINE;
    ev->event_id = QORB_EVENT_SCANENGINE_RESTART;
    int rc = send_qorb_event_async(ev);
    qorb_event_release(ev);
    if (rc != 0)
        QORB_LOG(QORB_LOG_ERR, "[SCAN] Send event to restart SCTRLENGINE failed: %d", rc);
    return 0;
}

void handle_quarantine_file(sctrl_manager_t *m, qorb_event *ev, bool restore)
{
    int32_t code = -1;
    // code stays -1 when the manager or the payload is missing, and the sender is still answered
    // through reply_code.
    if (!m->m_pvm_manager)
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%s", "NULL == sctrl_M->m_pvm_manager ", __func__);
    else if (!ev->payload)
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%s", restore ? "NULL == qid " : "NULL == file_path ", __func__);
    else
        code = restore ? restore_file((const char *)ev->payload) : delete_file((const char *)ev->payload);
    reply_code(ev, code, restore ? "restore_file" : "delete_file");
}

/* The version text of the pattern shown as "KXAPI Xqcpr Pattern", through
 * the pattern-version query sent to this module; empty when none. */
void xqcpr_version(char *text, size_t size)
{
    // The text is emptied first, so every early return yields "".
    text[0] = '\0';
    qorb_event *ev = qorb_event_alloc(0);
    if (!ev) {
        QORB_LOG(QORB_LOG_CRIT, "[SCAN] %s", "qorb_event_alloc() failed");
        return;
    }
    ev->source = QORB_MODULE_SCANENGINE;
    ev->destination = QORB_MODULE_SCANENGINE;
    ev->event_id = QORB_EVENT_SCANENGINE_GET_PATTERNS_VER;
    // This synchronous query to the module itself is handled in group 3 and takes sctrl_mutex in
    // receive; it runs here because group 2 has already released that mutex.
    int rc = send_qorb_event_sync(ev);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %ssend_qorb_event_sync failed %d", "", rc);
        qorb_event_release(ev);
        return;
    }
    // The reply is detached before the event is released, so the list outlives the event and is
    // freed below.
    qorb_patterns_version *list = (qorb_patterns_version *)ev->reply;
    ev->reply = NULL;
    qorb_event_release(ev);
    // Every matching entry rewrites the text, so the last match in the list wins.
    for (qorb_patterns_version *p = list; p; p = p->next) {
        if (strncmp(p->display_name, XQCPR_DISPLAY, sizeof XQCPR_DISPLAY - 1) != 0)
            continue;
        // Major, then minor in three digits, then build in two: 2, 5 and 7 give "200507".
        snprintf(text, size, "%ld%03d%02d", (long)p->major, p->minor, p->build);
        QORB_LOG(QORB_LOG_DEBUG, "scanctrl_qorb_module_receive_event(): kxapi xqcpr ptn version: %s", text);
    }
    qorb_event_free_patterns_version(list);
}

template <typename T>
void put_at(unsigned char *data, size_t offset, T value)
{
    memcpy(data + offset, &value, sizeof value);
}

int handle_metrics(qorb_event *ev)
{
    EventDispatchResult *dr = (EventDispatchResult *)ev->reply;
    // Nothing is written before the result is checked to be a metrics result large enough for
    // every offset below.
    if (!IsValidEventDispatchResult(dr, QORB_DISPATCH_RESULT_TYPE_METRICS) ||
        dr->size < QORB_DISPATCH_METRICS_DATA_SIZE) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "Invalide dispatch result pointer");
        return 15;
    }
    unsigned char *data = (unsigned char *)dr->data;
    uint32_t flag = 0, reason = 0;
    bool enabled = false;
    char *metrics = NULL, *telemetry = NULL;
    sctrl_get_telemetry(&flag, &reason, &enabled, &metrics, &telemetry);
    QORB_LOG(QORB_LOG_DEBUG, "scanctrl_qorb_module_receive_event(): kxapix ScanFlag: %d", (int)flag);
    QORB_LOG(QORB_LOG_DEBUG, "scanctrl_qorb_module_receive_event(): kxapix DisableReason: %d", (int)reason);
    QORB_LOG(QORB_LOG_DEBUG, "scanctrl_qorb_module_receive_event(): kxapix TelemetryEnabled: %d", (int)enabled);
    QORB_LOG(QORB_LOG_DEBUG, "scanctrl_qorb_module_receive_event(): kxapix metrics: %s", metrics ? metrics : "");
    QORB_LOG(QORB_LOG_DEBUG, "scanctrl_qorb_module_receive_event(): kxapix telemetry: %s",
             telemetry ? telemetry : "");
    // put_at copies the raw bytes with memcpy, so nothing is assumed about alignment; enabled
    // takes sizeof(bool) bytes.
    put_at(data, METRICS_SCAN_FLAG, flag);
    put_at(data, METRICS_DISABLE_REASON, reason);
    put_at(data, METRICS_TELEMETRY_ENABLED, enabled);
    /* Texts a former fill left are the sender's to free with the record;
     * ours replace only empty slots. */
    char *old = NULL;
    memcpy(&old, data + METRICS_TEXT, sizeof old);
    if (!old)
        put_at(data, METRICS_TEXT, metrics);
    else
        free(metrics);
    memcpy(&old, data + METRICS_TELEMETRY_TEXT, sizeof old);
    if (!old)
        put_at(data, METRICS_TELEMETRY_TEXT, telemetry);
    else
        free(telemetry);
    char *topn = NULL;
    topNScannedFiles.GetTopNMetrics(topn, 10, true);
    memcpy(&old, data + METRICS_TOPN_TEXT, sizeof old);
    // A pointer placed in a slot passes to the record, and one that is not placed is freed at
    // once, so each text has exactly one owner.
    if (!old)
        put_at(data, METRICS_TOPN_TEXT, topn);
    else
        free(topn);
    char version[METRICS_XQCPR_LEN];
    xqcpr_version(version, sizeof version);
    // All 32 bytes are copied; snprintf has put a NUL within them.
    memcpy(data + METRICS_XQCPR_VERSION, version, sizeof version);
    return 0;
}

/* The sender learns from the return whether the report was written. */
int handle_topn(const qorb_event *ev)
{
    if (!ev->payload) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s%s", "NULL == file_path ", __func__);
        return -1;
    }
    const char *path = (const char *)ev->payload;
    int err = topNScannedFiles.DumpTopNToFile(path, 10, "Scanned File");
    // The dump's nonzero return is passed to strerror as an errno value.
    if (err != 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] top-N report not written to %s: %s", path, strerror(err));
        return -1;
    }
    return 0;
}

int group2(sctrl_manager_t *m, qorb_event *ev)
{
    // The metrics request is logged under the scan engine's event name.
    const char *name = ev->event_id == QORB_EVENT_DISPATCHER_GET_METRICS ? "QORB_EVENT_SCANENGINE_GET_METRICS"
                                                                          : event_name(ev->event_id);
    int rc = 0;
    log_entry(name);
    switch (ev->event_id) {
    case QORB_EVENT_DISPATCHER_PATTERN_UPDATE:
        topNScannedFiles.FlushCache();
        rc = send_restart();
        break;
    case QORB_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE:
        handle_quarantine_file(m, ev, true);
        break;
    case QORB_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE:
        handle_quarantine_file(m, ev, false);
        break;
    case QORB_EVENT_SCANENGINE_QUARANTINE_SIZE_CALC:
        quarantine_check_usage();
        break;
    case QORB_EVENT_SCANENGINE_GET_ENGINE_VER:
        rc = sctrl_get_engine_version(ev);
        break;
    case QORB_EVENT_SCANENGINE_GET_TOPN_SCANNNED_FILES:
        rc = handle_topn(ev);
        break;
    case QORB_EVENT_DISPATCHER_GET_METRICS:
        rc = handle_metrics(ev);
        break;
    // is_group2 admits only eight ids, so only the suspicious-event notice lands here.
    default:   /* the suspicious-event notice */
        rc = sctrl_process_suspicious_event(ev->payload);
        break;
    }
    log_exit(name);
    return rc;
}

/* ---- group 3 ---- */

void handle_query_config(sctrl_obj_t *g, qorb_event *ev)
{
    scanctrl_am_config_info_t *info = query_info(g, ev);
    // With no matching info the reply is -2; otherwise the id is read before the reference from
    // query_info is dropped.
    int32_t code = info ? info->config->config_id : -2;
    am_config_info_ref_dec(info);
    reply_code(ev, code, "QORB_EVENT_SCANENGINE_QUERY_VM_CONFIG");
}

int handle_dup_config(sctrl_obj_t *g, qorb_event *ev)
{
    scanctrl_am_config_info_t *info = query_info(g, ev);
    if (!info)
        return -2;
    qorb_am_config *copy = qorb_am_config_copy(info->config);
    am_config_info_ref_dec(info);
    if (!copy) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "qorb_am_config_t_copy() ERROR.");
        return -2;
    }
    // A reply already present is kept, the copy is freed and 0 is still returned.
    if (ev->reply) {
        QORB_LOG(QORB_LOG_WARNING, "[SCAN] %s", "QORB_EVENT_SCANENGINE_GET_DUP_MS_CONFIG: the event already holds a reply, kept");
        qorb_event_free_am_config(copy);
        return 0;
    }
    ev->reply = copy;
    ev->reply_release = (qorb_release_fn)qorb_event_free_am_config;
    return 0;
}

void handle_start_ods(sctrl_obj_t *g, qorb_event *ev)
{
    scanctrl_am_config_info_t *info = query_info(g, ev);
    if (!info)
        return;
    qorb_rtscan_filter *filter = generate_rtscan_filter(info);
    am_config_info_ref_dec(info);
    // The filter is placed with a size of 0; when it is not placed it is freed here.
    if (filter && !sctrl_place_reply(ev, filter, 0, (qorb_release_fn)qorb_event_free_rtscan_filter,
                               "QORB_EVENT_COMMON_START_ODS"))
        qorb_event_free_rtscan_filter(filter);
}

/* Clones the real-time engine of the machine named by the payload into the
 * handle buffer the sender placed as the reply.  The payload stays the
 * sender's. */
int handle_clone(sctrl_obj_t *g, qorb_event *ev)
{
    // The event's payload field is cleared before any check, so on every path the event no longer
    // holds the sender's buffer.
    const char *payload = (const char *)ev->payload;
    bool short_payload = payload_short(ev, MACHINE_ID_SIZE);
    ev->payload = NULL;
    if (short_payload)
        return -2;
    char machine[MACHINE_ID_SIZE] = {0};
    // At most 47 bytes are copied, so machine stays NUL-terminated even for a 48-byte identifier
    // without one; the profile is fixed at 1.
    memcpy(machine, payload, strnlen(payload, MACHINE_ID_SIZE - 1));
    scanctrl_am_config_info_t *info = sctrl_am_get_config_info_by_uuid(g, machine, 1);
    if (!info)
        return -2;
    int rc = -2;
    // The engine is taken only for the clone and put back on every path, before the info reference
    // is dropped.
    am_engine_t *engine = am_engine_take(info);
    if (engine && ev->reply)
        rc = am_engine_clone_kxc((KXHANDLE *)ev->reply, engine);
    am_engine_put(engine);
    am_config_info_ref_dec(info);
    return rc;
}

bool is_scan_request(QORB_EVENT_ID id)
{
    switch (id) {
    case QORB_EVENT_COMMON_SCAN_SYNC:
    case QORB_EVENT_COMMON_SCAN_ASYNC:
    case QORB_EVENT_DISPATCHER_SCAN_REQ5:
    case QORB_EVENT_DISPATCHER_SCAN_REQ80:
    case QORB_EVENT_DISPATCHER_SCAN_REQ83:
    case QORB_EVENT_SCANENGINE_SCAN_REQC:
    case QORB_EVENT_SCANENGINE_SCAN_REQD:
    case QORB_EVENT_SCANENGINE_SCAN_SYNC:
        return true;
    default:
        return false;
    }
}

int group3(sctrl_manager_t *m, sctrl_obj_t *g, qorb_event *ev)
{
    // Scan requests go straight to the scan handler, without the entry and exit log lines below.
    if (is_scan_request(ev->event_id))
        return scanctrl_handle_scan_request(m, g, ev);
    const char *name = event_name(ev->event_id);
    switch (ev->event_id) {
    case QORB_EVENT_DISPATCHER_QUERY_VM:
    case QORB_EVENT_COMMON_QUERY_VM:
        name = "QORB_EVENT_SCANENGINE_QUERY_VM";
        break;
    case QORB_EVENT_SCANENGINE_CLONE_KXC:
        name = "QORB_EVENT_SCANENGINE_CLONE_KXC";
        break;
    default:
        break;
    }
    int rc = 0;
    log_entry(name);
    switch (ev->event_id) {
    case QORB_EVENT_SCANENGINE_QUERY_VM_CONFIG:
        handle_query_config(g, ev);
        break;
    case QORB_EVENT_SCANENGINE_GET_DUP_MS_CONFIG:
        rc = handle_dup_config(g, ev);
        break;
    case QORB_EVENT_SCANENGINE_GET_PATTERNS_VER:
        rc = sctrl_get_patterns_version(g->m_engine_manager, ev);
        break;
    case QORB_EVENT_COMMON_START_ODS:
        handle_start_ods(g, ev);
        break;
    case QORB_EVENT_COMMON_STOP_ODS:
        // Stopping an on-demand scan is answered with 0 and does nothing.
        break;
    case QORB_EVENT_DISPATCHER_QUERY_VM:
    case QORB_EVENT_COMMON_QUERY_VM:
        quarantine_reset_status();
        break;
    case QORB_EVENT_SCANENGINE_CLONE_KXC:
        rc = handle_clone(g, ev);
        break;
    default:
        break;
    }
    log_exit(name);
    return rc;
}

bool is_group1(QORB_EVENT_ID id)
{
    return id == QORB_EVENT_DISPATCHER_GLOBAL_CONFIG || id == QORB_EVENT_SCANENGINE_RESTART ||
           id == QORB_EVENT_DISPATCHER_VM_CONFIG || id == QORB_EVENT_DISPATCHER_DELETE_VM ||
           id == QORB_EVENT_COMMON_DELETE_VM;
}

bool is_group2(QORB_EVENT_ID id)
{
    switch (id) {
    case QORB_EVENT_DISPATCHER_PATTERN_UPDATE:
    case QORB_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE:
    case QORB_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE:
    case QORB_EVENT_SCANENGINE_QUARANTINE_SIZE_CALC:
    case QORB_EVENT_SCANENGINE_GET_ENGINE_VER:
    case QORB_EVENT_SCANENGINE_GET_TOPN_SCANNNED_FILES:
    case QORB_EVENT_DISPATCHER_GET_METRICS:
    case QORB_EVENT_SCANENGINE_SUSPICIOUS_EVENT:
        return true;
    default:
        return false;
    }
}

/* Served before the first generation exists. */
bool served_without_generation(QORB_EVENT_ID id)
{
    // Only these three are served while m_cur_obj is above 7.
    return id == QORB_EVENT_DISPATCHER_GLOBAL_CONFIG || id == QORB_EVENT_SCANENGINE_RESTART ||
           id == QORB_EVENT_DISPATCHER_PATTERN_UPDATE;
}

/* A quarantine request that cannot be carried out still gets its answer,
 * so that the sender never counts it as done. */
void refuse_quarantine_request(qorb_event *ev)
{
    // Only restore and delete get a -1 reply; other refused events are answered by the return
    // value 3 alone.
    if (ev->event_id == QORB_EVENT_SCANENGINE_QUARANTINE_FILE_RESTORE)
        reply_code(ev, -1, "restore_file");
    else if (ev->event_id == QORB_EVENT_SCANENGINE_QUARANTINE_FILE_DELETE)
        reply_code(ev, -1, "delete_file");
}

int receive(sctrl_manager_t *m, qorb_event *ev, void **reply, uint64_t *reply_size)
{
    pthread_mutex_lock(&sctrl_mutex);
    // Duplicate working objects are cleaned up and the state is checked on every event, before any
    // dispatch.
    if (m->m_working >= 2) {
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN] %s%u", "We found that there are more than 1 working objects: ",
                 (unsigned)m->m_working);
        sctrl_manager_clean(m);
    }
    sctrl_manager_check_state(m);
    if (m->m_stopping) {
        pthread_mutex_unlock(&sctrl_mutex);
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "Receiving shutdown. SCTRL object might be destroyed.");
        refuse_quarantine_request(ev);
        return 3;
    }
    // An m_cur_obj above 7 is reported as not initialized.
    if (!served_without_generation(ev->event_id) && m->m_cur_obj > 7) {
        pthread_mutex_unlock(&sctrl_mutex);
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "SCTRL object has NOT been initialized.");
        refuse_quarantine_request(ev);
        return 3;
    }
    // Group 1 keeps sctrl_mutex for the whole handler, so configuration changes never overlap one
    // another.
    if (is_group1(ev->event_id)) {
        int rc = group1(m, ev, reply, reply_size);
        pthread_mutex_unlock(&sctrl_mutex);
        return rc;
    }
    if (is_group2(ev->event_id)) {
        pthread_mutex_unlock(&sctrl_mutex);
        return group2(m, ev);
    }
    // The busy count is taken while the mutex is held; the group 3 work runs unlocked and holds
    // that count until sctrl_obj_put.
    sctrl_obj_t *g = sctrl_obj_take_locked(m);
    pthread_mutex_unlock(&sctrl_mutex);
    if (!g) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "SCTRL object has NOT been initialized.");
        return 3;
    }
    int rc = group3(m, g, ev);
    uint32_t busy = sctrl_obj_put(g);
    // Every group 3 event is logged under the scan-sync name, together with the busy count
    // sctrl_obj_put returned.
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN]<<Receive Event: QORB_EVENT_SCANENGINE_SCAN_SYNC (%d)", (int)busy);
    return rc;
}

}  // namespace

extern "C" int scanctrl_qorb_module_receive_event(void *module, qorb_event *event, void **reply,
                                                  uint64_t *reply_size)
{
    sctrl_manager_t *m = (sctrl_manager_t *)module;
    if (!m) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "SCTRL object has NOT been initialized.");
        return 3;
    }
    if (!event) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "Event is empty.");
        return 8;
    }
    // Any exception from the handlers is turned into 12 here, so none crosses this C entry.
    try {
        return receive(m, event, reply, reply_size);
    } catch (...) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] event 0x%.08x failed: out of memory", event->event_id);
        return 12;
    }
}

extern "C" void sctrl_scan_report(unsigned char type, char *text)
{
    // Type 1 is logged as VIRUS, 2 as ERROR and any other value as UNKNOWN; a NULL text is logged
    // as empty.
    QORB_LOG(QORB_LOG_DEBUG, "[Scan Report][%s] %s", type == 1 ? "VIRUS" : type == 2 ? "ERROR" : "UNKNOWN",
             text ? text : "");
}

extern "C" int sctrl_process_suspicious_event(void *sresult)
{
    QORB_LOG(QORB_LOG_DEBUG, "%s", "[SCANCTRL] Entering sctrl_process_suspicious_event");
    int rc = 0;
    // Only a NULL input returns -1; any other input returns 0 without being processed.
    if (!sresult) {
        QORB_LOG(QORB_LOG_ERR, "%s", "[SCANCTRL] Invalid input: sresult is NULL");
        rc = -1;
    } else {
        QORB_LOG(QORB_LOG_WARNING, "%s", "[SCANCTRL] Function not supported on this platform");
    }
    QORB_LOG(QORB_LOG_DEBUG, "%s", "[SCANCTRL] Exiting sctrl_process_suspicious_event");
    return rc;
}
