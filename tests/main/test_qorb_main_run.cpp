/* The daemon in the foreground: start-up, ready state, signals and the
 * ordered shut-down, run as a process in a sandbox. */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon_sandbox.h"
#include "file_io.h"
#include "program_runner.h"
#include "text_match.h"
#include "wait_for.h"

using qorbtest::CountOf;
using qorbtest::InOrder;
using qorbtest::ReadFile;
using qorbtest::WriteFile;

namespace {

const char kReady[] = "wxLogging has been initialized entering main loop";

/* Sends sig and expects the worker to end by itself with status 0. */
void ExpectCleanStop(DaemonSandbox &box, pid_t pid, int sig, const std::string &folder = "")
{
    ASSERT_EQ(0, kill(pid, sig));
    int status = box.WaitExit(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << box.Log(folder);
    EXPECT_EQ(0, WEXITSTATUS(status)) << box.Log(folder);
}

TEST(QorbMainRun, StartsAndStopsInOrder)
{
    DaemonSandbox box;
    std::string work = box.Root() + "/w";
    ASSERT_EQ(0, mkdir(work.c_str(), 0755));
    box.WriteStandardFeatureMap(work);

    pid_t pid = box.Start({"-n", "-v", "7", "-d", work});
    ASSERT_TRUE(box.WaitForLog(kReady, 1, work)) << box.Log(work);
    ASSERT_TRUE(box.WaitForLog("[FIXTURE] 0x00596000 state ready", 1, work)) << box.Log(work);
    ASSERT_TRUE(box.WaitForLog("[FIXTURE] 0x00132000 state ready", 1, work)) << box.Log(work);

    std::string missing;
    EXPECT_TRUE(InOrder(box.Log(work),
                        {"[OSSL] fips_mode=0", "[OSSL] OSSL_PROVIDER_available(fips)=",
                         "Log setting: 10MB*5, queue size =10000", "using parameter dir = " + work,
                         "qorb_version=1.1.0.1829, qorb_running_platform=0, qorb_rthook_support=0",
                         "qorb_sync_process_tp_cnt=8, qorb_sync_file_tp_cnt=8, qorb_async_common_tp_cnt=16",
                         "[FIXTURE] 0x00132000 start", "[FIXTURE] 0x00596000 start",
                         "[FIXTURE] 0x00132000 reload all config", "Reload all config done",
                         "[MAIN] send event 0x00119016 to 0x00119000 ok",
                         "Change QORB state ready done",
                         "Random number generator initialized successfully.", kReady},
                        &missing))
        << missing << "\n" << box.Log(work);
    EXPECT_EQ("[STARTED] MID=0x00119000\n[STARTED] MID=0x00132000\n[STARTED] MID=0x00596000\n",
              ReadFile(work + "/modules.dmp"));
    EXPECT_EQ(0, access((work + "/qorb_hc.status").c_str(), F_OK));

    ExpectCleanStop(box, pid, SIGTERM, work);

    std::string log = box.Log(work);
    /* The signal thread logs after its send: either line may come first. */
    EXPECT_EQ(1u, CountOf(log, "shutdown process")) << log;
    EXPECT_TRUE(InOrder(log, {"event is received. exit application",
                              "Create main_exit thread successfully", "wait child threads",
                              "[FIXTURE] 0x00596000 stop", "[FIXTURE] 0x00132000 stop",
                              "[OSSL] cleanup doing", "[OSSL] ATEXIT callback executed",
                              "[OSSL] cleanup done", "| end |"},
                        &missing))
        << missing << "\n" << log;
    EXPECT_TRUE(InOrder(log, {"Stop module " + box.Root() + "/opt/zv_agent/lib/libqorbtest_fixture_hi.so",
                              "Stop module " + box.Root() + "/opt/zv_agent/lib/libqorbtest_fixture_lo.so",
                              "Stop module " + box.Root() + "/opt/zv_agent/lib/libqorb_evtdispatcher.so"},
                        &missing))
        << missing << "\n" << log;
    EXPECT_EQ("[STOPPED] MID=0x00119000\n[STOPPED] MID=0x00132000\n[STOPPED] MID=0x00596000\n",
              ReadFile(work + "/modules.dmp"));
    EXPECT_NE(0, access((work + "/qorb_hc.status").c_str(), F_OK));

    /* The state file the worker made can be printed. */
    std::string out;
    EXPECT_EQ(0, box.Run({"-d", work, "-s", "x"}, &out));
    EXPECT_NE(std::string::npos, out.find("Restart reason (0) count:")) << out;
}

TEST(QorbMainRun, UserSignalsStepTheDebugLevel)
{
    DaemonSandbox box;
    box.WriteStandardFeatureMap();
    pid_t pid = box.Start({"-n"});
    ASSERT_TRUE(box.WaitForLog(kReady)) << box.Log();

    const struct {
        int sig;
        const char *line;
    } steps[] = {
        {SIGUSR1, "debug_level changed: 5->6"},
        {SIGUSR1, "debug_level changed: 6->7"},
        {SIGUSR2, "debug_level changed: 7->6"},
        {SIGUSR2, "debug_level changed: 6->5"},
        {SIGUSR2, "debug_level changed: 5->4"},
    };
    for (const auto &step : steps) {
        ASSERT_EQ(0, kill(pid, step.sig));
        ASSERT_TRUE(box.WaitForLog(step.line)) << step.line << "\n" << box.Log();
    }
    /* The change is logged at level 0, once per signal. */
    EXPECT_EQ(1u, CountOf(box.Log(), "[zv_am/0] | debug_level changed: 5->6"));

    ExpectCleanStop(box, pid, SIGINT);
}

/* A module asks for its own reload: a request too short to name a module
 * is refused, the proper one reloads the module while the worker runs. */
TEST(QorbMainRun, ReloadModuleRequests)
{
    DaemonSandbox box;
    box.WriteStandardFeatureMap();
    ASSERT_TRUE(WriteFile(box.WorkDir() + "fixture_reload", ""));
    pid_t pid = box.Start({"-n", "-v", "7"});
    ASSERT_TRUE(box.WaitForLog(") done")) << box.Log();
    std::string log = box.Log();
    EXPECT_EQ(1u, CountOf(log, "reload module event without a module ID (payload size 2)")) << log;
    EXPECT_EQ(2u, CountOf(log, "event is received. reload module")) << log;
    EXPECT_EQ(1u, CountOf(log, "[MODULE] Reload module(")) << log;
    EXPECT_EQ(3u, CountOf(log, " start | ")) << log;
    EXPECT_EQ("[STARTED] MID=0x00119000\n[STARTED] MID=0x00132000\n[STARTED] MID=0x00596000\n",
              ReadFile(box.WorkDir() + "modules.dmp"));

    ExpectCleanStop(box, pid, SIGTERM);
}

/* A SIGABRT from outside only clears the run flag: the loop notices at its
 * next turn and the worker shuts down in order. */
TEST(QorbMainRun, AbortFromOutsideStopsInOrder)
{
    DaemonSandbox box;
    box.WriteStandardFeatureMap();
    pid_t pid = box.Start({"-n"});
    ASSERT_TRUE(box.WaitForLog(kReady)) << box.Log();
    ExpectCleanStop(box, pid, SIGABRT);
    EXPECT_TRUE(InOrder(box.Log(), {"[FIXTURE] 0x00596000 stop", "[FIXTURE] 0x00132000 stop"}))
        << box.Log();
}

/* Each failing start-up step logs its line and ends the worker with 1, the
 * cause on its standard error. */
TEST(QorbMainRun, StartUpFailuresEndWithStatusOne)
{
    const struct {
        DaemonSandbox::StartFault fault;
        const char *line;
        bool on_stderr;   /* the cause, also on standard error */
    } cases[] = {
        {DaemonSandbox::NO_MAP, "Decrypt file feature_set_mapping.cfg failed", true},
        /* Whether decryption or parsing notices first, an error is logged. */
        {DaemonSandbox::GARBLED_MAP, "[zv_am/3] | ", false},
        {DaemonSandbox::INIT_FAILS, "Init plugins failed, abort", true},
        {DaemonSandbox::START_FAILS, "Start plugins failed, abort", true},
        {DaemonSandbox::HC_FAILS, "Init HC engine failed: Is a directory(21)", true},
        /* After the modules started: they are stopped in order first. */
        {DaemonSandbox::CHANNEL_FAILS, "[FIXTURE] channel refused", true},
    };
    for (const auto &c : cases) {
        DaemonSandbox box;
        box.MakeStartFault(c.fault);
        std::string err;
        EXPECT_EQ(1, box.Run({"-n"}, nullptr, &err)) << c.line << "\n" << box.Log();
        EXPECT_NE(std::string::npos, box.Log().find(c.line)) << c.line << "\n" << box.Log();
        if (c.on_stderr) {
            EXPECT_NE(std::string::npos, err.find(std::string("zv_am: ") + c.line + "\n"))
                << c.line << "\n" << err;
        }
        EXPECT_TRUE(box.Daemons().empty()) << c.line;
    }
}

/* A log folder that does not exist or cannot be one: the start fails with
 * the cause, in the foreground and as a daemon, instead of answering 0 and
 * keeping no line anywhere. */
TEST(QorbMainRun, LogThatCannotBeOpenedFailsTheStart)
{
    DaemonSandbox box;
    box.WriteStandardFeatureMap();
    std::string file = box.Root() + "/plain";
    ASSERT_TRUE(WriteFile(file, "x"));
    const struct {
        std::string folder;
        const char *cause;
    } folders[] = {
        {box.Root() + "/no-such-folder", "No such file or directory(2)"},
        {file + "/logs", "Not a directory(20)"},
    };
    for (const auto &f : folders) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"-g", f.folder}, std::vector<std::string>{"-n", "-g", f.folder}}) {
            std::string err;
            EXPECT_EQ(1, box.Run(args, nullptr, &err)) << args.size();
            EXPECT_NE(std::string::npos, err.find("zv_am: Open log file " + f.folder +
                                                  "/zv_am.log failed: " + f.cause + "\n"))
                << err;
            EXPECT_TRUE(box.Daemons().empty());
            EXPECT_EQ(std::string::npos, ReadFile(box.WorkDir() + "modules.dmp").find("[STARTED]"));
        }
    }
}

/* A writer killed before its rename left temporaries in the stores: the
 * next start removes them, and keeps one a writer still holds locked. */
TEST(QorbMainRun, TemporariesOfEndedWritersGoAtStart)
{
    DaemonSandbox box;
    box.WriteStandardFeatureMap();
    const std::string dead = std::to_string(qorbtest::EndedProcessId());
    const std::string guests = box.Root() + "/var/opt/zv_agent/guests/";
    const std::string left[] = {
        box.WorkDir() + "modules.dmp.tmp." + dead + ".1",
        box.WorkDir() + "amgblcfg.xml.tmp." + dead + ".2",
        guests + "vm-1/amvmcfg.xml.tmp." + dead + ".3",
        guests + "vm-1/quarantined/7.inf.tmp." + dead + ".4",
    };
    const std::string running = guests + "vm-1/amvmcfg.xml.tmp." + std::to_string(getpid()) + ".5";
    ASSERT_TRUE(qorbtest::MakeDirs(guests + "vm-1/quarantined"));
    for (const std::string &path : left)
        ASSERT_TRUE(WriteFile(path, "<half"));
    ASSERT_TRUE(WriteFile(running, "<half"));
    int held = open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));

    pid_t pid = box.Start({"-n"});
    ASSERT_TRUE(box.WaitForLog(kReady)) << box.Log();
    for (const std::string &path : left) {
        EXPECT_FALSE(qorbtest::Exists(path)) << path;
        EXPECT_NE(std::string::npos, box.Log().find("/" + path.substr(path.rfind('/') + 1) +
                                                    ", a temporary of process " + dead + " that no writer held"))
            << path << "\n" << box.Log();
    }
    EXPECT_TRUE(qorbtest::Exists(running));
    close(held);
    ExpectCleanStop(box, pid, SIGTERM);
}


/* Starts the daemon from a child of the test with standard output on out, the file-size limit fsize (0: none) and every
 * signal at its default, as a shell leaves them: the runner's own child
 * ignores SIGXFSZ, which would hide what the limit does. */
pid_t StartRaw(DaemonSandbox &box, int out, long fsize, const std::vector<std::string> &args,
               bool err_too = false)
{
    std::string program = box.Program(), root = box.Root();
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    for (int sig = 1; sig < NSIG; sig++)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (fsize > 0) {
        struct rlimit rl = {(rlim_t)fsize, (rlim_t)fsize};
        setrlimit(RLIMIT_FSIZE, &rl);
    }
    dup2(out, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(err_too ? out : null, 2);
    setenv("ZV_AGENT_ROOT", root.c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    unsetenv("LD_PRELOAD");
    execv(program.c_str(), argv.data());
    _exit(127);
}

int WaitChild(pid_t pid)
{
    int status = -1;
    qorbtest::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    return status;
}

/* An echo whose reader never reads (zv_am -n > fifo, or a socket such as
 * a service manager's stream) fills what the reader holds: the log goes
 * on, what the echo could not take is counted in the log, and a stop is
 * carried out in order, though the log thread's own lines go to standard
 * error, the same socket. */
void EchoNobodyReads(bool socket);

TEST(QorbMainRun, AnEchoNobodyReadsHoldsNeitherTheLogNorTheStop)
{
    for (bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socketpair" : "fifo");
        EchoNobodyReads(socket);
    }
}

void EchoNobodyReads(bool socket)
{
    DaemonSandbox box;
    box.WriteCommandFeatureMap();
    int reader = -1, writer = -1;   /* the reader held, never read */
    if (socket) {
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        int small = 4096;
        setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
        reader = sv[0];
        writer = sv[1];
    } else {
        std::string fifo = box.Root() + "/echo.fifo";
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        writer = open(fifo.c_str(), O_WRONLY);
    }
    ASSERT_GE(writer, 0);
    pid_t pid = StartRaw(box, writer, 0, {"-n", "-v", "8"}, socket);
    close(writer);
    /* Ended and reaped whatever the outcome: no child is left to a later test. */
    struct Reap {
        pid_t pid;
        int reader;
        ~Reap()
        {
            if (pid > 0 && kill(pid, SIGKILL) == 0)
                waitpid(pid, nullptr, 0);
            close(reader);
        }
    } reap = {pid, reader};
    ASSERT_TRUE(qorbtest::WaitFor([&] { return box.StatusAnswered(); })) << box.Log();
    /* Each request logs lines: until more than the pipe holds are echoed
     * and the log (told once a second) says so. */
    const std::string dropped = "echoed log lines dropped: standard output took no more";
    bool told = false;
    for (int round = 0; round < 100 && !told; round++) {
        for (int i = 0; i < 100; i++)
            ASSERT_TRUE(box.StatusAnswered()) << round << " " << i;
        told = qorbtest::WaitFor([&] { return CountOf(box.Log(), dropped) > 0; }, 2);
    }
    EXPECT_TRUE(told) << box.Log();
    ASSERT_TRUE(box.StatusAnswered());
    ASSERT_EQ(0, kill(pid, SIGTERM));
    int status = WaitChild(pid);
    reap.pid = 0;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status)) << box.Log();
    EXPECT_EQ(0u, CountOf(box.Log(), "Countdown 1/")) << box.Log();
}

/* Under a file-size limit (ulimit -f) the log's writes past it fail as on
 * a full disk: the daemon, monitor and worker, keeps running, and a stop
 * ends it in order. */
TEST(QorbMainRun, AFileSizeLimitIsAFullDiskNotADeath)
{
    DaemonSandbox box;
    box.WriteCommandFeatureMap();
    int null = open("/dev/null", O_WRONLY);
    ASSERT_GE(null, 0);
    pid_t starter = StartRaw(box, null, 100 * 1024, {"-v", "8"});
    close(null);
    int status = WaitChild(starter);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << box.Log();
    pid_t monitor = box.MonitorPid();
    ASSERT_GT(monitor, 0);
    for (int i = 0; i < 400; i++)
        ASSERT_TRUE(box.StatusAnswered()) << i;
    std::string log = box.Root() + "/var/opt/zv_agent/am/zv_am.log";
    struct stat st;
    ASSERT_EQ(0, stat(log.c_str(), &st));
    EXPECT_EQ(100 * 1024, st.st_size);
    /* Both still run and answer; a stop ends both and takes the pid file. */
    EXPECT_TRUE(box.StatusAnswered());
    EXPECT_EQ(2u, box.Daemons().size());
    /* The monitor's line for an ignored signal is a write past the limit. */
    ASSERT_EQ(0, kill(monitor, SIGHUP));
    ASSERT_EQ(0, kill(monitor, SIGTERM));
    EXPECT_TRUE(qorbtest::WaitFor([&] { return box.Daemons().empty(); }, 60));
    EXPECT_NE(0, access(box.PidFile().c_str(), F_OK));
}

} // namespace
