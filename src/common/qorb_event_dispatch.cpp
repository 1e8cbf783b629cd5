/* Event-dispatcher client and dispatch results. */
#include "qorb_event_dispatch.h"

#include <stdlib.h>
#include <string.h>

#include "qorb_event.h"
#include "qorb_log.h"

// Byte offsets, within a metrics record, of pointer-sized fields that hold heap texts.
// EventDispatchMetricsFree visits each offset in turn, frees the text found there and writes NULL
// back. Each offset must point at a pointer field of the record that the filling modules use.
const size_t qorb_dispatch_metrics_text_offsets[QORB_DISPATCH_METRICS_TEXTS] = {
    448, 712, 18360, 18384, 18408, 18680, 18688, 18696, 18704, 18728, 18736};

// Allocates an event with room for payload_size bytes and addresses it from source to the
// dispatcher. The caller fills the payload, sends the event and releases it. NULL means the
// allocation failed, and nothing else was done.
static qorb_event *dispatch_event_new(uint64_t payload_size, QORB_MODULE_ID source,
                                      QORB_EVENT_ID id)
{
    qorb_event *ev = qorb_event_alloc(payload_size);
    if (ev == NULL)
        return NULL;
    ev->destination = QORB_MODULE_DISPATCHER;
    ev->source = source;
    ev->event_id = id;
    return ev;
}

extern "C" int EventDispatchRegister(QORB_MODULE_ID module, QORB_EVENT_ID event,
                                     QORB_DISPATCH_PRIORITY priority, QORB_DISPATCH_MODE mode,
                                     QORB_DISPATCH_FLAG flag)
{
    // The payload is one EventDispatchRegisterData, filled in below before the synchronous send.
    // The event is released whatever the send returns, and the send's rc is passed back to the
    // caller unchanged.
    qorb_event *ev = dispatch_event_new(sizeof(EventDispatchRegisterData), module,
                                        QORB_EVENT_DISPATCHER_REGISTER);
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_ERR,
                 "Unable to create register event to Event Dispatcher: moduleID=0x%.08x, "
                 "eventID=0x%.08x, priority=%d, mode=%d, flag=%d",
                 module, event, priority, mode, flag);
        return -1;
    }
    EventDispatchRegisterData *data = static_cast<EventDispatchRegisterData *>(ev->payload);
    data->event_id = event;
    data->module_id = module;
    data->priority = priority;
    data->mode = mode;
    data->flag = flag;
    int rc = send_qorb_event_sync(ev);
    if (rc == 0)
        QORB_LOG(QORB_LOG_DEBUG,
                 "Send register event to Event Dispatcher successfully: moduleID=0x%.08x, "
                 "eventID=0x%.08x, priority=%d, mode=%d, flag=%d",
                 module, event, priority, mode, flag);
    else
        QORB_LOG(QORB_LOG_ERR,
                 "Send register event to Event Dispatcher failed: moduleID=0x%.08x, "
                 "eventID=0x%.08x, priority=%d, mode=%d, flag=%d, rc=%d",
                 module, event, priority, mode, flag, rc);
    // The send is synchronous, so it has finished with the event by the time it is released here.
    qorb_event_release(ev);
    return rc;
}

extern "C" int EventDispatchUnregister(QORB_MODULE_ID module)
{
    // The payload carries only the module ID, copied in as raw bytes. The dispatcher gets no list
    // of events here, just the module whose registration is being dropped.
    qorb_event *ev = dispatch_event_new(sizeof(uint32_t), module, QORB_EVENT_DISPATCHER_UNREGISTER);
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_ERR,
                 "Unable to create unregister event to Event Dispatcher: moduleID=0x%.08x", module);
        return -1;
    }
    memcpy(ev->payload, &module, sizeof(module));
    int rc = send_qorb_event_sync(ev);
    if (rc == 0)
        QORB_LOG(QORB_LOG_ERR,
                 "Send unregister event to Event Dispatcher successfully: moduleID=0x%.08x", module);
    else
        QORB_LOG(QORB_LOG_ERR,
                 "Send unregister event to Event Dispatcher failed: moduleID=0x%.08x, rc=%d",
                 module, rc);
    qorb_event_release(ev);
    return rc;
}

/* The list lives on this stack for the synchronous send only.  -1 when no
 * event could be allocated, else the send's result. */
static int dispatch_send_list(uint32_t module, int count, QORBDispatchEventEntry *entries,
                              QORB_EVENT_ID id, const char *what)
{
    // Allocated with no payload of its own. The list is attached below by pointer to this frame's
    // stack variable, and the caller's entries array is referenced, not copied.
    qorb_event *ev = dispatch_event_new(0, module, id);
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_ERR, "Unable to create %s event to Event Dispatcher", what);
        return -1;
    }
    QORBDispatchEventList list;
    list.module_id = module;
    list.count = count;
    list.entries = entries;
    // This works only because send_qorb_event_sync returns after the dispatcher is done with the
    // event. The stack list, and the caller's entries, are no longer valid once this function
    // returns.
    ev->payload = &list;
    ev->payload_size = sizeof(list);
    int rc = send_qorb_event_sync(ev);
    // Cleared before the release, so that the released event no longer points at this frame's
    // list.
    ev->payload = NULL;
    ev->payload_size = 0;
    qorb_event_release(ev);
    if (rc == 0)
        QORB_LOG(QORB_LOG_DEBUG, "Send %s event to Event Dispatcher successfully: moduleID=0x%.08x",
                 what, module);
    else
        QORB_LOG(QORB_LOG_ERR, "Send %s event to Event Dispatcher failed: moduleID=0x%.08x", what,
                 module);
    return rc;
}

extern "C" int QORBDispatchEventRegister(uint32_t module, int count,
                                         QORBDispatchEventEntry *entries)
{
    // Registering needs a module, a non-zero count and an entries array. Unregistering checks only
    // the module, so a zero count or NULL entries are passed on to the dispatcher as they are.
    if (module == 0 || count == 0 || entries == NULL) {
        QORB_LOG(QORB_LOG_ERR, "Invalid parameter, moduleID=0x%.08x", module);
        return -1;
    }
    return dispatch_send_list(module, count, entries, QORB_EVENT_DISPATCHER_REGISTER_EVENTS,
                              "register");
}

extern "C" int QORBDispatchEventUnregister(uint32_t module, int count,
                                           QORBDispatchEventEntry *entries)
{
    if (module == 0) {
        QORB_LOG(QORB_LOG_ERR, "Invalid parameter, moduleID=0x%.08x", module);
        return -1;
    }
    return dispatch_send_list(module, count, entries, QORB_EVENT_DISPATCHER_UNREGISTER_EVENTS,
                              "unregister");
}

extern "C" void EventDispatchDump(void)
{
    // Sent asynchronously from the main module with an empty payload. The caller gets no result,
    // and only an allocation failure is logged.
    qorb_event *ev = dispatch_event_new(0, QORB_MODULE_MAIN, QORB_EVENT_DISPATCHER_DUMP);
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_ERR, "Can out allocate event to dump event dispatcher");
        return;
    }
    send_qorb_event_async(ev);
    qorb_event_release(ev);
}

/* ---- dispatch results ---- */

static size_t dispatch_data_size(int type)
{
    // Size of the data block for each result type. Any other type gives 0: such a result carries
    // no data, and its size and data pointer stay zero.
    switch (type) {
    case QORB_DISPATCH_RESULT_TYPE_SCAN:
        return QORB_DISPATCH_SCAN_DATA_SIZE;
    case QORB_DISPATCH_RESULT_TYPE_QUERY_VM:
        return QORB_DISPATCH_QUERY_VM_DATA_SIZE;
    case QORB_DISPATCH_RESULT_TYPE_METRICS:
        return QORB_DISPATCH_METRICS_DATA_SIZE;
    default:
        return 0;
    }
}

// Creates a zeroed result of the given type. A type with a data size also gets a zeroed data block
// of that size. Metrics results get EventDispatchMetricsFree as their release hook, so that their
// nested texts are freed too. Either allocation failing gives NULL, and nothing is left allocated.
extern "C" EventDispatchResult *EventDispatchResultCreate(int type)
{
    EventDispatchResult *result = (EventDispatchResult *)calloc(1, sizeof(*result));
    if (result == NULL)
        return NULL;
    result->type = (uint32_t)type;
    size_t size = dispatch_data_size(type);
    if (size == 0)
        return result;
    result->data = calloc(1, size);
    if (result->data == NULL) {
        free(result);
        return NULL;
    }
    result->size = (uint32_t)size;
    if (type == QORB_DISPATCH_RESULT_TYPE_METRICS)
        result->release = EventDispatchMetricsFree;
    return result;
}

// Tolerates NULL. Data goes through the release hook when one is set, otherwise through free, and
// the result itself is freed last.
extern "C" void EventDispatchResultFree(EventDispatchResult *result)
{
    if (result == NULL)
        return;
    if (result->data != NULL) {
        if (result->release != NULL)
            result->release(result->data);
        else
            free(result->data);
    }
    free(result);
}

// The same as EventDispatchResultFree, with a void pointer parameter so it fits where a generic
// release function is expected.
extern "C" void EventDispatchResultRelease(void *result)
{
    EventDispatchResultFree(static_cast<EventDispatchResult *>(result));
}

// A result is valid when its type equals expected, its type is within range and its data matches
// that type's size. Types with no data size pass without any check on data. A SCAN result may also
// have the action size: for example, a SCAN result whose size is
// QORB_DISPATCH_SCAN_ACTION_DATA_SIZE and whose data is non-NULL passes, and any other SCAN size
// must equal QORB_DISPATCH_SCAN_DATA_SIZE.
extern "C" bool IsValidEventDispatchResult(const EventDispatchResult *result, int expected)
{
    if (result == NULL || expected < 0 || result->type != (uint32_t)expected || result->type > 6)
        return false;
    size_t size = dispatch_data_size((int)result->type);
    if (size == 0)
        return true;
    if (result->type == QORB_DISPATCH_RESULT_TYPE_SCAN && result->size == QORB_DISPATCH_SCAN_ACTION_DATA_SIZE)
        size = QORB_DISPATCH_SCAN_ACTION_DATA_SIZE;
    return result->data != NULL && result->size == size;
}

// Zeroed, so data starts as NULL and EventDispatchNotifyDataFree can be called on it at once.
extern "C" EventDispatchNotifyData *EventDispatchNotifyDataAlloc(void)
{
    return (EventDispatchNotifyData *)calloc(1, sizeof(EventDispatchNotifyData));
}

// Frees the data buffer and then the record itself, so data must come from malloc or calloc, or be
// NULL.
extern "C" void EventDispatchNotifyDataFree(EventDispatchNotifyData *notify)
{
    if (notify == NULL)
        return;
    free(notify->data);
    free(notify);
}

/* The text fields are read and cleared through their byte offsets: the
 * record's layout belongs to the modules that fill it. */
extern "C" void EventDispatchMetricsFree(void *metrics)
{
    if (metrics == NULL)
        return;
    unsigned char *base = static_cast<unsigned char *>(metrics);
    // Each pointer is copied out and back with memcpy because an arbitrary byte offset need not be
    // aligned for a pointer read. A NULL field is skipped.
    for (size_t offset : qorb_dispatch_metrics_text_offsets) {
        void *text;
        memcpy(&text, base + offset, sizeof(text));
        if (text == NULL)
            continue;
        free(text);
        text = NULL;
        memcpy(base + offset, &text, sizeof(text));
    }
    // The record itself is freed only after all of its texts.
    free(metrics);
}
