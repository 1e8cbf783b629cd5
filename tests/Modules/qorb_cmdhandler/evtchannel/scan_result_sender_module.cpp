/* A small daemon module for the event channel's daemon test: once the
 * daemon is ready it reports one scan result to the command handler as
 * scan control does (asynchronous, droppable, on the serial pool), with
 * three detections of which the middle one is a "PACP_" one.  With the
 * argument "count=N" it reports N of them, as a busy scan would. */
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "qorb_event.h"
#include "qorb_event_dispatch.h"
#include "qorb_ids.h"
#include "qorb_log.h"
#include "qorb_module.h"
#include "qorb_scan_result.h"
#include "scan_result_build.h"

#define SENDER_ID 0x600800u

/* Set by init, read by the ready event's delivery after start. */
static long sender_count = 1;

static void sender_report(void)
{
    qorb_scan_result *r = qorb_event_new_scan_result();
    qorb_event *ev = qorb_event_alloc(0);
    if (r == NULL || ev == NULL) {
        qorb_event_free_scan_result(r);
        if (ev != NULL)
            qorb_event_release(ev);
        return;
    }
    strcpy(r->vm_uuid, "0000-0000-0000");
    r->profile = 2;
    r->target = strdup("/srv/share/eicar.com");
    r->config_id = 1;
    r->virus_found = 2;
    r->action_1st = 2;
    r->aggressiveness_level = 0;
    r->urvo_detection_level = 2;
    int32_t type = 1;
    for (const char *name : {"TROJ_ONE", "PACP_CORRUPTPE.STD", "TROJ_TWO"}) {
        qorb_scan_virus_info *d = evttest::AddDetection(r, name, type++);
        if (d != NULL)
            d->action_1st_done = 2;
    }
    ev->destination = QORB_MODULE_CMDHANDLER;
    ev->source = SENDER_ID;
    ev->event_id = QORB_EVENT_CMDHANDLER_SCAN_RESULT;
    ev->flags = QORB_EVENT_FLAG_DROPPABLE | QORB_EVENT_FLAG_SINGLE_POOL;
    ev->payload = r;
    ev->payload_size = sizeof(*r);
    ev->payload_release = (qorb_release_fn)qorb_event_free_scan_result;
    send_qorb_event_async(ev);
    qorb_event_release(ev);
    QORB_LOG(2, "[SENDER] scan result sent");
}

static void *sender_init(const char *args)
{
    const char *count = args != NULL ? strstr(args, "count=") : NULL;
    sender_count = count != NULL ? strtol(count + 6, NULL, 10) : 1;
    return calloc(1, 1);
}

static void sender_destroy(void *context)
{
    free(context);
}

static int sender_start(void *context)
{
    QORBDispatchEventEntry ready = {QORB_EVENT_DISPATCHER_STATE_READY, 1, 1, 0};
    return QORBDispatchEventRegister(SENDER_ID, 1, &ready) == 0 ? 0 : -1;
}

static void sender_stop(void *context)
{
    QORBDispatchEventUnregister(SENDER_ID, 0, NULL);
}

static int sender_receive(void *context, qorb_event *ev, void **reply, uint64_t *reply_size)
{
    if (ev->event_id == QORB_EVENT_DISPATCHER_STATE_READY)
        for (long i = 0; i < sender_count; i++)
            sender_report();
    return 0;
}

static QORB_MODULE_ID sender_id(void)
{
    return SENDER_ID;
}

static qorb_module_operations sender_operations = {
    sender_init, sender_destroy, sender_start, sender_stop, NULL,
    sender_receive, sender_id, NULL, NULL,
};

extern "C" __attribute__((visibility("default"))) qorb_module_operations *get_qorb_operations(void)
{
    return &sender_operations;
}
