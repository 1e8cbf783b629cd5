/*
 * Helpers for running the zv_agent program inside a root sandbox that has a lua directory, and for
 * supervising a background service it starts. AgentSandbox builds on RootSandbox runs: Run
 * launches the agent binary under a time limit, RunModule puts the work directory and Lua path
 * flags in front of the caller's arguments, and RunAs starts any program from a chosen directory.
 * Polling helpers wait for a file or a line count. ServiceMonitor makes the test process a child
 * subreaper, runs a starter, and polls the pid file until it names a live process group; its
 * destructor kills that group and reaps reparented children. LifeCycleModule builds Lua module
 * source whose methods report their thread.
 */
#include "agent_runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "build_paths.h"
#include "file_io.h"
#include "text_match.h"
#include "wait_for.h"

AgentSandbox::AgentSandbox() : qorbtest::RootSandbox({"lua"}, "zv_agent_test") {}

std::string AgentSandbox::AgentProgram()
{
    return qorbtest::BuildDir() + "/bin/zv_agent";
}

void AgentSandbox::WriteModule(const std::string &name, const std::string &source) const
{
    Write("lua/" + name + ".lua", source);
}

AgentRun AgentSandbox::Run(const std::vector<std::string> &args, int boundSeconds) const
{
    qorbtest::ProgramOptions options;
    options.time_limit = boundSeconds;
    return RootSandbox::Run(AgentProgram(), args, options);
}

AgentRun AgentSandbox::RunAs(const std::string &program, const std::string &cwd,
                             const std::vector<std::string> &args) const
{
    qorbtest::ProgramOptions options;
    options.cwd = cwd;
    return RootSandbox::Run(program, args, options);
}

AgentRun AgentSandbox::RunModule(const std::vector<std::string> &args, int boundSeconds) const
{
    // -w and -l come before the caller's arguments, so every module run uses this sandbox's work
    // directory and Lua path.
    std::vector<std::string> all = {"-w", WorkDir(), "-l", LuaPath()};
    all.insert(all.end(), args.begin(), args.end());
    return Run(all, boundSeconds);
}

bool AgentSandbox::WaitForFile(const std::string &relative, int boundSeconds) const
{
    return qorbtest::WaitFor([&] { return Exists(relative); }, boundSeconds);
}

// Returns the last count seen, which is below count if the bound ran out; a final line without a
// newline is not counted.
size_t AgentSandbox::WaitForLines(const std::string &relative, size_t count, int boundSeconds) const
{
    size_t lines = 0;
    qorbtest::WaitFor([&] {
        lines = qorbtest::CountOf(Read(relative), "\n");
        return lines >= count;
    }, boundSeconds);
    return lines;
}

std::string AgentSandbox::LinkProgram(const std::string &relative) const
{
    std::string link = Path(relative);
    // Parent directories are created first, and an existing link is accepted so repeated calls
    // reuse it; any other failure throws with errno's text.
    if (!qorbtest::MakeDirs(link.substr(0, link.rfind('/'))) ||
        (symlink(AgentProgram().c_str(), link.c_str()) != 0 && errno != EEXIST))
        throw std::runtime_error("cannot link " + link + ": " + strerror(errno));
    return link;
}

ServiceMonitor::ServiceMonitor(const AgentSandbox &box, const std::string &program,
                               const std::vector<std::string> &args, const std::string &pidName)
{
    // As subreaper, this process inherits descendants orphaned by the service's double fork, so
    // the destructor can wait on them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    AgentRun start = box.RunAs(program, "", args);
    if (!start.finished || start.signaled || start.status != 0) {
        m_failure = "the starting process ended with " + std::to_string(start.status) + ": " + start.err;
        return;
    }
    /* The file is renamed into place whole; a stale one left by the test
     * names no live process and is waited past. */
    std::string pidFile = "var/run/" + pidName + ".pid";
    bool named = qorbtest::WaitFor([&] {
        // atol gives 0 for a missing or partial file, and getpgid fails for a pid with no live
        // process, so polling continues until the pid file names a running process.
        m_pid = static_cast<pid_t>(atol(box.Read(pidFile).c_str()));
        m_group = m_pid > 0 ? getpgid(m_pid) : -1;
        return m_group > 0;
    }, 60);
    if (!named) {
        m_pid = 0;
        m_group = 0;
        m_failure = "no pid file naming a live process: " + pidFile;
    }
}

ServiceMonitor::~ServiceMonitor()
{
    // The whole group is killed unless WaitForExit already reaped the leader, in which case its
    // pid may no longer belong to the service.
    if (m_group > 0 && !m_reaped)
        kill(-m_group, SIGKILL);
    /* The workers and the middle process of the double fork were reparented
     * here: reap them all. */
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Stops when waitpid fails, which happens once no children remain, or at the deadline. It
    // sleeps only when children exist but none has ended yet.
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t done = waitpid(-1, nullptr, WNOHANG);
        if (done < 0)
            break;
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ServiceMonitor::WaitForExit(int *exitStatus, bool *signaled, int boundSeconds)
{
    int status = 0;
    bool ended = qorbtest::WaitFor([&] {
        pid_t done;
        // A wait interrupted by a signal is retried at once, not counted as a poll.
        do
            done = waitpid(m_pid, &status, WNOHANG);
        while (done < 0 && errno == EINTR);
        return done == m_pid;
    }, boundSeconds);
    if (!ended)
        return false;
    // Once the leader is reaped, the destructor sends no signal to its group.
    m_reaped = true;
    *signaled = WIFSIGNALED(status);
    *exitStatus = *signaled ? WTERMSIG(status) : WEXITSTATUS(status);
    return true;
}

// An empty result leaves the method out of the module entirely.
static std::string Method(const std::string &name, const std::string &result)
{
    if (result.empty())
        return "";
    // The generated method prints its name and the current thread's name, then returns the result
    // expression as given.
    return "function M." + name + "()\n  print('" + name + " ' .. thread())\n  return " + result + "\nend\n";
}

std::string LifeCycleModule(const std::string &initResult, const std::string &mainResult,
                            const std::string &shutdownResult)
{
    // thread() reads /proc/thread-self/comm, the name of the thread running the Lua code.
    return "local M = {}\n"
           "local function thread()\n"
           "  local f = io.open('/proc/thread-self/comm'); local n = f:read('*l'); f:close(); return n\n"
           "end\n" +
           Method("init", initResult) + Method("main", mainResult) + Method("shutdown", shutdownResult) +
           "return M\n";
}
