/* Daemon mode: pid file, monitor, restarts and the signals passed on, run
 * as processes in a sandbox. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon_sandbox.h"
#include "file_io.h"
#include "text_match.h"
#include "wait_for.h"

using qorbtest::CountOf;
using qorbtest::InOrder;
using qorbtest::ReadFile;
using qorbtest::WriteFile;

namespace {

const char kReady[] = "Change QORB state ready done";

class QorbMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        box_.WriteStandardFeatureMap();
        /* The clean-up script records each run with the counts it was given. */
        std::string script = box_.Root() + "/opt/zv_agent/zv_am.cleanup";
        ASSERT_TRUE(WriteFile(script, "#!/bin/sh\necho \"$QORB_CORE_MAX $QORB_BT_MAX "
                                      "$QORB_GDB_BT_MAX\" >> \"$ZV_AGENT_ROOT/cleanup.runs\"\n"));
        ASSERT_EQ(0, chmod(script.c_str(), 0755));
    }

    /* Starts the daemon; the starting process ends with 0 once it is up. */
    void StartDaemon()
    {
        ASSERT_EQ(0, box_.Run({})) << box_.Log();
        ASSERT_TRUE(qorbtest::WaitFor([&] { return box_.MonitorPid() > 0; })) << box_.Log();
        monitor_ = box_.MonitorPid();
        ASSERT_TRUE(box_.WaitForLog(kReady)) << box_.Log();
    }

    /* The one worker of the monitor, once it is there. */
    pid_t Worker()
    {
        pid_t worker = 0;
        qorbtest::WaitFor([&] {
            std::vector<pid_t> w = box_.Daemons(monitor_);
            worker = w.size() == 1 ? w[0] : 0;
            return worker != 0;
        });
        return worker;
    }

    bool MonitorEnded()
    {
        return qorbtest::WaitFor([&] {
            return DaemonSandbox::Gone(monitor_) && box_.Daemons().empty() &&
                   access(box_.PidFile().c_str(), F_OK) != 0;
        });
    }

    DaemonSandbox box_;
    pid_t monitor_ = 0;
};

TEST_F(QorbMonitor, PidFileRefusesASecondStartAndTermStopsBoth)
{
    StartDaemon();
    EXPECT_EQ(std::to_string(monitor_) + "\n", ReadFile(box_.PidFile()));
    pid_t worker = Worker();
    ASSERT_NE(0, worker);

    EXPECT_EQ(1, box_.Run({})) << box_.Log();
    EXPECT_NE(std::string::npos, box_.Log().find("another zv_am process is already running, exiting"));
    EXPECT_EQ(std::to_string(monitor_) + "\n", ReadFile(box_.PidFile()));

    ASSERT_EQ(0, kill(monitor_, SIGTERM));
    ASSERT_TRUE(MonitorEnded()) << box_.Log();
    /* The monitor's line of the signal and the worker's stop are written
     * by two processes at once: each is ordered only against the end. */
    std::string missing;
    EXPECT_TRUE(InOrder(box_.Log(), {"[DAEMON] signal:15 doing",
                                     "[DAEMON] Child process exited with status 0",
                                     "end.", "delete pid file."},
                        &missing))
        << missing << "\n" << box_.Log();
    EXPECT_TRUE(InOrder(box_.Log(), {"[FIXTURE] 0x00596000 stop",
                                     "[DAEMON] Child process exited with status 0"},
                        &missing))
        << missing << "\n" << box_.Log();
    EXPECT_EQ("3 10 10\n", ReadFile(box_.Root() + "/cleanup.runs"));
}

TEST_F(QorbMonitor, CrashedWorkerRestartsAndForcedKillEndsTheMonitor)
{
    StartDaemon();
    pid_t first = Worker();
    ASSERT_NE(0, first);

    ASSERT_EQ(0, kill(first, SIGSEGV));
    ASSERT_TRUE(box_.WaitForLog(kReady, 2)) << box_.Log();
    std::string missing;
    EXPECT_TRUE(InOrder(box_.Log(), {"[DAEMON] Child process terminated by signal: 11",
                                     "[DAEMON] Delaying 1000ms before restart 1",
                                     "[DAEMON] fork child process", kReady},
                        &missing))
        << missing << "\n" << box_.Log();
    EXPECT_EQ("3 10 10\n3 10 10\n", ReadFile(box_.Root() + "/cleanup.runs"));
    EXPECT_EQ(std::to_string(monitor_) + "\n", ReadFile(box_.PidFile()));

    /* The monitor passes the user signals on to its worker. */
    ASSERT_EQ(0, kill(monitor_, SIGUSR1));
    ASSERT_TRUE(box_.WaitForLog("debug_level changed: 5->6")) << box_.Log();

    pid_t second = Worker();
    ASSERT_NE(0, second);
    EXPECT_NE(first, second);
    ASSERT_EQ(0, kill(second, SIGKILL));
    ASSERT_TRUE(MonitorEnded()) << box_.Log();
    EXPECT_NE(std::string::npos, box_.Log().find("[DAEMON] Child process terminated by force kill"));
}

/* The state file is anyone's to write: a reason outside the table is no
 * reason, so a worker that simply exits is not started again. */
TEST_F(QorbMonitor, ReasonOutsideTheTableCountsAsNone)
{
    StartDaemon();
    pid_t worker = Worker();
    ASSERT_NE(0, worker);
    int fd = open((box_.WorkDir() + "zv_am.shm").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const unsigned char reason[4] = {0x07, 0x00, 0x00, 0x40};   /* 0x40000007 */
    ASSERT_EQ(4, pwrite(fd, reason, sizeof(reason), 144));
    close(fd);

    ASSERT_EQ(0, kill(worker, SIGTERM));
    ASSERT_TRUE(MonitorEnded()) << box_.Log();
    EXPECT_NE(std::string::npos, box_.Log().find("[DAEMON] Child process exited with status 0"));
    EXPECT_EQ(std::string::npos, box_.Log().find("Restart child process due to")) << box_.Log();
}

/* A pid file that names no live daemon does not stop a start. */
TEST(QorbMonitorPidFile, StaleFilesAreReplaced)
{
    const struct {
        std::string text;
        const char *line;
    } cases[] = {
        {std::to_string(getpid()) + "\n", "not running, and delete the file."},   /* not zv_am */
        {"", "Could not read pid from pidfile"},
        {"garbage\n", "Process 0 not running"},
    };
    for (const auto &c : cases) {
        DaemonSandbox box;
        box.WriteStandardFeatureMap();
        ASSERT_TRUE(WriteFile(box.PidFile(), c.text));
        ASSERT_EQ(0, box.Run({})) << box.Log();
        ASSERT_TRUE(box.WaitForLog("Change QORB state ready done")) << box.Log();
        pid_t monitor = box.MonitorPid();
        EXPECT_EQ(std::to_string(monitor) + "\n", ReadFile(box.PidFile()));
        EXPECT_NE(std::string::npos, box.Log().find(c.line)) << c.line << "\n" << box.Log();
        ASSERT_EQ(0, kill(monitor, SIGTERM));
        EXPECT_TRUE(qorbtest::WaitFor([&] {
            return DaemonSandbox::Gone(monitor) && access(box.PidFile().c_str(), F_OK) != 0;
        })) << box.Log();
    }
}

/* Each quick crash doubles the wait; a stop during the wait starts nothing. */
TEST_F(QorbMonitor, StopDuringTheThrottleWaitStartsNoWorker)
{
    StartDaemon();
    const char *delays[] = {"Delaying 1000ms before restart 1", "Delaying 2000ms before restart 2",
                            "Delaying 4000ms before restart 3"};
    for (size_t i = 0; i < 3; i++) {
        pid_t worker = Worker();
        ASSERT_NE(0, worker);
        ASSERT_EQ(0, kill(worker, SIGSEGV));
        ASSERT_TRUE(box_.WaitForLog(delays[i])) << box_.Log();
        if (i < 2) {
            ASSERT_TRUE(box_.WaitForLog(kReady, i + 2)) << box_.Log();
        }
    }
    ASSERT_EQ(0, kill(monitor_, SIGTERM));
    ASSERT_TRUE(MonitorEnded()) << box_.Log();
    EXPECT_EQ(3u, CountOf(box_.Log(), "[DAEMON] fork child process")) << box_.Log();
}

/* A worker that asks for a new thread-pool mode is started again. */
TEST_F(QorbMonitor, RestartReasonStartsANewWorker)
{
    ASSERT_TRUE(WriteFile(box_.WorkDir() + "fixture_pool_change", ""));
    StartDaemon();
    ASSERT_TRUE(box_.WaitForLog(kReady, 2)) << box_.Log();
    std::string missing;
    EXPECT_TRUE(InOrder(box_.Log(), {"Change thread pool mode, exit application",
                                     "[DAEMON] Child process exited with status 0",
                                     "[DAEMON] Restart child process due to Change Thread Pool detected",
                                     "[DAEMON] Delaying 1000ms before restart 1", kReady},
                        &missing))
        << missing << "\n" << box_.Log();
    /* The reason was taken and cleared; its counter stays. */
    std::string out;
    EXPECT_EQ(0, box_.Run({"-s", "x"}, &out));
    EXPECT_NE(std::string::npos, out.find("Restart reason (0) count:")) << out;
    EXPECT_NE(std::string::npos, out.find("Change thread pool mode: 1")) << out;

    ASSERT_EQ(0, kill(monitor_, SIGTERM));
    ASSERT_TRUE(MonitorEnded()) << box_.Log();
}

/* Every signal that would end the monitor is a stop or is ignored with a
 * line: after the ignored ones the same worker runs on; SIGINT and SIGQUIT
 * stop the modules in order and remove the pid file, as SIGTERM does. */
TEST_F(QorbMonitor, EverySignalIsAStopOrIgnoredWithALine)
{
    StartDaemon();
    pid_t worker = Worker();
    ASSERT_NE(0, worker);
    const struct {
        int sig;
        std::string line;
    } ignored[] = {
        {SIGPIPE, "[DAEMON] signal:13 (SIGPIPE) ignored"},
        {SIGALRM, "[DAEMON] signal:14 (SIGALRM) ignored"},
        {SIGVTALRM, "(SIGVTALRM) ignored"},
        {SIGSEGV, "[DAEMON] signal:11 (SIGSEGV) ignored"},   /* sent, no fault of its own */
        {SIGRTMIN + 3, "(SIGRTMIN+3) ignored"},
    };
    for (const auto &c : ignored) {
        ASSERT_EQ(0, kill(monitor_, c.sig));
        EXPECT_TRUE(box_.WaitForLog(c.line)) << c.line << "\n" << box_.Log();
    }
    EXPECT_FALSE(DaemonSandbox::Gone(monitor_));
    EXPECT_EQ(std::vector<pid_t>{worker}, box_.Daemons(monitor_));

    for (int sig : {SIGINT, SIGQUIT}) {
        if (sig != SIGINT)
            StartDaemon();
        ASSERT_EQ(0, kill(monitor_, sig));
        ASSERT_TRUE(MonitorEnded()) << sig << "\n" << box_.Log();
        std::string missing;
        EXPECT_TRUE(InOrder(box_.Log(), {"[DAEMON] signal:" + std::to_string(sig) + " doing",
                                         "[DAEMON] Child process exited with status 0",
                                         "delete pid file."},
                            &missing))
            << missing << "\n" << box_.Log();
        EXPECT_TRUE(InOrder(box_.Log(), {"[FIXTURE] 0x00596000 stop",
                                         "[DAEMON] Child process exited with status 0"},
                            &missing))
            << missing << "\n" << box_.Log();
    }
}

/* A stop sent again and again (a loop of kill -TERM) still stops the
 * modules in order: the worker is killed only once its own exit countdown
 * has passed. */
TEST_F(QorbMonitor, StopSentAgainAndAgainStillStopsInOrder)
{
    StartDaemon();
    /* Each signal is handled before the next is sent: signals of one kind
     * that arrive together are one. */
    for (int n = 1; n <= 3 && !DaemonSandbox::Gone(monitor_); n++) {
        ASSERT_EQ(0, kill(monitor_, SIGTERM));
        qorbtest::WaitFor(
            [&] {
                return CountOf(box_.Log(), " time:" + std::to_string(n) + " ") > 0 ||
                       DaemonSandbox::Gone(monitor_);
            },
            10);
    }
    ASSERT_TRUE(MonitorEnded()) << box_.Log();
    EXPECT_NE(std::string::npos, box_.Log().find("[FIXTURE] 0x00596000 stop")) << box_.Log();
    EXPECT_NE(std::string::npos, box_.Log().find("[DAEMON] Child process exited with status 0"));
    EXPECT_EQ(std::string::npos, box_.Log().find("killing it")) << box_.Log();
}

/* A worker that crashes while its log cannot be opened is started again
 * all the same; the lines the worker and the monitor could not write are
 * counted and told once the log can be written again. */
TEST_F(QorbMonitor, CrashWhileTheLogFolderIsGoneRestartsAndCountsTheLoss)
{
    std::string logs = box_.Root() + "/logs";
    ASSERT_EQ(0, mkdir(logs.c_str(), 0755));
    box_.WriteCommandFeatureMap();   /* a worker that answers is up */
    ASSERT_EQ(0, box_.Run({"-g", logs})) << box_.Log(logs);
    monitor_ = box_.MonitorPid();
    ASSERT_TRUE(box_.WaitForLog(kReady, 1, logs)) << box_.Log(logs);
    pid_t first = Worker();
    ASSERT_NE(0, first);
    ASSERT_EQ(0, unlink((logs + "/zv_am.log").c_str()));
    ASSERT_EQ(0, rmdir(logs.c_str()));

    ASSERT_EQ(0, kill(first, SIGSEGV));
    ASSERT_TRUE(qorbtest::WaitFor([&] {
        std::vector<pid_t> w = box_.Daemons(monitor_);
        return w.size() == 1 && w[0] != first && box_.StatusAnswered();
    }));
    ASSERT_EQ(0, mkdir(logs.c_str(), 0755));
    EXPECT_TRUE(box_.WaitForLog("[zv_am/2] | ", 1, logs));
    ASSERT_EQ(0, kill(monitor_, SIGTERM));
    ASSERT_TRUE(qorbtest::WaitFor([&] {
        return DaemonSandbox::Gone(monitor_) && box_.Daemons().empty();
    }));
    std::string log = box_.Log(logs);
    EXPECT_NE(std::string::npos, log.find("[zv_am/2] | ")) << log;
    EXPECT_EQ(2u, CountOf(log, " log lines lost while " + logs + "/zv_am.log could not be opened"))
        << log;
    EXPECT_NE(std::string::npos, log.find("[zv_am-M/2] | ")) << log;
    EXPECT_NE(std::string::npos, log.find("[DAEMON] Child process exited with status 0")) << log;
}

/* The clean-up script runs as root: only one that no one else may write
 * is run, and with no more of the caller's environment than it needs. */
TEST_F(QorbMonitor, CleanUpScriptIsRunOnlyAsRootsOwnWithItsOwnEnvironment)
{
    std::string script = box_.Root() + "/opt/zv_agent/zv_am.cleanup";
    ASSERT_TRUE(WriteFile(script, "#!/bin/sh\nenv > \"$ZV_AGENT_ROOT/cleanup.env\"\n"));
    ASSERT_EQ(0, chmod(script.c_str(), 0757));
    StartDaemon();
    EXPECT_NE(std::string::npos,
              box_.Log().find("zv_am.cleanup': not owned by root, or writable by others; not run"))
        << box_.Log();
    EXPECT_FALSE(qorbtest::Exists(box_.Root() + "/cleanup.env"));
    ASSERT_EQ(0, kill(monitor_, SIGTERM));
    ASSERT_TRUE(MonitorEnded()) << box_.Log();

    ASSERT_EQ(0, chmod(script.c_str(), 0755));
    StartDaemon();
    std::string env = ReadFile(box_.Root() + "/cleanup.env");
    EXPECT_NE(std::string::npos, env.find("QORB_CORE_MAX=3\n")) << env;
    const std::vector<std::string> allowed = {"PATH=", "ZV_AGENT_ROOT=", "QORB_", "PWD=", "SHLVL=",
                                              "_=", "OLDPWD="};
    size_t at = 0;
    while (at < env.size()) {
        size_t end = env.find('\n', at);
        std::string line = env.substr(at, end == std::string::npos ? std::string::npos : end - at);
        bool known = false;
        for (const auto &prefix : allowed)
            known = known || line.compare(0, prefix.size(), prefix) == 0;
        EXPECT_TRUE(known) << line;
        at = end == std::string::npos ? env.size() : end + 1;
    }
    ASSERT_EQ(0, kill(monitor_, SIGTERM));
    ASSERT_TRUE(MonitorEnded()) << box_.Log();
}

/* A stop while the clean-up script hangs ends the script's wait at once
 * (the script runs in a group of its own, which the stop passed to the
 * monitor's group does not reach) and has its line. */
TEST_F(QorbMonitor, StopWhileTheCleanUpScriptHangsEndsItAtOnce)
{
    std::string script = box_.Root() + "/opt/zv_agent/zv_am.cleanup";
    ASSERT_TRUE(WriteFile(script, "#!/bin/sh\n[ -e \"$ZV_AGENT_ROOT/hang\" ] || exit 0\n"
                                  "touch \"$ZV_AGENT_ROOT/hanging\"\nsleep 600\n"));
    ASSERT_EQ(0, chmod(script.c_str(), 0755));
    StartDaemon();
    pid_t worker = Worker();
    ASSERT_GT(worker, 0);
    ASSERT_TRUE(WriteFile(box_.Root() + "/hang", ""));
    ASSERT_EQ(0, kill(worker, SIGSEGV));
    ASSERT_TRUE(qorbtest::WaitFor([&] { return qorbtest::Exists(box_.Root() + "/hanging"); }))
        << box_.Log();
    ASSERT_EQ(0, kill(monitor_, SIGTERM));
    ASSERT_TRUE(MonitorEnded()) << box_.Log();
    std::string log = box_.Log();
    EXPECT_NE(std::string::npos, log.find("zv_am.cleanup': still ran when told to stop; killed"))
        << log;
    EXPECT_TRUE(InOrder(log, {"[DAEMON] signal:15 doing", "Monitor process"})) << log;
}

} // namespace
