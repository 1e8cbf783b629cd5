/*
 * Covers how the thread pool mode is chosen and checked. The mode is read from amgblcfg.xml, a
 * default comes from the forced ini value, the file or 1, and the validity and change helpers are
 * tested. The fixture saves and restores the globals qorb_thread_pool_mode and
 * qorb_thread_pool_mode_ini around each test.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "events_test_util.h"
#include "file_io.h"
#include "qorb_ctx.h"
#include "temp_dir.h"
#include "working_dir.h"

using qorb_test::LogCapture;

namespace {

/* The mode file is read from the working folder: each test gets its own. */
class PoolModeTest : public ::testing::Test {
protected:
    // Tests write both globals; the defaults test expects 1 and 0 left behind.
    void SetUp() override
    {
        saved_mode_ = qorb_thread_pool_mode;
        saved_ini_ = qorb_thread_pool_mode_ini;
    }
    void TearDown() override
    {
        qorb_thread_pool_mode = saved_mode_;
        qorb_thread_pool_mode_ini = saved_ini_;
    }
    static void WriteConfig(const char *text) { ASSERT_TRUE(qorbtest::WriteFile("amgblcfg.xml", text)); }

    // Members are built in declaration order, so the folder exists before here_ moves into it.
    // They are destroyed in reverse, so the working folder is restored before the temporary one
    // goes.
    qorbtest::TempDir dir_{"qorb_pool_mode"};
    qorbtest::WorkingDir here_{dir_.Path()};
    int saved_mode_ = 1, saved_ini_ = 0;
};

// With no file, 0 is returned with no log line. Values outside 0 to 2, non-numeric values, a
// missing attribute or another root give 0, but the mode line is still logged. An unclosed or
// empty file logs a load failure instead.
TEST_F(PoolModeTest, ModeFromTheConfigurationFile)
{
    struct Case {
        const char *xml;   /* NULL: no file */
        int mode;
        const char *line;
    } cases[] = {
        {nullptr, 0, nullptr},
        {"<AmGlobalConfig threadPoolMode=\"2\"/>", 2, "[zv_am/2] | Thread pool mode from config is 2"},
        {"<AmGlobalConfig threadPoolMode=\"1\"><x/></AmGlobalConfig>", 1, "config is 1"},
        {"<AmGlobalConfig threadPoolMode=\"3\"/>", 0, "config is 0"},
        {"<AmGlobalConfig threadPoolMode=\"-1\"/>", 0, "config is 0"},
        {"<AmGlobalConfig threadPoolMode=\"two\"/>", 0, "config is 0"},
        {"<AmGlobalConfig/>", 0, "config is 0"},
        {"<AmGlobalConfigV2 threadPoolMode=\"2\"/>", 2, "config is 2"},
        {"<Other threadPoolMode=\"2\"/>", 0, "config is 0"},
        {"<AmGlobalConfig threadPoolMode=\"2\"", 0, "[zv_am/3] | Failed to load ./amgblcfg.xml"},
        {"", 0, "[zv_am/3] | Failed to load ./amgblcfg.xml"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        // Removes the previous case's file; the error when none exists is ignored.
        unlink("amgblcfg.xml");
        if (c.xml != nullptr)
            WriteConfig(c.xml);
        EXPECT_EQ(c.mode, qorb_thread_pool_mode_get_from_config()) << (c.xml ? c.xml : "none");
        if (c.line == nullptr)
            EXPECT_TRUE(log.Lines().empty());
        else
            EXPECT_EQ(1u, log.Count(c.line)) << (c.xml ? c.xml : "none");
    }
}

// An ini of 1 or 2 wins. Otherwise the file's mode counts if it is 1 or 2, and anything else gives
// 1; for example, ini 0 with file mode 3 reads 0, so the result is 1. Presetting 9 proves that
// each call writes the mode.
TEST_F(PoolModeTest, DefaultPrefersForcedThenFileThenOne)
{
    struct Case {
        const char *xml;
        int ini;
        int want;
    } cases[] = {
        {nullptr, 0, 1},
        {"<AmGlobalConfig threadPoolMode=\"2\"/>", 0, 2},
        {"<AmGlobalConfig threadPoolMode=\"2\"/>", 1, 1},
        {"<AmGlobalConfig threadPoolMode=\"1\"/>", 2, 2},
        {"<AmGlobalConfig threadPoolMode=\"3\"/>", 0, 1},
        {"<AmGlobalConfig/>", 7, 1},
    };
    for (const Case &c : cases) {
        unlink("amgblcfg.xml");
        if (c.xml != nullptr)
            WriteConfig(c.xml);
        qorb_thread_pool_mode_ini = c.ini;
        qorb_thread_pool_mode = 9;
        qorb_thread_pool_mode_set_default();
        EXPECT_EQ(c.want, qorb_thread_pool_mode) << (c.xml ? c.xml : "none") << " ini " << c.ini;
    }
}

// The pool mode is valid from 0 to 2, but setting accepts only 1 and 2. The event source mode is
// valid from -1 to 2.
TEST(QorbPoolModeChecks, ValidityTables)
{
    EXPECT_TRUE(qorb_thread_pool_mode_valid(0));
    EXPECT_TRUE(qorb_thread_pool_mode_valid(2));
    EXPECT_FALSE(qorb_thread_pool_mode_valid(3));
    EXPECT_FALSE(qorb_thread_pool_mode_valid(0xFFFFFFFFu));
    EXPECT_FALSE(qorb_thread_pool_mode_set(0));
    EXPECT_TRUE(qorb_thread_pool_mode_set(1));
    EXPECT_TRUE(qorb_thread_pool_mode_set(2));
    EXPECT_FALSE(qorb_thread_pool_mode_set(3));
    for (int m : {-1, 0, 1, 2})
        EXPECT_TRUE(qorb_event_source_mode_valid(m)) << m;
    for (int m : {-2, 3})
        EXPECT_FALSE(qorb_event_source_mode_valid(m)) << m;
}

// True only when ini does not force a mode (5 does not), the asked mode is 1 or 2, and it differs
// from the current one.
TEST(QorbPoolModeChecks, ChangedOnlyWhenNotForcedAndDifferent)
{
    struct Case {
        int ini, current, asked;
        bool want;
    } cases[] = {
        {0, 1, 2, true}, {0, 2, 2, false}, {1, 1, 2, false}, {2, 1, 2, false},
        {0, 1, 0, false}, {0, 1, 3, false}, {5, 1, 2, true}, {0, 2, 1, true},
    };
    // This test is not in the fixture, so it saves the globals itself.
    int saved_mode = qorb_thread_pool_mode, saved_ini = qorb_thread_pool_mode_ini;
    for (const Case &c : cases) {
        qorb_thread_pool_mode_ini = c.ini;
        qorb_thread_pool_mode = c.current;
        EXPECT_EQ(c.want, qorb_thread_pool_mode_changed(c.asked))
            << c.ini << " " << c.current << " " << c.asked;
    }
    qorb_thread_pool_mode = saved_mode;
    qorb_thread_pool_mode_ini = saved_ini;
}

// Compiled-in values, which the other tests restore.
TEST(QorbSettings, Defaults)
{
    EXPECT_EQ(1, qorb_thread_pool_mode);
    EXPECT_EQ(0, qorb_thread_pool_mode_ini);
    EXPECT_EQ(8, qorb_sync_process_tp_cnt);
    EXPECT_EQ(8, qorb_sync_file_tp_cnt);
    EXPECT_EQ(16, qorb_async_common_tp_cnt);
    EXPECT_EQ(5000, qorb_max_event);
}

} // namespace
