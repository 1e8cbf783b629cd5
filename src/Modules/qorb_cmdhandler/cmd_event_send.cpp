/* Events from the command operations to their modules. */
#include "cmd_event_send.h"

#include <stdlib.h>
#include <string.h>

#include "cmd_config_apply.h"
#include "cmd_watchdog.h"
#include "qorb_log.h"

qorb_event *cmd_event_new(QORB_MODULE_ID source, QORB_MODULE_ID destination, QORB_EVENT_ID id,
                          void *payload, uint64_t payload_size, qorb_release_fn release)
{
    qorb_event *ev = qorb_event_alloc(0);
    if (ev == NULL) {
        if (payload != NULL)
            (release != NULL ? release : free)(payload);
        return NULL;
    }
    ev->source = source;
    ev->destination = destination;
    ev->event_id = id;
    ev->payload = payload;
    ev->payload_size = payload_size;
    ev->payload_release = release;
    return ev;
}

int cmd_event_send(qorb_event *ev, bool sync)
{
    int rc = sync ? send_qorb_event_sync(ev) : send_qorb_event_async(ev);
    qorb_event_release(ev);
    return rc;
}

bool cmd_event_reply_int32(const qorb_event *ev, int32_t *value)
{
    if (ev == NULL || ev->reply == NULL || ev->reply_size < sizeof(int32_t))
        return false;
    const uint8_t *p = (const uint8_t *)ev->reply;
    *value = (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
    return true;
}

bool cmd_event_answer(const char *op, const qorb_event *ev, int32_t *answer)
{
    if (!ev->received) {
        QORB_LOG(QORB_LOG_ERR, "cmd_handler - %s() failed: module 0x%08x did not receive the request", op,
                 (unsigned)ev->destination);
        return false;
    }
    if (ev->receive_result != 0)
        *answer = ev->receive_result;
    else if (!cmd_event_reply_int32(ev, answer))
        *answer = 0;
    return true;
}

int cmd_event_send_answered(const char *op, qorb_event *ev)
{
    if (ev == NULL)
        return -1;
    send_qorb_event_sync(ev);
    int32_t answer = -1;
    if (!cmd_event_answer(op, ev, &answer))
        answer = -1;
    qorb_event_release(ev);
    return answer;
}

char *cmd_text_copy(const char *text)
{
    return strdup(text != NULL ? text : "");
}

bool cmd_module_ready(const char *op, QORB_MODULE_ID id)
{
    /* The module manager holds its lock while it stops the modules, and
     * the stop of this one waits for its command threads: once stopping,
     * a command does not ask the manager (which could wait for that lock
     * for ever), it fails. */
    if (am_cmd_handler_stop.load() != 0) {
        QORB_LOG(QORB_LOG_ERR, "cmd_handler - %s() failed: the command handler stops", op);
        return false;
    }
    if (cmd_module_started(id))
        return true;
    QORB_LOG(QORB_LOG_ERR, "cmd_handler - %s() failed: module 0x%08x is not loaded", op, (unsigned)id);
    return false;
}
