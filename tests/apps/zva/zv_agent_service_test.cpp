/* zv_agent -b: the daemon, its pid file, a second instance, the monitor's
 * restarts under the throttle, the driver stop and the orderly end. */
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cerrno>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_runner.h"
#include "file_io.h"
#include "program_runner.h"
#include "restart_throttle.h"
#include "wait_for.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

/* Each main appends its worker's pid to "starts" (so that the test can
 * find the worker), waits while "main-hold" exists and "release" does not
 * (so that the test can see the pid file before a quick end removes it),
 * and returns the status the file "main-status" holds, else 0; shutdown
 * appends to "shutdowns" and returns 6. */
static const char kServiceModule[] =
    "local M = {}\n"
    "local root = os.getenv('ZV_AGENT_ROOT')\n"
    "local function append(name, text)\n"
    "  local f = io.open(root .. '/' .. name, 'a'); f:write(text .. '\\n'); f:close()\n"
    "end\n"
    "function M.main()\n"
    "  local f = io.open('/proc/self/stat'); local pid = f:read('*n'); f:close()\n"
    "  append('starts', pid)\n"
    "  local hold = io.open(root .. '/main-hold')\n"
    "  if hold then\n"
    "    hold:close()\n"
    "    for _ = 1, 2400 do\n"
    "      local r = io.open(root .. '/release')\n"
    "      if r then r:close() break end\n"
    "      os.execute('sleep 0.05')\n"
    "    end\n"
    "  end\n"
    "  local s = io.open(root .. '/main-status')\n"
    "  if not s then return 0 end\n"
    "  local lines = {}\n"
    "  for l in s:lines() do lines[#lines + 1] = tonumber(l) end\n"
    "  s:close()\n"
    "  local f2 = io.open(root .. '/starts'); local n = 0\n"
    "  for _ in f2:lines() do n = n + 1 end\n"
    "  f2:close()\n"
    "  return lines[n] or 0\n"
    "end\n"
    "function M.shutdown() append('shutdowns', 'shutdown') return 6 end\n"
    "return M\n";

class ServiceMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        box.WriteModule("zv_agent", kServiceModule);
        box.Write("var/run/.keep", "");
    }
    std::vector<std::string> Args() const { return {"-b", "-w", box.WorkDir(), "-l", box.LuaPath()}; }
    std::vector<pid_t> Starts() const
    {
        std::vector<pid_t> pids;
        std::string text = box.Read("starts");
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            pids.push_back(static_cast<pid_t>(atol(text.substr(at, end - at).c_str())));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return pids;
    }
    AgentSandbox box;
};

TEST_F(ServiceMode, CrashedWorkerIsRestartedAndSigtermEndsTheService)
{
    ServiceMonitor monitor(box, AgentSandbox::AgentProgram(), Args());
    ASSERT_NE(0, monitor.Pid()) << monitor.Failure();
    ASSERT_EQ(1u, box.WaitForLines("starts", 1));
    pid_t first = Starts()[0];
    EXPECT_NE(monitor.Pid(), first);

    /* The work folder's lock is held: a second instance ends with 1. */
    AgentRun second = box.Run(Args());
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(1, second.status);
    EXPECT_THAT(box.Read("work/zv_agent.log"), HasSubstr("Another agent runs on " + box.WorkDir() + " ("));

    auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(0, kill(first, SIGSEGV));
    ASSERT_EQ(2u, box.WaitForLines("starts", 2));
    auto waited = std::chrono::steady_clock::now() - killed;
    EXPECT_GE(waited, std::chrono::milliseconds(1000)) << "the second start waits the throttle's first delay";
    EXPECT_NE(first, Starts()[1]);
    std::string log = box.Read("work/zv_agent.log");
    EXPECT_THAT(log, HasSubstr("Child process crashed with status 11 (signal 11: "));
    EXPECT_THAT(log, HasSubstr("Delaying 1000ms before restart 1"));

    ASSERT_EQ(0, kill(monitor.Pid(), SIGTERM));
    int status = -1;
    bool signaled = true;
    ASSERT_TRUE(monitor.WaitForExit(&status, &signaled));
    EXPECT_FALSE(signaled);
    EXPECT_EQ(6, status) << "the monitor ends with the last worker's status";
    EXPECT_EQ("shutdown\n", box.Read("shutdowns"));
    EXPECT_FALSE(box.Exists("var/run/zv_agent.pid"));
    EXPECT_EQ(2u, Starts().size());
}

/* Exit status 3 asks for a restart, with the driver stopped first when the
 * agent's short name is "zva" and the init script is executable. */
TEST_F(ServiceMode, RestartRequestStopsTheDriverOnlyForTheZvaAgent)
{
    struct Case {
        const char *program;
        const char *pidName;
        bool driverStopped;
    };
    const Case cases[] = {{"bin/zv_agent", "zv_agent", true}, {"bin/yrk_agent", "yrk_agent", false}};
    box.Write("opt/zv_agent/SunOS.init", "#!/bin/sh\necho \"$@\" >> '" + box.Path("driver.log") + "'\n");
    ASSERT_EQ(0, chmod(box.Path("opt/zv_agent/SunOS.init").c_str(), 0755));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        unlink(box.Path("starts").c_str());
        unlink(box.Path("driver.log").c_str());
        box.Write("main-status", "3\n5\n");
        ServiceMonitor monitor(box, box.LinkProgram(c.program), Args(), c.pidName);
        ASSERT_NE(0, monitor.Pid()) << monitor.Failure();
        int status = -1;
        bool signaled = true;
        ASSERT_TRUE(monitor.WaitForExit(&status, &signaled));
        EXPECT_FALSE(signaled);
        EXPECT_EQ(5, status);
        EXPECT_EQ(2u, Starts().size());
        EXPECT_EQ(c.driverStopped ? "stopmod\n" : "", box.Read("driver.log"));
        EXPECT_FALSE(box.Exists(std::string("var/run/") + c.pidName + ".pid"));
    }
    EXPECT_THAT(box.Read("work/zv_agent.log"),
                HasSubstr("Driver stopped using " + box.Path("opt/zv_agent/SunOS.init")));
    EXPECT_THAT(box.Read("work/yrk_agent.log"), Not(HasSubstr("Driver stopped")));
}

/* A worker that does not stop: the pid file and the lock stay while it
 * runs, so no second agent starts beside it, more stops leave no orphan,
 * and the monitor ends it once its grace (10 s here) has passed. */
TEST_F(ServiceMode, WorkerThatDoesNotStopIsEndedAndHoldsTheFolderUntilThen)
{
    box.WriteModule("zv_agent", "local root = os.getenv('ZV_AGENT_ROOT')\n"
                                "return {\n"
                                " main = function()\n"
                                "   local f = io.open('/proc/self/stat'); local pid = f:read('*n'); f:close()\n"
                                "   local w = io.open(root .. '/worker', 'w'); w:write(pid .. '\\n'); w:close()\n"
                                "   while true do os.execute('sleep 0.05') end\n"
                                " end }\n");
    std::vector<std::string> args = Args();
    args.insert(args.end(), {"-d", "app.stop.grace=10"});
    ServiceMonitor monitor(box, AgentSandbox::AgentProgram(), args);
    ASSERT_NE(0, monitor.Pid()) << monitor.Failure();
    ASSERT_TRUE(qorbtest::WaitFor([&] { return box.Read("worker").find('\n') != std::string::npos; }, 60));
    pid_t worker = static_cast<pid_t>(atol(box.Read("worker").c_str()));
    ASSERT_GT(worker, 0);

    ASSERT_EQ(0, kill(monitor.Pid(), SIGTERM));
    ASSERT_EQ(0, kill(monitor.Pid(), SIGTERM));
    /* The worker runs on, not yet past its grace or already killed: either
     * way the folder is not free while it runs. */
    AgentRun second = box.Run(Args());
    ASSERT_TRUE(second.finished);
    if (kill(worker, 0) == 0) {
        EXPECT_EQ(1, second.status) << "a second agent started beside a running worker";
        EXPECT_TRUE(box.Exists("var/run/zv_agent.pid"));
    }

    int status = -1;
    bool signaled = true;
    ASSERT_TRUE(monitor.WaitForExit(&status, &signaled, 60)) << "the monitor did not end the worker";
    EXPECT_FALSE(signaled);
    EXPECT_EQ(0, status);
    EXPECT_NE(0, kill(worker, 0)) << "the worker outlived its monitor";
    EXPECT_FALSE(box.Exists("var/run/zv_agent.pid"));
    EXPECT_THAT(box.Read("work/zv_agent.log"),
                HasSubstr("Child process " + std::to_string(worker) + " did not stop within "));
}

/* Gone, or a zombie left to this process as a subreaper. */
static bool Gone(pid_t pid)
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::string stat = qorbtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || stat.compare(paren + 1, 3, " Z ") == 0;
}

/* The worker's main does not return, and its child ignores SIGTERM; the
 * child's pid goes to "child", the worker's to "worker". */
static const char kStubbornModule[] =
    "local root = os.getenv('ZV_AGENT_ROOT')\n"
    "return {\n"
    " main = function()\n"
    "   local f = io.open('/proc/self/stat'); local pid = f:read('*n'); f:close()\n"
    "   local w = io.open(root .. '/worker', 'w'); w:write(pid .. '\\n'); w:close()\n"
    "   os.execute(\"trap '' TERM; echo $$ > '\" .. root .. \"/child'; exec sleep 300\")\n"
    "   while true do os.execute('sleep 0.05') end\n"
    " end }\n";

/* Each stop signal to the monitor ends the worker and what it started, past
 * its grace if need be, and then the monitor; a hang-up is only logged. */
TEST_F(ServiceMode, EveryStopSignalEndsTheWorkerWithItsGroup)
{
    box.WriteModule("zv_agent", kStubbornModule);
    for (int sig : {SIGTERM, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        unlink(box.Path("worker").c_str());
        unlink(box.Path("child").c_str());
        std::vector<std::string> args = Args();
        args.insert(args.end(), {"-d", "app.stop.grace=2"});
        ServiceMonitor monitor(box, AgentSandbox::AgentProgram(), args);
        ASSERT_NE(0, monitor.Pid()) << monitor.Failure();
        ASSERT_TRUE(qorbtest::WaitFor([&] { return box.Read("child").find('\n') != std::string::npos; }, 60));
        pid_t worker = static_cast<pid_t>(atol(box.Read("worker").c_str()));
        pid_t child = static_cast<pid_t>(atol(box.Read("child").c_str()));
        ASSERT_GT(worker, 0);
        ASSERT_GT(child, 0);
        ASSERT_EQ(0, kill(monitor.Pid(), SIGHUP));
        ASSERT_TRUE(qorbtest::WaitFor([&] { return box.Read("work/zv_agent.log").find("Hang-up signal ignored") !=
                                                   std::string::npos; }, 60));
        ASSERT_EQ(0, kill(monitor.Pid(), sig));
        int status = -1;
        bool signaled = true;
        ASSERT_TRUE(monitor.WaitForExit(&status, &signaled, 60)) << "the monitor did not end";
        EXPECT_FALSE(signaled);
        EXPECT_TRUE(Gone(worker)) << "the worker outlived its monitor";
        EXPECT_TRUE(qorbtest::WaitFor([&] { return Gone(child); }, 30)) << "the worker's child outlived it";
        EXPECT_FALSE(box.Exists("var/run/zv_agent.pid"));
    }
}

/* A monitor killed outright: its worker, whose main never returns, is
 * killed with its group after its grace, and the work folder is free. */
TEST_F(ServiceMode, WorkerOfAKilledMonitorEndsAfterItsGrace)
{
    box.WriteModule("zv_agent", kStubbornModule);
    std::vector<std::string> args = Args();
    args.insert(args.end(), {"-d", "app.stop.grace=2"});
    ServiceMonitor monitor(box, AgentSandbox::AgentProgram(), args);
    ASSERT_NE(0, monitor.Pid()) << monitor.Failure();
    ASSERT_TRUE(qorbtest::WaitFor([&] { return box.Read("child").find('\n') != std::string::npos; }, 60));
    pid_t worker = static_cast<pid_t>(atol(box.Read("worker").c_str()));
    pid_t child = static_cast<pid_t>(atol(box.Read("child").c_str()));
    ASSERT_EQ(0, kill(monitor.Pid(), SIGKILL));
    int status = -1;
    bool signaled = false;
    ASSERT_TRUE(monitor.WaitForExit(&status, &signaled, 60));
    EXPECT_TRUE(qorbtest::WaitFor([&] { return Gone(worker) && Gone(child); }, 60))
        << "the worker or its child outlived the monitor";
}

/* Two agents of one name on two work folders: one pid file, so the second
 * is refused, and the first's pid file stays. */
TEST_F(ServiceMode, OneAgentPerNameWhateverItsWorkFolder)
{
    box.WriteModule("zv_agent", kStubbornModule);
    ServiceMonitor monitor(box, AgentSandbox::AgentProgram(), Args());
    ASSERT_NE(0, monitor.Pid()) << monitor.Failure();
    AgentRun second = box.Run({"-b", "-w", box.Path("other"), "-l", box.LuaPath()});
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(1, second.status);
    EXPECT_THAT(second.err, HasSubstr("Another agent of this name runs"));
    EXPECT_EQ(std::to_string(monitor.Pid()) + "\n", box.Read("var/run/zv_agent.pid"));
    ASSERT_EQ(0, kill(monitor.Pid(), SIGTERM));
    int status = -1;
    bool signaled = true;
    ASSERT_TRUE(monitor.WaitForExit(&status, &signaled, 120));
    EXPECT_FALSE(box.Exists("var/run/zv_agent.pid"));
}

/* Starts at one instant on one work folder: one service each time,
 * whichever start wins; the other ends with 1. */
TEST_F(ServiceMode, StartsAtOnceRunOneService)
{
    box.Write("main-hold", "");
    box.Write("main-status", "5\n"); /* the released worker ends the service */
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    qorbtest::ProgramOptions options;
    options.agent_root = box.Root();
    for (int pair = 0; pair < 3; pair++) {
        SCOPED_TRACE(pair);
        unlink(box.Path("release").c_str());
        unlink(box.Path("starts").c_str());
        qorbtest::ProgramProcess first, second;
        ASSERT_TRUE(first.Start(AgentSandbox::AgentProgram(), Args(), options)) << first.Error();
        ASSERT_TRUE(second.Start(AgentSandbox::AgentProgram(), Args(), options)) << second.Error();
        ASSERT_TRUE(first.Wait(120));
        ASSERT_TRUE(second.Wait(120));
        int started = 0;
        for (const qorbtest::ProgramProcess *p : {&first, &second})
            started += WIFEXITED(p->WaitStatus()) && WEXITSTATUS(p->WaitStatus()) == 0;
        EXPECT_EQ(1, started) << first.Err() << second.Err();
        ASSERT_EQ(1u, box.WaitForLines("starts", 1));
        box.Write("release", "");
        /* Every process of either start comes back here: once all are gone,
         * "starts" holds every worker that ever ran. */
        bool gone = qorbtest::WaitFor([] {
            pid_t done;
            while ((done = waitpid(-1, nullptr, WNOHANG)) > 0) {
            }
            return done < 0 && errno == ECHILD;
        }, 120);
        ASSERT_TRUE(gone);
        EXPECT_EQ(1u, Starts().size()) << "two services ran on one work folder";
    }
}

TEST_F(ServiceMode, StalePidFileDoesNotPreventTheStart)
{
    /* Above any pid the kernel hands out, so no such process exists. */
    box.Write("var/run/zv_agent.pid", "1073741000\n");
    box.Write("main-status", "7\n");
    box.Write("main-hold", "");
    ServiceMonitor monitor(box, AgentSandbox::AgentProgram(), Args());
    ASSERT_NE(0, monitor.Pid()) << monitor.Failure();
    box.Write("release", "");
    int status = -1;
    bool signaled = true;
    ASSERT_TRUE(monitor.WaitForExit(&status, &signaled));
    EXPECT_EQ(7, status) << "any status but 3 ends the monitor";
    EXPECT_FALSE(box.Exists("var/run/zv_agent.pid"));
    EXPECT_THAT(box.Read("work/zv_agent.log"),
                HasSubstr("present (pid=1073741000), but doesn't seem to be running."));
    EXPECT_FALSE(box.Exists("shutdowns")) << "a non-zero main ends the worker without shutdown";
}

TEST_F(ServiceMode, UnwritablePidFileStopsTheStart)
{
    /* No folder for the pid file: the monitor must not run unguarded. */
    box.Write("main-status", "0\n");
    unlink(box.Path("var/run/.keep").c_str());
    ASSERT_EQ(0, rmdir(box.Path("var/run").c_str()));
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    AgentRun start = box.Run(Args());
    ASSERT_TRUE(start.finished);
    /* The starting process waits for the service's word: no pid file, no
     * service, and it says why. */
    EXPECT_EQ(1, start.status);
    EXPECT_THAT(start.err, HasSubstr("Unable to lock " + box.Path("var/run/zv_agent.lock") + ": No such file or "
                                     "directory\n"));
    /* The would-be monitor logs its error and ends without a worker: every
     * process left behind is reaped here. */
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pid_t done = waitpid(-1, nullptr, WNOHANG);
        if (done < 0 && errno == ECHILD)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the service did not end";
        if (done <= 0)
            usleep(5000);
    }
    EXPECT_THAT(box.Read("work/zv_agent.log"), HasSubstr("Unable to lock " + box.Path("var/run/zv_agent.lock")));
    EXPECT_FALSE(box.Exists("starts"));
}

/* Starts after n recent ones wait 2^(n-1) seconds; the ninth start within
 * the window is refused, and starts older than the window no longer count. */
TEST(RestartThrottle, DelaysDoubleUntilTheWindowIsFull)
{
    RestartThrottle throttle = {};
    const long expected[] = {0, 1000, 2000, 4000, 8000, 16000, 32000, 64000};
    int64_t now = 1700000000;
    for (int i = 0; i < 8; i++) {
        int recent = -1;
        EXPECT_EQ(expected[i], RestartThrottleNext(&throttle, now + i, &recent)) << "start " << i + 1;
        EXPECT_EQ(i, recent);
    }
    int recent = 0;
    EXPECT_EQ(-1, RestartThrottleNext(&throttle, now + 8, &recent));
    EXPECT_EQ(8, recent);
    /* 512 seconds after the first start it has left the window. */
    EXPECT_EQ(64000, RestartThrottleNext(&throttle, now + 512, &recent));
    EXPECT_EQ(7, recent);
    EXPECT_EQ(0, RestartThrottleNext(&throttle, now + 2000, &recent));
}

/* The monitor's clock counts from boot: free slots never count as starts,
 * however soon after boot the agent starts. */
TEST(RestartThrottle, FreeSlotsDoNotCountNearTheClocksOrigin)
{
    RestartThrottle throttle = {};
    int recent = -1;
    EXPECT_EQ(0, RestartThrottleNext(&throttle, 1, &recent));
    EXPECT_EQ(0, recent);
    EXPECT_EQ(1000, RestartThrottleNext(&throttle, 2, &recent));
    EXPECT_EQ(1, recent);
}

} // namespace
