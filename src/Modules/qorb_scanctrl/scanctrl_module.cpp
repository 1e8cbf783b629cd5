/* Module entry and life cycle of scan control: the operation table, init,
 * start, notify-stop, stop and destroy, the quarantine scheduler thread and
 * the reload and unloaded notices. */
#include "scanctrl_module.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "qorb_event_dispatch.h"
#include "qorb_ids.h"
#include "qorb_log.h"
#include "quarantine.h"
#include "scanctrl_options.h"
#include "scanctrl_sap_hooks.h"
#include "scanctrl_topn.h"
#include "sctrl_versions.h"
#include "xqdt.h"

extern "C" {
// Stop flag with C linkage. It is set by notify_stop and stop, cleared by init, and read with
// acquire loads by the scheduler thread.
int sctrl_is_going_to_stop = 0;
}

namespace {

// Scheduler period: a quarantine size check is requested every 600 seconds, the first one 600
// seconds after start.
const unsigned SCHEDULE_SECONDS = 600;
// Upper bound on drain passes in stop. Each pass waits at most about one second, so stop gives up
// after roughly a minute even with work still counted.
const int STOP_DRAIN_PASSES = 60;

/* Between stop and the scheduler: the stop flag lives under m_timer, and
 * the scheduler waits on a monotonic clock, so that neither a stop
 * signalled before the wait nor a spurious wake-up is mistaken. */
struct scheduler_timer {
    pthread_mutex_t lock;
    pthread_cond_t cond;
    // Guarded by lock. It is set by stop_scheduler and cleared by module start before the thread
    // is created.
    bool stop;
    scheduler_timer() : stop(false)
    {
        pthread_mutex_init(&lock, NULL);
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        // Must match the CLOCK_MONOTONIC deadline built in scheduler_wait; a condition on the
        // default clock would compare that deadline against wall time.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~scheduler_timer()
    {
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&lock);
    }
};

// Built by static initialization when the library loads, so its mutex and condition exist before
// any start.
scheduler_timer m_timer;
pthread_t m_threadScheduler;
// True only between a successful pthread_create and the join, so stop_scheduler never joins a
// thread that was not created.
bool scheduler_running;

// Sends an event with no payload from the scan engine module. The event is released here whether
// or not the send succeeds, and an allocation failure returns without a log.
void send_async_notice(QORB_MODULE_ID destination, QORB_EVENT_ID id, const char *name)
{
    qorb_event *ev = qorb_event_alloc(0);
    if (!ev)
        return;
    ev->source = QORB_MODULE_SCANENGINE;
    ev->destination = destination;
    ev->event_id = id;
    int rc = send_qorb_event_async(ev);
    qorb_event_release(ev);
    if (rc == 0)
        QORB_LOG(QORB_LOG_NOTICE, "scanctrl - %s() ok", name);
    else
        QORB_LOG(QORB_LOG_CRIT, "scanctrl - %s() failed: %d", name, rc);
}

void scanctrl_unloaded()
{
    send_async_notice(QORB_MODULE_RTSCAN, QORB_EVENT_COMMON_SCANCTRL_UNLOADED, "scanctrl_unloaded");
}

/* Waits out one period; true when the stop asked the thread to leave. */
bool scheduler_wait()
{
    struct timespec until;
    // The deadline is absolute and computed once, so wake-ups inside the loop do not extend the
    // period.
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += SCHEDULE_SECONDS;
    pthread_mutex_lock(&m_timer.lock);
    int rc = 0;
    // The loop leaves only on stop or timeout; any other return, such as a spurious wake-up, waits
    // again.
    while (!m_timer.stop && rc != ETIMEDOUT)
        rc = pthread_cond_timedwait(&m_timer.cond, &m_timer.lock, &until);
    // The flag is read under the lock, so a stop that lands together with the timeout is still
    // reported.
    bool stop = m_timer.stop;
    pthread_mutex_unlock(&m_timer.lock);
    return stop;
}

void *schedulerFunc(void *)
{
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", ">>> check quarantine dir scheduler func");
    int rc = 0;
    for (;;) {
        // Exits when woken by stop_scheduler or when notify_stop has set the global flag.
        // notify_stop does not signal the condition, so that case is seen only once the period
        // ends.
        if (scheduler_wait() || __atomic_load_n(&sctrl_is_going_to_stop, __ATOMIC_ACQUIRE)) {
            rc = 1;
            break;
        }
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", "schedule check quarantine dir size...");
        qorb_event *ev = qorb_event_alloc(0);
        if (ev) {
            ev->source = QORB_MODULE_SCANENGINE;
            ev->destination = QORB_MODULE_SCANENGINE;
            ev->event_id = QORB_EVENT_SCANENGINE_QUARANTINE_SIZE_CALC;
            // The result is not checked; the next request goes out one period later.
            send_qorb_event_async(ev);
            qorb_event_release(ev);
        } else {
            QORB_LOG(QORB_LOG_WARNING, "[SCAN] %s", "schedule alloc for qorb_event_t failed");
        }
        // Re-checked after sending, so a stop seen here does not wait out another full period.
        if (__atomic_load_n(&sctrl_is_going_to_stop, __ATOMIC_ACQUIRE))
            break;
    }
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] <<<check quarantine dir scheduler func rc=%d", rc);
    return NULL;
}

// Setting the flag before the join wakes the waiting thread at once. When no thread was started,
// only the flag is set.
void stop_scheduler()
{
    pthread_mutex_lock(&m_timer.lock);
    m_timer.stop = true;
    pthread_cond_broadcast(&m_timer.cond);
    pthread_mutex_unlock(&m_timer.lock);
    if (scheduler_running) {
        pthread_join(m_threadScheduler, NULL);
        scheduler_running = false;
    }
    m_threadScheduler = 0;
}

void register_events()
{
    // Six dispatcher events, each registered with the same {id, 2, 0, 0} entry.
    static const QORB_EVENT_ID ids[] = {
        QORB_EVENT_DISPATCHER_QUERY_VM,     QORB_EVENT_DISPATCHER_DELETE_VM,
        QORB_EVENT_DISPATCHER_GLOBAL_CONFIG, QORB_EVENT_DISPATCHER_VM_CONFIG,
        QORB_EVENT_DISPATCHER_PATTERN_UPDATE, QORB_EVENT_DISPATCHER_GET_METRICS,
    };
    QORBDispatchEventEntry entries[sizeof ids / sizeof ids[0]];
    for (size_t i = 0; i < sizeof ids / sizeof ids[0]; i++)
        entries[i] = QORBDispatchEventEntry{ids[i], 2, 0, 0};
    QORBDispatchEventRegister(QORB_MODULE_SCANENGINE, (int)(sizeof ids / sizeof ids[0]), entries);
}

/* Takes apart what init built; also the destroy's tail. */
void free_module(sctrl_manager_t *m)
{
    // The null checks let a partly built module from a failed init come here.
    if (m->m_pvm_manager)
        scanctrl_am_vm_manager_delete(m->m_pvm_manager);
    if (m->m_pconfig_manager)
        scanctrl_am_config_manager_delete(m->m_pconfig_manager);
    sctrl_nebu_unbind(&m->m_nebu);
    free(m);
}

bool any_busy(const sctrl_manager_t *m)
{
    // Bounded by both the module's own count and the array size.
    for (int i = 0; i < m->m_max_objs && i < SCTRL_MAX_OBJS; i++)
        if (m->m_objs[i] && m->m_objs[i]->m_busy > 0)
            return true;
    return false;
}

}  // namespace

extern "C" void scanctrl_loaded(void)
{
    // Asks the dispatcher to reload all configuration. It is sent on each start, after the events
    // are registered.
    send_async_notice(QORB_MODULE_DISPATCHER, QORB_EVENT_DISPATCHER_RELOAD_ALL_CONFIG, "scanctrl_loaded");
}

extern "C" int sctrl_do_start_telemetry(int thread_count, int enable)
{
    // Pass-through to the engine's telemetry service, which init starts and destroy stops.
    return am_engine_start_telemetry_service(thread_count, enable);
}

extern "C" int sctrl_do_stop_telemetry(int timeout)
{
    return am_engine_stop_telemetry_service(timeout);
}

extern "C" uint32_t sctrl_get_telemetry(uint32_t *scan_setting, uint32_t *disable_reason, bool *enabled,
                                        char **metrics, char **telemetry)
{
    return am_engine_get_telemetry(scan_setting, disable_reason, enabled, metrics, telemetry);
}

extern "C" void *scanctrl_qorb_module_init(const char *args)
{
    /* The library may stay mapped across a reload: a new module starts
     * out of the stop of the last one. */
    __atomic_store_n(&sctrl_is_going_to_stop, 0, __ATOMIC_RELEASE);
    scanctrl_parse_args(args);
    sctrl_do_start_telemetry(kxapix_telemetry_thread_count, kxapix_telemetry_enable);
    // The data type table is read from dt.ini relative to the working directory.
    InitDataTypeTable("./dt.ini");
    if (sctrl_debug_xqdt)
        DumpDataTypeTable("./dt_xqdt.dbg");
    am_engine_sap_init();

    sctrl_manager_t *m = (sctrl_manager_t *)calloc(1, sizeof *m);
    if (!m) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "SCTRL initialization failed.");
        ResetDataTypeTable();
        return NULL;
    }
    m->m_cur_obj = SCTRL_NO_OBJ;
    m->m_working = 0;
    m->m_stopping = 0;
    // max_objs is narrowed to 16 bits; any_busy and the stop loop also cap it at SCTRL_MAX_OBJS.
    m->m_max_objs = (uint16_t)max_objs;
    m->m_pconfig_manager = scanctrl_am_config_manager_new();
    m->m_pvm_manager = scanctrl_am_vm_manager_new();
    m->m_nebu_available = 1;
    sctrl_nebu_bind(&m->m_nebu, SCTRL_NEBU_LIBRARY, scanctrl_send_purge_cache_event, nebu_try_update,
                    nebu_ipresolve_mode);
    // If either manager is missing, the module, the engine init and the data type table are all
    // undone.
    if (!m->m_pconfig_manager || !m->m_pvm_manager) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", !m->m_pconfig_manager ? "scanctrl_am_config_manager_new"
                                                                   : "scanctrl_am_vm_manager_new");
        free_module(m);
        am_engine_sap_fini();
        ResetDataTypeTable();
        return NULL;
    }
    quarantine_remove_leftovers();
    quarantine_check_usage();
    // Back link from the config manager to the module, set only after both managers exist.
    m->m_pconfig_manager->module = m;
    // Nebu is bound and marked available, but left disabled.
    m->m_nebu_enable = 0;
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", "SCTRL module has initialized.");
    return m;
}

extern "C" int scanctrl_qorb_module_start(void *module)
{
    // Cleared first, so a failed start leaves no stale handle for stop_scheduler.
    m_threadScheduler = 0;
    sctrl_manager_t *m = (sctrl_manager_t *)module;
    if (!m) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "scanctrl_qorb_module_start(): sctrl_M is null.");
        return 3;
    }
    // m_stopping is cleared under sctrl_mutex, the same lock stop holds while setting it.
    pthread_mutex_lock(&sctrl_mutex);
    m->m_stopping = 0;
    pthread_mutex_unlock(&sctrl_mutex);
    // Events are registered before the reload request goes out.
    register_events();
    scanctrl_loaded();

    pthread_mutex_lock(&m_timer.lock);
    // Cleared before the thread is created, so a previous run's stop does not end the new
    // scheduler at once.
    m_timer.stop = false;
    pthread_mutex_unlock(&m_timer.lock);
    int rc = pthread_create(&m_threadScheduler, NULL, schedulerFunc, NULL);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] pthread_create() schedule failed: rc=%d", rc);
        m_threadScheduler = 0;
        return 4;
    }
    scheduler_running = true;
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", "SCTRL module has started.");
    return 0;
}

// Only raises the flag, with no join and no wake; the scheduler sees it at its next check.
extern "C" int scanctrl_qorb_module_notify_stop(void *module)
{
    (void)module;
    __atomic_store_n(&sctrl_is_going_to_stop, 1, __ATOMIC_RELEASE);
    return 0;
}

extern "C" int scanctrl_qorb_module_stop(void *module)
{
    sctrl_manager_t *m = (sctrl_manager_t *)module;
    if (!m)
        return 3;
    // Raised again here for a stop that was not preceded by notify_stop.
    __atomic_store_n(&sctrl_is_going_to_stop, 1, __ATOMIC_RELEASE);
    // The scheduler is joined before events are unregistered and before the unloaded notice goes
    // to the real-time scan module.
    stop_scheduler();
    QORBDispatchEventUnregister(QORB_MODULE_SCANENGINE, 0, NULL);
    scanctrl_unloaded();

    pthread_mutex_lock(&sctrl_mutex);
    // Each pass marks every object shut down and returns if nothing is working. Otherwise it runs
    // sctrl_manager_clean and waits up to one second on sctrl_cond, which releases sctrl_mutex
    // meanwhile. After STOP_DRAIN_PASSES passes, stop returns 0 even with work left.
    for (int pass = 1;; pass++) {
        m->m_stopping = 1;
        for (int i = 0; i < m->m_max_objs && i < SCTRL_MAX_OBJS; i++)
            if (m->m_objs[i])
                m->m_objs[i]->m_shutdown = 1;
        if (m->m_working == 0)
            break;
        sctrl_manager_clean(m);
        if (pass >= STOP_DRAIN_PASSES || m->m_working == 0)
            break;
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", "SCTRL module stop pending...");
        /* On the monotonic clock: a wall clock stepped back would hold one
         * pass for the whole step, past the monitor's grace. */
        struct timespec until;
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += 1;
        pthread_cond_clockwait(&sctrl_cond, &sctrl_mutex, CLOCK_MONOTONIC, &until);
    }
    pthread_mutex_unlock(&sctrl_mutex);

    // The server check is stopped only when the binding has both a handle and ops.
    if (m->m_nebu.handle && m->m_nebu.ops)
        sctrl_nebu_stop_server_check(&m->m_nebu);
    topNScannedFiles.FlushCache();
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", "SCTRL module has stopped.");
    return 0;
}

// Adapts stop's int return to the table's slot, dropping the result.
static void scanctrl_qorb_module_stop_slot(void *module)
{
    scanctrl_qorb_module_stop(module);
}

extern "C" void scanctrl_qorb_module_destroy(void *module)
{
    sctrl_manager_t *m = (sctrl_manager_t *)module;
    if (!m) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "scanctrl_qorb_module_destroy(): sctrl_M is null.");
        return;
    }
    // Telemetry stops before any object is ended.
    sctrl_do_stop_telemetry(kxapix_telemetry_stop_timeout);
    /* A generation still in use by a request is ended only once that
     * request has put it back. */
    pthread_mutex_lock(&sctrl_mutex);
    // No timeout: destroy blocks until every busy count is back to 0, rechecking on each wake of
    // sctrl_cond.
    while (any_busy(m))
        pthread_cond_wait(&sctrl_cond, &sctrl_mutex);
    for (int i = 0; i < m->m_max_objs && i < SCTRL_MAX_OBJS; i++) {
        // Every slot up to the bound is passed, empty ones included, and then cleared.
        sctrl_do_end(m->m_objs[i]);
        m->m_objs[i] = NULL;
    }
    m->m_working = 0;
    m->m_cur_obj = SCTRL_NO_OBJ;
    pthread_mutex_unlock(&sctrl_mutex);
    // The module is freed outside the lock, after the last object has ended.
    free_module(m);
    am_engine_sap_fini();
    ResetDataTypeTable();
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", "SCTRL module has destroyed.");
}

extern "C" QORB_MODULE_ID scanctrl_qorb_module_id(void)
{
    return QORB_MODULE_SCANENGINE;
}

extern "C" QORB_MODULE_ID scanctrl_qorb_module_interested_event(void)
{
    return QORB_MODULE_SCANENGINE;
}

// Entries are positional: init, destroy, start, stop, interested event, receive, id, an empty
// slot, and notify_stop.
static qorb_module_operations scanctrl_qorb_module_ope = {
    scanctrl_qorb_module_init,
    scanctrl_qorb_module_destroy,
    scanctrl_qorb_module_start,
    scanctrl_qorb_module_stop_slot,
    scanctrl_qorb_module_interested_event,
    scanctrl_qorb_module_receive_event,
    scanctrl_qorb_module_id,
    NULL,
    scanctrl_qorb_module_notify_stop,
};

// Exported with default visibility as the library's entry point; it returns the same static table
// on every call.
extern "C" __attribute__((visibility("default"))) qorb_module_operations *get_qorb_operations(void)
{
    return &scanctrl_qorb_module_ope;
}

// Logs at library load and unload, outside the module life cycle.
__attribute__((constructor)) static void scanctrl_so_loaded(void)
{
    QORB_LOG(QORB_LOG_WARNING, "%s", "*** scanctrl_so_loaded() ***\n");
}

__attribute__((destructor)) static void scanctrl_so_unloading(void)
{
    QORB_LOG(QORB_LOG_WARNING, "%s", "*** scanctrl_so_unloading() ***\n");
}
