/* The shared states file: layout, restart reasons, print mode, short files,
 * statistics of the scan caches and sharing between processes. */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "file_io.h"
#include "qorb_log.h"
#include "qorb_log_capture.h"
#include "qorb_states.h"
#include "sandbox_env.h"

using qorbtest::LogCapture;
using qorbtest::ReadFile;
using qorbtest::WriteFile;

namespace {

const bool kSandbox = qorbtest::AddSandbox();

// Each call asks the path service, so the path follows the sandbox root set by SandboxEnv.
std::string StatePath()
{
    return QORBPrefix::GetInstance()->GetUnixSHMPath();
}

/* A 32-bit word of the file, as the host writes it (little-endian here). */
int32_t WordAt(const std::string &bytes, size_t offset)
{
    // Builds the value from the highest byte down. For example, bytes 04 00 00 00 at the offset
    // give 4.
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | (unsigned char)bytes.at(offset + i);
    return (int32_t)v;
}

off_t FileSize(const std::string &path)
{
    struct stat st;
    // Returns -1 when stat fails, so a missing file is told apart from an empty one (0).
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class StatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kSandbox);
        // Each test starts with no states file and leaves none behind, so a layout left by one
        // test never feeds the next.
        unlink(StatePath().c_str());
    }
    void TearDown() override { unlink(StatePath().c_str()); }
};

TEST_F(StatesTest, RestartReasonsAtTheirOffsets)
{
    QORBStates states;
    states.SetProcessType(QORBStates::PROCESS_TYPE_WORKER);
    LogCapture log;
    ASSERT_TRUE(states.InitStates());
    // 164 bytes are four 36-byte cache blocks (144 bytes), then the current restart reason at 144,
    // then one count per reason at 148 + 4*(reason-1).
    EXPECT_EQ(164, FileSize(StatePath()));
    EXPECT_EQ(1, log.Count("[zv_am/2] | Init shared memory successfully [qorb_states.cpp:"));
    EXPECT_EQ(1, log.Count("[zv_am/6] | Init QORB states successfully ["));

    EXPECT_TRUE(states.SetRestartReason(QORB_RESTART_REASON_CHANGE_THREAD_POOL));
    EXPECT_TRUE(states.SetRestartReason(QORB_RESTART_REASON_CHANGE_THREAD_POOL));
    EXPECT_TRUE(states.SetRestartReason(QORB_RESTART_REASON_FD_LEAKS));
    EXPECT_EQ(1, log.Count("[zv_am/2] | Update restart count for Change Thread Pool, count=2 ["));
    std::string bytes = ReadFile(StatePath());
    // The last reason set, FD leaks (4), is the current one. Counts: OOM at 148 is 0, IPC hang at
    // 152 is 0, thread pool at 156 is 2, FD leaks at 160 is 1.
    EXPECT_EQ(4, WordAt(bytes, 144));
    EXPECT_EQ(0, WordAt(bytes, 148));
    EXPECT_EQ(0, WordAt(bytes, 152));
    EXPECT_EQ(2, WordAt(bytes, 156));
    EXPECT_EQ(1, WordAt(bytes, 160));

    EXPECT_EQ(4, states.GetAndClearRestartReason());
    // The first read returns 4 and clears it, so the second sees 0.
    EXPECT_EQ(0, states.GetAndClearRestartReason());
    EXPECT_TRUE(states.SetRestartReason(QORB_RESTART_REASON_OOM));
    // An out-of-range reason sets the current reason to 0 and adds to no count, so OOM stays at 1
    // below.
    EXPECT_TRUE(states.SetRestartReason((QORB_RESTART_REASON)7));   /* clears, counts nothing */
    EXPECT_EQ(0, states.GetAndClearRestartReason());
    qorb_restart_reason_count_t count;
    ASSERT_TRUE(states.GetRestartReasonCount(count));
    EXPECT_EQ(1, count.oom);
    EXPECT_EQ(0, count.ipc_hang);
    EXPECT_EQ(2, count.change_thread_pool);
    EXPECT_EQ(1, count.fd_leaks);

    states.DeinitStates();
    EXPECT_EQ(1, log.Count("Deinit QORB states successfully"));
    EXPECT_FALSE(states.SetRestartReason(QORB_RESTART_REASON_OOM));
    EXPECT_EQ(0, states.GetAndClearRestartReason());
    EXPECT_FALSE(states.GetRestartReasonCount(count));
    // Each of the three calls after DeinitStates logs the invalid-address error once.
    EXPECT_EQ(3, log.Count("[zv_am/3] | Invalid shared memory address ["));
}

/* The monitor creates the file, extends it and clears the last run's counters. */
TEST_F(StatesTest, MonitorStartClearsTheFile)
{
    // 100 bytes of 0x7f stand for a previous run's file. It is both too short and full of nonzero
    // counters.
    WriteFile(StatePath(), std::string(100, '\x7f'));
    gchar *watchdog = g_strdup_printf("%s/watchdog.log",
                                      QORBPrefix::GetInstance()->GetWorkDir().c_str());
    char *saved = qorb_watchdog_log_path;
    qorb_watchdog_log_path = watchdog;
    int mask = qorb_log_get_mask();
    qorb_log_set_mask(0xFF);
    {
        QORBStates monitor;
        monitor.SetProcessType(QORBStates::PROCESS_TYPE_MONITOR);
        ASSERT_TRUE(monitor.InitStates());
        // The whole file is zeroed, not just extended: the stale 0x7f bytes are gone.
        EXPECT_EQ(std::string(164, '\0'), ReadFile(StatePath()));
        monitor.DeinitStates();
    }
    qorb_log_set_mask(mask);
    qorb_watchdog_log_path = saved;
    std::string text = ReadFile(watchdog);
    EXPECT_NE(std::string::npos,
              text.find("[zv_am-M/2] | [DAEMON] Init shared memory successfully [qorb_states.cpp:"))
        << text;
    EXPECT_NE(std::string::npos, text.find(":InitSharedMem] | qorb_states.cpp:")) << text;
    EXPECT_NE(std::string::npos, text.find("[zv_am-M/6] | [DAEMON] Init QORB states successfully"));
    unlink(watchdog);
    g_free(watchdog);
}

/* A short file: the worker extends it with zeros, keeping what is there; a
 * process that only prints refuses it and leaves it as it is. */
TEST_F(StatesTest, ShortFiles)
{
    // A 4-byte file whose first word is 5. This tests that the worker keeps existing bytes when it
    // extends the file.
    WriteFile(StatePath(), std::string("\x05\x00\x00\x00", 4));
    {
        // No process type is set, so this object acts as the print-only reader. It reports to
        // standard output and fails rather than extending the file.
        QORBStates reader;
        LogCapture log;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(reader.InitSharedMem());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos,
                  out.find("State file " + StatePath() + " is too short: 4 of 164 bytes\n"))
            << out;
        EXPECT_EQ(4, FileSize(StatePath()));
    }
    QORBStates worker;
    worker.SetProcessType(QORBStates::PROCESS_TYPE_WORKER);
    ASSERT_TRUE(worker.InitSharedMem());
    std::string bytes = ReadFile(StatePath());
    ASSERT_EQ(164u, bytes.size());
    EXPECT_EQ(5, WordAt(bytes, 0));
    // The 160 added bytes are all zero.
    EXPECT_EQ(std::string(160, '\0'), bytes.substr(4));
    worker.DeinitSharedMem();
}

/* A writer that cannot reserve the file's blocks fails the start instead
 * of mapping a file that its first write would die on.  A file-size limit
 * below the file's size stands for the full disk. */
TEST_F(StatesTest, SpaceThatCannotBeReservedFailsTheStart)
{
    // The file-size limit and the ignored signal would affect the whole test program, so they are
    // applied only in a forked child. Distinct exit codes tell which step failed: 10 for
    // setrlimit, 11 for a start that succeeded, 12 for missing log lines.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, exceeding the 100-byte limit makes the extend fail with EFBIG (27)
        // instead of killing the child.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {100, 100};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(10);
        QORBStates worker;
        worker.SetProcessType(QORBStates::PROCESS_TYPE_WORKER);
        LogCapture log;
        if (worker.InitStates())
            _exit(11);
        if (log.Count("[zv_am/3] | Extend " + StatePath() + " failed: File too large(27) [") != 1 ||
            log.Count("[zv_am/3] | Init QORB states failed [") != 1)
            _exit(12);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The file was created but never extended: its size stays 0.
    EXPECT_EQ(0, FileSize(StatePath()));
}

TEST_F(StatesTest, MissingFolderFailsTheStart)
{
    std::string work = QORBPrefix::GetInstance()->GetWorkDir();
    // The work folder path ends with '/', so the slash is dropped before ".away" is added. The
    // rename back at the end restores the folder for later tests.
    ASSERT_EQ(0, rename(work.c_str(), (work.substr(0, work.size() - 1) + ".away").c_str()));
    QORBStates worker;
    worker.SetProcessType(QORBStates::PROCESS_TYPE_WORKER);
    LogCapture log;
    EXPECT_FALSE(worker.InitStates());
    EXPECT_EQ(1, log.Count("[zv_am/3] | Open " + StatePath() +
                           " failed: No such file or directory(2) ["));
    EXPECT_EQ(1, log.Count("[zv_am/3] | Init QORB states failed ["));
    ASSERT_EQ(0, rename((work.substr(0, work.size() - 1) + ".away").c_str(), work.c_str()));
}

/* Print mode (-s): every message on standard output, whatever the mask. */
TEST_F(StatesTest, PrintMode)
{
    {
        QORBStates worker;
        worker.SetProcessType(QORBStates::PROCESS_TYPE_WORKER);
        ASSERT_TRUE(worker.InitSharedMem());
        // This leaves current reason 2 (IPC hang) and an IPC hang count of 1 for the printer to
        // show.
        worker.SetRestartReason(QORB_RESTART_REASON_IPC_HANG);
        worker.DeinitSharedMem();
    }
    std::string bytes = ReadFile(StatePath());
    // Offsets within a 36-byte block are max 0 and miss 32. Block 1 starts at 36 and its hit field
    // is at 28, so 64 is block 1's hit.
    bytes[0] = 7;    /* block 0 max */
    bytes[32] = 3;   /* block 0 miss */
    bytes[36 + 28] = 9;   /* block 1 hit */
    WriteFile(StatePath(), bytes);

    int mask = qorb_log_get_mask();
    // A mask of 0 shows that the output below does not depend on the log mask.
    qorb_log_set_mask(0);
    QORBStates printer;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(printer.InitSharedMem());
    printer.PrintStates();
    printer.DeinitSharedMem();
    std::string out = testing::internal::GetCapturedStdout();
    qorb_log_set_mask(mask);
    // Blocks are printed in file order: AM, AM-S, AM-RT, IM. Only the first three restart counts
    // are printed.
    EXPECT_EQ("Init shared memory successfully\n"
              "AM:\t max=7 \tsize=0 \tadd=0 \texpire=0 \tevict=0 \tcollision=0\n"
              "  \t query=0 \thit=0 \tmiss=3\n"
              "AM-S:\t max=0 \tsize=0 \tadd=0 \texpire=0 \tevict=0 \tcollision=0\n"
              "  \t query=0 \thit=9 \tmiss=0\n"
              "AM-RT:\t max=0 \tsize=0 \tadd=0 \texpire=0 \tevict=0 \tcollision=0\n"
              "  \t query=0 \thit=0 \tmiss=0\n"
              "IM:\t max=0 \tsize=0 \tadd=0 \texpire=0 \tevict=0 \tcollision=0\n"
              "  \t query=0 \thit=0 \tmiss=0\n"
              "Restart reason (2) count:\n"
              "\tOut of memory: 0\n"
              "\tIPC command hang: 1\n"
              "\tChange thread pool mode: 0\n"
              "Deinit shared memory successfully\n",
              out);
    testing::internal::CaptureStdout();
    printer.PrintStates();
    // After DeinitSharedMem the printer has no mapping, so it prints only this line.
    EXPECT_EQ("Can not access shared memory\n", testing::internal::GetCapturedStdout());
}

/* The worker's scan caches count into the file. */
TEST_F(StatesTest, CacheStatisticsReachTheFile)
{
    QORBStates worker;
    worker.SetProcessType(QORBStates::PROCESS_TYPE_WORKER);
    ASSERT_TRUE(worker.InitStates());
    scancache_policy_set(1, 2, 3600, 0, "", "");
    scancache_vm_cfg_set("vm-1", SCANCACHE_TYPE_AM_RT, 2, 1, "<cfg/>");
    _qorb_file_attr_basic attr = {1, 2, 3, 4};
    scancache_add("vm-1", SCANCACHE_TYPE_AM_RT, "/a", 10, &attr, nullptr, 0, malloc(4), 4);
    void *blob = nullptr;
    unsigned size = 0;
    // A hit hands out a buffer that the caller frees.
    EXPECT_EQ(1, scancache_get("vm-1", SCANCACHE_TYPE_AM_RT, "/a", &attr, nullptr, 0, &blob, &size));
    free(blob);
    EXPECT_EQ(0, scancache_get("vm-1", SCANCACHE_TYPE_AM_RT, "/b", &attr, nullptr, 0, &blob, &size));

    std::string bytes = ReadFile(StatePath());
    // AM-RT is the third block, at 2 * 36 = 72. Two lookups give query 2, split into one hit and
    // one miss.
    const size_t rt = 72;   /* block 2 */
    EXPECT_EQ(100000, WordAt(bytes, rt + 0));
    EXPECT_EQ(1, WordAt(bytes, rt + 4));    /* size */
    EXPECT_EQ(1, WordAt(bytes, rt + 8));    /* add */
    EXPECT_EQ(2, WordAt(bytes, rt + 24));   /* query */
    EXPECT_EQ(1, WordAt(bytes, rt + 28));   /* hit */
    EXPECT_EQ(1, WordAt(bytes, rt + 32));   /* miss */
    // Block 1 shows max 100000 set at start, with all 32 bytes of counters after it still zero.
    EXPECT_EQ(100000, WordAt(bytes, 36));   /* block 1: its store is never used */
    EXPECT_EQ(std::string(32, '\0'), bytes.substr(40, 32));

    /* Unmapped: the caches stop counting into it. */
    worker.DeinitStates();
    // After DeinitStates a lookup still works and returns a miss without a mapping to count into.
    EXPECT_EQ(0, scancache_get("vm-1", SCANCACHE_TYPE_AM_RT, "/b", &attr, nullptr, 0, &blob, &size));
    scancache_flush_all();
    // Flushing and resetting the cache and policy keeps the entries and settings out of later
    // tests.
    internal_scancache_policy_reset_for_test();
}

/* Two processes, two mappings of one file: each sees the other's updates. */
TEST_F(StatesTest, SharedBetweenProcesses)
{
    QORBStates parent;
    parent.SetProcessType(QORBStates::PROCESS_TYPE_WORKER);
    ASSERT_TRUE(parent.InitSharedMem());
    ASSERT_TRUE(parent.SetRestartReason(QORB_RESTART_REASON_IPC_HANG));
    // Flushing all stdio buffers before fork keeps buffered output from being written twice, once
    // by each process.
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_NE(-1, pid);
    if (pid == 0) {
        QORBStates child;
        child.SetProcessType(QORBStates::PROCESS_TYPE_WORKER);
        qorb_restart_reason_count_t count;
        bool ok = child.InitSharedMem() && child.GetRestartReasonCount(count) &&
                  count.ipc_hang == 1 && child.SetRestartReason(QORB_RESTART_REASON_OOM);
        child.DeinitSharedMem();
        // _exit leaves the child without running the test framework's exit handlers, which belong
        // to the parent.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    qorb_restart_reason_count_t count;
    ASSERT_TRUE(parent.GetRestartReasonCount(count));
    EXPECT_EQ(1, count.oom);
    // The child's OOM became the current reason (1) in the parent's own mapping.
    EXPECT_EQ(1, parent.GetAndClearRestartReason());
    parent.DeinitSharedMem();
}

TEST(QorbRestartReason, Names)
{
    // The index of each name is the reason's value, which also places its count at 144 + 4*value
    // in the file.
    EXPECT_STREQ("None", qorb_restart_reason_string[0]);
    EXPECT_STREQ("OOM", qorb_restart_reason_string[1]);
    EXPECT_STREQ("IPC hang", qorb_restart_reason_string[2]);
    EXPECT_STREQ("Change Thread Pool", qorb_restart_reason_string[3]);
    EXPECT_STREQ("FD leaks", qorb_restart_reason_string[4]);
}

} // namespace
