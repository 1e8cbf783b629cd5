/* The file-reputation stand-in: its table, the init record, one handle per
 * generation, the purge on a change of servers, query errors, and the
 * refusals tests ask of it. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "qorb_global_config.h"
#include "qorb_nebu_standin.h"

namespace {

// Counts purge callbacks. Nothing here resets it, so the cumulative purge totals in the steps
// table below assume it starts at zero.
std::atomic<int> purges{0};

int purge(void *)
{
    purges++;
    return 0;
}

// Builds a configuration with one reputation server when server is non-null, and turns on the
// global server when global is non-null. Both strings are strdup'd copies.
qorb_global_config *Config(int enable, const char *server, const char *global)
{
    qorb_global_config *g = qorb_event_new_global_config(server ? 1 : 0);
    g->nebu_enable = enable;
    if (server) {
        g->n_nebu_server = 1;
        g->nebu_servers[0] = strdup(server);
    }
    if (global) {
        g->global_server_enable = 1;
        g->nebu_global_server = strdup(global);
    }
    return g;
}

qorb_nebu_calls Calls()
{
    qorb_nebu_calls c;
    qorb_nebu_standin_calls(&c);
    return c;
}

}  // namespace

TEST(NebuStandin, TableRecordHandlesAndPurges)
{
    qorb_nebu_standin_reset();
    const nebu_operations *ops = get_nebu_operations();
    ASSERT_NE(ops, nullptr);
    // The third field comes back as ipresolve_mode just below.
    nebu_init_record rec = {purge, 0, 2};
    void *h = ops->init(&rec);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Calls().try_update, 0);
    EXPECT_EQ(Calls().ipresolve_mode, 2);

    KX_NEBU_HANDLE g1 = ops->new_generation_handle(h);
    KX_NEBU_HANDLE g2 = ops->new_generation_handle(h);
    EXPECT_NE(g1, nullptr);
    EXPECT_NE(g1, g2);

    // Purges accumulate: the repeated first configuration adds none, while a server change, adding
    // the global server and switching reputation off each add one. Servers counts one per
    // configured server, or zero when off.
    struct { const char *server, *global; int enable; int purges; int servers; } steps[] = {
        {"a.example", nullptr, 1, 0, 1},     /* the first configuration */
        {"a.example", nullptr, 1, 0, 1},     /* unchanged */
        {"b.example", nullptr, 1, 1, 1},
        {"b.example", "g.example", 1, 2, 2},
        {"b.example", "g.example", 0, 3, 0}, /* reputation off: no servers */
    };
    for (const auto &s : steps) {
        qorb_global_config *g = Config(s.enable, s.server, s.global);
        EXPECT_EQ(ops->apply_config(h, g), 0);
        EXPECT_EQ(purges.load(), s.purges) << s.server;
        EXPECT_EQ(Calls().servers, s.servers);
        qorb_event_free_global_config(g);
    }

    ops->start_server_check(h);
    EXPECT_EQ(Calls().checking, 1);
    ops->stop_server_check(h);
    EXPECT_EQ(Calls().checking, 0);
    ops->report_query_error(h, 1);
    ops->report_query_error(h, 1);
    EXPECT_EQ(Calls().query_errors, 2);
    // Two generation handles leave live_handles at 1, and fini drops it to 0.
    EXPECT_EQ(Calls().live_handles, 1);
    ops->fini(h);
    EXPECT_EQ(Calls().live_handles, 0);
}

TEST(NebuStandin, RefusalsAndTheNullHandle)
{
    qorb_nebu_standin_reset();
    // Each refuse call replaces the earlier set: the table comes back on the next call, which
    // refuses init and config instead.
    qorb_nebu_standin_refuse(QORB_NEBU_REFUSE_TABLE);
    EXPECT_EQ(get_nebu_operations(), nullptr);
    qorb_nebu_standin_refuse(QORB_NEBU_REFUSE_INIT | QORB_NEBU_REFUSE_CONFIG);
    const nebu_operations *ops = get_nebu_operations();
    ASSERT_NE(ops, nullptr);
    nebu_init_record rec = {purge, 1, 0};
    EXPECT_EQ(ops->init(&rec), nullptr);
    EXPECT_EQ(ops->apply_config(nullptr, nullptr), QORB_NEBU_REFUSED);
    qorb_nebu_standin_refuse(0);
    /* Every slot takes the NULL handle of a failed init. */
    EXPECT_EQ(ops->apply_config(nullptr, nullptr), 0);
    EXPECT_EQ(ops->new_generation_handle(nullptr), nullptr);
    ops->start_server_check(nullptr);
    ops->stop_server_check(nullptr);
    ops->report_query_error(nullptr, 1);
    ops->fini(nullptr);
    EXPECT_EQ(ops->init(nullptr), nullptr);
    // Both the refused init and init(nullptr) are counted, and neither leaves a live handle.
    EXPECT_EQ(Calls().inits, 2);
    EXPECT_EQ(Calls().live_handles, 0);
}
