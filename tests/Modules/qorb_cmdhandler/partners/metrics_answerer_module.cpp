/* The modules' statistics for tests and the demo: registered with the
 * event dispatcher for its metrics query, it fills the query's result with
 * the block of metrics_pattern.h.  Its argument "answer=wrong_type" makes
 * it mark the result as another type, as a faulty module might. */
#include <string.h>

#include <new>

#include "metrics_pattern.h"
#include "qorb_event.h"
#include "qorb_event_dispatch.h"
#include "qorb_ids.h"
#include "qorb_log.h"
#include "qorb_module.h"

#define ANSWERER_ID 0x600900u

struct answerer {
    bool wrong_type;
};

static void *answerer_init(const char *args)
{
    answerer *a = new (std::nothrow) answerer;
    if (a != NULL)
        a->wrong_type = args != NULL && strstr(args, "answer=wrong_type") != NULL;
    return a;
}

static void answerer_destroy(void *context)
{
    delete (answerer *)context;
}

static int answerer_start(void *context)
{
    QORBDispatchEventEntry entry = {QORB_EVENT_DISPATCHER_GET_METRICS, 1, 1, 0};
    return QORBDispatchEventRegister(ANSWERER_ID, 1, &entry) == 0 ? 0 : -1;
}

static void answerer_stop(void *context)
{
    QORBDispatchEventUnregister(ANSWERER_ID, 0, NULL);
}

static int answerer_receive(void *context, qorb_event *ev, void **reply, uint64_t *reply_size)
{
    if (ev->event_id != QORB_EVENT_DISPATCHER_GET_METRICS)
        return 0;
    EventDispatchResult *result = (EventDispatchResult *)ev->reply;
    if (!IsValidEventDispatchResult(result, QORB_DISPATCH_RESULT_TYPE_METRICS)) {
        QORB_LOG(QORB_LOG_ERR, "[ANSWERER] metrics query without a metrics result");
        return -1;
    }
    metricspattern::Fill((uint8_t *)result->data);
    result->result = 0;
    if (((answerer *)context)->wrong_type)
        result->type = QORB_DISPATCH_RESULT_TYPE_QUERY_VM;
    QORB_LOG(QORB_LOG_NOTICE, "[ANSWERER] metrics filled");
    return 0;
}

static QORB_MODULE_ID answerer_id(void)
{
    return ANSWERER_ID;
}

static qorb_module_operations answerer_operations = {
    answerer_init, answerer_destroy, answerer_start, answerer_stop, NULL,
    answerer_receive, answerer_id, NULL, NULL,
};

extern "C" __attribute__((visibility("default"))) qorb_module_operations *get_qorb_operations(void)
{
    return &answerer_operations;
}
