/* Status queries answered by the command handler itself. */
#include "cmd_ops.h"
#include "cmd_runtime_link.h"
#include "cmd_watchdog.h"
#include "qorb_log.h"

int am_get_zvva_status(ZvaPluginAm::CZvvaStatus &status)
{
    // When should_execute_ipc_command refuses, status is left untouched and -1 is returned.
    if (!should_execute_ipc_command(__func__))
        return -1;
    QORB_LOG(QORB_LOG_NOTICE, "%s(master agent) doing", __func__);
    status.m_zvamModulesReady = cmd_active_modules_ready();
    // Assigning the member alone does not mark it as set; clearing its null flag does.
    status.SetAttributeNull(&status.m_zvamModulesReady, false);
    size_t unloaded = zvam_stored_not_loaded();
    // A zero count is not written, so the field keeps whatever state it already had.
    if (unloaded > 0) {
        status.m_storedConfigsNotLoaded = (int32_t)unloaded;
        status.SetAttributeNull(&status.m_storedConfigsNotLoaded, false);
    }
    QORB_LOG(QORB_LOG_NOTICE, "%s(master agent) done", __func__);
    return 0;
}
