/* Scan operations and status queries: scans queued with the on-demand
 * scan module, a machine's scan state from the event dispatcher, the
 * active-content service's counters and the recommendation scan. */
#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include "cmd_event_send.h"
#include "cmd_ops.h"
#include "cmd_watchdog.h"
#include "qorb_event_dispatch.h"
#include "qorb_log.h"
#include "zva_core/xml_utf8.h"

/* Payload of the start and stop events: the machine and the scan kind. */
#define CMD_SCAN_REQUEST_SIZE 64
// Offsets inside the 64-byte payload: the machine id at its start, then the scan type at 48 and
// the profile at 52, each as four little-endian bytes.
#define CMD_SCAN_TYPE_OFF 48
#define CMD_SCAN_PROFILE_OFF 52

// Writes least significant byte first, whatever the host's order; the cast to uint32_t keeps the
// shifts defined for negative values.
static void cmd_put_le32(uint8_t *p, int32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)((uint32_t)v >> 8);
    p[2] = (uint8_t)((uint32_t)v >> 16);
    p[3] = (uint8_t)((uint32_t)v >> 24);
}

static uint8_t *cmd_scan_request(const ZvAm_VmId &vm_id, int32_t type, int32_t profile, bool with_profile)
{
    // calloc zeroes the payload, so the id is NUL-padded and the profile word stays 0 when
    // with_profile is false.
    uint8_t *rq = (uint8_t *)calloc(1, CMD_SCAN_REQUEST_SIZE);
    if (rq == NULL)
        return NULL;
    // At most ZVAM_VM_ID_SIZE - 1 bytes are copied, so the zeroed byte after them ends the id.
    memcpy(rq, vm_id, strnlen(vm_id, ZVAM_VM_ID_SIZE - 1));
    cmd_put_le32(rq + CMD_SCAN_TYPE_OFF, type);
    if (with_profile)
        cmd_put_le32(rq + CMD_SCAN_PROFILE_OFF, profile);
    return rq;
}

/* Sends the request; 0 with the module's answer (its refusal, or 0 when it
 * took the request), -1 when the event cannot be made or the on-demand
 * scan module did not receive it. */
static int cmd_send_scan_request(const char *op, QORB_EVENT_ID id, uint8_t *rq, int32_t *answer)
{
    // A NULL payload from a failed calloc in cmd_scan_request ends here as -1; the payload is
    // freed here when the on-demand scan module is not ready.
    if (rq == NULL)
        return -1;
    if (!cmd_module_ready(op, QORB_MODULE_ODSCAN)) {
        free(rq);
        return -1;
    }
    qorb_event *ev = cmd_event_new(QORB_MODULE_CMDHANDLER, QORB_MODULE_ODSCAN, id, rq,
                                   CMD_SCAN_REQUEST_SIZE, NULL);
    if (ev == NULL)
        return -1;
    send_qorb_event_sync(ev);
    // 0 only when cmd_event_answer reports true, with the module's own code left in *answer for
    // the caller to judge.
    int rc = cmd_event_answer(op, ev, answer) ? 0 : -1;
    qorb_event_release(ev);
    return rc;
}

static int start_am_scan(const ZvAm_VmId &vm_id, int32_t type, int32_t profile)
{
    // Types 1 and 2 are logged as manual here, but only type 2 in the lines below; the four
    // callers pass 2, 3, 4 or 5.
    const char *kind = type == 1 || type == 2 ? "manual" : "scheduled";
    QORB_LOG(QORB_LOG_INFO, "cmd_handler - %s(%s(%d)) doing", __func__, kind, type);
    int32_t answer;
    if (cmd_send_scan_request(__func__, QORB_EVENT_ODSCAN_START_SCAN, cmd_scan_request(vm_id, type, profile, true),
                              &answer) != 0)
        return -1;
    const char *name = type == 2 ? "manual" : "scheduled";
    // The module's answer is logged and turned into -1, so its code never reaches the reply.
    if (answer != 0) {
        QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s(%s) failed: %d", __func__, name, answer);
        return -1;   /* the module's own code is no answer of the command */
    }
    QORB_LOG(QORB_LOG_INFO, "cmd_handler - %s(%s) done", __func__, name);
    return 0;
}

static int cmd_enqueue(const char *op, const ZvAm_VmId &vm_id, int32_t type, int32_t profile)
{
    // Refused before anything is logged or sent when the command must not run now.
    if (!should_execute_ipc_command(op))
        return -1;
    qorb_log_set_uuid(vm_id);
    // Logs 2 for type 2 and 3 for every other type.
    QORB_LOG(QORB_LOG_NOTICE, "%s('%s') - %d", op, vm_id, type == 2 ? 2 : 3);
    return start_am_scan(vm_id, type, profile);
}

// Type and profile of each enqueue: scheduled 3 and 2, manual 2 and 2, baseline 4 and 3,
// incremental 5 and 3.
int am_scan_enqueue_scheduled(const ZvAm_VmId &vm_id) { return cmd_enqueue(__func__, vm_id, 3, 2); }
int am_scan_enqueue_manual(const ZvAm_VmId &vm_id) { return cmd_enqueue(__func__, vm_id, 2, 2); }
int im_scan_enqueue_baseline(const ZvAm_VmId &vm_id) { return cmd_enqueue(__func__, vm_id, 4, 3); }
int im_scan_enqueue_incremental(const ZvAm_VmId &vm_id) { return cmd_enqueue(__func__, vm_id, 5, 3); }

int am_scan_cancel(const ZvAm_VmId &vm_id)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    qorb_log_set_uuid(vm_id);
    int32_t answer;
    // The stop payload carries type 2 and leaves the profile word zero.
    if (cmd_send_scan_request(__func__, QORB_EVENT_ODSCAN_STOP_SCAN, cmd_scan_request(vm_id, 2, 0, false), &answer) != 0)
        return -1;
    if (answer != 0) {
        QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s() failed: %d", "stop_am_scan", answer);
        return -1;
    }
    QORB_LOG(QORB_LOG_INFO, "cmd_handler - %s() done", "stop_am_scan");
    return 0;
}

// Status values 0 to 5 pass unchanged; any other becomes 4, so 7 and -1 both give 4.
static int32_t cmd_map_status(int32_t v) { return v >= 0 && v <= 5 ? v : 4; }
// Word 2 becomes 1, word 3 becomes 2, any other value 0.
static int32_t cmd_map_scan_type(int32_t v) { return v == 2 ? 1 : v == 3 ? 2 : 0; }
static int32_t cmd_map_offline_reason(int32_t v)
{
    // Reasons 0 and 1 keep their value, 2 to 10 become 7 to 15 (4 gives 9); anything outside 0 to
    // 10 gives 1.
    static const int32_t map[11] = {0, 1, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    return v >= 0 && v <= 10 ? map[v] : 1;
}

static int32_t cmd_word(const EventDispatchResult *r, int i)
{
    // Word i starts at byte 4 * i of data and is read little-endian; the calls here use words 0 to
    // 8, the first 36 bytes.
    const uint8_t *p = (const uint8_t *)r->data + 4 * i;
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

static void cmd_fill_status(const EventDispatchResult *r, ZvaPluginAm::CAmStatus &status)
{
    // Word layout read here: 0 scan type, 1 scan status, 2 IM scan type, 3 IM status, 4 RC status,
    // 5 scanning flag, 6 SAP adapter out of date, 7 offline reason, 8 driver fallback.
    status.m_isScanning = cmd_word(r, 5) != 0;
    status.m_scanStatus = cmd_map_status(cmd_word(r, 1));
    status.m_scanType = cmd_map_scan_type(cmd_word(r, 0));
    status.m_imScanStatus = cmd_map_status(cmd_word(r, 3));
    status.m_rcScanStatus = cmd_map_status(cmd_word(r, 4));
    // 1 only for type 5, the incremental type that im_scan_enqueue_incremental sends; every other
    // value gives 0.
    status.m_imScanType = cmd_word(r, 2) == 5 ? 1 : 0;
    status.m_sapAdapterOutOfDate = cmd_word(r, 6) != 0;
    status.m_driverFallback = cmd_word(r, 8) != 0;
    status.m_driverOfflineReason = cmd_map_offline_reason(cmd_word(r, 7));
    const void *present[] = {&status.m_isScanning, &status.m_scanStatus, &status.m_scanType,
                             &status.m_imScanStatus, &status.m_rcScanStatus, &status.m_imScanType,
                             &status.m_sapAdapterOutOfDate, &status.m_driverFallback,
                             &status.m_driverOfflineReason};
    // The null mark is cleared on each of the nine members set above.
    for (const void *m : present)
        status.SetAttributeNull(m, false);
}

int am_scan_get_status(const ZvAm_VmId &vm_id, ZvaPluginAm::CAmStatus &status)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    qorb_log_set_uuid(vm_id);
    QORB_LOG(QORB_LOG_NOTICE, "%s('%s') doing", __func__, vm_id);
    EventDispatchResult *r = EventDispatchResultCreate(QORB_DISPATCH_RESULT_TYPE_QUERY_VM);
    if (r == NULL) {
        QORB_LOG(QORB_LOG_ERR, "Can not allocate event dispatch result for QORB_DISPATCH_RESULT_TYPE_QUERY_VM");
        return -1;
    }
    // Preset words in the layout that cmd_fill_status reads, written before the query is sent.
    static const int32_t initial[9] = {3, 4, 3, 4, 5, 0, 0, 0, 0};
    for (int i = 0; i < 9; i++)
        cmd_put_le32((uint8_t *)r->data + 4 * i, initial[i]);
    r->result = -1;   /* the module that fills the words sets 0 */
    // The id is sent as a copy with its NUL; if the copy or the event cannot be made, r is freed
    // here and the query fails.
    char *copy = cmd_text_copy(vm_id);
    qorb_event *ev = copy == NULL ? NULL
                                  : cmd_event_new(QORB_MODULE_CMDHANDLER, QORB_MODULE_DISPATCHER,
                                                  QORB_EVENT_DISPATCHER_QUERY_VM, copy, strlen(copy) + 1, NULL);
    if (ev == NULL) {
        EventDispatchResultFree(r);
        return -1;
    }
    // After this, r is not freed directly in this function; the event carries it with
    // EventDispatchResultFree as its release function.
    ev->reply = r;
    ev->reply_size = sizeof(*r);
    ev->reply_release = (qorb_release_fn)EventDispatchResultFree;
    send_qorb_event_sync(ev);
    int rc = -1;
    /* The placed reply holds the sender's initial words: without a
     * receiver they would pass for the machine's state. */
    const EventDispatchResult *got = (const EventDispatchResult *)ev->reply;
    // Only a received query with no receive error, a reply result of 0, a full-size reply and a
    // valid result type fills status and sets rc 0; a reply failing only the last two tests gives
    // -1 with no log line.
    if (!ev->received)
        QORB_LOG(QORB_LOG_ERR, "%s('%s') failed: the event dispatcher did not receive the query", __func__, vm_id);
    else if (ev->receive_result != 0 || got == NULL || got->result != 0)
        QORB_LOG(QORB_LOG_ERR, "%s('%s') failed: no module told the machine's state (%d)", __func__, vm_id,
                 ev->receive_result);
    else if (ev->reply_size >= sizeof(*got) && IsValidEventDispatchResult(got, QORB_DISPATCH_RESULT_TYPE_QUERY_VM)) {
        cmd_fill_status(got, status);
        // The words are logged raw, except the offline reason, which is logged after mapping.
        QORB_LOG(QORB_LOG_NOTICE, "%s('%s') done: %d,%d,%d,%d,%jd,%d", __func__, vm_id, cmd_word(got, 1),
                 cmd_word(got, 0), cmd_word(got, 5), cmd_word(got, 6),
                 (intmax_t)status.m_driverOfflineReason, cmd_word(got, 8));
        QORB_LOG(QORB_LOG_NOTICE, "%s('%s') RCScan status was %d converted %d", __func__, vm_id,
                 cmd_word(got, 4), status.m_rcScanStatus);
        rc = 0;
    }
    qorb_event_release(ev);
    return rc;
}

/* The SAP status answer: six unsigned 64-bit counters. */
#define CMD_SAP_STATUS_SIZE 48

int sap_get_status(std::string &text)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    // Cleared first, so the empty test at the end reflects only this call.
    text.clear();
    qorb_event *ev = cmd_event_new(QORB_MODULE_CMDHANDLER, QORB_MODULE_SAP, QORB_EVENT_SAP_GET_STATUS,
                                   NULL, 0, NULL);
    if (ev == NULL)
        return -1;
    send_qorb_event_sync(ev);
    /* A shorter answer than the six counters is no answer. */
    if (ev->reply != NULL && ev->reply_size >= CMD_SAP_STATUS_SIZE) {
        static const char *names[6] = {"session", "sessionRejected", "sessionTotal",
                                       "sessionLastTime", "scanTotal", "scanLastTime"};
        cJSON *obj = cJSON_CreateObject();
        const uint8_t *p = (const uint8_t *)ev->reply;
        // A failed cJSON_CreateObject skips the loop; json then stays NULL, text stays empty and
        // the result is -1.
        for (int i = 0; obj != NULL && i < 6; i++) {
            uint64_t v = 0;
            for (int b = 7; b >= 0; b--)
                v = v << 8 | p[8 * i + b];
            cJSON_AddNumberToObject(obj, names[i], (double)v);
        }
        char *json = obj != NULL ? cJSON_PrintUnformatted(obj) : NULL;
        if (json != NULL)
            text = json;
        cJSON_free(json);
        cJSON_Delete(obj);
    } else if (ev->reply != NULL) {
        QORB_LOG(QORB_LOG_ERR, "%s() answer of %llu bytes is too short", __func__,
                 (unsigned long long)ev->reply_size);
    }
    qorb_event_release(ev);
    // The result follows the text: no reply, a short one or a failed print all give -1.
    return text.empty() ? -1 : 0;
}

/* Payload of the recommendation scan: machine, time-out, request text. */
struct cmd_recommendation_request {
    char vm_id[ZVAM_VM_ID_SIZE];
    int32_t timeout;
    const char *request;   /* the caller's, valid during the synchronous send */
};

int am_recommendation_scan(const ZvAm_VmId &vm_id, int32_t timeout, const wxString &request,
                           wxString &reply)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    qorb_log_set_uuid(vm_id);
    // text owns the UTF-8 bytes that rq->request points to, and it lives until the return, past
    // the synchronous send.
    std::string text = ZvaCore::ToUTF8(request);
    QORB_LOG(QORB_LOG_DEBUG, "Recommendation scan has been requested uuid = %s", vm_id);
    QORB_LOG(QORB_LOG_DEBUG, "EPSEC scan request timeout is : %d seconds", timeout);
    QORB_LOG(QORB_LOG_DEBUG, "Request is : %d bytes", (int)text.size());
    QORB_LOG(QORB_LOG_NOTICE, "%s('%s') -recommendation scan ", "do_recommendation_scan", vm_id);
    if (!cmd_module_ready(__func__, QORB_MODULE_RECOMMENDATION_SCAN))
        return -1;
    cmd_recommendation_request *rq = (cmd_recommendation_request *)calloc(1, sizeof(*rq));
    qorb_event *ev = NULL;
    if (rq != NULL) {
        // All ZVAM_VM_ID_SIZE bytes of the id are copied into the zeroed payload.
        memcpy(rq->vm_id, vm_id, ZVAM_VM_ID_SIZE);
        rq->timeout = timeout;
        rq->request = text.c_str();
        ev = cmd_event_new(QORB_MODULE_MAIN, QORB_MODULE_RECOMMENDATION_SCAN,
                           QORB_EVENT_RECOMMENDATION_SCAN_START, rq, sizeof(*rq), NULL);
    }
    /* Without the module's answer the scan is not known to have run. */
    int rc = -1;
    if (ev != NULL) {
        send_qorb_event_sync(ev);
        // A receiver's nonzero result becomes the command's own result; otherwise only a non-empty
        // reply counts as done.
        if (ev->received && ev->receive_result != 0) {
            QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s(%s) failed: %d", "do_recommendation_scan", vm_id,
                     ev->receive_result);
            rc = ev->receive_result;
        } else if (ev->reply != NULL && ev->reply_size > 0) {
            const char *r = (const char *)ev->reply;
            // A reply_size of SIZE_MAX marks a NUL-ended text measured with strlen; any other size
            // is the byte count.
            size_t n = ev->reply_size == (uint64_t)SIZE_MAX ? strlen(r) : (size_t)ev->reply_size;
            // Invalid UTF-8 leaves reply empty, yet the scan still counts as done with rc 0.
            reply = ZvaCore::IsValidUTF8(r, n) ? wxString::FromUTF8(r, n) : wxString();
            QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s(%s)  done", "do_recommendation_scan", vm_id);
            rc = 0;
        } else {
            QORB_LOG(QORB_LOG_ERR, "cmd_handler - %s(%s) failed: no answer", "do_recommendation_scan", vm_id);
        }
        qorb_event_release(ev);
    }
    // Logs 0 bytes whenever nothing was put into reply.
    QORB_LOG(QORB_LOG_DEBUG, "Responding with %d bytes", (int)ZvaCore::ToUTF8(reply).size());
    return rc;
}
