/* The daemon program's settings, debug level, restart throttle and main
 * loop events, driven in-process. */
#include <gtest/gtest.h>
#include <unistd.h>
#include <time.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "file_io.h"
#include "qorb_ctx.h"
#include "qorb_event.h"
#include "qorb_log.h"
#include "qorb_main.h"
#include "restart_throttle.h"
#include "temp_dir.h"

namespace {

void ResetSettings()
{
    debug_level = QORB_DEFAULT_DEBUG_LEVEL;
    qorb_exit_timeout = QORB_DEFAULT_EXIT_TIMEOUT;
    qorb_log_file_count = 5;
    qorb_log_file_MB = 10;
    qorb_log_queue_size = 10000;
    qorb_thread_pool_mode_ini = 0;
    qorb_max_event = 5000;
    qorb_core_file_count = 3;
    qorb_bt_file_count = 10;
    qorb_gdb_bt_file_count = 10;
    qorb_mem_limit = 536870912;
    qorb_ini_file_required = false;
}

TEST(QorbMainSettings, ListsApplyKeysAndStopAtAPairWithoutValue)
{
    const struct {
        const char *list;
        int debug;
        int exit_timeout;
        int pool_mode;
        int core, bt, gdb_bt;
        int count, mb;
    } cases[] = {
        {"debug_level=7,qorb_exit_timeout", 7, 5, 0, 3, 10, 10, 5, 10},
        {",,debug_level=7", 7, 5, 0, 3, 10, 10, 5, 10},
        {"qorb_exit_timeout,debug_level=7", 5, 5, 0, 3, 10, 10, 5, 10},
        {"qorb_thread_pool_mode=3", 5, 5, 0, 3, 10, 10, 5, 10},
        {"qorb_thread_pool_mode=2,qorb_exit_timeout=0x10", 5, 16, 2, 3, 10, 10, 5, 10},
        {"qorb_exit_timeout=3600", 5, 3600, 0, 3, 10, 10, 5, 10},
        {"qorb_core_file_count=0,qorb_bt_file_count=25,qorb_gdb_bt_file_count=8", 5, 5, 0, 0,
         10, 8, 5, 10},
        {"qorb_log_file_count=1,qorb_log_file_MB=101", 5, 5, 0, 3, 10, 10, 2, 100},
        {"qorb_log_file_count=5000,qorb_log_file_MB=0", 5, 5, 0, 3, 10, 10, 1000, 1},
        {"Debug_level=7,unknown=1,debug_level=6", 6, 5, 0, 3, 10, 10, 5, 10},
        {"debug_level==8", 8, 5, 0, 3, 10, 10, 5, 10},
    };
    for (const auto &c : cases) {
        ResetSettings();
        parse_main_settings(c.list);
        EXPECT_EQ(c.debug, debug_level) << c.list;
        EXPECT_EQ(c.exit_timeout, qorb_exit_timeout) << c.list;
        EXPECT_EQ(c.pool_mode, qorb_thread_pool_mode_ini) << c.list;
        EXPECT_EQ(c.core, qorb_core_file_count) << c.list;
        EXPECT_EQ(c.bt, qorb_bt_file_count) << c.list;
        EXPECT_EQ(c.gdb_bt, qorb_gdb_bt_file_count) << c.list;
        EXPECT_EQ(c.count, qorb_log_file_count) << c.list;
        EXPECT_EQ(c.mb, qorb_log_file_MB) << c.list;
    }
    ResetSettings();
    parse_main_settings(nullptr);
    EXPECT_EQ(5, debug_level);
    /* The whole list is read, however long. */
    parse_main_settings((std::string(498, ',') + "debug_level=7").c_str());
    EXPECT_EQ(7, debug_level);
    ResetSettings();
    parse_main_settings((std::string(499, ',') + "debug_level=7").c_str());
    EXPECT_EQ(7, debug_level);
    ResetSettings();
}

std::vector<std::string> g_lines;

void CaptureLine(const gchar *, GLogLevelFlags, const gchar *text, gpointer)
{
    g_lines.push_back(text != nullptr ? text : "");
}

size_t Captured(const std::string &needle)
{
    size_t n = 0;
    for (const std::string &line : g_lines)
        n += line.find(needle) != std::string::npos;
    return n;
}

/* A value is a whole number in its key's range or it is refused: the
 * setting keeps what it had, and the line naming it reaches the log once
 * the log runs. */
TEST(QorbMainSettings, ValuesThatAreNotWholeNumbersAreRefused)
{
    const struct {
        const char *list;
        const char *refused;   /* NULL: taken */
        int debug, exit_timeout, threads, core;
    } cases[] = {
        {"debug_level=abc", "debug_level=abc is not a number from 0 to 2147483647; debug_level stays 5",
         5, 5, 8, 3},
        {"qorb_exit_timeout=xyz", "qorb_exit_timeout stays 5", 5, 5, 8, 3},
        {"debug_level=7x", "debug_level=7x is not", 5, 5, 8, 3},
        {"debug_level= 7", "debug_level= 7 is not", 5, 5, 8, 3},
        {"debug_level=-1", "debug_level=-1 is not", 5, 5, 8, 3},
        {"debug_level=2147483648", "debug_level=2147483648 is not", 5, 5, 8, 3},
        {"qorb_sync_process_tp_cnt=abc", "qorb_sync_process_tp_cnt stays 8", 5, 5, 8, 3},
        {"qorb_sync_process_tp_cnt=0", "not a number from 1 to 1024", 5, 5, 8, 3},
        {"qorb_sync_process_tp_cnt=1025", "not a number from 1 to 1024", 5, 5, 8, 3},
        {"qorb_core_file_count=-1", "qorb_core_file_count stays 3", 5, 5, 8, 3},
        {"debug_level=0x7,qorb_exit_timeout=1,qorb_sync_process_tp_cnt=1024", nullptr, 7, 1, 1024, 3},
        {"qorb_exit_timeout=0", "qorb_exit_timeout=0 is not a number from 1 to 3600", 5, 5, 8, 3},
        /* The stop's grace and the starter's waits are computed from it. */
        {"qorb_exit_timeout=2147483643", "qorb_exit_timeout=2147483643 is not a number from 1 to 3600",
         5, 5, 8, 3},
        {"qorb_exit_timeout=10", nullptr, 5, 10, 8, 3},
    };
    GLogFunc old = g_log_set_default_handler(CaptureLine, nullptr);
    int mask = qorb_log_get_mask();
    for (const auto &c : cases) {
        ResetSettings();
        qorb_sync_process_tp_cnt = 8;
        parse_main_settings(c.list);
        EXPECT_EQ(c.debug, debug_level) << c.list;
        EXPECT_EQ(c.exit_timeout, qorb_exit_timeout) << c.list;
        EXPECT_EQ(c.threads, qorb_sync_process_tp_cnt) << c.list;
        EXPECT_EQ(c.core, qorb_core_file_count) << c.list;
        g_lines.clear();
        qorb_log_set_mask(31);
        log_refused_settings();
        EXPECT_EQ(c.refused != nullptr ? 1u : 0u, g_lines.size()) << c.list;
        if (c.refused != nullptr)
            EXPECT_EQ(1u, Captured(c.refused)) << c.list;
        /* Said once: the next call has nothing left. */
        g_lines.clear();
        log_refused_settings();
        EXPECT_TRUE(g_lines.empty()) << c.list;
    }
    qorb_sync_process_tp_cnt = 8;
    ResetSettings();
    qorb_log_set_mask(mask);
    g_log_set_default_handler(old, nullptr);
}

class QorbMainSettingsFile : public ::testing::Test {
protected:
    void SetUp() override { ResetSettings(); }
    std::string Write(const std::string &text)
    {
        std::string path = dir_.Path("zv_am.ini");
        EXPECT_TRUE(qorbtest::WriteFile(path, text)) << path;
        return path;
    }
    qorbtest::TempDir dir_{"qorb-settings"};
};

TEST_F(QorbMainSettingsFile, OnlyMainLinesApplyInFileOrder)
{
    std::string path = Write("main=debug_level=7,qorb_exit_timeout=9\r\n"
                             "main =debug_level=1\n"
                             "Main=debug_level=2\n"
                             "/opt/zv_agent/lib/libqorb_scanctrl.so=key=value\n"
                             "no separator here\n"
                             "main=\n"
                             "main=qorb_log_file_count=7\n");
    read_settings_file(path.c_str());
    EXPECT_EQ(7, debug_level);
    EXPECT_EQ(9, qorb_exit_timeout);
    EXPECT_EQ(7, qorb_log_file_count);
}

/* The file is read after the options: it wins for the keys it names (the
 * usage says so). */
TEST_F(QorbMainSettingsFile, FileOverridesTheCommandLine)
{
    std::string path = Write("main=debug_level=5\n");
    const char *argv[] = {"qorb", "-v", "7", "-q", "0", "-f", path.c_str(), nullptr};
    qorb_main_options opts = {};
    ASSERT_EQ(QORB_MAIN_GO_ON, qorb_main_parse_options(7, const_cast<char **>(argv), &opts));
    EXPECT_EQ(7, debug_level);
    EXPECT_EQ(10000, qorb_log_queue_size);
    read_settings_file(qorb_ini_file);
    EXPECT_EQ(5, debug_level);

    const char *argv2[] = {"qorb", "-q", "0", "-c", "1", "-M", "200", "-V", nullptr};
    ASSERT_EQ(QORB_MAIN_GO_ON, qorb_main_parse_options(8, const_cast<char **>(argv2), &opts));
    EXPECT_EQ(10000, qorb_log_queue_size);
    EXPECT_EQ(2, qorb_log_file_count);
    EXPECT_EQ(100, qorb_log_file_MB);
    EXPECT_EQ(20, qorb_exit_timeout);
    EXPECT_EQ(1, qorb_running_on_zvva);
    qorb_running_on_zvva = 0;
    ResetSettings();
}

/* A settings file is a regular file of bounded size: a FIFO would hold
 * the start for good, a device be read for ever, a folder pass unseen.
 * Each of them fails the start; only a missing file is no error. */
TEST_F(QorbMainSettingsFile, OnlyABoundedRegularFileIsRead)
{
    std::string fifo = dir_.Path("fifo.ini"), folder = dir_.Path("folder.ini");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    std::string big = Write("main=debug_level=7\n" + std::string(70000, '#') + "\n");
    /* Files another user could have written or may rewrite. */
    std::string open_to_all = dir_.Path("open.ini"), others = dir_.Path("others.ini");
    for (const std::string &path : {open_to_all, others})
        ASSERT_TRUE(qorbtest::WriteFile(path, "main=debug_level=7\n")) << path;
    ASSERT_EQ(0, chmod(open_to_all.c_str(), 0666));
    ASSERT_EQ(0, chown(others.c_str(), 65534, 65534));
    const struct {
        std::string path;
        bool read;
    } cases[] = {
        {fifo, false}, {folder, false}, {"/dev/zero", false}, {big, false},
        {open_to_all, false}, {others, false}, {dir_.Path("missing.ini"), true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.read, read_settings_file(c.path.c_str())) << c.path;
        EXPECT_EQ(5, debug_level) << c.path;
    }
}

/* Lines and the "main=" list are read whole: nothing past character 511
 * or 1023 is cut off or read as a line of its own. */
TEST_F(QorbMainSettingsFile, LongListsAndLinesApplyExactlyAsWritten)
{
    /* A list of 600 characters whose 511th is the "3" of the exit timeout's
     * "36", where the list used to be cut. */
    std::string values = "debug_level=6,pad=" + std::string(473, 'x') + ",qorb_exit_timeout=36,pad2=" +
                         std::string(60, 'z') + ",qorb_log_file_count=7";
    ASSERT_EQ(600u, values.size());
    ASSERT_EQ('3', values[510]);
    std::string list = "main=" + values;
    std::string module = "/opt/zv_agent/lib/libx.so=k=" + std::string(1024 - 28, 'y') +
                         "main=qorb_exit_timeout=1";
    ASSERT_EQ(1024u, module.find("main=qorb_exit_timeout=1"));
    read_settings_file(Write(list + "\n" + module + "\n").c_str());
    EXPECT_EQ(6, debug_level);
    EXPECT_EQ(36, qorb_exit_timeout);
    EXPECT_EQ(7, qorb_log_file_count);
    ResetSettings();
}

/* A NUL byte or a carriage return inside a line would cut what follows it
 * without a word: the file is refused and its values are not applied.  A
 * CR right before the line's end is part of a CRLF end. */
TEST_F(QorbMainSettingsFile, ALineWithANulOrACarriageReturnInsideIsRefused)
{
    const struct {
        std::string text;
        bool ok;
        int count;   /* when read */
    } cases[] = {
        {"main=qorb_log_file_count=8\r\n", true, 8},
        {std::string("main=qorb_log_file_count=7") + '\0' + "junk,qorb_log_file_count=9\n", false, 5},
        {"main=debug_level=7\r,qorb_log_file_count=9\n", false, 5},
        {std::string("ma") + '\0' + "in=qorb_log_file_count=9\n", false, 5},
        {"x=1\rmain=qorb_log_file_count=9\n", false, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ResetSettings();
        EXPECT_EQ(c.ok, read_settings_file(Write(c.text).c_str()));
        if (c.ok) {
            EXPECT_EQ(c.count, qorb_log_file_count);
        }
    }
    ResetSettings();
}

/* A file named with -f is the caller's: read from the folder the command
 * was given in, and one that is not there fails the start. */
TEST_F(QorbMainSettingsFile, ANamedFileIsFoundFromTheCallersFolderAndMustBeThere)
{
    Write("main=debug_level=7\n");
    char here[4096];
    ASSERT_NE(nullptr, getcwd(here, sizeof(here)));
    ASSERT_EQ(0, chdir(dir_.Path("").c_str()));
    const char *argv[] = {"qorb", "-f", "zv_am.ini", nullptr};
    qorb_main_options opts = {};
    ASSERT_EQ(QORB_MAIN_GO_ON, qorb_main_parse_options(3, const_cast<char **>(argv), &opts));
    ASSERT_EQ(0, chdir("/"));
    EXPECT_EQ(dir_.Path("zv_am.ini"), std::string(qorb_ini_file));
    EXPECT_TRUE(read_settings_file(qorb_ini_file));
    EXPECT_EQ(7, debug_level);
    ASSERT_EQ(0, chdir(here));

    std::string missing_path = dir_.Path("missing.ini");
    const char *missing[] = {"qorb", "-f", missing_path.c_str(), nullptr};
    ASSERT_EQ(QORB_MAIN_GO_ON, qorb_main_parse_options(3, const_cast<char **>(missing), &opts));
    EXPECT_FALSE(read_settings_file(qorb_ini_file));
    ResetSettings();
}

/* A link in a folder another user owns could be turned to any file at
 * any time; the file behind it is not read. */
TEST_F(QorbMainSettingsFile, AFileReachedThroughAnotherUsersFolderIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    std::string own = Write("main=debug_level=7\n");
    std::string theirs = dir_.Path("theirs");
    ASSERT_EQ(0, mkdir(theirs.c_str(), 0755));
    ASSERT_EQ(0, symlink(own.c_str(), (theirs + "/link.ini").c_str()));
    ASSERT_TRUE(qorbtest::WriteFile(theirs + "/plain.ini", "main=debug_level=7\n"));
    ASSERT_EQ(0, lchown((theirs + "/link.ini").c_str(), 65534, 65534));
    ASSERT_EQ(0, chown(theirs.c_str(), 65534, 65534));
    for (const std::string &path : {theirs + "/link.ini", theirs + "/plain.ini"}) {
        EXPECT_FALSE(read_settings_file(path.c_str())) << path;
        EXPECT_EQ(5, debug_level) << path;
    }
}

TEST(QorbMainDebugLevel, MaskFollowsTheLevelAndTheUserSignals)
{
    const struct {
        int level;
        int mask;
    } levels[] = {{-3, 0}, {0, 0}, {1, 1}, {3, 7}, {5, 31}, {7, 127}, {8, 255}, {42, 255}};
    for (const auto &l : levels) {
        debug_level = l.level;
        apply_debug_level();
        EXPECT_EQ(l.mask, qorb_log_get_mask()) << l.level;
    }

    debug_level = 5;
    inc_debug_level();
    EXPECT_EQ(6, debug_level);
    EXPECT_EQ(63, qorb_log_get_mask());
    for (int i = 0; i < 3; i++)
        inc_debug_level();
    EXPECT_EQ(9, debug_level);
    EXPECT_EQ(255, qorb_log_get_mask());

    debug_level = 1;
    dec_debug_level();
    dec_debug_level();
    EXPECT_EQ(-1, debug_level);
    EXPECT_EQ(0, qorb_log_get_mask());
    inc_debug_level();
    inc_debug_level();
    EXPECT_EQ(1, debug_level);
    EXPECT_EQ(1, qorb_log_get_mask());
    debug_level = 5;
    apply_debug_level();
}

/* A clock the test moves by hand; waits advance it. */
class FakeClock : public RestartClock {
public:
    int64_t NowSeconds() override { return now; }
    bool WaitMs(int64_t ms) override
    {
        waits.push_back(ms);
        now += ms / 1000;
        return !stop_during_wait;
    }
    int64_t now = 0;
    bool stop_during_wait = false;
    std::vector<int64_t> waits;
};

TEST(QorbRestartThrottle, WaitsDoubleAndTheNinthStartIsRefused)
{
    FakeClock clock;
    /* Far beyond 32 bits of seconds: the arithmetic is 64-bit. */
    clock.now = (int64_t)1 << 40;
    RestartThrottle throttle(&clock);

    for (int start = 0; start < 8; start++)
        ASSERT_EQ(RestartThrottle::START, throttle.BeforeStart()) << start;
    EXPECT_EQ((std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 32000, 64000}), clock.waits);
    EXPECT_EQ(8, throttle.RecentStarts(clock.now));
    EXPECT_EQ(RestartThrottle::TOO_MANY, throttle.BeforeStart());
}

TEST(QorbRestartThrottle, StartsOutsideTheWindowDoNotCount)
{
    FakeClock clock;
    clock.now = 1000000;
    RestartThrottle throttle(&clock);
    ASSERT_EQ(RestartThrottle::START, throttle.BeforeStart());
    EXPECT_TRUE(clock.waits.empty());

    clock.now += 511;
    ASSERT_EQ(RestartThrottle::START, throttle.BeforeStart());
    EXPECT_EQ((std::vector<int64_t>{1000}), clock.waits);

    /* 512 seconds after the first start only the second one counts. */
    clock.now = 1000000 + 512;
    EXPECT_EQ(1, throttle.RecentStarts(clock.now));
    clock.now += 600;
    EXPECT_EQ(0, throttle.RecentStarts(clock.now));
    ASSERT_EQ(RestartThrottle::START, throttle.BeforeStart());
    EXPECT_EQ(1u, clock.waits.size());
}

TEST(QorbRestartThrottle, AStopDuringTheWaitStartsNothing)
{
    FakeClock clock;
    clock.now = 5000;
    RestartThrottle throttle(&clock);
    ASSERT_EQ(RestartThrottle::START, throttle.BeforeStart());
    clock.stop_during_wait = true;
    EXPECT_EQ(RestartThrottle::STOPPED, throttle.BeforeStart());
    /* The refused start is not remembered. */
    EXPECT_EQ(1, throttle.RecentStarts(clock.now));
}

/* The monitor's clock counts from boot: within the first window after it
 * no slot that was never used may count as a start, or the first start of
 * a daemon started at boot would wait or be refused. */
TEST(QorbRestartThrottle, NoStartCountsOnAClockNearItsOrigin)
{
    for (int64_t origin : {(int64_t)0, (int64_t)1, (int64_t)100, (int64_t)RESTART_WINDOW_SECONDS}) {
        FakeClock clock;
        clock.now = origin;
        RestartThrottle throttle(&clock);
        EXPECT_EQ(0, throttle.RecentStarts(clock.now)) << origin;
        ASSERT_EQ(RestartThrottle::START, throttle.BeforeStart()) << origin;
        EXPECT_TRUE(clock.waits.empty()) << origin;
    }
}

/* A wall clock stepped back does not move the monitor's clock. */
TEST(QorbRestartThrottle, TheMonitorClockIsMonotonic)
{
    MonitorClock clock;
    struct timespec mono;
    clock_gettime(CLOCK_MONOTONIC, &mono);
    int64_t now = clock.NowSeconds();
    EXPECT_GE(now, (int64_t)mono.tv_sec);
    EXPECT_LE(now, (int64_t)mono.tv_sec + 1);
}

TEST(QorbMonitorReason, ValuesOutsideTheTableCountAsNone)
{
    const int cases[][2] = {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 0}, {-1, 0}, {0x7fffffff, 0},
                            {(int)0x80000000, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(c[1], qorb_monitor_reason_checked(c[0])) << c[0];
}

TEST(QorbMainLoopEvents, ExitAndReloadEvents)
{
    GLogFunc old = g_log_set_default_handler(CaptureLine, nullptr);
    qorb_log_set_mask(0xFF);
    g_lines.clear();

    /* A reload request whose payload cannot hold a module ID reloads nothing. */
    const uint64_t sizes[] = {0, 2, 3};
    for (uint64_t size : sizes) {
        qorb_event *ev = qorb_event_alloc(size);
        ASSERT_NE(nullptr, ev);
        ev->event_id = 0x100402;
        ev->payload_size = size;
        qorb_main_handle_event(ev);
        qorb_event_release(ev);
    }
    EXPECT_EQ(3u, Captured("event is received. reload module"));
    EXPECT_EQ(3u, Captured("reload module event without a module ID"));

    qorb_event *other = qorb_event_alloc(0);
    other->event_id = 0x100499;
    is_running = 1;
    qorb_main_handle_event(other);
    EXPECT_EQ(1, is_running);
    other->event_id = 0x100401;
    qorb_main_handle_event(other);
    EXPECT_EQ(0, is_running);
    EXPECT_EQ(1u, Captured("event is received. exit application"));
    qorb_event_release(other);

    g_log_set_default_handler(old, nullptr);
    qorb_log_set_mask(31);
}

} // namespace
