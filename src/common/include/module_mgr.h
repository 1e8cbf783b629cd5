/* The module manager: the daemon's modules by ID, their libraries, life
 * cycle and argument strings, and the routing of every event to its
 * destination.
 *
 * The map's shape (its keys and instances) changes only while every module
 * rests, none started, being unloaded or inside a delivery, so that no event
 * is routed (Init, registering in-process modules, destruction); HandleEvent,
 * ActiveModulesReady and GetConfigIni read it without the lock.  Registering
 * is therefore refused once a module has started, and a module unregistered
 * while others run is only marked until they rest.  A module's started flag
 * and its count of deliveries in progress are atomic for the same reason.
 *
 * The lock is held while the manager calls a module's init, start,
 * notify_stop, stop and destroy, which therefore must not call back into a
 * locked operation.  Unloading waits for the deliveries still inside the
 * module's receive_event with the lock released, so a receiver may call the
 * locked operations; meanwhile the instance is marked unloading and other
 * threads leave it alone (it counts as not started).
 *
 * Modules use the queries and the feature reaction; the life cycle (Init,
 * loading, starting, stopping, releasing) is the daemon program's.  The
 * instance records are the manager's own. */
#ifndef MODULE_MGR_H
#define MODULE_MGR_H

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "lock_mutex.h"
#include "qorb_event.h"
#include "qorb_feature_mgr.h"
#include "qorb_ids.h"
#include "qorb_module.h"

/* One module instance: the manager's own record (module_mgr.cpp). */
struct _qorb_module;

class ModuleMgr {
public:
    static const char *ModuleDumpFile;   /* "modules.dmp", in the working folder */

    static ModuleMgr *GetInstance();
    virtual ~ModuleMgr();

    /* Builds the module map from the feature manager's module list.  Run
     * again, it first unloads and forgets every module of the old map. */
    bool Init();
    /* Loads the modules of the always-active features; false at the first
     * failure (those loaded stay loaded). */
    bool InitAllModules();
    bool StartAllModules();
    /* Disable-hook event, then notify-stop and stop of every module; from
     * its start, feature changes are refused and those in progress are
     * waited for before the lock is taken.  Init, StartAllModules and
     * ReleaseAllModules end that. */
    void StopAllModules();
    void ReleaseAllModules();
    bool ReloadModule(QORB_MODULE_ID id);
    /* Starts a loaded module that is not started, such as an in-process
     * module registered without starting it; false for an unknown ID. */
    bool StartModule(QORB_MODULE_ID id);
    bool IsModuleStarted(QORB_MODULE_ID id);
    /* Routes one event: -1 for an ID without an instance (logged), 0 for a
     * module that is not started (dropped silently), else the module's
     * receive_event result, which is also kept in the event with its
     * received mark for a synchronous sender. */
    int HandleEvent(qorb_event *event, void **reply, uint64_t *reply_size);
    /* Loads and starts the modules of the given features (plus CORE and TEST,
     * which are appended to the vector) and unloads the others; true, or
     * false (logged, nothing changed) once StopAllModules has begun: a
     * command thread calls this, and the stop holds the lock while a
     * module's stop waits for that very thread. */
    bool ReactToActiveFeatures(std::vector<std::string> &features);
    bool ActiveModulesReady();

    /* The value of key in the argument string of the module at libPath. */
    bool GetConfigIni(const std::string &libPath, const std::string &key,
                      std::string &value) const;
    void UpdateConfigIniMap(const std::string &libPath, const std::string &key,
                            const std::string &value);
    void WriteModuleDumpFile();
    void SendDisableHookEvent();

    /* An in-process module (a test fixture, a built-in): its table is checked
     * and bound as a loaded library's would be, then started when asked.
     * Refused (false, logged) once any module has started: register every
     * such module first, then start them. */
    bool RegisterModule(QORB_MODULE_ID id, const char *label, qorb_module_operations *ops,
                        const char *args, bool start);
    /* Stops, unloads and forgets an in-process module; false for an ID that
     * is not registered. */
    bool UnregisterModule(QORB_MODULE_ID id);

private:
    ModuleMgr();
    ModuleMgr(const ModuleMgr &) = delete;
    ModuleMgr &operator=(const ModuleMgr &) = delete;

    _qorb_module *CreateModuleInstance(const QORBModuleInfo_t &info);
    static _qorb_module *NewModuleInstance(QORB_MODULE_ID id, const char *path, const char *args);
    static void FreeModuleInstance(_qorb_module *inst);
    void ParseConfigIni(const std::vector<QORBModuleInfo_t> &infos);
    bool LoadModule(_qorb_module *inst);
    bool BindModule(_qorb_module *inst, qorb_module_operations *ops);
    bool StartModule(_qorb_module *inst);
    static void *AsyncStartModule(void *inst);
    void NotifyStopModule(_qorb_module *inst);
    void StopModule(_qorb_module *inst);
    void UnloadModule(_qorb_module *inst);
    void WaitForDeliveries(_qorb_module *inst);
    void CloseModuleLibrary(_qorb_module *inst);
    void CleanUpModuleInstanceMap();
    static bool IsUnregistered(const _qorb_module *inst);
    bool FindRequested(QORB_MODULE_ID id, _qorb_module **inst);
    bool ModulesAtRest() const;
    void ForgetUnregistered();
    static std::vector<QORB_MODULE_ID> AlwaysActiveModuleIDs();
    bool ForEachAlwaysActive(bool (ModuleMgr::*step)(_qorb_module *));

    std::map<QORB_MODULE_ID, _qorb_module *> module_map_;
    std::map<std::string, std::map<std::string, std::string>> config_map_;
    LockMutex lock_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> feature_changes_{0};   /* ReactToActiveFeatures in progress */
};

#endif /* MODULE_MGR_H */
