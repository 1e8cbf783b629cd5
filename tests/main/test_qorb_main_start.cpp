/* Whoever starts the daemon learns whether it came up: the starting
 * process's exit status and standard error, one daemon per root, and
 * settings that are not numbers, run as processes in a sandbox. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <errno.h>
#include <string.h>

#include "daemon_sandbox.h"
#include "file_io.h"
#include "mount_point.h"
#include "text_match.h"
#include "unix_socket.h"
#include "wait_for.h"

using qorbtest::CountOf;
using qorbtest::InOrder;
using qorbtest::WriteFile;

namespace {

const char kReady[] = "Change QORB state ready done";

bool NothingRuns(const DaemonSandbox &box)
{
    return qorbtest::WaitFor([&] { return box.Daemons().empty(); });
}

/* Stops the daemon that the pid file names and waits until it is gone. */
void StopDaemon(DaemonSandbox &box)
{
    pid_t monitor = box.MonitorPid();
    ASSERT_GT(monitor, 0) << box.Log();
    ASSERT_EQ(0, kill(monitor, SIGTERM));
    EXPECT_TRUE(qorbtest::WaitFor([&] {
        return DaemonSandbox::Gone(monitor) && box.Daemons().empty() &&
               access(box.PidFile().c_str(), F_OK) != 0;
    })) << box.Log();
}

/* A good start comes back once the command socket listens. */
TEST(QorbMainStart, GoodStartAnswersAsSoonAsTheStarterReturns)
{
    DaemonSandbox box;
    box.WriteCommandFeatureMap();
    std::string err;
    std::string out;
    ASSERT_EQ(0, box.Run({}, &out, &err)) << err << box.Log();
    EXPECT_TRUE(box.StatusAnswered()) << box.Log();
    /* Nothing but the verdict, which is the exit status. */
    EXPECT_EQ("", out);
    EXPECT_EQ("", err);
    StopDaemon(box);
}

/* Starts the program with standard output a pipe whose reader is gone
 * and standard error into err_file. */
pid_t StartWithClosedOutput(const DaemonSandbox &box, const std::vector<std::string> &args,
                            const std::string &err_file, bool close_all = false)
{
    std::string program = box.Program(), root = "ZV_AGENT_ROOT=" + box.Root();
    std::vector<char *> argv = {&program[0]};
    std::vector<std::string> copies = args;
    for (auto &a : copies)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    char *envp[] = {&root[0], path, nullptr};
    int out[2];
    if (pipe(out) != 0)
        return -1;
    close(out[0]);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (close_all)
            close_range(0, 2, 0);
        execve(argv[0], argv.data(), envp);
        _exit(127);
    }
    close(out[1]);
    close(err);
    return pid;
}

/* Raw wait status of a child started without the sandbox; -1 when it did
 * not end in time. */
int WaitChild(pid_t pid)
{
    int status = -1;
    qorbtest::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    return status;
}

/* Writes to the caller's streams never end a start (zv_am | head -1): the
 * daemon comes up, in the foreground too, and stops as it should. */
TEST(QorbMainStart, StartWithItsOutputPipeClosedComesUp)
{
    DaemonSandbox box;
    box.WriteCommandFeatureMap();
    std::string err_file = box.Root() + "/err";
    int status = WaitChild(StartWithClosedOutput(box, {}, err_file));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status << "\n" << qorbtest::ReadFile(err_file) << box.Log();
    EXPECT_TRUE(box.StatusAnswered()) << box.Log();
    StopDaemon(box);

    pid_t fg = StartWithClosedOutput(box, {"-n"}, err_file);
    ASSERT_GT(fg, 0);
    EXPECT_TRUE(qorbtest::WaitFor([&] { return box.StatusAnswered(); })) << box.Log();
    ASSERT_EQ(0, kill(fg, SIGTERM));
    status = WaitChild(fg);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << box.Log();
}

/* A start with every standard stream closed (zv_am <&- >&- 2>&-) keeps
 * its lock and its verdict: the starter answers 0, a second start is
 * refused, and no log line lands in a file the daemon opened. */
TEST(QorbMainStart, StartWithEveryStreamClosedKeepsItsLockAndItsVerdict)
{
    DaemonSandbox box;
    box.WriteCommandFeatureMap();
    std::string err_file = box.Root() + "/err";
    int status = WaitChild(StartWithClosedOutput(box, {}, err_file, true));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << box.Log();
    EXPECT_TRUE(box.StatusAnswered()) << box.Log();
    int lock = open((box.WorkDir() + "zv_am.lock").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(lock, 0);
    EXPECT_NE(0, flock(lock, LOCK_SH | LOCK_NB)) << "the daemon does not hold its lock";
    close(lock);
    EXPECT_EQ(std::string::npos, qorbtest::ReadFile(box.WorkDir() + "zv_am.shm").find("[zv_am"));
    StopDaemon(box);
}

/* Exit statuses of the processes the daemon left to this one (made their
 * reaper) once all have ended; false when one still runs. */
bool OrphanStatuses(std::vector<int> *statuses)
{
    return qorbtest::WaitFor([&] {
        for (;;) {
            int status = 0;
            pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid > 0) {
                statuses->push_back(status);
                continue;
            }
            return pid < 0 && errno == ECHILD;
        }
    });
}

/* Each failing start ends the starter with 1 and the cause on its standard
 * error; the monitor, where one ran, ends with 1 too; nothing is left
 * running, and the next start after the cause is gone comes up. */
TEST(QorbMainStart, FailuresReachTheStarterAndTheNextStartWorks)
{
    const struct {
        DaemonSandbox::StartFault fault;
        const char *line;
        size_t orphans;   /* the monitor, once the first child has ended */
    } cases[] = {
        {DaemonSandbox::NO_MAP, "zv_am: Open input file feature_set_mapping.cfg failed\n", 1},
        {DaemonSandbox::GARBLED_MAP, "feature_set_mapping.cfg failed\n", 1},
        {DaemonSandbox::START_FAILS, "zv_am: Start plugins failed, abort\n", 1},
        {DaemonSandbox::CHANNEL_FAILS, "zv_am: [FIXTURE] channel refused\n", 1},
        {DaemonSandbox::SHM_IN_THE_WAY, "zv_am.shm failed: Is a directory(21)", 0},
        {DaemonSandbox::PID_IN_THE_WAY, "zv_am: Write pid file ", 1},
    };
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
    for (const auto &c : cases) {
        DaemonSandbox box;
        box.MakeStartFault(c.fault);
        std::string err;
        EXPECT_EQ(1, box.Run({}, nullptr, &err)) << c.line << "\n" << box.Log();
        EXPECT_NE(std::string::npos, err.find(c.line)) << c.line << "\n" << err;
        std::vector<int> statuses;
        EXPECT_TRUE(OrphanStatuses(&statuses)) << c.line << "\n" << box.Log();
        EXPECT_EQ(c.orphans, statuses.size()) << c.line;
        for (int status : statuses) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.line << " " << status;
        }
        EXPECT_TRUE(NothingRuns(box)) << c.line;
        if (c.fault != DaemonSandbox::PID_IN_THE_WAY) {
            EXPECT_NE(0, access(box.PidFile().c_str(), F_OK)) << c.line;
        }

        box.ClearStartFault(c.fault);
        ASSERT_EQ(0, box.Run({}, nullptr, &err)) << c.line << "\n" << err << box.Log();
        EXPECT_TRUE(box.WaitForLog(kReady)) << box.Log();
        StopDaemon(box);
        statuses.clear();
        EXPECT_TRUE(OrphanStatuses(&statuses));   /* this start's monitor, stopped */
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

/* A working folder on a full disk (a small tmpfs, with or without a state
 * file of an earlier run) or a read-only one: where the machine lets the
 * test mount. */
TEST(QorbMainStart, FullOrReadOnlyWorkingFolderFailsTheStart)
{
    enum Disk { FULL, READ_ONLY };
    const struct {
        Disk disk;
        bool state_file;
        const char *line;
    } cases[] = {
        {FULL, false, "zv_am.shm failed: No space left on device(28)"},
        {FULL, true, "zv_am.pid failed: No space left on device(28)\n"},
        {READ_ONLY, false, "zv_am.lock failed: Read-only file system(30)"},
        {READ_ONLY, true, "zv_am.lock failed: Read-only file system(30)"},
    };
    for (const auto &c : cases) {
        DaemonSandbox box;
        qorbtest::MountPoint mount;
        std::string why;
        if (c.disk == FULL && !mount.Tmpfs(box.WorkDir(), 256 * 1024, &why)) {
            GTEST_SKIP() << why;
        }
        box.WriteStandardFeatureMap();
        if (c.state_file) {
            ASSERT_TRUE(WriteFile(box.WorkDir() + "zv_am.shm", std::string(164, '\0')));
        }
        if (c.disk == FULL) {
            ASSERT_TRUE(qorbtest::FillUp(box.WorkDir() + "fill"));
        } else if (!mount.ReadOnly(box.WorkDir(), &why)) {
            GTEST_SKIP() << why;
        }

        std::string err;
        EXPECT_EQ(1, box.Run({}, nullptr, &err)) << c.line;
        EXPECT_NE(std::string::npos, err.find(c.line)) << c.line << "\n" << err;
        EXPECT_TRUE(NothingRuns(box)) << c.line;

        /* Room again, or writable again: the next start comes up. */
        if (c.disk == FULL)
            ASSERT_EQ(0, unlink((box.WorkDir() + "fill").c_str()));
        else
            mount.Unmount();
        ASSERT_EQ(0, box.Run({}, nullptr, &err)) << c.line << "\n" << err;
        EXPECT_TRUE(box.WaitForLog(kReady)) << box.Log();
        StopDaemon(box);
    }
}

/* One daemon per root, whichever was started first and however: the later
 * start fails naming the one that answers, which answers on. */
TEST(QorbMainStart, OneDaemonPerRoot)
{
    DaemonSandbox box;
    box.WriteCommandFeatureMap();
    /* A socket file nobody listens on is stale: it does not stop a start. */
    int stale = qorbtest::ListenUnix(box.WorkDir() + "am_cmd_socket", 1);
    ASSERT_GE(stale, 0);
    close(stale);

    pid_t first = box.Start({"-n"});
    ASSERT_TRUE(qorbtest::WaitFor([&] { return box.StatusAnswered(); })) << box.Log();
    ASSERT_TRUE(qorbtest::WaitFor([&] {
        return access((box.WorkDir() + "qorb_hc.status").c_str(), F_OK) == 0;
    }));
    const std::string named = "another daemon answers on ";
    const std::vector<std::vector<std::string>> later = {{"-n"}, {}};
    for (const auto &args : later) {
        std::string err;
        EXPECT_EQ(1, box.Run(args, nullptr, &err)) << box.Log();
        EXPECT_NE(std::string::npos, err.find("zv_am: " + named)) << err;
        EXPECT_NE(std::string::npos, err.find("am_cmd_socket\n")) << err;
        EXPECT_TRUE(box.StatusAnswered()) << box.Log();
        /* The later start touched none of the first one's files. */
        EXPECT_EQ(0, access((box.WorkDir() + "qorb_hc.status").c_str(), F_OK));
    }
    ASSERT_EQ(0, kill(first, SIGTERM));
    int status = box.WaitExit(first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    /* The other order: the daemon under its monitor first. */
    ASSERT_EQ(0, box.Run({})) << box.Log();
    std::string err;
    EXPECT_EQ(1, box.Run({"-n"}, nullptr, &err));
    EXPECT_NE(std::string::npos, err.find("zv_am: " + named)) << err;
    EXPECT_TRUE(box.StatusAnswered()) << box.Log();
    StopDaemon(box);
}

/* A value that is not a number keeps the setting's default and says so,
 * on standard error and in the log; the log keeps its level and a stop
 * still stops the modules in order (an exit time-out read as 0 would end
 * the process at once, with status 1). */
TEST(QorbMainStart, SettingsThatAreNotNumbersAreRefusedByName)
{
    DaemonSandbox box;
    box.WriteStandardFeatureMap();
    ASSERT_TRUE(WriteFile(box.WorkDir() + "zv_am.ini",
                          "main=debug_level=abc,qorb_exit_timeout=xyz\n"));
    pid_t pid = box.Start({"-n"});
    ASSERT_TRUE(box.WaitForLog("wxLogging has been initialized entering main loop")) << box.Log();
    const char *lines[] = {
        "Setting debug_level=abc is not a number from 0 to 2147483647; debug_level stays 5",
        "Setting qorb_exit_timeout=xyz is not a number from 1 to 3600; "
        "qorb_exit_timeout stays 5",
    };
    for (const char *line : lines) {
        EXPECT_EQ(1u, CountOf(box.Err(pid), std::string("zv_am: ") + line)) << box.Err(pid);
        EXPECT_EQ(1u, CountOf(box.Log(), std::string("[zv_am/4] | ") + line)) << box.Log();
    }
    /* Level 5 of the default takes levels 0 to 4: lines of level 2 are
     * there, those of level 5 are not. */
    EXPECT_NE(std::string::npos, box.Log().find("[zv_am/2] | Change QORB state ready done"));
    EXPECT_EQ(std::string::npos, box.Log().find("Random number generator initialized"));

    ASSERT_EQ(0, kill(pid, SIGTERM));
    int status = box.WaitExit(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status)) << box.Log();
    std::string missing;
    EXPECT_TRUE(InOrder(box.Log(), {"Create main_exit thread successfully",
                                    "[FIXTURE] 0x00596000 stop", "[FIXTURE] 0x00132000 stop",
                                    "[OSSL] cleanup done"},
                        &missing))
        << missing << "\n" << box.Log();
}

/* Lines a user reads at every normal start and stop that told of faults
 * there were not: an optional file absent, the daemon's own exit event. */
TEST(QorbMainStart, NormalStartAndStopTellNoFalseFaults)
{
    DaemonSandbox box;
    box.WriteStandardFeatureMap();
    pid_t pid = box.Start({"-n", "-v", "8"});
    ASSERT_TRUE(box.WaitForLog(kReady)) << box.Log();
    ASSERT_EQ(0, kill(pid, SIGTERM));
    int status = box.WaitExit(pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string log = box.Log();
    EXPECT_EQ(std::string::npos, log.find("is not found, skipped")) << log;
    EXPECT_EQ(std::string::npos, log.find("OSSL_LIB_CTX_load_config")) << log;
    EXPECT_NE(std::string::npos, log.find("openssl-default.cnf not present")) << log;
    EXPECT_EQ(std::string::npos, box.Err(pid).find("fopen(")) << box.Err(pid);
}

/* A start whose module hangs or dies: the starter ends with 1 and the
 * cause once nothing of that start runs (a worker holds SIGTERM until its
 * modules run, so it is killed), its pid file gone; the monitor restarts
 * no worker that never came up, and the next start comes up. */
TEST(QorbMainStart, StartThatHangsOrCrashesLeavesNothingRunning)
{
    const struct {
        DaemonSandbox::StartFault fault;
        const char *line;
    } cases[] = {
        {DaemonSandbox::START_CRASHES, "zv_am: the worker was ended by signal 11 before it came up\n"},
        {DaemonSandbox::START_HANGS, "zv_am: no word from the daemon within 30 s; stopping it\n"},
    };
    for (const auto &c : cases) {
        DaemonSandbox box;
        box.MakeStartFault(c.fault);
        std::string err;
        EXPECT_EQ(1, box.Run({"-o", "qorb_exit_timeout=1"}, nullptr, &err)) << box.Log();
        EXPECT_NE(std::string::npos, err.find(c.line)) << err;
        EXPECT_EQ(std::string::npos, err.find("starts it again")) << err;
        EXPECT_TRUE(box.Daemons().empty()) << c.line;
        EXPECT_NE(0, access(box.PidFile().c_str(), F_OK)) << c.line;

        box.ClearStartFault(c.fault);
        ASSERT_EQ(0, box.Run({}, nullptr, &err)) << err << box.Log();
        StopDaemon(box);
    }
}

/* Starts a daemon whose module start hangs, with an exit countdown of 1 s;
 * the starter once the monitor and its worker run, else -1. */
pid_t StartHanging(DaemonSandbox &box)
{
    box.MakeStartFault(DaemonSandbox::START_HANGS);
    pid_t starter = box.Start({"-o", "qorb_exit_timeout=1"});
    bool running = qorbtest::WaitFor([&] {
        pid_t monitor = box.MonitorPid();
        return monitor > 0 && !box.Daemons(monitor).empty();
    });
    return running ? starter : -1;
}

/* The stop the README gives (SIGTERM to the pid in the pid file) while a
 * module's start hangs: the worker ends by its exit countdown and the
 * starter, still waiting, learns it. */
TEST(QorbMainStart, StopDuringAHangingStartEndsItForCertain)
{
    DaemonSandbox box;
    pid_t starter = StartHanging(box);
    ASSERT_GT(starter, 0) << box.Log();
    /* A stop sent again and again leaves the worker its countdown. */
    pid_t monitor = box.MonitorPid();
    for (int n = 1; n <= 3; n++) {
        ASSERT_EQ(0, kill(monitor, SIGTERM));
        qorbtest::WaitFor([&] { return CountOf(box.Log(), "during start-up") >= (size_t)n; }, 10);
    }
    int status = box.WaitExit(starter);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, box.Err(starter).find("before it came up")) << box.Err(starter);
    EXPECT_TRUE(NothingRuns(box));
    EXPECT_NE(0, access(box.PidFile().c_str(), F_OK));
    EXPECT_NE(std::string::npos, box.Log().find("signal:15 during start-up: stop once it is done"))
        << box.Log();
    EXPECT_EQ(std::string::npos, box.Log().find("killing it")) << box.Log();
}

/* A start that hangs ends for certain: killed with its monitor (SIGKILL),
 * the worker ends within its exit countdown and frees the root; in the
 * foreground a stop ends it as well.  The next start then comes up. */
TEST(QorbMainStart, HangingStartEndsWhenItsMonitorIsKilledOrItIsStopped)
{
    DaemonSandbox box;
    pid_t starter = StartHanging(box);
    ASSERT_GT(starter, 0) << box.Log();
    ASSERT_EQ(0, kill(starter, SIGKILL));
    ASSERT_EQ(0, kill(box.MonitorPid(), SIGKILL));
    EXPECT_TRUE(NothingRuns(box)) << box.Log();
    EXPECT_NE(std::string::npos, box.Log().find("during start-up: stop once it is done"))
        << box.Log();

    pid_t fg = box.Start({"-n", "-o", "qorb_exit_timeout=1"});
    ASSERT_TRUE(box.WaitForLog("using parameter dir", 2)) << box.Log();
    ASSERT_EQ(0, kill(fg, SIGTERM));
    int status = box.WaitExit(fg);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << box.Log();
    EXPECT_TRUE(NothingRuns(box));

    box.ClearStartFault(DaemonSandbox::START_HANGS);
    std::string err;
    ASSERT_EQ(0, box.Run({}, nullptr, &err)) << err << box.Log();
    StopDaemon(box);
}

/* The path from the test's working folder to path, relative. */
std::string RelativeFromHere(const std::string &path)
{
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == nullptr)
        return path;
    std::string up;
    for (const char *c = cwd; *c != '\0'; c++)
        if (*c == '/' && c[1] != '\0')
            up += "../";
    return up + path.substr(1);
}

/* One daemon per root whatever the working folder: of two starts at one
 * instant, one of them in another folder (named relative), one comes up;
 * a daemon in the foreground in another folder is refused too. */
TEST(QorbMainStart, OneDaemonPerRootWhateverTheWorkingFolder)
{
    DaemonSandbox box;
    box.WriteStandardFeatureMap();
    std::string other = box.Root() + "/other";
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    box.WriteStandardFeatureMap(other);
    std::string relative = RelativeFromHere(other);
    for (int round = 0; round < 3; round++) {
        pid_t a = box.Start({});
        pid_t b = box.Start({"-d", relative});
        int sa = box.WaitExit(a), sb = box.WaitExit(b);
        ASSERT_TRUE(WIFEXITED(sa) && WIFEXITED(sb)) << sa << " " << sb;
        EXPECT_EQ(1, WEXITSTATUS(sa) + WEXITSTATUS(sb)) << box.Err(a) << box.Err(b);
        pid_t monitor = box.MonitorPid();
        ASSERT_GT(monitor, 0);
        EXPECT_EQ(1u, box.Daemons(monitor).size());
        EXPECT_EQ(2u, box.Daemons().size());
        std::string err;
        EXPECT_EQ(1, box.Run({"-n", "-d", other}, nullptr, &err));
        EXPECT_NE(std::string::npos, err.find("zv_am: another ")) << err;
        StopDaemon(box);
    }
    /* A relative working folder alone comes up. */
    ASSERT_EQ(0, box.Run({"-d", relative})) << box.Log(other);
    EXPECT_TRUE(box.WaitForLog(kReady, 1, other)) << box.Log(other);
    StopDaemon(box);
}

/* Two starts at one instant: one comes up, the other is refused before it
 * writes anything, so the winner's pid file and status stay its own. */
TEST(QorbMainStart, TwoStartsAtOneInstantLeaveOneDaemon)
{
    for (int round = 0; round < 3; round++) {
        DaemonSandbox box;
        box.WriteStandardFeatureMap();
        pid_t a = box.Start({});
        pid_t b = box.Start({});
        int sa = box.WaitExit(a), sb = box.WaitExit(b);
        ASSERT_TRUE(WIFEXITED(sa) && WIFEXITED(sb)) << sa << " " << sb;
        EXPECT_EQ(1, WEXITSTATUS(sa) + WEXITSTATUS(sb)) << box.Log();
        pid_t loser = WEXITSTATUS(sa) != 0 ? a : b;
        EXPECT_NE(std::string::npos, box.Err(loser).find("zv_am: another ")) << box.Err(loser);
        ASSERT_TRUE(box.WaitForLog(kReady)) << box.Log();
        pid_t monitor = box.MonitorPid();
        ASSERT_GT(monitor, 0);
        std::vector<pid_t> workers = box.Daemons(monitor);
        ASSERT_EQ(1u, workers.size());
        EXPECT_EQ(0u, qorbtest::ReadFile(box.WorkDir() + "qorb_hc.status")
                          .find("pid=" + std::to_string(workers[0]) + "\n"));
        EXPECT_EQ(1u, CountOf(box.Log(), kReady)) << box.Log();
        StopDaemon(box);
    }
}

/* A daemon-mode start beside a daemon in the foreground is refused before
 * the monitor would zero the state file. */
TEST(QorbMainStart, RefusedStartLeavesTheStateFileAsItWas)
{
    DaemonSandbox box;
    box.WriteStandardFeatureMap();
    ASSERT_TRUE(qorbtest::WriteFile(box.WorkDir() + "zv_am.shm", std::string(164, '\x07')));
    pid_t first = box.Start({"-n"});
    ASSERT_TRUE(box.WaitForLog(kReady)) << box.Log();
    std::string before = qorbtest::ReadFile(box.WorkDir() + "zv_am.shm");
    std::string err;
    EXPECT_EQ(1, box.Run({}, nullptr, &err));
    EXPECT_NE(std::string::npos, err.find("zv_am: another zv_am process is already running")) << err;
    EXPECT_EQ(before, qorbtest::ReadFile(box.WorkDir() + "zv_am.shm"));
    ASSERT_EQ(0, kill(first, SIGTERM));
    int status = box.WaitExit(first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

/* A link planted at one of the daemon's own files is never followed: the
 * start fails naming the file, or the file is made anew in its place. */
TEST(QorbMainStart, OwnFilesAreNeverWrittenThroughALink)
{
    const struct {
        const char *name;
        const std::vector<std::string> args;
        const char *line;   /* NULL: the start comes up */
    } cases[] = {
        {"zv_am.log", {}, "zv_am.log failed: Too many levels of symbolic links(40)\n"},
        {"zv_am.log", {"-n"}, "zv_am.log failed: Too many levels of symbolic links(40)\n"},
        {"zv_am.shm", {}, "zv_am.shm failed: Too many levels of symbolic links(40)"},
        {"zv_am.lock", {}, "zv_am.lock failed: Too many levels of symbolic links(40)\n"},
        {"zv_am.pid", {}, "zv_am.pid failed: Too many levels of symbolic links(40)\n"},
        {"qorb_hc.status.tmp", {}, nullptr},
    };
    for (const auto &c : cases) {
        DaemonSandbox box;
        box.WriteStandardFeatureMap();
        std::string target = box.Root() + "/target";
        ASSERT_TRUE(qorbtest::WriteFile(target, "keep"));
        ASSERT_EQ(0, symlink(target.c_str(), (box.WorkDir() + c.name).c_str()));
        std::string err;
        if (c.line != nullptr) {
            EXPECT_EQ(1, box.Run(c.args, nullptr, &err)) << c.name;
            EXPECT_NE(std::string::npos, err.find(c.line)) << c.name << "\n" << err;
            EXPECT_TRUE(NothingRuns(box)) << c.name;
        } else {
            ASSERT_EQ(0, box.Run(c.args, nullptr, &err)) << err;
            ASSERT_TRUE(box.WaitForLog(kReady)) << box.Log();
            StopDaemon(box);
        }
        EXPECT_EQ("keep", qorbtest::ReadFile(target)) << c.name;
    }
}

/* One of the daemon's own files that is not a regular file, or a lock
 * that others could hold, fails the start naming the cause; nothing
 * waits on a FIFO. */
TEST(QorbMainStart, OwnFilesOfAnotherKindOrOwnerFailTheStartWithTheCause)
{
    const struct {
        const char *name;
        bool fifo;   /* else a regular file open to others */
        const char *line;
    } cases[] = {
        {"zv_am.lock", true, "zv_am.lock failed: not a regular file\n"},
        {"zv_am.lock", false, "zv_am.lock refused: not the daemon's own"},
        {"zv_am.log", true, "zv_am.log failed: not a regular file\n"},
        {"zv_am.pid", true, "zv_am.pid failed: not a regular file\n"},
        {"zv_am.ini", true, "zv_am.ini: not a regular file\n"},
    };
    for (const auto &c : cases) {
        DaemonSandbox box;
        box.WriteStandardFeatureMap();
        std::string path = box.WorkDir() + c.name;
        if (c.fifo) {
            ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
        } else {
            ASSERT_TRUE(qorbtest::WriteFile(path, ""));
            ASSERT_EQ(0, chmod(path.c_str(), 0644));
        }
        std::string err;
        EXPECT_EQ(1, box.Run({}, nullptr, &err)) << c.name;
        EXPECT_NE(std::string::npos, err.find(c.line)) << c.line << "\n" << err;
        EXPECT_TRUE(NothingRuns(box)) << c.name;
        unlink(path.c_str());   /* the sandbox reads the pid file as it goes */
    }
}

/* Every folder the daemon reads from or writes into at start, and what a
 * link of its own leads to, is root's or the daemon's and writable by no
 * one else: otherwise the start is refused naming it, before any module
 * reads a pattern or writes a copy there. */
TEST(QorbMainStart, FoldersAndLinkTargetsNotTheDaemonsFailTheStartNamingThem)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    const uid_t nobody = 65534;
    const struct {
        const char *what;
        const char *folder;   /* below the working folder, made 0755 */
        mode_t mode;
        bool theirs;          /* owned by nobody */
        const char *line;
    } cases[] = {
        {"patterns of another user", "../patterns", 0755, true, "/../patterns refused"},
        {"patterns open to others", "../patterns", 0777, false, "/../patterns refused"},
        {"engine folder of another user", "kxapi", 0755, true, "/kxapi refused"},
        {"engine temporaries open to others", "kxapi/tmp", 0777, false, "/kxapi/tmp refused"},
        {"quarantine of another user", "../guests/0000/quarantined", 0700, true,
         "/../guests/0000/quarantined refused"},
        {"link to another user's pattern", "../patterns", 0755, false, "mox$gar.001 refused"},
        {"default ACL on the working folder", "", 0755, false, "refused: not root's"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DaemonSandbox box;
        box.WriteStandardFeatureMap();
        std::string folder = box.WorkDir() + c.folder;
        ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
        ASSERT_EQ(0, chmod(folder.c_str(), c.mode));
        if (c.theirs) {
            ASSERT_EQ(0, chown(folder.c_str(), nobody, nobody));
        }
        if (strstr(c.line, "mox$gar") != nullptr) {
            /* Root's link, as the command handler makes them, to a file
             * another user wrote. */
            std::string pattern = folder + "/mox$gar.001";
            ASSERT_TRUE(WriteFile(pattern, "x"));
            ASSERT_EQ(0, chown(pattern.c_str(), nobody, nobody));
            ASSERT_EQ(0, symlink("../patterns/mox$gar.001", (box.WorkDir() + "mox$gar.001").c_str()));
        }
        if (*c.folder == '\0') {
            std::string acl = "setfacl -d -m u:nobody:rwx '" + box.WorkDir() + "' 2>/dev/null";
            if (system(acl.c_str()) != 0)
                GTEST_SKIP() << "no ACLs on this file system";
        }
        std::string err;
        EXPECT_EQ(1, box.Run({}, nullptr, &err));
        EXPECT_NE(std::string::npos, err.find(c.line)) << c.line << "\n" << err;
        EXPECT_TRUE(NothingRuns(box));
    }
}

/* The scripts the daemon runs are named by a path that no shell reads: a
 * root with a space or "$(...)" in its name runs the script itself and
 * nothing else. */
TEST(QorbMainStart, ScriptPathsAreNeverReadByAShell)
{
    for (const char *prefix : {"qorb main", "qorb-m$(touch PWNED)x"}) {
        DaemonSandbox box(prefix);
        box.WriteStandardFeatureMap();
        std::string runs = box.Root() + "/runs";
        for (const char *script : {"zv_am.cleanup", "zv_am.init"}) {
            std::string path = box.Root() + "/opt/zv_agent/" + script;
            ASSERT_TRUE(qorbtest::WriteFile(path, std::string("#!/bin/sh\necho \"") + script +
                                                      " $* $QORB_CORE_MAX\" >> "
                                                      "\"$ZV_AGENT_ROOT/runs\"\n"));
            ASSERT_EQ(0, chmod(path.c_str(), 0755));
        }
        std::string err;
        ASSERT_EQ(0, box.Run({"-R"}, nullptr, &err)) << prefix << "\n" << err << box.Log();
        ASSERT_TRUE(box.WaitForLog(kReady)) << box.Log();
        StopDaemon(box);
        EXPECT_EQ("zv_am.cleanup  3\nzv_am.init stopAll \n", qorbtest::ReadFile(runs)) << prefix;
        EXPECT_NE(0, access((box.WorkDir() + "PWNED").c_str(), F_OK)) << prefix;
        EXPECT_NE(0, access("PWNED", F_OK)) << prefix;
    }
}

/* A hang-up neither stops the daemon nor passes in silence; a worker
 * killed with SIGKILL ends the monitor with a failure a service manager
 * sees. */
TEST(QorbMainStart, HangUpIsIgnoredAndAKilledWorkerFailsTheMonitor)
{
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
    {
        DaemonSandbox box;
        box.WriteStandardFeatureMap();
        ASSERT_EQ(0, box.Run({})) << box.Log();
        ASSERT_TRUE(box.WaitForLog(kReady)) << box.Log();
        pid_t monitor = box.MonitorPid();
        std::vector<pid_t> workers = box.Daemons(monitor);
        ASSERT_EQ(1u, workers.size());
        ASSERT_EQ(0, kill(monitor, SIGHUP));
        ASSERT_EQ(0, kill(workers[0], SIGHUP));
        EXPECT_TRUE(box.WaitForLog("(SIGHUP) ignored", 2)) << box.Log();
        EXPECT_FALSE(DaemonSandbox::Gone(monitor));
        EXPECT_EQ(workers, box.Daemons(monitor));

        ASSERT_TRUE(qorbtest::Exists(box.WorkDir() + "qorb_hc.status"));
        ASSERT_EQ(0, kill(workers[0], SIGKILL));
        std::vector<int> statuses;
        EXPECT_TRUE(OrphanStatuses(&statuses)) << box.Log();
        ASSERT_EQ(1u, statuses.size());
        EXPECT_TRUE(WIFEXITED(statuses[0]) && WEXITSTATUS(statuses[0]) == 1) << statuses[0];
        EXPECT_NE(std::string::npos, box.Log().find("[DAEMON] Child process ended by signal 9"))
            << box.Log();
        EXPECT_FALSE(qorbtest::Exists(box.WorkDir() + "qorb_hc.status"));
        EXPECT_FALSE(qorbtest::Exists(box.WorkDir() + "modules.dmp"));
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

/* The cause of a module that cannot be loaded, logged above the error
 * level, reaches the starter's terminal, not only the failed step; so does
 * a command handler loaded without the dispatcher it needs. */
TEST(QorbMainStart, CausesOfModulesThatCannotLoadReachTheStarter)
{
    const struct {
        std::vector<SandboxModule> map;
        const char *line;
    } cases[] = {
        {{{"libqorb_evtdispatcher.so", 0x119000, ""}, {"libnothere.so", 0x596000, ""}},
         "libnothere.so: cannot open shared object file: No such file or directory\n"},
        {{{"libqorb_evtdispatcher.so", 0x119000, ""}, {"libjunk.so", 0x596000, ""}},
         "libjunk.so: file too short\n"},
        {{{"libqorbtest_fixture_lo.so", 0x132000, ""}},
         "zv_am: The feature map loads the command handler (0x132000) without the event "
         "dispatcher (0x119000) it needs\n"},
    };
    for (const auto &c : cases) {
        DaemonSandbox box;
        ASSERT_TRUE(qorbtest::WriteFile(box.Root() + "/opt/zv_agent/lib/libjunk.so", "not elf"));
        box.WriteFeatureMap(c.map);
        std::string err;
        EXPECT_EQ(1, box.Run({}, nullptr, &err)) << c.line;
        EXPECT_NE(std::string::npos, err.find(c.line)) << c.line << "\n" << err;
        EXPECT_TRUE(NothingRuns(box)) << c.line;
    }
}

} // namespace
