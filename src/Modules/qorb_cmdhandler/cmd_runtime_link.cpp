/* Runtime library calls of the command handler. */
#include "cmd_runtime_link.h"

#include "module_mgr.h"
#include "qorb_event_dispatch.h"
#include "qorb_ids.h"

void cmd_dispatch_register(void)
{
    QORBDispatchEventEntry entries[] = {
        {QORB_EVENT_DISPATCHER_RELOAD_ALL_CONFIG, 2, 1, 0},
        {QORB_EVENT_DISPATCHER_STATE_READY, 1, 1, 0},
    };
    /* The result is not used: without the dispatcher nothing is registered. */
    QORBDispatchEventRegister(QORB_MODULE_CMDHANDLER, 2, entries);
}

void cmd_dispatch_unregister(void)
{
    QORBDispatchEventUnregister(QORB_MODULE_CMDHANDLER, 0, NULL);
}

bool cmd_active_modules_ready(void)
{
    return ModuleMgr::GetInstance()->ActiveModulesReady();
}
