/* The module manager's calls of the configuration operations. */
#include "cmd_config_apply.h"

#include <algorithm>

#include "module_mgr.h"
#include "qorb_feature_mgr.h"
#include "qorb_ids.h"
#include "qorb_log.h"

void cmd_react_to_active_features(std::vector<std::string> &names)
{
    /* The manager unloads every module outside the active features.  This
     * runs on a command thread of the command handler, which would wait for
     * itself to stop: a feature map that does not keep it (none loaded, as
     * in an embedding without one) changes no module. */
    std::vector<std::string> probe(names);
    std::vector<uint32_t> ids;
    FeatureMgr::GetInstance()->GetModuleIDByActiveFeatures(probe, ids);
    if (std::find(ids.begin(), ids.end(), (uint32_t)QORB_MODULE_CMDHANDLER) == ids.end()) {
        QORB_LOG(QORB_LOG_WARNING, "cmd_handler - active features not applied: the feature map does not keep the command handler");
        return;
    }
    ModuleMgr::GetInstance()->ReactToActiveFeatures(names);
}

bool cmd_module_started(unsigned int module_id)
{
    return ModuleMgr::GetInstance()->IsModuleStarted(module_id);
}
