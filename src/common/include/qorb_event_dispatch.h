/* The event-dispatcher client: registering and withdrawing interest in
 * events with the dispatcher module (0x119000), which passes each event it
 * receives on to the modules registered for its ID; and the dispatch result,
 * a typed record that a sender places as an event's reply for the module
 * that finally handles the event to fill.
 *
 * All registration calls send synchronously: the registration is complete
 * when they return.  They return -1 for bad arguments or when no event can
 * be allocated, otherwise the send's result (0). */
#ifndef QORB_EVENT_DISPATCH_H
#define QORB_EVENT_DISPATCH_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qorb_ids.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Their meaning is the dispatcher's business. */
typedef int32_t QORB_DISPATCH_PRIORITY;
typedef int32_t QORB_DISPATCH_MODE;
typedef int32_t QORB_DISPATCH_FLAG;

/* Payload of QORB_EVENT_DISPATCHER_REGISTER (0x119001), freed with free. */
typedef struct EventDispatchRegisterData {
    uint32_t event_id;
    uint32_t module_id;
    QORB_DISPATCH_PRIORITY priority;
    QORB_DISPATCH_MODE mode;
    QORB_DISPATCH_FLAG flag;
} EventDispatchRegisterData;

/* One entry of a registration list. */
typedef struct QORBDispatchEventEntry {
    uint32_t event_id;
    QORB_DISPATCH_PRIORITY priority;
    QORB_DISPATCH_MODE mode;
    QORB_DISPATCH_FLAG flag;
} QORBDispatchEventEntry;

/* Payload of 0x119017 and 0x119018: lives on the sender's stack for the
 * synchronous send only; the entries belong to the sender.  A dispatcher
 * copies what it keeps. */
typedef struct QORBDispatchEventList {
    uint32_t module_id;
    int32_t count;
    QORBDispatchEventEntry *entries;
} QORBDispatchEventList;

#define QORB_DISPATCH_RESULT_TYPE_SCAN 1
#define QORB_DISPATCH_RESULT_TYPE_QUERY_VM 5
#define QORB_DISPATCH_RESULT_TYPE_METRICS 6

#define QORB_DISPATCH_SCAN_DATA_SIZE 12
/* A scan's sender may give room for a fourth int32, the result of the first
 * action taken on the file (0: done, or none taken; else its error), so that
 * it can tell a detection acted on from one whose action failed. */
#define QORB_DISPATCH_SCAN_ACTION_DATA_SIZE 16
#define QORB_DISPATCH_QUERY_VM_DATA_SIZE 36
#define QORB_DISPATCH_METRICS_DATA_SIZE 18776

typedef struct EventDispatchResult {
    int32_t result;            /* written by the handling module */
    uint32_t type;
    uint32_t size;             /* of data */
    uint32_t reserved;         /* alignment gap */
    void *data;                /* zeroed at creation */
    void (*release)(void *);   /* of data; NULL: free */
} EventDispatchResult;

typedef struct EventDispatchNotifyData {
    uint64_t reserved;         /* not used by the library */
    void *data;                /* owned */
} EventDispatchNotifyData;

/* Byte offsets of the eleven text pointers (malloc or NULL) of the metrics
 * record that EventDispatchMetricsFree releases. */
#define QORB_DISPATCH_METRICS_TEXTS 11
extern const size_t qorb_dispatch_metrics_text_offsets[QORB_DISPATCH_METRICS_TEXTS];

int EventDispatchRegister(QORB_MODULE_ID module, QORB_EVENT_ID event,
                          QORB_DISPATCH_PRIORITY priority, QORB_DISPATCH_MODE mode,
                          QORB_DISPATCH_FLAG flag);
int EventDispatchUnregister(QORB_MODULE_ID module);
int QORBDispatchEventRegister(uint32_t module, int count, QORBDispatchEventEntry *entries);
/* count 0 and entries NULL withdraw all of the module's registrations. */
int QORBDispatchEventUnregister(uint32_t module, int count, QORBDispatchEventEntry *entries);
void EventDispatchDump(void);

EventDispatchResult *EventDispatchResultCreate(int type);
void EventDispatchResultFree(EventDispatchResult *result);
/* The reply release function's shape, for qorb_event.reply_release. */
void EventDispatchResultRelease(void *result);
bool IsValidEventDispatchResult(const EventDispatchResult *result, int expected);

EventDispatchNotifyData *EventDispatchNotifyDataAlloc(void);
void EventDispatchNotifyDataFree(EventDispatchNotifyData *notify);

void EventDispatchMetricsFree(void *metrics);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(EventDispatchRegisterData) == 20, "register payload is 20 bytes");
static_assert(sizeof(QORBDispatchEventEntry) == 16, "list entry is 16 bytes");
static_assert(sizeof(QORBDispatchEventList) == 16 && offsetof(QORBDispatchEventList, entries) == 8,
              "list is 16 bytes");
static_assert(sizeof(EventDispatchResult) == 32 && offsetof(EventDispatchResult, data) == 16 &&
                  offsetof(EventDispatchResult, release) == 24,
              "dispatch result is 32 bytes");
static_assert(sizeof(EventDispatchNotifyData) == 16, "notification is 16 bytes");
#endif

#endif /* QORB_EVENT_DISPATCH_H */
