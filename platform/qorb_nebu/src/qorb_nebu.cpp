/* File-reputation stand-in.  One module state per init; each engine
 * generation gets its own handle, kept until fini.  The servers of the last
 * applied global configuration are kept, and a change of servers makes the
 * module purge the real-time scan's cache through the init record's
 * callback, as cached verdicts came from the old servers. */
#include <errno.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qorb_global_config.h"
#include "qorb_nebu_standin.h"

namespace {

// One per new_generation_handle call, numbered 1, 2, 3… within its module; its address is the
// KX_NEBU_HANDLE handed out.
struct Generation {
    unsigned number;
};

// The opaque handle init returns; mutex guards every member below it, and record is copied from
// the caller at init.
struct NebuModule {
    nebu_init_record record;
    std::mutex mutex;
    // Stays false until the first apply, so the first configuration never triggers a purge.
    bool configured = false;
    std::vector<std::string> servers;   /* nebu servers, then the global server */
    bool checking = false;
    int query_errors = 0;
    std::vector<std::unique_ptr<Generation>> generations;
};

// Guards calls and refusals, which are shared by every module state.
std::mutex calls_mutex;
qorb_nebu_calls calls;
unsigned refusals;

template <typename F>
void count(F change)
{
    std::lock_guard<std::mutex> guard(calls_mutex);
    change(calls);
}

bool refused(unsigned what)
{
    std::lock_guard<std::mutex> guard(calls_mutex);
    return (refusals & what) != 0;
}

// Empty while nebu is disabled; a NULL server entry becomes "". Example: servers a, b with global
// server g enabled give ["a", "b", "global:g"].
std::vector<std::string> servers_of(const qorb_global_config *c)
{
    std::vector<std::string> list;
    if (!c->nebu_enable)
        return list;
    for (int32_t i = 0; c->nebu_servers && i < c->n_nebu_server; i++)
        list.push_back(c->nebu_servers[i] ? c->nebu_servers[i] : "");
    if (c->global_server_enable && c->nebu_global_server)
        list.push_back(std::string("global:") + c->nebu_global_server);
    return list;
}

void *nebu_init(const nebu_init_record *record)
{
    // Counted, and the record's options kept, even when the record is refused, so tests see every
    // attempt.
    count([&](qorb_nebu_calls &c) {
        c.inits++;
        if (record) {
            c.try_update = record->try_update;
            c.ipresolve_mode = record->ipresolve_mode;
        }
    });
    if (!record || refused(QORB_NEBU_REFUSE_INIT))
        return NULL;
    NebuModule *m = new (std::nothrow) NebuModule();
    if (!m)
        return NULL;
    m->record = *record;
    // live_handles rises only for a handle actually returned; fini lowers it only for a non-NULL
    // one.
    count([](qorb_nebu_calls &c) { c.live_handles++; });
    return m;
}

void nebu_fini(void *handle)
{
    count([&](qorb_nebu_calls &c) {
        c.finis++;
        if (handle) {
            c.live_handles--;
            c.checking = 0;
        }
    });
    delete static_cast<NebuModule *>(handle);
}

void set_checking(void *handle, bool on)
{
    NebuModule *m = static_cast<NebuModule *>(handle);
    if (m) {
        std::lock_guard<std::mutex> guard(m->mutex);
        m->checking = on;
    }
    // A NULL handle still counts the call but leaves the reported checking state alone.
    count([&](qorb_nebu_calls &c) {
        (on ? c.start_checks : c.stop_checks)++;
        if (m)
            c.checking = on;
    });
}

void nebu_start_server_check(void *handle) { set_checking(handle, true); }
void nebu_stop_server_check(void *handle) { set_checking(handle, false); }

KX_NEBU_HANDLE nebu_new_generation_handle(void *handle)
{
    count([](qorb_nebu_calls &c) { c.new_handles++; });
    NebuModule *m = static_cast<NebuModule *>(handle);
    if (!m)
        return NULL;
    std::lock_guard<std::mutex> guard(m->mutex);
    try {
        // The unique_ptr keeps each Generation at a fixed address, so earlier handles stay valid
        // when the vector grows; a failed allocation yields NULL.
        m->generations.emplace_back(new Generation{(unsigned)m->generations.size() + 1});
        return m->generations.back().get();
    } catch (...) {
        return NULL;
    }
}

int nebu_apply_config(void *handle, const qorb_global_config *config)
{
    count([](qorb_nebu_calls &c) { c.applies++; });
    // The refusal is checked before the handle, so even a NULL handle gets QORB_NEBU_REFUSED.
    if (refused(QORB_NEBU_REFUSE_CONFIG))
        return QORB_NEBU_REFUSED;
    NebuModule *m = static_cast<NebuModule *>(handle);
    if (!m || !config)
        return 0;
    std::vector<std::string> servers;
    try {
        servers = servers_of(config);
    } catch (...) {
        return -ENOMEM;
    }
    bool changed;
    // Taken before the swap, which leaves servers holding the old list.
    int kept = (int)servers.size();
    {
        std::lock_guard<std::mutex> guard(m->mutex);
        // Compared as an ordered list: the same servers in a new order also count as a change.
        changed = m->configured && servers != m->servers;
        m->servers.swap(servers);
        m->configured = true;
    }
    count([&](qorb_nebu_calls &c) { c.servers = kept; });
    // The purge runs after the module lock is released, so the callback never runs with it held.
    if (changed && m->record.purge_cache) {
        int rc = m->record.purge_cache(NULL);
        count([&](qorb_nebu_calls &c) {
            c.purges++;
            c.last_purge_result = rc;
        });
    }
    return 0;
}

void nebu_report_query_error(void *handle, int n)
{
    NebuModule *m = static_cast<NebuModule *>(handle);
    if (m) {
        std::lock_guard<std::mutex> guard(m->mutex);
        // Counts are summed as given; nothing stops a negative one.
        m->query_errors += n;
    }
    count([&](qorb_nebu_calls &c) { c.query_errors += n; });
}

const nebu_operations operations = {
    nebu_init,
    nebu_fini,
    nebu_start_server_check,
    nebu_stop_server_check,
    nebu_new_generation_handle,
    nebu_apply_config,
    nebu_report_query_error,
};

}  // namespace

extern "C" const nebu_operations *get_nebu_operations(void)
{
    return refused(QORB_NEBU_REFUSE_TABLE) ? NULL : &operations;
}

extern "C" void qorb_nebu_standin_calls(qorb_nebu_calls *out)
{
    if (!out)
        return;
    std::lock_guard<std::mutex> guard(calls_mutex);
    *out = calls;
}

extern "C" void qorb_nebu_standin_refuse(unsigned what)
{
    std::lock_guard<std::mutex> guard(calls_mutex);
    refusals = what;
}

extern "C" void qorb_nebu_standin_reset(void)
{
    std::lock_guard<std::mutex> guard(calls_mutex);
    // Outstanding handles survive a reset, so a later fini still brings live_handles back to zero.
    int live = calls.live_handles;
    calls = qorb_nebu_calls();
    calls.live_handles = live;
    refusals = 0;
}
