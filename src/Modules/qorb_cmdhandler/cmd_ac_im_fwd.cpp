/* Application-control, integrity-monitoring and suspicious-object
 * forwarding. */
#include "cmd_ac_im_fwd.h"

#include <inttypes.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <wx/log.h>

#include "cmd_event_payload.h"
#include "cmd_config_apply.h"
#include "cmd_evt_senders.h"
#include "qorb_feedback.h"
#include "qorb_log.h"
#include "qorb_payload_notice.h"

// Room for the counts text: three int64_t values of at most 20 characters each, sign included,
// plus two bars and the terminator need 63 bytes.
#define ZVAM_INV_REPORT_TEXT_MAX 100

static void zvam_ac_im_vm(ZvAm_VmId &vm)
{
    // Zero fill comes first because the copy takes "0" without its terminator (sizeof minus 1 is
    // one byte), so the trailing zeros end the id.
    memset(vm, 0, sizeof(ZvAm_VmId));
    memcpy(vm, ZVAM_AC_IM_VM_ID, sizeof(ZVAM_AC_IM_VM_ID) - 1);
}

/* The payload bytes as the event's body: exactly payload_size of them. */
static int32_t zvam_payload_length(const qorb_event *event)
{
    // A missing payload gives length 0, so the event is still sent, with a NULL body.
    if (event->payload == NULL)
        return 0;
    // The size is cast to int32_t for the send; returning -1 makes the caller skip the send rather
    // than pass a wrapped length.
    if (event->payload_size > (uint64_t)INT32_MAX) {
        QORB_LOG(QORB_LOG_ERR, "payload of event 0x%X too large to forward: %llu bytes",
                 event->event_id, (unsigned long long)event->payload_size);
        return -1;
    }
    return (int32_t)event->payload_size;
}

/* Sends the payload bytes for machine "0" through send; a payload too
 * large for an event is logged and not sent.  Always 0: a lost event is
 * logged by the channel. */
template <class Send>
static int zvam_forward_payload(const qorb_event *event, Send send)
{
    // A NULL event is treated like an oversized one: nothing is sent, and the result is still 0.
    int32_t length = event != NULL ? zvam_payload_length(event) : -1;
    if (length < 0)
        return 0;
    ZvAm_VmId vm;
    zvam_ac_im_vm(vm);
    send(&vm, event->payload, length);
    return 0;
}

int handle_ac_event(qorb_event *event)
{
    QORB_LOG(QORB_LOG_DEBUG, "calling zvam_acEvent");
    return zvam_forward_payload(event, zvam_acEvent);
}

int handle_im_event(qorb_event *event, int32_t kind)
{
    QORB_LOG(QORB_LOG_DEBUG, "calling zvam_imEvent2");
    // The lambda captures kind by value so it matches the (vm, data, length) call that
    // zvam_forward_payload makes; the send's own result is dropped there.
    return zvam_forward_payload(event, [kind](const ZvAm_VmId *vm, const void *data, int32_t n) {
        return zvam_imEvent2(vm, kind, data, n);
    });
}

int handle_rtim_report(qorb_event *event)
{
    wxLogVerbose("calling zvam_rtimEvent");
    return zvam_forward_payload(event, zvam_rtimEvent);
}

int handle_ac_inv_report(qorb_event *event)
{
    const qorb_ac_inv_report *r =
        (const qorb_ac_inv_report *)cmd_event_payload(event, sizeof(qorb_ac_inv_report), __func__);
    if (r == NULL)
        return 0;
    wxLogVerbose("calling zvam_ac_inv_report with code(%d)", r->code);
    // Every code except 12 is sent with no text and length 0.
    if (r->code != ZVAM_AC_INV_REPORT_COUNTS) {
        zvam_ac_inv_report(NULL, r->code, NULL, 0);
        return 0;
    }
    char text[ZVAM_INV_REPORT_TEXT_MAX];
    // value2 comes first. Example: value1 = 5, value2 = 3 and value3 = 0 give "3|5|0" and n = 5.
    int n = snprintf(text, sizeof(text), "%" PRId64 "|%" PRId64 "|%" PRId64, r->value2, r->value1,
                     r->value3);
    /* Three 64-bit numbers always fit: n stays below the buffer. */
    zvam_ac_inv_report(NULL, r->code, text, n);
    wxLogVerbose("calling zvam_ac_inv_report with code(%d) and (%d)%" PRId64 "|%" PRId64
                 "|%" PRId64,
                 r->code, n, r->value2, r->value1, r->value3);
    return 0;
}

int handle_suspicious_event(qorb_event *event)
{
    // Only the pointer is checked here; the JSON conversion reads the record itself.
    qorb_feedback_metadata *metadata =
        event != NULL ? (qorb_feedback_metadata *)event->payload : NULL;
    if (metadata == NULL) {
        QORB_LOG(QORB_LOG_ERR, "Invalid event or event data");
        return -1;
    }
    char *json = qorb_event_convert_feedback_metadata_to_json_string(metadata);
    // An empty JSON string counts as a failure too; free accepts both a NULL and an empty result.
    if (json == NULL || json[0] == '\0') {
        free(json);
        QORB_LOG(QORB_LOG_ERR, "Failed to convert feedback to JSON");
        return -1;
    }
    ZvAm_VmId vm;
    memset(vm, 0, sizeof(vm));
    memcpy(vm, ZVAM_HOST_VM_ID, sizeof(ZVAM_HOST_VM_ID) - 1);
    QORB_LOG(QORB_LOG_NOTICE, "zvam_suspiciousEvent(%s, %s)", vm, json);
    int rc = zvam_suspiciousEvent(&vm, json);
    free(json);
    return rc;
}

int handle_zvam_get_notification_event(qorb_event *event)
{
    const qorb_get_notifications *rq = (const qorb_get_notifications *)cmd_event_payload(
        event, sizeof(qorb_get_notifications), __func__);
    // All three pointers are required; the list is handed on as the std::list of texts that the
    // header describes.
    if (rq == NULL || rq->vm_id == NULL || rq->list == NULL) {
        QORB_LOG(QORB_LOG_ERR, "%s() - request without machine or list ignored", __func__);
        return -1;
    }
    return zvam_get_notifications(rq->vm_id, (std::list<std::string> *)rq->list);
}
