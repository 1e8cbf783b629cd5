/* Runtime library calls of the command handler. */
#include "cmd_runtime_link.h"

#include <stdint.h>

#include "qorb_ids.h"
#include "qorb_log.h"

/* One registration entry as the dispatcher client takes it. */
struct cmd_dispatch_entry {
    uint32_t event_id;
    int32_t priority;
    int32_t mode;
    int32_t flag;
};
static_assert(sizeof(cmd_dispatch_entry) == 16, "dispatcher entries are 16 bytes");

/* Weak until the dispatcher client is part of the runtime library. */
extern "C" int QORBDispatchEventRegister(uint32_t module, int count, void *entries)
    __attribute__((weak));
extern "C" int QORBDispatchEventUnregister(uint32_t module, int count, void *entries)
    __attribute__((weak));

void cmd_dispatch_register(void)
{
    cmd_dispatch_entry entries[] = {
        {QORB_EVENT_DISPATCHER_RELOAD_ALL_CONFIG, 2, 1, 0},
        {QORB_EVENT_DISPATCHER_STATE_READY, 1, 1, 0},
    };
    if (QORBDispatchEventRegister == NULL) {
        QORB_LOG(QORB_LOG_WARNING, "cmd_handler - no event dispatcher client");
        return;
    }
    /* The result is not used: without the dispatcher nothing is registered. */
    QORBDispatchEventRegister(QORB_MODULE_CMDHANDLER, 2, entries);
}

void cmd_dispatch_unregister(void)
{
    if (QORBDispatchEventUnregister != NULL)
        QORBDispatchEventUnregister(QORB_MODULE_CMDHANDLER, 0, NULL);
}

bool cmd_active_modules_ready(void)
{
    return false;
}
