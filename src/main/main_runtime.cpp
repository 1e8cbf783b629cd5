/* The daemon program's calls into the runtime library's module manager,
 * shared states, agent version, dispatcher client and scan-result cache. */
#include "main_runtime.h"

#include "module_mgr.h"
#include "qorb_agent_version.h"
#include "qorb_event_dispatch.h"
#include "qorb_feature_mgr.h"
#include "qorb_prefix.h"
#include "qorb_states.h"
#include "scancache.h"

// Returns the prefix singleton's working folder; the usage text in options.cpp shows it as the
// default of -d.
std::string qorb_main_default_workdir(void)
{
    return QORBPrefix::GetInstance()->GetWorkDir();
}

int qorb_main_print_states(const char *workdir)
{
    // Print mode only opens the shared states, prints them and closes them again; the 1 returned
    // when they cannot be opened becomes the exit status of -s.
    QORBStates *states = QORBStates::GetInstance();
    states->SetProcessType(QORBStates::PROCESS_TYPE_PRINT);
    states->SetWorkingFolder(workdir);
    /* In print mode the failure text goes to standard output too. */
    if (!states->InitSharedMem())
        return 1;
    states->PrintStates();
    states->DeinitSharedMem();
    return 0;
}

bool qorb_main_states_init(int process_type, const char *workdir)
{
    QORBStates *states = QORBStates::GetInstance();
    // Any process_type other than QORB_MAIN_STATES_MONITOR becomes a worker, so
    // QORB_MAIN_STATES_PRINT (0) would map to PROCESS_TYPE_WORKER here.
    states->SetProcessType(process_type == QORB_MAIN_STATES_MONITOR
                               ? QORBStates::PROCESS_TYPE_MONITOR
                               : QORBStates::PROCESS_TYPE_WORKER);
    states->SetWorkingFolder(workdir);
    return states->InitStates();
}

void qorb_main_states_deinit(void)
{
    QORBStates::GetInstance()->DeinitStates();
}

bool qorb_main_states_set_restart_reason(int reason)
{
    // The int is cast to QORB_RESTART_REASON with no range check in this call.
    return QORBStates::GetInstance()->SetRestartReason((QORB_RESTART_REASON)reason);
}

int qorb_main_states_take_restart_reason(void)
{
    // Reading and clearing happen in one call, so each stored reason is handed out once.
    return QORBStates::GetInstance()->GetAndClearRestartReason();
}

const char *qorb_main_restart_reason_name(int reason)
{
    // A negative reason or one at least QORB_RESTART_REASON_COUNT gets the name of entry 0; for
    // example, both -1 and QORB_RESTART_REASON_COUNT give qorb_restart_reason_string[0].
    return reason >= 0 && reason < QORB_RESTART_REASON_COUNT ? qorb_restart_reason_string[reason]
                                                             : qorb_restart_reason_string[0];
}

// The result of the read is discarded, so callers learn nothing of a failed read.
void qorb_main_agent_version_read(void)
{
    (void)AgentVersion::GetInstance()->ReadAgentVersionFromFile();
}

bool qorb_main_feature_map_has(uint32_t id)
{
    // info is only a target for the lookup; just whether the id was found is returned.
    QORBModuleInfo_t info;
    return FeatureMgr::GetInstance()->GetModuleInfoByModuleID(id, info);
}

// Each module call from here on forwards to the ModuleMgr singleton and passes its result back
// unchanged.
bool qorb_main_modules_init(void)
{
    return ModuleMgr::GetInstance()->Init();
}

bool qorb_main_modules_init_all(void)
{
    return ModuleMgr::GetInstance()->InitAllModules();
}

bool qorb_main_modules_start_all(void)
{
    return ModuleMgr::GetInstance()->StartAllModules();
}

void qorb_main_modules_stop_all(void)
{
    ModuleMgr::GetInstance()->StopAllModules();
}

void qorb_main_modules_release_all(void)
{
    ModuleMgr::GetInstance()->ReleaseAllModules();
}

bool qorb_main_modules_reload(uint32_t id)
{
    return ModuleMgr::GetInstance()->ReloadModule(id);
}

bool qorb_main_module_started(uint32_t id)
{
    return ModuleMgr::GetInstance()->IsModuleStarted(id);
}

void qorb_main_dispatch_dump(void)
{
    // Both this and the scan-cache flush take no arguments and report nothing back.
    EventDispatchDump();
}

void qorb_main_scancache_flush(void)
{
    scancache_flush_all();
}
