/* Binding the reputation module when the program does not link it: the
 * library is opened by name; without it there is no reputation and every
 * slot is skipped. */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "qorb_log_capture.h"
#include "nebu_binding_test.h"
#include "qorb_nebu_standin.h"
#include "scanctrl_nebu.h"

#pragma weak get_nebu_operations

namespace {

// Each test gets a LogCapture and sets the log mask to 255, so that the bind's success and failure
// messages can be counted by their text.
class NebuByName : public ::testing::Test {
protected:
    qorbtest::LogCapture log;
    void SetUp() override { qorb_log_set_mask(255); }
};

// Finds a symbol in a library handle kept by the bind and casts it to the function type F. dlsym
// gives null when the name is absent, and callers assert against that.
template <typename F>
F Lookup(void *library, const char *name)
{
    return reinterpret_cast<F>(dlsym(library, name));
}

}  // namespace

TEST_F(NebuByName, TheLibraryIsOpenedByName)
{
    // The weak declaration leaves get_nebu_operations null when nothing links it, and only then
    // does the bind open the library by name.
    void *linked = reinterpret_cast<void *>(get_nebu_operations);
    ASSERT_EQ(linked, nullptr) << "this program must not link the module";
    sctrl_nebu_t nebu;
    ASSERT_EQ(sctrl_nebu_bind(&nebu, SCTRL_NEBU_LIBRARY, test_purge_cache, 1, 1), 0);
    ASSERT_NE(nebu.library, nullptr);
    ASSERT_NE(nebu.ops, nullptr);
    ASSERT_NE(nebu.handle, nullptr);
    EXPECT_EQ(log.Count("dlopen(libqorb_nebu.so) success"), 1);

    // The call counters live inside the opened library, which this program does not link, so they
    // are reached through its handle.
    auto calls = Lookup<void (*)(qorb_nebu_calls *)>(nebu.library, "qorb_nebu_standin_calls");
    ASSERT_NE(calls, nullptr);
    qorb_nebu_calls c;
    calls(&c);
    EXPECT_EQ(c.inits, 1);
    EXPECT_EQ(c.ipresolve_mode, 1);

    qorb_global_config *a = WithServers(1, "a.example");
    qorb_global_config *b = WithServers(1, "b.example");
    EXPECT_EQ(sctrl_nebu_apply_config(&nebu, a), 0);
    EXPECT_EQ(sctrl_nebu_apply_config(&nebu, b), 0);
    // The two configs differ only in their server name, and just the second apply leads to a call
    // of test_purge_cache.
    EXPECT_EQ(Purges(), 1);
    EXPECT_NE(sctrl_nebu_new_generation_handle(&nebu), nullptr);
    sctrl_nebu_unbind(&nebu);
    EXPECT_EQ(nebu.library, nullptr);
    qorb_event_free_global_config(a);
    qorb_event_free_global_config(b);
}

TEST_F(NebuByName, AnAbsentLibraryMeansNoReputation)
{
    sctrl_nebu_t nebu;
    // With a name dlopen cannot find, the bind returns -1 and leaves library and ops null. The
    // calls below run against that unbound state: apply_config still returns 0 and the handle call
    // gives null.
    EXPECT_EQ(sctrl_nebu_bind(&nebu, "libqorb_nebu_absent.so", test_purge_cache, 1, 0), -1);
    EXPECT_EQ(nebu.library, nullptr);
    EXPECT_EQ(nebu.ops, nullptr);
    EXPECT_EQ(log.Count("[SCAN] Nebu is not supporterd."), 1);
    EXPECT_EQ(log.Count("libqorb_nebu_absent.so"), 1);      /* the dlerror text */
    EXPECT_EQ(log.Count("initialization Nebu module error"), 0);
    sctrl_nebu_start_server_check(&nebu);
    sctrl_nebu_stop_server_check(&nebu);
    sctrl_nebu_report_query_error(&nebu);
    EXPECT_EQ(sctrl_nebu_new_generation_handle(&nebu), nullptr);
    EXPECT_EQ(sctrl_nebu_apply_config(&nebu, nullptr), 0);
    sctrl_nebu_unbind(&nebu);
}
