/* Module manager: module instances, their life cycle and event routing. */
#include "module_mgr.h"

#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "qorb_ctx_int.h"
#include "qorb_file.h"
#include "qorb_kvlist.h"
#include "qorb_log.h"
#include "qorb_path.h"
#include "qorb_time.h"

struct _qorb_module {
    QORB_MODULE_ID id;
    std::string path;        /* library path; the label of in-process modules */
    std::string args;        /* argument string handed to init */
    void *context;           /* what init returned; NULL when not loaded */
    void *handle;            /* loader handle; NULL when not loaded or in-process */
    qorb_module_operations *operations;   /* NULL when not loaded */
    std::atomic<bool> started;
    std::atomic<int> deliveries;          /* events inside receive_event */
    bool unloading;          /* under the lock: an unload waits for deliveries */
    /* Unregistered while other modules ran: routed to as an unknown ID and
     * removed from the map once every module rests. */
    std::atomic<bool> unregistered;
};

const char *ModuleMgr::ModuleDumpFile = "modules.dmp";

/* The deliveries this thread is inside, innermost first.  An unload from
 * inside its own module's receive_event cannot wait for that delivery, and
 * cannot close the library under the code it returns to: the outermost
 * such delivery closes it when it comes back. */
struct qorb_delivery_frame {
    _qorb_module *inst;
    void *close_handle;           /* library to close when this delivery ends */
    int close_count;
    qorb_delivery_frame *outer;
};

static thread_local qorb_delivery_frame *t_deliveries = NULL;

ModuleMgr *ModuleMgr::GetInstance()
{
    static ModuleMgr instance;
    return &instance;
}

/* The manager routes every event of the process.  The router goes in when
 * the library is loaded; the manager itself comes to be with the first
 * event or the first call, as before. */
static int qorb_module_mgr_route(qorb_event *ev, void **reply, uint64_t *reply_size)
{
    return ModuleMgr::GetInstance()->HandleEvent(ev, reply, reply_size);
}

__attribute__((constructor)) static void qorb_module_mgr_install_router(void)
{
    qorb_event_set_router(qorb_module_mgr_route);
}

ModuleMgr::ModuleMgr() = default;

ModuleMgr::~ModuleMgr()
{
    CleanUpModuleInstanceMap();
    config_map_.clear();
}

/* ---- instances ---- */

_qorb_module *ModuleMgr::NewModuleInstance(QORB_MODULE_ID id, const char *path,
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

_qorb_module *ModuleMgr::CreateModuleInstance(const QORBModuleInfo_t &info)
{
    return NewModuleInstance(info.id, info.name.c_str(), info.args.c_str());
}

void ModuleMgr::FreeModuleInstance(_qorb_module *inst)
{
    delete inst;
}

bool ModuleMgr::Init()
{
    stopping_.store(false, std::memory_order_seq_cst);
    std::vector<QORBModuleInfo_t> infos;
    FeatureMgr::GetInstance()->GetModuleInfoList(infos);
    if (!module_map_.empty()) {
        CleanUpModuleInstanceMap();
        ScopeLock scope(&lock_);
        config_map_.clear();
    }
    ParseConfigIni(infos);

    ScopeLock scope(&lock_);
    for (const QORBModuleInfo_t &info : infos) {
        _qorb_module *inst = CreateModuleInstance(info);
        if (inst == NULL) {
            QORB_LOG(QORB_LOG_CRIT, "[MODULE] Can not allocate module instance: %s",
                     info.name.c_str());
            return false;
        }
        try {
            module_map_[info.id] = inst;
        } catch (const std::bad_alloc &) {
            FreeModuleInstance(inst);
            QORB_LOG(QORB_LOG_CRIT, "[MODULE] Can not allocate module instance: %s",
                     info.name.c_str());
            return false;
        }
    }
    return true;
}

struct qorb_config_ini_walk {
    ModuleMgr *mgr;
    const std::string *lib_path;
};

static int qorb_config_ini_pair(const char *key, const char *value, void *arg)
{
    qorb_config_ini_walk *walk = static_cast<qorb_config_ini_walk *>(arg);
    try {
        walk->mgr->UpdateConfigIniMap(*walk->lib_path, key, value);
    } catch (const std::bad_alloc &) {
        QORB_LOG(QORB_LOG_CRIT, "[MODULE] Can not keep argument %s of %s", key,
                 walk->lib_path->c_str());
        return 1;
    }
    return 0;
}

void ModuleMgr::ParseConfigIni(const std::vector<QORBModuleInfo_t> &infos)
{
    ScopeLock scope(&lock_);
    for (const QORBModuleInfo_t &info : infos) {
        if (info.name.empty() || info.args.empty())
            continue;
        qorb_config_ini_walk walk = {this, &info.name};
        qorb_kvlist_split(info.args.c_str(), qorb_config_ini_pair, &walk);
    }
}

bool ModuleMgr::GetConfigIni(const std::string &libPath, const std::string &key,
                             std::string &value) const
{
    auto module = config_map_.find(libPath);
    if (module == config_map_.end())
        return false;
    auto entry = module->second.find(key);
    if (entry == module->second.end())
        return false;
    value = entry->second;
    return true;
}

void ModuleMgr::UpdateConfigIniMap(const std::string &libPath, const std::string &key,
                                   const std::string &value)
{
    if (libPath.empty() || key.empty() || value.empty())
        return;
    config_map_[libPath][key] = value;
}

/* ---- one module ---- */

/* The slots the manager calls unconditionally must all be there. */
static bool qorb_module_slots_present(const qorb_module_operations *ops)
{
    return ops->init != NULL && ops->destroy != NULL && ops->start != NULL &&
           ops->stop != NULL && ops->receive_event != NULL;
}

/* The steps of a load that follow finding the table: slot and ID checks,
 * then init.  Nothing is kept on failure. */
bool ModuleMgr::BindModule(_qorb_module *inst, qorb_module_operations *ops)
{
    if (ops == NULL || !qorb_module_slots_present(ops)) {
        QORB_LOG(QORB_LOG_CRIT, "[MODULE] Get module %s operations failed: %s",
                 inst->path.c_str(),
                 ops == NULL ? "no operation table" : "operation table incomplete");
        return false;
    }
    QORB_MODULE_ID reported = ops->id != NULL ? ops->id() : 0;
    if (ops->id == NULL || reported != inst->id) {
        QORB_LOG(QORB_LOG_CRIT, "[MODULE] Module ID of %s mismatched: 0x%08x, 0x%08x",
                 inst->path.c_str(), inst->id, reported);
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

bool ModuleMgr::LoadModule(_qorb_module *inst)
{
    if (inst == NULL || inst->operations != NULL || inst->unloading) {
        QORB_LOG(QORB_LOG_DEBUG, "[MODULE] Invalid load module parameter");
        return false;
    }
    /* A library's constructor runs as the daemon's user (root) at dlopen:
     * only one that no one else could have written or placed is loaded. */
    int own = qorb_path_own_file(inst->path.c_str());
    if (own != 0 && own != -ENOENT) {   /* a missing one: dlopen says so */
        char cause[160];
        QORB_LOG(QORB_LOG_CRIT, "[MODULE] Shared object %s refused: %s", inst->path.c_str(),
                 qorb_path_own_cause(own, cause, sizeof(cause)));
        return false;
    }
    void *handle = dlopen(inst->path.c_str(), RTLD_NOW);
    if (handle == NULL) {
        const char *err = dlerror();
        QORB_LOG(QORB_LOG_CRIT, "[MODULE] Open shared object %s failed: %s", inst->path.c_str(),
                 err != NULL ? err : "unknown error");
        return false;
    }
    dlerror();
    qorb_get_operations_fn get =
        (qorb_get_operations_fn)dlsym(handle, QORB_GET_OPERATIONS_SYMBOL);
    const char *err = dlerror();
    if (get == NULL || err != NULL) {
        QORB_LOG(QORB_LOG_CRIT, "[MODULE] Get module %s operations failed: %s",
                 inst->path.c_str(), err != NULL ? err : "null symbol");
        dlclose(handle);
        return false;
    }
    if (!BindModule(inst, get())) {
        dlclose(handle);
        return false;
    }
    inst->handle = handle;
    return true;
}

bool ModuleMgr::StartModule(_qorb_module *inst)
{
    if (inst == NULL || inst->operations == NULL) {
        QORB_LOG(QORB_LOG_DEBUG, "[MODULE] Invalid start module parameter");
        return false;
    }
    if (inst->unloading || inst->started.load(std::memory_order_acquire))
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

/* Thread body for starting one module on a thread of its own; the caller
 * keeps the instance loaded meanwhile. */
void *ModuleMgr::AsyncStartModule(void *arg)
{
    _qorb_module *inst = static_cast<_qorb_module *>(arg);
    if (inst == NULL || inst->operations == NULL)
        return NULL;
    int rc = inst->operations->start(inst->context);
    if (rc != 0)
        QORB_LOG(QORB_LOG_ERR, "Async start module %s failed: rc=%d", inst->path.c_str(), rc);
    else
        inst->started.store(true, std::memory_order_release);
    return NULL;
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

static int qorb_own_deliveries(const _qorb_module *inst)
{
    int own = 0;
    for (qorb_delivery_frame *f = t_deliveries; f != NULL; f = f->outer)
        own += f->inst == inst;
    return own;
}

/* Deliveries that passed the started check before the stop still use the
 * module's code and context: destroy only after they have left.  The lock
 * is released meanwhile, so that a receiver may call a locked operation. */
void ModuleMgr::WaitForDeliveries(_qorb_module *inst)
{
    int own = qorb_own_deliveries(inst);
    if (inst->deliveries.load(std::memory_order_seq_cst) <= own)
        return;
    inst->unloading = true;
    lock_.Unlock();
    for (int spins = 0; inst->deliveries.load(std::memory_order_seq_cst) > own; spins++) {
        if (spins < 100)
            sched_yield();
        else
            usleep(1000);   /* a receiver may be busy for long, e.g. scanning */
    }
    lock_.Lock();
    inst->unloading = false;
}

/* Closes the library now, or hands it to this thread's outermost delivery
 * into the module when the unload runs inside one. */
void ModuleMgr::CloseModuleLibrary(_qorb_module *inst)
{
    if (inst->handle == NULL)
        return;
    qorb_delivery_frame *outermost = NULL;
    for (qorb_delivery_frame *f = t_deliveries; f != NULL; f = f->outer)
        if (f->inst == inst)
            outermost = f;
    if (outermost == NULL) {
        dlclose(inst->handle);
        return;
    }
    /* Every load of one path gives the same handle. */
    outermost->close_handle = inst->handle;
    outermost->close_count++;
}

void ModuleMgr::UnloadModule(_qorb_module *inst)
{
    if (inst->operations == NULL || inst->unloading)
        return;
    NotifyStopModule(inst);
    StopModule(inst);
    WaitForDeliveries(inst);
    inst->operations->destroy(inst->context);
    CloseModuleLibrary(inst);
    inst->handle = NULL;
    inst->operations = NULL;
    inst->context = NULL;
    QORB_LOG(QORB_LOG_NOTICE, "[MODULE] Unload module %s successfully", inst->path.c_str());
}

/* ---- the whole manager ---- */

std::vector<QORB_MODULE_ID> ModuleMgr::AlwaysActiveModuleIDs()
{
    std::vector<std::string> none;
    std::vector<uint32_t> ids;
    FeatureMgr::GetInstance()->GetModuleIDByActiveFeatures(none, ids);
    return ids;
}

static bool qorb_id_listed(const std::vector<QORB_MODULE_ID> &ids, QORB_MODULE_ID id)
{
    return std::binary_search(ids.begin(), ids.end(), id);
}

/* step for each module of the always-active features, ascending; the first
 * failure ends the walk.  The caller holds the lock. */
bool ModuleMgr::ForEachAlwaysActive(bool (ModuleMgr::*step)(_qorb_module *))
{
    std::vector<QORB_MODULE_ID> ids = AlwaysActiveModuleIDs();
    for (QORB_MODULE_ID id : ids)
        QORB_LOG(QORB_LOG_DEBUG, "[MODULE] Active Module ID = 0x%.08x", id);
    for (auto &entry : module_map_) {
        if (entry.second == NULL || !qorb_id_listed(ids, entry.first))
            continue;
        if (!(this->*step)(entry.second))
            return false;
    }
    return true;
}

bool ModuleMgr::InitAllModules()
{
    ScopeLock scope(&lock_);
    return ForEachAlwaysActive(&ModuleMgr::LoadModule);
}

bool ModuleMgr::StartAllModules()
{
    stopping_.store(false, std::memory_order_seq_cst);
    ScopeLock scope(&lock_);
    if (!ForEachAlwaysActive(&ModuleMgr::StartModule))
        return false;
    WriteModuleDumpFile();
    return true;
}

void ModuleMgr::SendDisableHookEvent()
{
    qorb_event *ev = qorb_event_alloc(0);
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_ERR, "Send disable hook event failed: unable to allocate event");
        return;
    }
    ev->destination = QORB_MODULE_DISPATCHER;
    ev->source = QORB_MODULE_MAIN;
    ev->event_id = QORB_EVENT_DISPATCHER_DISABLE_HOOK;
    int rc = send_qorb_event_sync(ev);
    qorb_event_release(ev);
    if (rc != 0)
        QORB_LOG(QORB_LOG_ERR, "Send disable hook event failed: rc=%d", rc);
    else
        QORB_LOG(QORB_LOG_NOTICE, "Send disable hook event successfully");
}

void ModuleMgr::StopAllModules()
{
    /* Seen by every feature change that starts from now on; one that began
     * before ends first, as it may hold the lock or wait for it.  Both
     * sides are sequentially consistent: either the change sees the stop,
     * or the stop sees the change counted. */
    stopping_.store(true, std::memory_order_seq_cst);
    while (feature_changes_.load(std::memory_order_seq_cst) > 0)
        usleep(1000);
    SendDisableHookEvent();
    uint64_t begin;
    {
        ScopeLock scope(&lock_);
        begin = QORBTimeGetTimeStampNS();
        for (auto it = module_map_.rbegin(); it != module_map_.rend(); ++it)
            if (it->second != NULL && !it->second->unloading)
                NotifyStopModule(it->second);
        for (auto it = module_map_.rbegin(); it != module_map_.rend(); ++it)
            if (it->second != NULL && !it->second->unloading)
                StopModule(it->second);
    }
    QORB_LOG(QORB_LOG_NOTICE, "[MODULE] Stop all modules done (%llu ns)",
             (unsigned long long)(QORBTimeGetTimeStampNS() - begin));
    WriteModuleDumpFile();
}

void ModuleMgr::ReleaseAllModules()
{
    ScopeLock scope(&lock_);
    uint64_t begin = QORBTimeGetTimeStampNS();
    for (auto it = module_map_.rbegin(); it != module_map_.rend(); ++it)
        if (it->second != NULL)
            UnloadModule(it->second);
    QORB_LOG(QORB_LOG_NOTICE, "[MODULE] Release all modules done (%llu ns)",
             (unsigned long long)(QORBTimeGetTimeStampNS() - begin));
    /* No module runs any more, so no command thread is left to wait. */
    stopping_.store(false, std::memory_order_seq_cst);
}

/* The instance of an ID a caller named; an unknown ID is logged.  The
 * caller holds the lock. */
bool ModuleMgr::FindRequested(QORB_MODULE_ID id, _qorb_module **inst)
{
    auto it = module_map_.find(id);
    if (it == module_map_.end() || IsUnregistered(it->second)) {
        QORB_LOG(QORB_LOG_ERR, "[MODULE] Invalid module ID (0x%08x) requested", id);
        return false;
    }
    *inst = it->second;
    return true;
}

bool ModuleMgr::ReloadModule(QORB_MODULE_ID id)
{
    ScopeLock scope(&lock_);
    _qorb_module *inst = NULL;
    if (!FindRequested(id, &inst))
        return false;
    if (inst == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[MODULE] Invalid module instance for module ID (0x%08x)", id);
        return false;
    }
    UnloadModule(inst);
    if (!LoadModule(inst) || !StartModule(inst))
        return false;
    QORB_LOG(QORB_LOG_INFO, "[MODULE] Reload module(%s(%d)) done", inst->path.c_str(), (int)id);
    return true;
}

bool ModuleMgr::StartModule(QORB_MODULE_ID id)
{
    ScopeLock scope(&lock_);
    _qorb_module *inst = NULL;
    return FindRequested(id, &inst) && StartModule(inst);
}

/* Read without the lock, as HandleEvent reads the map: a module's own
 * threads ask this, and a stop holds the lock while it waits for them.  The
 * map changes shape only while every module is at rest (ModulesAtRest), so
 * never while the asking module runs. */
bool ModuleMgr::IsModuleStarted(QORB_MODULE_ID id)
{
    auto it = module_map_.find(id);
    return it != module_map_.end() && it->second != NULL &&
           it->second->started.load(std::memory_order_acquire);
}

/* Counts a feature change in progress for the life of the scope. */
struct qorb_feature_change_scope {
    std::atomic<int> &count;
    explicit qorb_feature_change_scope(std::atomic<int> &c) : count(c) { count.fetch_add(1, std::memory_order_seq_cst); }
    ~qorb_feature_change_scope() { count.fetch_sub(1, std::memory_order_seq_cst); }
};

bool ModuleMgr::ReactToActiveFeatures(std::vector<std::string> &features)
{
    qorb_feature_change_scope change(feature_changes_);
    if (stopping_.load(std::memory_order_seq_cst)) {
        QORB_LOG(QORB_LOG_WARNING, "[MODULE] Active features not applied: the modules are stopping");
        return false;
    }
    std::vector<uint32_t> ids;
    FeatureMgr::GetInstance()->GetModuleIDByActiveFeatures(features, ids);
    if (QORB_LOG_ENABLED(QORB_LOG_DEBUG)) {
        std::string names, enabled;
        for (const std::string &name : features)
            names += name + " ";
        for (uint32_t id : ids) {
            char text[16];
            snprintf(text, sizeof(text), "0x%.08x ", id);
            enabled += text;
        }
        QORB_LOG(QORB_LOG_DEBUG, "Active features: %s", names.c_str());
        QORB_LOG(QORB_LOG_DEBUG, "Enable modules: %s", enabled.c_str());
    }

    ScopeLock scope(&lock_);
    for (auto it = module_map_.rbegin(); it != module_map_.rend(); ++it) {
        _qorb_module *inst = it->second;
        if (inst == NULL || inst->operations == NULL || inst->unloading ||
            qorb_id_listed(ids, it->first))
            continue;
        QORB_LOG(QORB_LOG_NOTICE, "[MODULE] Unload module %s due to feature is off",
                 inst->path.c_str());
        UnloadModule(inst);
    }
    for (auto &entry : module_map_) {
        _qorb_module *inst = entry.second;
        if (inst == NULL || IsUnregistered(inst) || !qorb_id_listed(ids, entry.first) ||
            inst->started.load(std::memory_order_acquire))
            continue;
        QORB_LOG(QORB_LOG_NOTICE, "[MODULE] Load and start module %s due to feature is on",
                 inst->path.c_str());
        /* A module loaded but never started is released first; failures
         * leave it down until the next call. */
        UnloadModule(inst);
        if (LoadModule(inst))
            StartModule(inst);
    }
    WriteModuleDumpFile();
    return true;
}

/* Reads the map as delivery does, without the lock, since a module's stop
 * may wait for a thread that is asking this very question (a command
 * connection).  That is sound because the map changes shape only while
 * every module rests: registering is refused once a module has started,
 * and a module unregistered meanwhile stays in the map, marked. */
bool ModuleMgr::ActiveModulesReady()
{
    /* Status queries come often and every module is started nearly always:
     * the feature list is read only once a module is found down. */
    std::vector<QORB_MODULE_ID> ids;
    bool ids_read = false;
    bool ready = true;
    for (auto &entry : module_map_) {
        _qorb_module *inst = entry.second;
        if (inst == NULL || inst->started.load(std::memory_order_acquire) || IsUnregistered(inst))
            continue;
        if (!ids_read) {
            ids = AlwaysActiveModuleIDs();
            ids_read = true;
        }
        if (!qorb_id_listed(ids, entry.first))
            continue;
        QORB_LOG(QORB_LOG_NOTICE, "[MODULE] module %s not ready", inst->path.c_str());
        ready = false;
    }
    return ready;
}

/* Replaced whole, so a reader never sees a half-written list; a failure
 * leaves the old list and is logged. */
void ModuleMgr::WriteModuleDumpFile()
{
    char *text = NULL;
    size_t size = 0;
    FILE *fp = open_memstream(&text, &size);
    if (fp == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[MODULE] Write %s failed: %s(%d)", ModuleDumpFile, strerror(errno),
                 errno);
        return;
    }
    for (auto &entry : module_map_) {
        if (IsUnregistered(entry.second))
            continue;
        bool started = entry.second != NULL && entry.second->started.load(std::memory_order_acquire);
        fprintf(fp, "[%s] MID=0x%.08x\n", started ? "STARTED" : "STOPPED", entry.first);
    }
    int err = ferror(fp) != 0 ? ENOMEM : 0;
    if (fclose(fp) != 0 && err == 0)
        err = errno;
    if (err == 0)
        err = qorb_file_replace(ModuleDumpFile, text, size);
    if (err != 0)
        QORB_LOG(QORB_LOG_ERR, "[MODULE] Write %s failed: %s(%d)", ModuleDumpFile, strerror(err),
                 err);
    free(text);
}

void ModuleMgr::CleanUpModuleInstanceMap()
{
    ReleaseAllModules();
    ScopeLock scope(&lock_);
    for (auto &entry : module_map_)
        FreeModuleInstance(entry.second);
    module_map_.clear();
}

/* ---- routing ---- */

/* The map is read without the lock, for every event: sound because its
 * shape changes only while every module rests (no module started, being
 * unloaded or inside a delivery), when no event is routed.  Registering is
 * refused once a module has started, and a module unregistered while others
 * run stays in the map, marked, and is routed to as an unknown ID. */
int ModuleMgr::HandleEvent(qorb_event *event, void **reply, uint64_t *reply_size)
{
    auto it = module_map_.find(event->destination);
    if (it == module_map_.end() || IsUnregistered(it->second)) {
        /* The daemon program is no module: its events go on to the main
         * loop's queue after this, and are not lost. */
        if (event->destination == QORB_MODULE_MAIN)
            return 0;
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
    qorb_delivery_frame frame = {inst, NULL, 0, t_deliveries};
    inst->deliveries.fetch_add(1, std::memory_order_seq_cst);
    int rc = 0;
    if (inst->started.load(std::memory_order_seq_cst)) {
        t_deliveries = &frame;
        rc = inst->operations->receive_event(inst->context, event, reply, reply_size);
        t_deliveries = frame.outer;
        event->received = 1;
        event->receive_result = rc;
    }
    inst->deliveries.fetch_sub(1, std::memory_order_release);
    /* The module was unloaded from inside this delivery: its code is no
     * longer on this thread's stack. */
    for (; frame.close_count > 0; frame.close_count--)
        dlclose(frame.close_handle);
    return rc;
}

/* ---- in-process modules ---- */

bool ModuleMgr::IsUnregistered(const _qorb_module *inst)
{
    return inst != NULL && inst->unregistered.load(std::memory_order_acquire);
}

/* No module is started, being unloaded or inside a delivery: no event is
 * routed, so the map may change shape.  The caller holds the lock. */
bool ModuleMgr::ModulesAtRest() const
{
    for (const auto &entry : module_map_) {
        const _qorb_module *inst = entry.second;
        if (inst != NULL && (inst->started.load(std::memory_order_acquire) || inst->unloading ||
                             inst->deliveries.load(std::memory_order_acquire) > 0))
            return false;
    }
    return true;
}

/* Removes the entries of modules unregistered while others ran; only while
 * every module rests.  The caller holds the lock. */
void ModuleMgr::ForgetUnregistered()
{
    for (auto it = module_map_.begin(); it != module_map_.end();) {
        if (it->second == NULL || IsUnregistered(it->second)) {
            FreeModuleInstance(it->second);
            it = module_map_.erase(it);
        } else {
            ++it;
        }
    }
}

bool ModuleMgr::RegisterModule(QORB_MODULE_ID id, const char *label,
                               qorb_module_operations *ops, const char *args, bool start)
{
    ScopeLock scope(&lock_);
    if (!ModulesAtRest()) {
        QORB_LOG(QORB_LOG_ERR, "[MODULE] Module ID 0x%08x can not be registered while modules run",
                 id);
        return false;
    }
    ForgetUnregistered();
    if (module_map_.count(id) != 0) {
        QORB_LOG(QORB_LOG_ERR, "[MODULE] Module ID 0x%08x is already registered", id);
        return false;
    }
    _qorb_module *inst = NewModuleInstance(id, label, args);
    if (inst == NULL) {
        QORB_LOG(QORB_LOG_CRIT, "[MODULE] Can not allocate module instance: %s",
                 label != NULL ? label : "");
        return false;
    }
    if (!BindModule(inst, ops)) {
        FreeModuleInstance(inst);
        return false;
    }
    /* In the map before it starts: a started module may route events at
     * once, and the map must not change shape under them. */
    try {
        module_map_[id] = inst;
    } catch (const std::bad_alloc &) {
        UnloadModule(inst);
        FreeModuleInstance(inst);
        return false;
    }
    if (start && !StartModule(inst)) {
        UnloadModule(inst);
        module_map_.erase(id);
        FreeModuleInstance(inst);
        return false;
    }
    return true;
}

/* The entry goes at once when every module then rests; otherwise it stays,
 * marked, until they do, so that the readers without the lock never see
 * the map change shape. */
bool ModuleMgr::UnregisterModule(QORB_MODULE_ID id)
{
    ScopeLock scope(&lock_);
    auto it = module_map_.find(id);
    if (it == module_map_.end() || IsUnregistered(it->second))
        return false;
    _qorb_module *inst = it->second;
    if (inst != NULL) {
        UnloadModule(inst);
        inst->unregistered.store(true, std::memory_order_release);
    }
    if (ModulesAtRest())
        ForgetUnregistered();
    return true;
}
