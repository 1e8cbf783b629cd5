/* Agent events to the plugin. */
#include "cmd_agent_event.h"

#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <wx/log.h>

#include "cmd_event_payload.h"
#include "cmd_event_send.h"
#include "cmd_evt_senders.h"
#include "cmd_format_text.h"
#include "cmd_scan_result_fwd.h"
#include "qorb_log.h"
#include "qorb_payload_notice.h"
#include "qorb_qtn_full.h"

// These asserts let zvam_copy_vm copy a whole record field into a ZvAm_VmId with one fixed-size
// memcpy.
static_assert(QORB_SCAN_PROGRESS_VM_LEN == ZVAM_VM_ID_SIZE,
              "a progress record's machine id is a ZvAm_VmId");
static_assert(QORB_QTN_FULL_UUID_LEN == ZVAM_VM_ID_SIZE,
              "a quarantine record's machine id is a ZvAm_VmId");

/* Profiles and scan types of the progress record. */
enum {
    // profile_type values whose progress records go back to application control or integrity
    // monitoring instead of to the plugin.
    PROGRESS_PROFILE_AC_SCAN = 6,
    PROGRESS_PROFILE_IM_SCAN = 7,
};
// scan_type 3 selects the IM base and kind; 4 makes handle_agent_event drop the record.
enum { PROGRESS_SCAN_IM = 3, PROGRESS_SCAN_UNREPORTED = 4 };

/* Offsets from the base of the progress texts. */
enum {
    // Each offset is added to ZVAM_AGENT_EVENT_BASE_IM or ZVAM_AGENT_EVENT_BASE_AM to form the
    // first field of a text; with base B, a completed scan's text starts with B+2.
    AGENT_STARTED = 1,
    AGENT_COMPLETED = 2,
    AGENT_TERMINATED = 3,
    AGENT_PAUSED = 4,
    AGENT_RESUMED = 5,
    AGENT_CANCELLED = 6,
    AGENT_CANCEL_FAILED = 7,
    AGENT_START_FAILED = 8,
    AGENT_STALLED = 9,
    // Offsets 10 to 18 are unused; the depth warning uses 19.
    AGENT_DIR_TOO_DEEP = 19,
};

static void zvam_copy_vm(ZvAm_VmId &vm, const char (&uuid)[ZVAM_VM_ID_SIZE])
{
    // The last byte is forced to zero, so an unterminated id is cut to ZVAM_VM_ID_SIZE - 1
    // characters.
    memcpy(vm, uuid, ZVAM_VM_ID_SIZE);
    vm[ZVAM_VM_ID_SIZE - 1] = '\0';
}

static const qorb_scan_progress *zvam_progress(const qorb_event *event, const char *handler)
{
    // NULL when the event lacks a full record; the handler's name is passed along with the
    // request.
    return (const qorb_scan_progress *)cmd_event_payload(event, sizeof(qorb_scan_progress),
                                                         handler);
}

/* The second field of a progress text: the scan's kind as the plugin
 * counts it. */
static int zvam_progress_kind(const qorb_scan_progress *p)
{
    return zvam_plugin_scan_type(p->scan_type == PROGRESS_SCAN_IM, p->profile_type);
}

/* A stopped scan's text: its reason decides the offset.  The counters go
 * first, third, second, fourth (and fifth), as the plugin reads them. */
static std::string zvam_stopped_text(int base, int kind, const qorb_scan_progress *p)
{
    // Example: a completed scan with counters 10, 20, 30, 40 and 50, on base B and kind K, gives
    // "B+2|K|10|30|20|40|50".
    switch (p->reason) {
    case QORB_SCAN_VM_COMPLETED:
        return format_text("%d|%d|%u|%u|%u|%u|%u", base + AGENT_COMPLETED, kind, p->count1,
                           p->count3, p->count2, p->count4, p->count5);
    case QORB_SCAN_VM_CANCELLED:
        // A cancel reports four counters only when rc is 0; otherwise the text carries rc and
        // task_alive instead.
        if (p->rc == 0)
            return format_text("%d|%d|%u|%u|%u|%u", base + AGENT_CANCELLED, kind, p->count1,
                               p->count3, p->count2, p->count4);
        return format_text("%d|%d|cancelling vm scan failed(rc=%d,task_alive=%d)",
                           base + AGENT_CANCEL_FAILED, kind, p->rc, p->task_alive);
    case QORB_SCAN_VM_START_FAILED:
        // A failed start sends only count1.
        return format_text("%d|%d|%u|starting vm scan failed(rc=%d,task_alive=%d)",
                           base + AGENT_START_FAILED, kind, p->count1, p->rc, p->task_alive);
    // Every other reason, known or not, reads as terminated and carries the raw reason value.
    default:
        return format_text("%d|%d|%u|%u|%u|%u|vm scan terminated(reason=%d,rc=%d,task_alive=%d)",
                           base + AGENT_TERMINATED, kind, p->count1, p->count3, p->count2,
                           p->count4, p->reason, p->rc, p->task_alive);
    }
}

static std::string zvam_progress_text(uint32_t event_id, const qorb_scan_progress *p)
{
    const int base =
        p->scan_type == PROGRESS_SCAN_IM ? ZVAM_AGENT_EVENT_BASE_IM : ZVAM_AGENT_EVENT_BASE_AM;
    const int kind = zvam_progress_kind(p);
    switch (event_id) {
    case QORB_EVENT_CMDHANDLER_SCAN_VM_STARTED:
        // A start always reports 0 as its third field, whatever the counters hold.
        return format_text("%d|%d|%u", base + AGENT_STARTED, kind, 0u);
    case QORB_EVENT_CMDHANDLER_SCAN_VM_PAUSED:
        return format_text("%d|%d|vm scan paused", base + AGENT_PAUSED, kind);
    case QORB_EVENT_CMDHANDLER_SCAN_VM_RESUMED:
        return format_text("%d|%d|vm scan resumed", base + AGENT_RESUMED, kind);
    case QORB_EVENT_CMDHANDLER_SCAN_VM_STOPPED:
        return zvam_stopped_text(base, kind, p);
    case QORB_EVENT_CMDHANDLER_SCAN_VM_STALLED:
        return format_text("%d|%d|vm scan stalled", base + AGENT_STALLED, kind);
    case QORB_EVENT_CMDHANDLER_SCAN_DIRECTORY_DEPTH_EXCEEDED:
        return format_text("%d|%d|%s|A directory was not scanned because the directory depth "
                           "exceeded the maximum directory depth limit.",
                           base + AGENT_DIR_TOO_DEEP, kind, cmd_text_or_empty(p->path));
    default:
        // Any other event id gives an empty text, and convert_agent_event still returns 0 with it.
        return std::string();
    }
}

// Returns -1 only when the event has no full progress record, and then leaves vm and text
// untouched; otherwise it returns 0, even for an empty text.
int convert_agent_event(qorb_event *event, ZvAm_VmId &vm, wxString &text)
{
    const qorb_scan_progress *p = zvam_progress(event, __func__);
    if (p == NULL)
        return -1;
    zvam_copy_vm(vm, p->vm_uuid);
    const std::string bytes = zvam_progress_text(event->event_id, p);
    // From8BitData keeps the bytes as they are, matching the To8BitData in handle_agent_event, so
    // they come back unchanged.
    text = wxString::From8BitData(bytes.data(), bytes.size());
    QORB_LOG(QORB_LOG_INFO, "convert_agent_event = '%s'", bytes.c_str());
    return 0;
}

int forward_agent_event(uint32_t destination, uint32_t event_id, void *payload, uint64_t size,
                        qorb_release_fn release)
{
    qorb_event *ev = cmd_event_new(QORB_MODULE_CMDHANDLER, destination, event_id, payload, size, release);
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_ERR, "%s() - qorb_event_alloc failed", __func__);
        return -1;
    }
    int rc;
    int32_t answer;
    // A failed send gives -1; a reply without an int32_t answer counts as 0; otherwise the answer
    // is the result.
    if (send_qorb_event_sync(ev) != 0)
        rc = -1;
    else
        rc = cmd_event_reply_int32(ev, &answer) ? answer : 0;
    // Once the new event exists, it is released on every path.
    qorb_event_release(ev);
    return rc;
}

int handle_agent_event(qorb_event *event)
{
    const qorb_scan_progress *p = zvam_progress(event, __func__);
    if (p == NULL)
        return 0;
    // These records are dropped without any log.
    if (p->scan_type == PROGRESS_SCAN_UNREPORTED)
        return 0;
    ZvAm_VmId vm;
    wxString text;
    // The result is not checked: the record was already found above, so its only failure cannot
    // happen here.
    convert_agent_event(event, vm, text);
    const wxScopedCharBuffer bytes = text.To8BitData();
    QORB_LOG(QORB_LOG_CRIT,
             "zvam_agentEvent (%s, %s), profile_type:%d, scan_type:%d, reason:%d type:0x%X", vm,
             bytes.data(), p->profile_type, p->scan_type, p->reason, event->event_id);

    // An IM scan that stopped because it completed only triggers zvam_im_scan_complete; its text
    // is logged above but never sent.
    if (p->scan_type == PROGRESS_SCAN_IM &&
        event->event_id == QORB_EVENT_CMDHANDLER_SCAN_VM_STOPPED &&
        p->reason == QORB_SCAN_VM_COMPLETED) {
        wxLogVerbose("calling zvam_im_scan_complete");
        zvam_im_scan_complete(&vm);
        return 0;
    }
    if (p->profile_type == PROGRESS_PROFILE_AC_SCAN ||
        p->profile_type == PROGRESS_PROFILE_IM_SCAN) {
        const uint32_t owner =
            p->profile_type == PROGRESS_PROFILE_AC_SCAN ? QORB_MODULE_AC : QORB_MODULE_IM;
        /* The payload belongs to the new event from here on, freed there
         * even when it cannot be sent. */
        void *payload = event->payload;
        uint64_t size = event->payload_size;
        qorb_release_fn release = event->payload_release;
        // Clearing all three fields leaves the incoming event without a payload, so the forwarded
        // event is the only one still holding it.
        event->payload = NULL;
        event->payload_size = 0;
        event->payload_release = NULL;
        // The forward's result is dropped, and the handler returns 0.
        forward_agent_event(owner, event->event_id, payload, size, release);
        return 0;
    }
    wxLogVerbose("calling zvam_agentEvent");
    // Every remaining record goes out as its text on the AM channel, and the send's result is
    // returned.
    return zvam_agentEvent(&vm, bytes.data(), ZVAM_EVT_CHANNEL_AM);
}

int handle_qtn_full_event(qorb_event *event)
{
    const qorb_qtn_full_t *q =
        (const qorb_qtn_full_t *)cmd_event_payload(event, sizeof(qorb_qtn_full_t), __func__);
    if (q == NULL)
        return 0;
    ZvAm_VmId vm;
    zvam_copy_vm(vm, q->vm_uuid);
    const uint64_t used = q->used_kb, limit = q->limit_mb, size = q->file_size;
    // A non-zero kind reports the machine's quarantine limit (9010); zero reports the appliance's
    // (9011).
    if (q->kind != 0)
        return issue_agent_event_vm_qtn_full(&vm, used, limit, size);
    return issue_agent_event_sys_qtn_full(&vm, used, limit, size);
}

int handle_hc_cat_common_event(qorb_event *event)
{
    const qorb_hc_cat_common *hc =
        (const qorb_hc_cat_common *)cmd_event_payload(event, sizeof(qorb_hc_cat_common), __func__);
    if (hc == NULL)
        return 0;
    // state 1 sends code 9303, and any other state sends 9302, each with the record's text.
    return issue_agent_event_hc_cat_common(hc->state == 1 ? 9303 : 9302, hc->text);
}

int handle_nebu_connection_event(qorb_event *event)
{
    const qorb_nebu_connection *nc = (const qorb_nebu_connection *)cmd_event_payload(
        event, sizeof(qorb_nebu_connection), __func__);
    int rc = 0;
    // Without a record, nothing is sent and the result is 0, but the event is still released
    // below.
    if (nc != NULL) {
        rc = nc->state == 1 ? issue_agent_event_nebu_server_connected(nc->server)
                            : issue_agent_event_nebu_server_disconnected(nc->server, nc->reason);
    }
    /* The sender handed its reference over with the event. */
    if (event != NULL)
        qorb_event_release(event);
    return rc;
}

static int zvam_sys_event(const std::string &text)
{
    QORB_LOG(QORB_LOG_NOTICE, "zvam_agentSysEvent(%s)", text.c_str());
    wxLogVerbose("calling zvam_agentSysEvent");
    return zvam_agentSysEvent(text.c_str());
}

extern "C" int issue_agent_event_nebu_server_connected(const char *server)
{
    // format_text builds a std::string, which can throw; the catch keeps any exception from
    // leaving an extern "C" function and turns it into -1.
    try {
        return zvam_sys_event(
            format_text("9013|%s|Pravix Server Connected", cmd_text_or_empty(server)));
    } catch (...) {
        return -1;
    }
}

extern "C" int issue_agent_event_nebu_server_disconnected(const char *server, const char *error)
{
    try {
        return zvam_sys_event(format_text("9012|%s|Error message is %s .",
                                          cmd_text_or_empty(server), cmd_text_or_empty(error)));
    } catch (...) {
        return -1;
    }
}

extern "C" int issue_agent_event_hc_cat_common(int code, const char *text)
{
    try {
        return zvam_sys_event(format_text("%d|%s", code, cmd_text_or_empty(text)));
    } catch (...) {
        return -1;
    }
}

// format is not a literal: each caller's format must hold exactly three uint64_t conversions,
// matching used, limit and size in that order.
static int zvam_qtn_full_event(const ZvAm_VmId *vm, const char *format, uint64_t used,
                               uint64_t limit, uint64_t size)
{
    try {
        const std::string text = format_text(format, used, limit, size);
        wxLogVerbose("calling zvam_amEvent");
        return zvam_agentEvent(vm, text.c_str(), ZVAM_EVT_CHANNEL_AM);
    } catch (...) {
        return -1;
    }
}

extern "C" int issue_agent_event_vm_qtn_full(const ZvAm_VmId *vm, uint64_t used, uint64_t limit,
                                             uint64_t size)
{
    return zvam_qtn_full_event(vm, "9010|%" PRIu64 "|%" PRIu64 "|%" PRIu64 "|vm quarantine limit",
                               used, limit, size);
}

extern "C" int issue_agent_event_sys_qtn_full(const ZvAm_VmId *vm, uint64_t used, uint64_t limit,
                                              uint64_t size)
{
    return zvam_qtn_full_event(
        vm, "9011|%" PRIu64 "|%" PRIu64 "|%" PRIu64 "|appliance quarantine limit", used, limit,
        size);
}

extern "C" int issue_agent_event(const char *vm, const char *text)
{
    // A NULL machine goes out as a NULL id rather than an empty one.
    if (vm == NULL)
        return zvam_agentEvent(NULL, text, ZVAM_EVT_CHANNEL_AM);
    ZvAm_VmId id;
    memset(id, 0, sizeof(id));
    // strnlen caps the copy at ZVAM_VM_ID_SIZE - 1 bytes and the zero fill supplies the
    // terminator, so a longer id is cut and a shorter one keeps its own length.
    memcpy(id, vm, strnlen(vm, ZVAM_VM_ID_SIZE - 1));
    return zvam_agentEvent(&id, text, ZVAM_EVT_CHANNEL_AM);
}
