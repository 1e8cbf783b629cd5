/* Integrity-monitoring, application-control, real-time IM and sensor
 * requests: the plugin's body relayed, as it came, to the feature's module
 * in one synchronous event, and the module's answer passed back. */
#include <stdlib.h>
#include <string.h>

#include "cmd_event_send.h"
#include "cmd_ops.h"
#include "cmd_watchdog.h"
#include "qorb_event.h"
#include "qorb_ids.h"
#include "qorb_log.h"

/* The application-control inventory build request: a fixed record at the
 * start of the body. */
#define AC_BUILD_INVENTORY_REQ_SIZE 1540
/* rtim_set_config's answer when its copy cannot be made. */
#define RTIM_NO_MEMORY (-12)

/* How the body travels.  COPY: a fresh heap copy that the event frees.
 * LENT: the caller's body itself, taken off the event before it is
 * released, so that it stays with the command channel. */
enum cmd_relay_body { RELAY_NONE, RELAY_COPY, RELAY_LENT };

struct cmd_relay_req {
    uint32_t destination;
    uint32_t event_id;
    cmd_relay_body form;
    const uint8_t *body; /* NULL or length bytes */
    int32_t length;
    bool pass_length; /* payload_size = length; else 0 */
};

/* What came back.  reply: the module's block, taken over (malloc'ed; the
 * caller frees it), NULL when there was none or it was empty. */
struct cmd_relay_ans {
    int32_t result; /* the reply's leading int32; -1 without one */
    void *reply;
    int32_t reply_size;
};

enum { RELAY_SENT = 0, RELAY_NO_COPY = -2, RELAY_NO_EVENT = -3, RELAY_NOT_SENT = -4, RELAY_NO_MODULE = -5,
       RELAY_REFUSED = -6 };

/* A heap copy of the body with a zero byte after it, so that a module
 * that reads a body sent without its length as a text finds its end;
 * NULL with *failed false when there is none to copy. */
static void *cmd_relay_copy(const uint8_t *body, int32_t length, bool *failed)
{
    *failed = false;
    if (body == NULL || length <= 0)
        return NULL;
    void *copy = calloc(1, (size_t)length + 1);
    if (copy == NULL) {
        *failed = true;
        return NULL;
    }
    memcpy(copy, body, (size_t)length);
    return copy;
}

/* The reply block as the caller's own: the event's block when it is freed
 * with free, else a copy.  NULL when there is none, it is empty or larger
 * than a reply can carry. */
static void *cmd_relay_take_reply(qorb_event *ev, int32_t *size)
{
    *size = 0;
    if (ev->reply == NULL || ev->reply_size == 0 || ev->reply_size > (uint64_t)INT32_MAX)
        return NULL;
    void *block;
    if (ev->reply_release == NULL) {
        block = ev->reply;
        ev->reply = NULL;
    } else {
        block = malloc((size_t)ev->reply_size);
        if (block == NULL)
            return NULL;
        memcpy(block, ev->reply, (size_t)ev->reply_size);
    }
    *size = (int32_t)ev->reply_size;
    return block;
}

/* Sends the request; RELAY_SENT with ans filled, or a RELAY_ failure with
 * ans->result -1 and no reply.  take_reply: hand over the reply block. */
static int cmd_relay(const cmd_relay_req &req, bool take_reply, cmd_relay_ans *ans)
{
    ans->result = -1;
    ans->reply = NULL;
    ans->reply_size = 0;
    /* Nobody would answer: the request is not done, whatever its form. */
    if (!cmd_module_ready("cmd_relay", req.destination))
        return RELAY_NO_MODULE;
    void *payload = NULL;
    if (req.form == RELAY_COPY) {
        bool failed;
        payload = cmd_relay_copy(req.body, req.length, &failed);
        if (failed)
            return RELAY_NO_COPY;
    } else if (req.form == RELAY_LENT) {
        payload = (void *)req.body;
    }
    qorb_event *ev = qorb_event_alloc(0);
    if (ev == NULL) {
        if (req.form == RELAY_COPY)
            free(payload);
        return RELAY_NO_EVENT;
    }
    ev->destination = req.destination;
    ev->source = QORB_MODULE_CMDHANDLER;
    ev->event_id = req.event_id;
    ev->payload = payload;
    ev->payload_size = req.pass_length && payload != NULL ? (uint64_t)req.length : 0;
    /* Not received (the module went meanwhile) is not sent at all. */
    int rc = send_qorb_event_sync(ev) == 0 && ev->received ? RELAY_SENT : RELAY_NOT_SENT;
    if (rc == RELAY_SENT && ev->receive_result != 0) {
        ans->result = ev->receive_result;   /* refused: its reply is no answer */
        rc = RELAY_REFUSED;
    } else if (rc == RELAY_SENT) {
        /* A reply too short for the int32 counts as none. */
        if (ev->reply != NULL && ev->reply_size >= sizeof(int32_t))
            memcpy(&ans->result, ev->reply, sizeof(int32_t));
        if (take_reply)
            ans->reply = cmd_relay_take_reply(ev, &ans->reply_size);
    }
    if (req.form == RELAY_LENT)
        ev->payload = NULL;
    qorb_event_release(ev);
    return rc;
}

/* A request answered by the module's int32. */
static int cmd_relay_result(const cmd_relay_req &req)
{
    cmd_relay_ans ans;
    cmd_relay(req, false, &ans);
    return ans.result;
}

/* A request answered by a block: 0 with the block handed over with its
 * real size; -1 when it was not sent or no block came back, as an answer
 * without the block would carry nothing of what was asked. */
static int cmd_relay_block(const cmd_relay_req &req, void **block, int32_t *size)
{
    cmd_relay_ans ans;
    if (cmd_relay(req, true, &ans) != RELAY_SENT)
        return -1;
    if (ans.reply == NULL) {
        QORB_LOG(QORB_LOG_ERR, "cmd_relay - event 0x%08x: module 0x%08x answered without a block",
                 (unsigned)req.event_id, (unsigned)req.destination);
        return -1;
    }
    *block = ans.reply;
    *size = ans.reply_size;
    return 0;
}

static const char *cmd_relay_failure(int rc)
{
    switch (rc) {
    case RELAY_NO_COPY:
        return "Allocate req_data failed";
    case RELAY_NO_EVENT:
        return "Allocate event failed";
    case RELAY_NO_MODULE:
        return "module not loaded";
    case RELAY_REFUSED:
        return "refused by the module";
    default:
        return "send_qorb_event_sync failed";
    }
}

/* Integrity monitoring. */

int rtim_set_config(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    QORB_LOG(QORB_LOG_INFO, "rtim_set_config len = %d\n", length);
    if (body == NULL || length <= 0)
        return -1;
    cmd_relay_ans ans;
    int rc =
        cmd_relay({QORB_MODULE_IM, QORB_EVENT_IM_RTIM_SET_CONFIG, RELAY_COPY, body, length, true},
                  false, &ans);
    return rc == RELAY_NO_COPY ? RTIM_NO_MEMORY : ans.result;
}

int im_build_baseline(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    return cmd_relay_result(
        {QORB_MODULE_IM, QORB_EVENT_IM_BUILD_BASELINE, RELAY_NONE, NULL, 0, false});
}

int im_scan_for_changes(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    return cmd_relay_result(
        {QORB_MODULE_IM, QORB_EVENT_IM_SCAN_FOR_CHANGES, RELAY_NONE, NULL, 0, false});
}

int im_set_ruleset(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    return cmd_relay_result(
        {QORB_MODULE_IM, QORB_EVENT_IM_SET_RULESET, RELAY_COPY, body, length, true});
}

int im_migrate_baseline(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    return cmd_relay_result(
        {QORB_MODULE_IM, QORB_EVENT_IM_MIGRATE_BASELINE, RELAY_COPY, body, length, true});
}

int im_get_status(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length, void **record,
                  int32_t *record_size)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    return cmd_relay_block(
        {QORB_MODULE_IM, QORB_EVENT_IM_GET_STATUS, RELAY_LENT, body, length, true}, record,
        record_size);
}

int im_get_baseline(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length, char **answer,
                    int32_t *answer_size)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    void *block = NULL;
    int rc = cmd_relay_block(
        {QORB_MODULE_IM, QORB_EVENT_IM_GET_BASELINE, RELAY_LENT, body, length, true}, &block,
        answer_size);
    if (block != NULL)
        *answer = (char *)block;
    if (rc == 0)
        QORB_LOG(QORB_LOG_NOTICE, "cmd_handler - %s done", __func__);
    return rc;
}

/* Application control. */

int ac_build_inventory(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    qorb_log_set_uuid(ZVAM_HOST_VM_ID);
    if (body == NULL || length < AC_BUILD_INVENTORY_REQ_SIZE) {
        QORB_LOG(QORB_LOG_ERR, "%s() - request of %d bytes, %d needed", __func__, length,
                 AC_BUILD_INVENTORY_REQ_SIZE);
        return -1;
    }
    return cmd_relay_result({QORB_MODULE_AC, QORB_EVENT_AC_BUILD_INVENTORY, RELAY_COPY, body,
                             AC_BUILD_INVENTORY_REQ_SIZE, true});
}

int ac_set_rulesets(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    return cmd_relay_result(
        {QORB_MODULE_AC, QORB_EVENT_AC_SET_RULESETS, RELAY_COPY, body, length, true});
}

int ac_set_config(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    return cmd_relay_result(
        {QORB_MODULE_AC, QORB_EVENT_AC_SET_CONFIG, RELAY_COPY, body, length, true});
}

int ac_get_status(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length, void **record,
                  int32_t *record_size)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    return cmd_relay_block(
        {QORB_MODULE_AC, QORB_EVENT_AC_GET_STATUS, RELAY_LENT, body, length, true}, record,
        record_size);
}

int ac_get_inventory(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length, char **answer,
                     int32_t *answer_size)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    qorb_log_set_uuid(ZVAM_HOST_VM_ID);
    void *block = NULL;
    int rc = cmd_relay_block(
        {QORB_MODULE_AC, QORB_EVENT_AC_GET_INVENTORY, RELAY_COPY, body, length, true}, &block,
        answer_size);
    if (block != NULL)
        *answer = (char *)block;
    return rc;
}

int ac_get_metrics(const ZvAm_VmId &vm_id, void **block, int32_t *block_size)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    qorb_log_set_uuid(ZVAM_HOST_VM_ID);
    return cmd_relay_block({QORB_MODULE_AC, QORB_EVENT_AC_GET_METRICS, RELAY_NONE, NULL, 0, false},
                           block, block_size);
}

int ac_check_running_process_status(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length,
                                    void **record, int32_t *record_size)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    cmd_relay_ans ans;
    int rc = cmd_relay({QORB_MODULE_AC, QORB_EVENT_AC_CHECK_RUNNING_PROCESS_STATUS, RELAY_LENT,
                        body, length, true},
                       true, &ans);
    if (rc != RELAY_SENT) {
        if (rc == RELAY_NO_EVENT)
            QORB_LOG(QORB_LOG_ERR, "qorb_event_alloc failed\n");
        else
            QORB_LOG(QORB_LOG_ERR, "send_qorb_event_sync failed\n");
        return -1;
    }
    if (ans.reply == NULL) {
        QORB_LOG(QORB_LOG_ERR, "%s: no status record came back", __func__);
        return -1;
    }
    *record = ans.reply;
    *record_size = ans.reply_size;
    return 0;
}

/* The sensor. */

int sensor_set_xdr_config(const ZvAm_VmId &vm_id, const uint8_t *body, int32_t length)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    QORB_LOG(QORB_LOG_INFO, "%s", __func__);
    cmd_relay_ans ans;
    int rc = cmd_relay(
        {QORB_MODULE_QSNE, QORB_EVENT_QSNE_SET_XDR_CONFIG, RELAY_COPY, body, length, true}, false,
        &ans);
    if (rc != RELAY_SENT) {
        QORB_LOG(QORB_LOG_ERR, "%s", cmd_relay_failure(rc));
        return -1;
    }
    /* The module's int32 says whether it took the configuration. */
    if (ans.result != 0)
        QORB_LOG(QORB_LOG_ERR, "%s: the sensor answered %d", __func__, ans.result);
    return ans.result;
}

/* The reply as UTF-8 text, up to its first NUL within its size; false
 * when there is none, or it is empty or no UTF-8 (wxWidgets gives the
 * empty text for that). */
static bool cmd_sensor_reply_text(const cmd_relay_ans &ans, wxString &reply)
{
    if (ans.reply == NULL)
        return false;
    const char *text = (const char *)ans.reply;
    reply = wxString::FromUTF8(text, strnlen(text, (size_t)ans.reply_size));
    return !reply.empty();
}

/* A sensor query: the body goes along without its length and the answer
 * is the module's text. */
static int cmd_sensor_query(const char *name, const char *event_name, uint32_t event_id,
                            cmd_relay_body form, const uint8_t *body, int32_t length,
                            wxString &reply)
{
    QORB_LOG(QORB_LOG_INFO, "%s", name);
    cmd_relay_ans ans;
    int rc = cmd_relay({QORB_MODULE_QSNE, event_id, form, body, length, false}, true, &ans);
    if (rc != RELAY_SENT) {
        if (rc == RELAY_NOT_SENT && event_name != NULL)
            QORB_LOG(QORB_LOG_ERR, "Send event for %s failed, rc=%d", event_name, rc);
        else
            QORB_LOG(QORB_LOG_ERR, "%s", cmd_relay_failure(rc));
        return -1;
    }
    bool answered = cmd_sensor_reply_text(ans, reply);
    free(ans.reply);
    if (!answered) {
        QORB_LOG(QORB_LOG_ERR, "%s: the sensor's answer carries no text", name);
        return -1;
    }
    return 0;
}

int am_get_sensor_indicator(wxString &reply, const uint8_t *body, int32_t length)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    return cmd_sensor_query(__func__, "QORB_EVENT_QSNE_GET_SENSOR_INDICATOR",
                            QORB_EVENT_QSNE_GET_SENSOR_INDICATOR, RELAY_COPY, body, length, reply);
}

int am_get_sensor_activity(wxString &reply, const uint8_t *body, int32_t length)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    return cmd_sensor_query(__func__, "QORB_EVENT_QSNE_GET_SENSOR_ACTIVITY",
                            QORB_EVENT_QSNE_GET_SENSOR_ACTIVITY, RELAY_COPY, body, length, reply);
}

int sensor_handle_command(wxString &reply, const uint8_t *body, int32_t length)
{
    if (!should_execute_ipc_command(__func__))
        return -1;
    if (body == NULL || length <= 0) {
        QORB_LOG(QORB_LOG_ERR, "Empty request");
        return -1;
    }
    return cmd_sensor_query(__func__, NULL, QORB_EVENT_QSNE_HANDLE_COMMAND, RELAY_LENT, body,
                            length, reply);
}
