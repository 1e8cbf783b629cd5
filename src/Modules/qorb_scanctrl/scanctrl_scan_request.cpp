/* Scan requests: the scan result built from a request, the per-file
 * decision, real-time statistics, the reply by kind of request, the
 * dispatch decision and the report of a result to the command handler. */
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <glib.h>

#include <string>

#include <cjson/cJSON.h>

#include "am_engine_scanfile.h"
#include "qorb_event_dispatch.h"
#include "qorb_log.h"
#include "qorb_shown.h"
#include "qorb_processchain.h"
#include "qorb_time.h"
#include "scanctrl_module.h"
#include "scanctrl_topn.h"
#include "sctrl_versions.h"

namespace {

// Returned when the request has no payload or its result cannot be allocated. Other paths return 0
// or the scan's own return code.
const int RESULT_NO_MEMORY = 12;

// This release hook is stored in the result, so the code that drops the config reference does not
// depend on the config type.
void config_info_unref(void *ref)
{
    am_config_info_ref_dec((scanctrl_am_config_info_t *)ref);
}

// NULL stays NULL. A failed copy is told apart from an absent source by also checking the source.
char *copy_text(const char *text)
{
    return text ? strdup(text) : NULL;
}

/* The result of a request, or NULL when memory is short. */
qorb_scan_result *result_from_request(sctrl_manager_t *m, qorb_scan_request *q)
{
    qorb_scan_result *r = qorb_event_new_scan_result();
    if (!r)
        return NULL;
    // Copies one byte less than the field and then terminates it, so an unterminated source uuid
    // still yields a string.
    memcpy(r->vm_uuid, q->vm_uuid, sizeof r->vm_uuid - 1);
    r->vm_uuid[sizeof r->vm_uuid - 1] = '\0';
    r->profile = q->profile;
    r->target_type = q->target_type;
    r->file_event = q->file_event;
    r->event_aux = q->event_aux;
    r->path_kind = q->path_kind;
    r->drive_form = q->drive_form;
    r->request_aux = q->request_aux;
    r->drive_prefix_len = q->drive_prefix_len;
    r->scan_id = q->scan_id;
    r->dos_name_fn = q->dos_name_fn;
    r->scan_flags = q->scan_flags | 1u;
    r->target = copy_text(q->target);
    r->target_alt = copy_text(q->target_alt);
    r->process_image_path = copy_text(q->process_image_path);
    // A NULL source with a NULL copy is accepted; only a source string that failed to copy drops
    // the result. container_id has not been moved yet here, so the request still holds it.
    if ((q->target && !r->target) || (q->target_alt && !r->target_alt) ||
        (q->process_image_path && !r->process_image_path)) {
        qorb_event_free_scan_result(r);
        return NULL;
    }
    r->target_size = q->target_size;
    r->is_scanLargeFile = q->is_scanLargeFile;
    r->process_pid = q->process_pid;
    r->process_aux = q->process_aux;
    r->process_key1 = q->process_key1;
    r->process_key2 = q->process_key2;
    r->container_id = q->container_id;
    // container_id passes to the result, and clearing it leaves the request without the same
    // pointer.
    q->container_id = NULL;
    r->file_mtime = q->file_mtime;
    r->request_stamp1 = q->request_stamp1;
    r->request_stamp2 = q->request_stamp2;
    r->detected = 0;
    r->nebu_mode = (uint8_t)(m->m_nebu_enable != 0);
    r->file_ctime = 0;
    r->aggressiveness_level = -100;
    r->level_aux1 = 2;
    r->level_aux2 = 1;
    r->final_done = 0;
    // The request's config is added to the manager under sctrl_mutex, and a reference is taken for
    // the scan. If the add returns NULL, the result carries no config reference.
    if (q->am_config) {
        pthread_mutex_lock(&sctrl_mutex);
        scanctrl_am_config_info_t *info = scanctrl_am_config_add(m->m_pconfig_manager, q->am_config);
        if (info) {
            am_config_info_ref_inc(info);
            r->config_ref = info;
            r->config_ref_release = config_info_unref;
        }
        pthread_mutex_unlock(&sctrl_mutex);
    }
    return r;
}

// Drops the config reference once and clears both fields, so a second call does nothing.
void release_config_ref(qorb_scan_result *r)
{
    if (r->config_ref && r->config_ref_release)
        r->config_ref_release(r->config_ref);
    r->config_ref = NULL;
    r->config_ref_release = NULL;
}

/* Real-time scans that reached the engine count in the top-N cache. */
void add_statistics(const qorb_scan_result *r, uint64_t start_ns, uint64_t end_ns)
{
    // Only profile 1 results that set detected and have a target are counted.
    if (r->profile != 1 || !r->detected || !r->target)
        return;
    QORBTopNScannedFilesValue v;
    v.path = r->target;
    v.size = r->target_size;
    v.openCount = 1;
    v.closeCount = 0;
    // file_event 2 counts as a close, and 1 and 4 count as opens. Any other event is logged and
    // still counted as one open.
    if (r->file_event == 2) {
        v.openCount = 0;
        v.closeCount = 1;
    } else if (r->file_event != 1 && r->file_event != 4) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] Unsupported event type=%08x", r->file_event);
    }
    // Elapsed time in microseconds: a start of 1,000,000 ns and an end of 3,500,000 ns give 2500.
    // A clock that did not advance gives 0 instead of wrapping.
    unsigned long us = end_ns > start_ns ? (unsigned long)((end_ns - start_ns) / 1000) : 0;
    topNScannedFiles.AddCacheNode(v.path, v, QORBTopNScannedFilesValue::Dump, NULL, us);
}

void place_result_reply(qorb_event *ev, qorb_scan_result *r)
{
    // On success the reply holds r with the given free function. On failure r is freed here.
    if (!sctrl_place_reply(ev, r, 0, (qorb_release_fn)qorb_event_free_scan_result, "scan result"))
        qorb_event_free_scan_result(r);
}

/* Dispatched requests: the dispatch result the sender placed gets the
 * action and three numbers; the result is reported when the decision says
 * so, or always when there is no dispatch result to answer in. */
void reply_dispatched(qorb_event *ev, qorb_scan_result *r)
{
    // The sender placed the dispatch result in ev->reply. When it is not a valid scan dispatch
    // result or is too small, the result is reported to the command handler regardless of the
    // decision.
    EventDispatchResult *dr = (EventDispatchResult *)ev->reply;
    if (!IsValidEventDispatchResult(dr, QORB_DISPATCH_RESULT_TYPE_SCAN) || dr->size < QORB_DISPATCH_SCAN_DATA_SIZE) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] Invalid EventDispatchResult, file=%s", r->scan_id,
                 qorb_shown(r->target).c_str());
        sctrl_send_scan_result_event(r);
        return;
    }
    // cpu_limit goes through int8_t, so a byte of 0xFF arrives as -1, not 255.
    int32_t data[4] = {r->virus_found, (int32_t)(int8_t)r->cpu_limit, (int32_t)r->detected, r->action_result_1st};
    // Writes all four numbers when the reply has room for the action word, otherwise only
    // QORB_DISPATCH_SCAN_DATA_SIZE bytes from the start of the array.
    memcpy(dr->data, data, dr->size >= QORB_DISPATCH_SCAN_ACTION_DATA_SIZE ? sizeof data : QORB_DISPATCH_SCAN_DATA_SIZE);
    int action = 1;
    uint8_t send = scanctrl_determine_send_dispatch_result(r, &action);
    dr->result = action;
    QORB_LOG(QORB_LOG_DEBUG, "[SCTRL] Send dispatch result: action=%d, scan_rc=%d, cpu_limit=%d, target=%s", action,
             r->virus_found, data[1], qorb_shown(r->target).c_str());
    // Either way r is consumed: it is sent on, or it is freed.
    if (send)
        sctrl_send_scan_result_event(r);
    else
        qorb_event_free_scan_result(r);
}

/* The action rule for a virus found. */
int virus_action(const qorb_scan_result *r)
{
    // A first action of 0, 1, 2 or 4 gives 1 only when the first action has an error code and the
    // second is 25; otherwise it gives 3. A first action of 3 gives 1 without an error code; with
    // one, it gives 3 when the second is 0, 1, 2 or 4. For example, first 3, code 5, second 2
    // gives 3. Any other first action gives 1.
    int first = r->action_1st, second = r->action_2nd;
    switch (first) {
    case 0:
    case 1:
    case 2:
    case 4:
        return (r->action_result_1st != 0 && second == 25) ? 1 : 3;
    case 3:
        if (r->action_result_1st == 0)
            return 1;
        return (second == 0 || second == 1 || second == 2 || second == 4) ? 3 : 1;
    default:
        return 1;
    }
}

/* The process chain of the accessing process, within its size limit. */
void attach_process_chain(qorb_scan_result *r)
{
    // Skipped when the feature flag is off or there is no pid. The flag is read with acquire
    // ordering.
    if (!__atomic_load_n(&final_xdr_wave_fields_enabled, __ATOMIC_ACQUIRE) || r->process_pid == 0)
        return;
    cJSON *doc = GetProcessChain(r->process_pid, r->process_key2, r->process_key1);
    cJSON *chain = doc ? cJSON_GetObjectItemCaseSensitive(doc, "process_chain_info") : NULL;
    char *text = chain ? cJSON_PrintUnformatted(chain) : NULL;
    // A missing document, a missing process_chain_info item and a failed print all end here;
    // cJSON_Delete accepts NULL.
    if (!text) {
        QORB_LOG(QORB_LOG_ERR, "%s", "[CmdHdlr] Failed to get process chain");
        cJSON_Delete(doc);
        return;
    }
    /* In 64 bits: a threshold of 4 GB and more would wrap in 32. */
    uint64_t limit = (uint64_t)__atomic_load_n(&final_process_chain_info_size_threshold_kb, __ATOMIC_ACQUIRE) * 1024u;
    if (strlen(text) > limit) {
        QORB_LOG(QORB_LOG_WARNING, "%s", "[CmdHdlr] Process chain size exceeds threshold, dropping it");
        cJSON_free(text);
    } else {
        // Replaces any earlier chain. The text is strdup'd so the field is freed with free, while
        // the cJSON buffer goes back through cJSON_free.
        free(r->process_chain_json);
        r->process_chain_json = strdup(text);
        cJSON_free(text);
    }
    cJSON_Delete(doc);
}

}  // namespace

// Maps the scan status to an action and returns whether to report the result. The action is
// written on every path. Send is 1 only for a virus found (status 2), or for an unscannable file
// (status 4) whose first action is 0 or 2.
extern "C" uint8_t scanctrl_determine_send_dispatch_result(qorb_scan_result *r, int *action)
{
    const char *vm = r->vm_uuid;
    // The shown string is kept in a local, so its c_str stays valid for every log call below.
    const std::string shown = qorb_shown(r->target);
    const char *target = shown.c_str();
    int status = r->virus_found;
    uint8_t send = 0;
    switch (status) {
    case 2:
        QORB_LOG(QORB_LOG_WARNING, "[SCTRL] (%s, %s) virus found: %d, act_1st=%d, act_2nd=%d, act_1st_error_code=%d", vm,
                 target, status, r->action_1st, r->action_2nd, r->action_result_1st);
        *action = virus_action(r);
        send = 1;
        break;
    case 4:
        QORB_LOG(QORB_LOG_NOTICE, "[SCTRL] (%s, %s) unscanable: %d", vm, target, status);
        if (r->action_1st == 0 || r->action_1st == 2) {
            *action = 3;
            send = 1;
        }
        break;
    case 3:
        QORB_LOG(QORB_LOG_WARNING, "[SCTRL]  (%s, %s) failed: %d", vm, target, status);
        *action = 2;
        break;
    case 0:
        QORB_LOG(QORB_LOG_INFO, "[SCTRL] (%s, %s) unknown: %d", vm, target, status);
        *action = 2;
        break;
    case 5:
        QORB_LOG(QORB_LOG_INFO, "[SCTRL] (%s, %s) extension excluded: %d", vm, target, status);
        *action = 1;
        break;
    case 6:
        QORB_LOG(QORB_LOG_INFO, "[SCTRL] (%s, %s) directory excluded: %d", vm, target, status);
        *action = 1;
        break;
    case 7:
        QORB_LOG(QORB_LOG_INFO, "[SCTRL] (%s, %s) file name excluded: %d", vm, target, status);
        *action = 1;
        break;
    // For a skipped event type, file_event 2 gets action 2 and every other event gets action 1.
    case 14:
        QORB_LOG(QORB_LOG_INFO, "[SCTRL] (%s, %s) event type skipped: %d", vm, target, status);
        *action = r->file_event == 2 ? 2 : 1;
        break;
    default:
        QORB_LOG(QORB_LOG_INFO, "[SCTRL] (%s, %s) not found: %d", vm, target, status);
        *action = 1;
        break;
    }
    // The decision is also stored in the result, so it travels with r even where the return value
    // is ignored.
    r->send_flag = send;
    return send;
}

// Takes over r. It becomes the payload of an asynchronous event to the command handler, or it is
// freed when no event can be allocated.
extern "C" void sctrl_send_scan_result_event(qorb_scan_result *r)
{
    if (!r)
        return;
    // The process chain is attached before the event is built, so it travels with the result.
    attach_process_chain(r);
    qorb_event *ev = qorb_event_alloc(0);
    if (!ev) {
        qorb_event_free_scan_result(r);
        QORB_LOG(QORB_LOG_CRIT, "[SCAN] %s", "qorb_event_alloc() failed");
        return;
    }
    ev->destination = QORB_MODULE_CMDHANDLER;
    ev->source = QORB_MODULE_ODSCAN;
    ev->flags = QORB_EVENT_FLAG_DROPPABLE | QORB_EVENT_FLAG_SINGLE_POOL;
    ev->event_id = QORB_EVENT_CMDHANDLER_SCAN_RESULT;
    ev->payload = r;
    // The event frees r through this hook, so the caller must not use r after this call.
    ev->payload_release = (qorb_release_fn)qorb_event_free_scan_result;
    send_qorb_event_async(ev);
    qorb_event_release(ev);
}

// Handles one scan request: it builds the result, scans, releases the config, records timing and
// statistics, then replies according to the event id. It returns 12 when the payload or result is
// missing, 0 when the request is skipped, and otherwise the scan's return code.
extern "C" int scanctrl_handle_scan_request(sctrl_manager_t *m, sctrl_obj_t *g, qorb_event *ev)
{
    QORB_LOG(QORB_LOG_DEBUG, ">>Receive Event: QORB_EVENT_COMMON_SCAN_SYNC (event->type=0x%.08x)", ev->event_id);
    qorb_scan_request *q = (qorb_scan_request *)ev->payload;
    if (!q) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "Couldn't load scan request.");
        return RESULT_NO_MEMORY;
    }
    const std::string shown = qorb_shown(q->target);
    const char *target = shown.c_str();
    // While the module is stopping, the request is answered without scanning and no reply is
    // placed.
    int stopping = __atomic_load_n(&sctrl_is_going_to_stop, __ATOMIC_ACQUIRE);
    if (stopping) {
        QORB_LOG(QORB_LOG_INFO, "[SCAN] Skip scanning sctrl_is_going_to_stop=%d, target=%s", stopping, target);
        return 0;
    }
    // Requests flagged as async file events are skipped before any result is allocated.
    if (q->scan_flags & QORB_SCAN_FLAG_ASYNC_FILE_EVENT) {
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN] Skip scanning for async file event, target=%s", target);
        return 0;
    }
    qorb_scan_result *r = result_from_request(m, q);
    if (!r) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "malloc() failed.");
        return RESULT_NO_MEMORY;
    }
    am_time_info_t *timing = NULL;
    if (audit_performance) {
        timing = am_time_info_new();
        r->timing = timing;
    }
    // The timestamps bracket only sctrl_do_scan, so the statistics time the scan and not the
    // reply.
    uint64_t start = QORBTimeGetTimeStampNS();
    int rc = sctrl_do_scan(q->ioplugin, g, q, r);
    uint64_t end = QORBTimeGetTimeStampNS();
    // The config reference is dropped as soon as the scan ends, before any reply path frees or
    // hands off r.
    release_config_ref(r);
    // An error code of -66 from the scan is reported to the manager's Nebu state.
    if (r->error_code == -66) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "Nebu Query error, report to qorb Nebu module.");
        sctrl_nebu_report_query_error(&m->m_nebu);
    }
    if (timing) {
        if (timing->timer) {
            g_timer_stop((GTimer *)timing->timer);
            timing->total = g_timer_elapsed((GTimer *)timing->timer, NULL);
        }
        am_time_info_show((int)q->scan_id, timing, target);
        // The pointer in r is cleared before the timing info is deleted, so the result never
        // points at freed memory.
        r->timing = NULL;
        am_time_info_delete(timing);
    }
    add_statistics(r, start, end);

    switch (ev->event_id) {
    case QORB_EVENT_SCANENGINE_SCAN_SYNC: {
        int action = 1;
        // Called only to set r->send_flag; the action itself is discarded.
        scanctrl_determine_send_dispatch_result(r, &action);
        place_result_reply(ev, r);
        break;
    }
    case QORB_EVENT_COMMON_SCAN_SYNC:
        place_result_reply(ev, r);
        break;
    case QORB_EVENT_COMMON_SCAN_ASYNC:
        // Async requests get no reply, so the result is freed at once.
        qorb_event_free_scan_result(r);
        break;
    default:   /* the dispatched requests */
        // Every other event id is handled as a dispatched request.
        reply_dispatched(ev, r);
        break;
    }
    return rc;
}
