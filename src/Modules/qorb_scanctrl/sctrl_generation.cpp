/* Engine generations: restart, the clean step, the first-ready step with its
 * purge event, and the take and put of a generation around a request. */
#include <stdlib.h>

#include "qorb_event.h"
#include "qorb_ids.h"
#include "qorb_log.h"
#include "sctrl_generation.h"

extern "C" {
// The mutex guards the m_busy counters changed by sctrl_obj_take and sctrl_obj_put. Every put
// broadcasts the condition so waiters can recheck the counts.
pthread_mutex_t sctrl_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t sctrl_cond = PTHREAD_COND_INITIALIZER;
}

namespace {

void log_restart_error(const char *why)
{
    QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", why);
    QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "ERROR scanctrl_restart_sctrl()");
}

// The search is bounded by both the configured count and the array size, so a larger m_max_objs
// cannot run past the table.
int lowest_free_slot(const sctrl_manager_t *m)
{
    for (int i = 0; i < m->m_max_objs && i < SCTRL_MAX_OBJS; i++)
        if (!m->m_objs[i])
            return i;
    return -1;
}

// Only a generation that is marked shut down and has no takers left may be freed.
bool idle_and_shut_down(const sctrl_obj_t *g)
{
    return g->m_busy == 0 && g->m_shutdown == 1;
}

/* Generations that still use the reputation service; without any, the
 * service's server check stops. */
void check_reputation_use(sctrl_manager_t *m)
{
    int count = 0;
    for (int i = 0; i < m->m_max_objs && i < SCTRL_MAX_OBJS; i++) {
        const sctrl_obj_t *g = m->m_objs[i];
        if (!g)
            continue;
        QORB_LOG(QORB_LOG_INFO, "[SCAN] %s[%d] nebu_enable=%d", "obj ", i, g->m_nebu_enable);
        QORB_LOG(QORB_LOG_INFO, "[SCAN] %sshutdown[%d] threads[%d]", "obj ", g->m_shutdown, (int)g->m_busy);
        if (g->m_nebu_enable)
            count++;
    }
    QORB_LOG(QORB_LOG_INFO, "[SCAN] %s%d", "sctrl_manager_get_nebu_enable() ", count);
    // The server check stops only when no remaining generation has reputation enabled.
    if (count == 0) {
        QORB_LOG(QORB_LOG_INFO, "[SCAN] %s", "Do not need to check server, stop it!");
        sctrl_nebu_stop_server_check(&m->m_nebu);
    }
}

}  // namespace

extern "C" sctrl_obj_t *sctrl_do_init(int reputation_flag, KX_NEBU_HANDLE reputation)
{
    // calloc leaves m_busy and m_shutdown at 0. If the engine manager cannot be created, the block
    // is freed and NULL returned, so the caller never gets a half-built generation.
    sctrl_obj_t *g = (sctrl_obj_t *)calloc(1, sizeof *g);
    if (!g) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "sctrl_do_init(): malloc() failed.");
        return NULL;
    }
    g->m_nebu_enable = reputation_flag;
    g->m_engine_manager = am_engine_manager_new(reputation_flag, reputation);
    if (!g->m_engine_manager) {
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "sctrl_do_init(): am_engine_manager_new() failed.");
        free(g);
        return NULL;
    }
    g->m_state = SCTRL_STATE_INIT;
    return g;
}

extern "C" int sctrl_do_start(sctrl_manager_t *module, sctrl_obj_t *g)
{
    if (!g)
        return SCTRL_ENOOBJ;
    // A null module still returns 0, but the engine manager is then not started.
    g->m_module = module;
    if (module)
        am_vm_engine_manager_start(module->m_pconfig_manager, g->m_engine_manager);
    return 0;
}

extern "C" int sctrl_do_stop(sctrl_obj_t *g)
{
    return g ? 0 : SCTRL_ENOOBJ;
}

extern "C" void sctrl_do_end(sctrl_obj_t *g)
{
    if (!g)
        return;
    am_engine_manager_delete(g->m_engine_manager);
    free(g);
}

extern "C" int scanctrl_restart_sctrl(sctrl_manager_t *m)
{
    QORB_LOG(QORB_LOG_NOTICE, "[SCAN] %s", "-->scanctrl_restart_sctrl()");
    int slot = m ? lowest_free_slot(m) : -1;
    if (slot < 0) {
        log_restart_error("SCTRL Object table is full. (Couldn't restart now)");
        return SCTRL_EFULL;
    }
    KX_NEBU_HANDLE reputation = sctrl_nebu_new_generation_handle(&m->m_nebu);
    sctrl_obj_t *g = sctrl_do_init(m->m_nebu_enable, reputation);
    // The slot is assigned before the null check, so a failed creation stores NULL and the slot
    // stays free.
    m->m_objs[slot] = g;
    if (!g) {
        log_restart_error("Create new SCTRL object failed. (unable to restart)");
        return SCTRL_ECREATE;
    }
    if (sctrl_do_start(m, g) != 0) {
        sctrl_do_end(g);
        m->m_objs[slot] = NULL;
        log_restart_error("Initialize new SCTRL object failed. (unable to restart)");
        return SCTRL_ESTART;
    }
    /* Only an older generation is shut down.  After a stop drained every
     * generation the current slot names an emptied slot (or the one just
     * filled): the new generation then serves at once, like the first. */
    if (m->m_cur_obj < SCTRL_MAX_OBJS) {
        sctrl_obj_t *old = m->m_objs[m->m_cur_obj];
        if (old && old != g)
            old->m_shutdown = 1;
    }
    // m_working counts the live generations: it goes up here and down when sctrl_manager_clean
    // frees one.
    m->m_cur_obj = (uint16_t)slot;
    g->m_busy = 0;
    m->m_working++;
    QORB_LOG(QORB_LOG_NOTICE, "[SCAN] %s", "<--scanctrl_restart_sctrl()");
    return 0;
}

// The current generation is never marked shut down by this code, so only older, drained
// generations are freed here. The reputation check runs even when nothing was freed.
extern "C" void sctrl_manager_clean(sctrl_manager_t *m)
{
    if (!m)
        return;
    for (int i = 0; i < m->m_max_objs && i < SCTRL_MAX_OBJS; i++) {
        sctrl_obj_t *g = m->m_objs[i];
        if (!g)
            continue;
        if (!idle_and_shut_down(g)) {
            QORB_LOG(QORB_LOG_NOTICE, "[SCAN] %s%u(%d,%d)", "sctrl_manager_clean() - don't clean objects: ", (unsigned)i,
                     g->m_shutdown, (int)g->m_busy);
            continue;
        }
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN] %s%u", "sctrl_manager_clean() - Cleaning objects: ", (unsigned)i);
        sctrl_do_stop(g);
        sctrl_do_end(g);
        m->m_objs[i] = NULL;
        if (m->m_working > 0)
            m->m_working--;
    }
    check_reputation_use(m);
}

extern "C" void sctrl_manager_check_state(sctrl_manager_t *m)
{
    // This acts only while exactly one generation is live and the current slot lies within both
    // bounds.
    if (!m || m->m_working != 1 || m->m_cur_obj >= m->m_max_objs || m->m_cur_obj >= SCTRL_MAX_OBJS)
        return;
    sctrl_obj_t *g = m->m_objs[m->m_cur_obj];
    if (!g || g->m_state != SCTRL_STATE_INIT)
        return;
    QORB_LOG(QORB_LOG_NOTICE, "[SCAN] %s", "SCTRL_STATE_INIT send Purge cache event!");
    scanctrl_send_purge_cache_event(NULL);
    // Moving to READY makes the purge event fire once per generation, not on every check.
    g->m_state = SCTRL_STATE_READY;
}

extern "C" int scanctrl_send_purge_cache_event(void *ignored)
{
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", "--> purge_cache_event_new_and_send()");
    // The event is released whatever the send returns. The result is -1 when allocation fails,
    // otherwise the sync send's return code.
    qorb_event *ev = qorb_event_alloc(0);
    if (!ev) {
        QORB_LOG(QORB_LOG_CRIT, "[SCAN] %s", "qorb_event_alloc() failed");
        QORB_LOG(QORB_LOG_ERR, "[SCAN] %s", "scanctrl_send_purge_cache_event");
        QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", "<-- purge_cache_event_new_and_send()");
        return -1;
    }
    ev->source = QORB_MODULE_SCANENGINE;
    ev->destination = QORB_MODULE_RTSCAN;
    ev->event_id = QORB_EVENT_RTSCAN_PURGE_ALL_CACHE;
    QORB_LOG(QORB_LOG_INFO, "[SCAN] %s", "send_qorb_event_sync(QORB_EVENT_RTSCAN_PURGE_ALL_CACHE) start");
    int rc = send_qorb_event_sync(ev);
    qorb_event_release(ev);
    if (rc != 0)
        QORB_LOG(QORB_LOG_CRIT, "[SCAN] %s %d", "send_qorb_event_sync(QORB_EVENT_RTSCAN_PURGE_ALL_CACHE) failed:", rc);
    QORB_LOG(QORB_LOG_INFO, "[SCAN] %s", "send_qorb_event_sync(QORB_EVENT_RTSCAN_PURGE_ALL_CACHE) finished");
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s", "<-- purge_cache_event_new_and_send()");
    return rc;
}

// The caller must hold sctrl_mutex. Each non-null result counts as one taker and must be balanced
// by sctrl_obj_put; the result is NULL when the current slot is empty or out of range.
extern "C" sctrl_obj_t *sctrl_obj_take_locked(sctrl_manager_t *m)
{
    if (!m || m->m_cur_obj >= SCTRL_MAX_OBJS)
        return NULL;
    sctrl_obj_t *g = m->m_objs[m->m_cur_obj];
    if (g)
        g->m_busy++;
    return g;
}

extern "C" sctrl_obj_t *sctrl_obj_take(sctrl_manager_t *m)
{
    pthread_mutex_lock(&sctrl_mutex);
    sctrl_obj_t *g = sctrl_obj_take_locked(m);
    pthread_mutex_unlock(&sctrl_mutex);
    return g;
}

// The count never drops below zero. The remaining number of takers is returned, and a null
// generation returns 0 without taking the lock.
extern "C" uint32_t sctrl_obj_put(sctrl_obj_t *g)
{
    if (!g)
        return 0;
    pthread_mutex_lock(&sctrl_mutex);
    if (g->m_busy > 0)
        g->m_busy--;
    uint32_t busy = g->m_busy;
    pthread_cond_broadcast(&sctrl_cond);
    pthread_mutex_unlock(&sctrl_mutex);
    return busy;
}
