#include "agent_runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

AgentSandbox::AgentSandbox()
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zv_agent_test.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    m_root = buf.data();
    mkdir(Path("lua").c_str(), 0755);
}

AgentSandbox::~AgentSandbox()
{
    std::string cmd = "rm -rf '" + m_root + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "cannot remove %s\n", m_root.c_str());
}

std::string AgentSandbox::AgentProgram()
{
    const char *dir = getenv("QORB_BUILD_DIR");
    return std::string(dir ? dir : ".") + "/bin/zv_agent";
}

std::string AgentSandbox::SourceDir()
{
    const char *dir = getenv("QORB_SOURCE_DIR");
    return dir ? dir : ".";
}

void AgentSandbox::WriteFile(const std::string &relative, const std::string &content) const
{
    std::string path = Path(relative);
    for (size_t i = m_root.size() + 1; i < path.size(); i++)
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string AgentSandbox::ReadFile(const std::string &relative) const
{
    std::ifstream in(Path(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool AgentSandbox::Exists(const std::string &relative) const
{
    struct stat st;
    return stat(Path(relative).c_str(), &st) == 0;
}

void AgentSandbox::WriteModule(const std::string &name, const std::string &source) const
{
    WriteFile("lua/" + name + ".lua", source);
}

static std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

AgentRun AgentSandbox::Run(const std::vector<std::string> &args, const std::function<void(pid_t)> &during,
                           int boundSeconds) const
{
    return Launch(AgentProgram(), "", args, during, boundSeconds);
}

AgentRun AgentSandbox::RunAs(const std::string &program, const std::string &cwd,
                             const std::vector<std::string> &args) const
{
    return Launch(program, cwd, args, nullptr, 120);
}

AgentRun AgentSandbox::Launch(const std::string &program, const std::string &cwd,
                              const std::vector<std::string> &args, const std::function<void(pid_t)> &during,
                              int boundSeconds) const
{
    static int serial = 0;
    std::string tag = std::to_string(++serial);
    std::string outPath = Path("stdout." + tag), errPath = Path("stderr." + tag);

    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "ZV_AGENT_ROOT=", 14) != 0)
            env.push_back(*e);
    env.push_back("ZV_AGENT_ROOT=" + m_root);
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    AgentRun run;
    if (rc != 0) {
        run.err = std::string("spawn failed: ") + strerror(rc);
        return run;
    }
    if (during)
        during(pid);

    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            run.finished = true;
            break;
        }
        if (done < 0 && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (run.finished) {
        run.signaled = WIFSIGNALED(status);
        run.status = run.signaled ? WTERMSIG(status) : WEXITSTATUS(status);
    }
    run.out = Slurp(outPath);
    run.err = Slurp(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return run;
}

AgentRun AgentSandbox::RunModule(const std::vector<std::string> &args, int boundSeconds) const
{
    std::vector<std::string> all = {"-w", WorkDir(), "-l", LuaPath()};
    all.insert(all.end(), args.begin(), args.end());
    return Run(all, nullptr, boundSeconds);
}

bool AgentSandbox::WaitForFile(const std::string &relative, int boundSeconds) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
    while (!Exists(relative)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

size_t AgentSandbox::WaitForLines(const std::string &relative, size_t count, int boundSeconds) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
    for (;;) {
        std::string text = ReadFile(relative);
        size_t lines = 0;
        for (char c : text)
            lines += c == '\n';
        if (lines >= count || std::chrono::steady_clock::now() > deadline)
            return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string AgentSandbox::LinkProgram(const std::string &relative) const
{
    WriteFile(relative + ".keep", "");
    unlink(Path(relative + ".keep").c_str());
    if (symlink(AgentProgram().c_str(), Path(relative).c_str()) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot link " + Path(relative));
    return Path(relative);
}

ServiceMonitor::ServiceMonitor(const AgentSandbox &box, const std::string &program,
                               const std::vector<std::string> &args, const std::string &pidName)
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    AgentRun start = box.RunAs(program, "", args);
    if (!start.finished || start.signaled || start.status != 0) {
        m_failure = "the starting process ended with " + std::to_string(start.status) + ": " + start.err;
        return;
    }
    /* The file is renamed into place whole; a stale one left by the test
     * names no live process and is waited past. */
    std::string pidFile = "var/run/" + pidName + ".pid";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        pid_t pid = static_cast<pid_t>(atol(box.ReadFile(pidFile).c_str()));
        pid_t group = pid > 0 ? getpgid(pid) : -1;
        if (group > 0) {
            m_pid = pid;
            m_group = group;
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            m_failure = "no pid file naming a live process: " + pidFile;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ServiceMonitor::~ServiceMonitor()
{
    if (m_group > 0 && !m_reaped)
        kill(-m_group, SIGKILL);
    /* The workers and the middle process of the double fork were reparented
     * here: reap them all. */
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
            break;
        if ((done < 0 && errno != EINTR) || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_reaped = true;
    *signaled = WIFSIGNALED(status);
    *exitStatus = *signaled ? WTERMSIG(status) : WEXITSTATUS(status);
    return true;
}

static std::string Method(const std::string &name, const std::string &result)
{
    if (result.empty())
        return "";
    return "function M." + name + "()\n  print('" + name + " ' .. thread())\n  return " + result + "\nend\n";
}

std::string LifeCycleModule(const std::string &initResult, const std::string &mainResult,
                            const std::string &shutdownResult)
{
    return "local M = {}\n"
           "local function thread()\n"
           "  local f = io.open('/proc/thread-self/comm'); local n = f:read('*l'); f:close(); return n\n"
           "end\n" +
           Method("init", initResult) + Method("main", mainResult) + Method("shutdown", shutdownResult) +
           "return M\n";
}
