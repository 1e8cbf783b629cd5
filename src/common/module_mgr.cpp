/* Module manager: module instances, their life cycle and event routing. */
#include "module_mgr.h"

#include <sched.h>
#include <unistd.h>

#include <new>

#include "qorb_log.h"
#include "qorb_time.h"

ModuleMgr *ModuleMgr::GetInstance()
{
    static ModuleMgr instance;
    return &instance;
}

ModuleMgr::ModuleMgr() = default;

ModuleMgr::~ModuleMgr()
{
    CleanUpModuleInstanceMap();
    config_map_.clear();
}

_qorb_module *ModuleMgr::CreateModuleInstance(QORB_MODULE_ID id, const char *path,
                                              const char *args)
{
    _qorb_module *inst = new (std::nothrow) _qorb_module();
    if (inst == NULL)
        return NULL;
    try {
        inst->id = id;
        inst->path = path != NULL ? path : "";
        inst->args = args != NULL ? args : "";
    } catch (...) {
        delete inst;
        return NULL;
    }
    return inst;
}

void ModuleMgr::FreeModuleInstance(_qorb_module *inst)
{
    delete inst;
}

/* The slots the manager calls unconditionally must all be there. */
bool ModuleMgr::OperationsWellFormed(const qorb_module_operations *ops)
{
    return ops != NULL && ops->init != NULL && ops->destroy != NULL && ops->start != NULL &&
           ops->stop != NULL && ops->receive_event != NULL && ops->id != NULL;
}

/* The steps of a load that follow finding the table: ID check, then init. */
bool ModuleMgr::BindModule(_qorb_module *inst, qorb_module_operations *ops)
{
    if (!OperationsWellFormed(ops) || ops->id() != inst->id) {
        QORB_LOG(QORB_LOG_CRIT, "[MODULE] Module ID of %s mismatched: 0x%08x, 0x%08x",
                 inst->path.c_str(), inst->id,
                 ops != NULL && ops->id != NULL ? ops->id() : 0u);
        return false;
    }
    void *context = ops->init(inst->args.c_str());
    if (context == NULL) {
        QORB_LOG(QORB_LOG_CRIT, "[MODULE] Load module %s failed", inst->path.c_str());
        return false;
    }
    inst->context = context;
    inst->operations = ops;
    QORB_LOG(QORB_LOG_NOTICE, "[MODULE] Load module %s successfully", inst->path.c_str());
    return true;
}

bool ModuleMgr::StartModule(_qorb_module *inst)
{
    if (inst == NULL || inst->operations == NULL) {
        QORB_LOG(QORB_LOG_DEBUG, "[MODULE] Invalid start module parameter");
        return false;
    }
    if (inst->started.load(std::memory_order_acquire))
        return false;
    if (inst->operations->start(inst->context) != 0) {
        QORB_LOG(QORB_LOG_ERR, "[MODULE] Start module %s failed", inst->path.c_str());
        return false;
    }
    /* Release: a delivery that sees the flag sees the started module. */
    inst->started.store(true, std::memory_order_release);
    QORB_LOG(QORB_LOG_NOTICE, "[MODULE] Start module %s successfully", inst->path.c_str());
    return true;
}

void ModuleMgr::NotifyStopModule(_qorb_module *inst)
{
    if (!inst->started.load(std::memory_order_acquire))
        return;
    if (inst->operations->notify_stop == NULL)
        return;
    uint64_t begin = QORBTimeGetTimeStampNS();
    inst->operations->notify_stop(inst->context);
    QORB_LOG(QORB_LOG_NOTICE, "[MODULE] Notify stop module %s successfully (%llu ns)",
             inst->path.c_str(), (unsigned long long)(QORBTimeGetTimeStampNS() - begin));
}

void ModuleMgr::StopModule(_qorb_module *inst)
{
    if (!inst->started.load(std::memory_order_acquire))
        return;
    uint64_t begin = QORBTimeGetTimeStampNS();
    inst->operations->stop(inst->context);
    /* Sequentially consistent with the delivery count: see HandleEvent. */
    inst->started.store(false, std::memory_order_seq_cst);
    QORB_LOG(QORB_LOG_NOTICE, "[MODULE] Stop module %s successfully (%llu ns)",
             inst->path.c_str(), (unsigned long long)(QORBTimeGetTimeStampNS() - begin));
}

/* Deliveries that passed the started check before the stop still use the
 * module's code and context: destroy only after they have left. */
void ModuleMgr::WaitForDeliveries(_qorb_module *inst)
{
    for (int spins = 0; inst->deliveries.load(std::memory_order_seq_cst) != 0; spins++) {
        if (spins < 100)
            sched_yield();
        else
            usleep(1000);   /* a receiver may be busy for long, e.g. scanning */
    }
}

void ModuleMgr::UnloadModule(_qorb_module *inst)
{
    if (inst->operations == NULL)
        return;
    NotifyStopModule(inst);
    StopModule(inst);
    WaitForDeliveries(inst);
    inst->operations->destroy(inst->context);
    /* Only in-process modules exist so far: there is no loader handle to close. */
    inst->handle = NULL;
    inst->operations = NULL;
    inst->context = NULL;
    QORB_LOG(QORB_LOG_NOTICE, "[MODULE] Unload module %s successfully", inst->path.c_str());
}

void ModuleMgr::CleanUpModuleInstanceMap()
{
    ScopeLock scope(&lock_);
    for (auto it = module_map_.rbegin(); it != module_map_.rend(); ++it)
        if (it->second != NULL)
            UnloadModule(it->second);
    for (auto &entry : module_map_)
        FreeModuleInstance(entry.second);
    module_map_.clear();
}

bool ModuleMgr::IsModuleStarted(QORB_MODULE_ID id)
{
    ScopeLock scope(&lock_);
    auto it = module_map_.find(id);
    return it != module_map_.end() && it->second != NULL &&
           it->second->started.load(std::memory_order_acquire);
}

int ModuleMgr::HandleEvent(qorb_event *event, void **reply, uint64_t *reply_size)
{
    auto it = module_map_.find(event->destination);
    if (it == module_map_.end()) {
        QORB_LOG(QORB_LOG_WARNING, "Event to module ID 0x%.08x is not found, skipped",
                 event->destination);
        return -1;
    }
    _qorb_module *inst = it->second;
    if (inst == NULL) {
        QORB_LOG(QORB_LOG_WARNING, "Module instance of module ID  0x%.08x is invalid, skipped",
                 event->destination);
        return -1;
    }
    /* Count the delivery before the check, so an unload either sees it or
     * this delivery sees the module stopped. */
    inst->deliveries.fetch_add(1, std::memory_order_seq_cst);
    int rc = 0;
    if (inst->started.load(std::memory_order_seq_cst))
        rc = inst->operations->receive_event(inst->context, event, reply, reply_size);
    inst->deliveries.fetch_sub(1, std::memory_order_release);
    return rc;
}

bool ModuleMgr::RegisterModule(QORB_MODULE_ID id, const char *label,
                               qorb_module_operations *ops, const char *args, bool start)
{
    ScopeLock scope(&lock_);
    if (module_map_.count(id) != 0) {
        QORB_LOG(QORB_LOG_ERR, "[MODULE] Module ID 0x%08x is already registered", id);
        return false;
    }
    _qorb_module *inst = CreateModuleInstance(id, label, args);
    if (inst == NULL) {
        QORB_LOG(QORB_LOG_CRIT, "[MODULE] Can not allocate module instance: %s",
                 label != NULL ? label : "");
        return false;
    }
    if (!BindModule(inst, ops) || (start && !StartModule(inst))) {
        UnloadModule(inst);
        FreeModuleInstance(inst);
        return false;
    }
    try {
        module_map_[id] = inst;
    } catch (const std::bad_alloc &) {
        UnloadModule(inst);
        FreeModuleInstance(inst);
        return false;
    }
    return true;
}

bool ModuleMgr::UnregisterModule(QORB_MODULE_ID id)
{
    ScopeLock scope(&lock_);
    auto it = module_map_.find(id);
    if (it == module_map_.end())
        return false;
    if (it->second != NULL) {
        UnloadModule(it->second);
        FreeModuleInstance(it->second);
    }
    module_map_.erase(it);
    return true;
}
