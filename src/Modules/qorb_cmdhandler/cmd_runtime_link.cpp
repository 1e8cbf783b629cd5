/* Runtime library calls of the command handler. */
#include "cmd_runtime_link.h"

#include "module_mgr.h"
#include "qorb_event_dispatch.h"
#include "qorb_ids.h"
#include "qorb_log.h"

int cmd_dispatch_register(void)
{
    /* The state-ready event that opens the command channel comes only
     * through the dispatcher: without it the start would be reported by
     * nobody, and the starter would wait out its bound without a cause. */
    if (!ModuleMgr::GetInstance()->IsModuleStarted(QORB_MODULE_DISPATCHER)) {
        QORB_LOG(QORB_LOG_ERR, "cmd_handler start failed: the event dispatcher (module 0x%08x) is not loaded, "
                 "so the command channel would never open", (unsigned)QORB_MODULE_DISPATCHER);
        return -1;
    }
    QORBDispatchEventEntry entries[] = {
        {QORB_EVENT_DISPATCHER_RELOAD_ALL_CONFIG, 2, 1, 0},
        {QORB_EVENT_DISPATCHER_STATE_READY, 1, 1, 0},
    };
    return QORBDispatchEventRegister(QORB_MODULE_CMDHANDLER, 2, entries);
}

void cmd_dispatch_unregister(void)
{
    QORBDispatchEventUnregister(QORB_MODULE_CMDHANDLER, 0, NULL);
}

bool cmd_active_modules_ready(void)
{
    return ModuleMgr::GetInstance()->ActiveModulesReady();
}
