/* The module manager: the map of daemon modules by ID, their state and
 * operation tables, and the routing of every event to its destination.
 *
 * The map's shape (its keys and instances) changes only while no event is
 * routed (building the map, registering in-process modules, destruction), so
 * HandleEvent reads it without the lock.  A module's started flag and its
 * count of deliveries in progress are atomic for the same reason.
 *
 * Unloading a module waits, under the lock, for the deliveries already
 * inside its receive_event: a receiver therefore must not call a locked
 * operation (IsModuleStarted, ...) while its own module may be unloaded. */
#ifndef MODULE_MGR_H
#define MODULE_MGR_H

#include <atomic>
#include <map>
#include <string>

#include "lock_mutex.h"
#include "qorb_event.h"
#include "qorb_ids.h"
#include "qorb_module.h"

struct _qorb_module {
    QORB_MODULE_ID id;
    std::string path;        /* library path; the label of in-process modules */
    std::string args;        /* argument string handed to init */
    void *context;           /* what init returned; NULL when not loaded */
    void *handle;            /* loader handle; NULL when not loaded or in-process */
    qorb_module_operations *operations;   /* NULL when not loaded */
    std::atomic<bool> started;
    std::atomic<int> deliveries;          /* events inside receive_event */
};

class ModuleMgr {
public:
    static ModuleMgr *GetInstance();
    virtual ~ModuleMgr();

    bool IsModuleStarted(QORB_MODULE_ID id);
    /* Routes one event: -1 for an ID without a usable instance (logged),
     * 0 for a module that is not started (dropped silently), else the
     * module's receive_event result. */
    int HandleEvent(qorb_event *event, void **reply, uint64_t *reply_size);

    /* An in-process module (a test fixture, a built-in): its table is checked
     * and bound as a loaded library's would be, then started when asked. */
    bool RegisterModule(QORB_MODULE_ID id, const char *label, qorb_module_operations *ops,
                        const char *args, bool start);
    /* Stops, unloads and forgets an in-process module. */
    bool UnregisterModule(QORB_MODULE_ID id);

private:
    ModuleMgr();
    ModuleMgr(const ModuleMgr &) = delete;
    ModuleMgr &operator=(const ModuleMgr &) = delete;

    _qorb_module *CreateModuleInstance(QORB_MODULE_ID id, const char *path, const char *args);
    static void FreeModuleInstance(_qorb_module *inst);
    static bool OperationsWellFormed(const qorb_module_operations *ops);
    bool BindModule(_qorb_module *inst, qorb_module_operations *ops);
    bool StartModule(_qorb_module *inst);
    void NotifyStopModule(_qorb_module *inst);
    void StopModule(_qorb_module *inst);
    void UnloadModule(_qorb_module *inst);
    static void WaitForDeliveries(_qorb_module *inst);
    void CleanUpModuleInstanceMap();

    std::map<QORB_MODULE_ID, _qorb_module *> module_map_;
    std::map<std::string, std::map<std::string, std::string>> config_map_;
    LockMutex lock_;
};

#endif /* MODULE_MGR_H */
