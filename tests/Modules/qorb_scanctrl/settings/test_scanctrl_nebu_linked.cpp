/* Binding the reputation module when the program links it: the weak entry
 * resolves, nothing is opened by name, and every slot reaches the module. */
#include <gtest/gtest.h>

#include "qorb_log_capture.h"
#include "nebu_binding_test.h"
#include "qorb_nebu_standin.h"
#include "scanctrl_nebu.h"

namespace {

// Takes a fresh snapshot of the linked module's counters, so each check sees the counts after the
// step just before it.
qorb_nebu_calls Calls()
{
    qorb_nebu_calls c;
    qorb_nebu_standin_calls(&c);
    return c;
}

class NebuLinked : public ::testing::Test {
protected:
    qorbtest::LogCapture log;
    // The counters and the purge count are shared state that outlives one test, so both are
    // cleared before each test.
    void SetUp() override
    {
        qorb_nebu_standin_reset();
        Purges() = 0;
    }
};

}  // namespace

TEST_F(NebuLinked, TheLinkedEntryServesEverySlot)
{
    sctrl_nebu_t nebu;
    // The last two arguments reach the module: the 0 shows up below as try_update and the 2 as
    // ipresolve_mode.
    ASSERT_EQ(sctrl_nebu_bind(&nebu, SCTRL_NEBU_LIBRARY, test_purge_cache, 0, 2), 0);
    EXPECT_EQ(nebu.library, nullptr);
    // With the weak entry resolved, the table comes from it directly: library stays null and no
    // dlopen message is logged.
    EXPECT_EQ(nebu.ops, get_nebu_operations());
    ASSERT_NE(nebu.handle, nullptr);
    EXPECT_EQ(Calls().inits, 1);
    EXPECT_EQ(Calls().try_update, 0);
    EXPECT_EQ(Calls().ipresolve_mode, 2);
    EXPECT_EQ(log.Count("dlopen("), 0);

    sctrl_nebu_start_server_check(&nebu);
    EXPECT_EQ(Calls().checking, 1);
    KX_NEBU_HANDLE a = sctrl_nebu_new_generation_handle(&nebu);
    KX_NEBU_HANDLE b = sctrl_nebu_new_generation_handle(&nebu);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);

    qorb_global_config *one = WithServers(1, "rep1.example");
    qorb_global_config *two = WithServers(2, "rep1.example");
    // Applying the same config twice causes no purge. Only the change to two servers causes one,
    // and the module then records purge result 7 and a server count of 2.
    EXPECT_EQ(sctrl_nebu_apply_config(&nebu, one), 0);
    EXPECT_EQ(sctrl_nebu_apply_config(&nebu, one), 0);
    EXPECT_EQ(Purges(), 0);
    EXPECT_EQ(sctrl_nebu_apply_config(&nebu, two), 0);
    EXPECT_EQ(Purges(), 1);
    EXPECT_EQ(Calls().last_purge_result, 7);
    EXPECT_EQ(Calls().servers, 2);

    sctrl_nebu_report_query_error(&nebu);
    sctrl_nebu_report_query_error(&nebu);
    EXPECT_EQ(Calls().query_errors, 2);

    // Told to refuse the config, the module's QORB_NEBU_REFUSED comes back from apply_config
    // unchanged. The refusal is switched off at once so that stop and unbind below run normally.
    qorb_nebu_standin_refuse(QORB_NEBU_REFUSE_CONFIG);
    EXPECT_EQ(sctrl_nebu_apply_config(&nebu, one), QORB_NEBU_REFUSED);
    qorb_nebu_standin_refuse(0);

    sctrl_nebu_stop_server_check(&nebu);
    EXPECT_EQ(Calls().checking, 0);
    // Unbind calls fini once, leaves none of the two generation handles made above alive, and
    // clears ops.
    sctrl_nebu_unbind(&nebu);
    EXPECT_EQ(Calls().finis, 1);
    EXPECT_EQ(Calls().live_handles, 0);
    EXPECT_EQ(nebu.ops, nullptr);
    qorb_event_free_global_config(one);
    qorb_event_free_global_config(two);
}

TEST_F(NebuLinked, AFailedInitKeepsTheTableWithANullHandle)
{
    // A refused init still lets the bind succeed: the table is kept with a null handle, and only
    // the init error is logged, not the unsupported message.
    qorb_nebu_standin_refuse(QORB_NEBU_REFUSE_INIT);
    sctrl_nebu_t nebu;
    ASSERT_EQ(sctrl_nebu_bind(&nebu, SCTRL_NEBU_LIBRARY, test_purge_cache, 1, 0), 0);
    EXPECT_NE(nebu.ops, nullptr);
    EXPECT_EQ(nebu.handle, nullptr);
    EXPECT_EQ(log.Count("[SCAN] initialization Nebu module error"), 1);
    EXPECT_EQ(log.Count("Nebu is not supporterd"), 0);
    /* The other slots are called with the NULL handle. */
    sctrl_nebu_start_server_check(&nebu);
    EXPECT_EQ(sctrl_nebu_new_generation_handle(&nebu), nullptr);
    EXPECT_EQ(Calls().start_checks, 1);
    EXPECT_EQ(Calls().new_handles, 1);
    sctrl_nebu_unbind(&nebu);
    EXPECT_EQ(Calls().finis, 0);     /* fini only with a handle */
}

TEST_F(NebuLinked, AnEntryGivingNoTableMeansNoReputation)
{
    // Here the entry gives no table at all, so the bind fails with -1, both messages are logged,
    // and init is never reached.
    qorb_nebu_standin_refuse(QORB_NEBU_REFUSE_TABLE);
    sctrl_nebu_t nebu;
    EXPECT_EQ(sctrl_nebu_bind(&nebu, SCTRL_NEBU_LIBRARY, test_purge_cache, 1, 0), -1);
    EXPECT_EQ(nebu.ops, nullptr);
    EXPECT_EQ(log.Count("[SCAN] initialization Nebu module error"), 1);
    EXPECT_EQ(log.Count("[SCAN] Nebu is not supporterd."), 1);
    EXPECT_EQ(Calls().inits, 0);
    EXPECT_EQ(sctrl_nebu_apply_config(&nebu, nullptr), 0);
    sctrl_nebu_unbind(&nebu);
    EXPECT_EQ(nebu.library, nullptr);
}
