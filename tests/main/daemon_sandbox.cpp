#include "daemon_sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "qorb_content_mgr.h"

static std::string BuildDir()
{
    const char *dir = getenv("QORB_BUILD_DIR");
    return dir != nullptr ? dir : ".";
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return out.good();
}

size_t CountOf(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + needle.size()))
        n++;
    return n;
}

bool InOrder(const std::string &text, const std::vector<std::string> &needles,
             std::string *missing)
{
    size_t pos = 0;
    for (const std::string &n : needles) {
        size_t at = text.find(n, pos);
        if (at == std::string::npos) {
            if (missing != nullptr)
                *missing = n;
            return false;
        }
        pos = at + n.size();
    }
    return true;
}

static void MakeDirs(const std::string &path)
{
    std::string cmd = "mkdir -p '" + path + "'";
    if (system(cmd.c_str()) != 0)
        abort();
}

DaemonSandbox::DaemonSandbox() : runs_(0)
{
    char tmpl[] = "/tmp/qorb-main-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        abort();
    root_ = tmpl;
    work_ = root_ + "/var/opt/zv_agent/am/";
    MakeDirs(root_ + "/opt/zv_agent/lib");
    MakeDirs(work_);
    std::string build = BuildDir();
    if (symlink((build + "/bin/qorb").c_str(), Program().c_str()) != 0)
        abort();
    const char *libs[] = {"libqorb_evtdispatcher.so", "libqorbtest_fixture_lo.so",
                          "libqorbtest_fixture_hi.so"};
    for (const char *lib : libs) {
        std::string to = root_ + "/opt/zv_agent/lib/" + lib;
        if (symlink((build + "/lib/" + lib).c_str(), to.c_str()) != 0)
            abort();
    }
}

DaemonSandbox::~DaemonSandbox()
{
    /* Whatever still runs of this sandbox goes, monitor group included. */
    pid_t monitor = MonitorPid();
    if (monitor > 0 && !Gone(monitor))
        kill(-monitor, SIGKILL);
    for (pid_t pid : Daemons())
        kill(pid, SIGKILL);
    for (pid_t pid : started_) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::string cmd = "rm -rf '" + root_ + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", root_.c_str());
}

void DaemonSandbox::WriteFeatureMap(const std::vector<SandboxModule> &core,
                                    const std::string &folder)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<featureset>\n  <product platform=\"0\">\n"
                      "    <feature name=\"CORE\">\n";
    char line[512];
    for (const SandboxModule &m : core) {
        snprintf(line, sizeof(line), "      <module name=\"%s\" id=\"0x%x\" args=\"%s\"/>\n",
                 m.library, m.id, m.args);
        xml += line;
    }
    xml += "    </feature>\n  </product>\n</featureset>\n";
    std::string plain = root_ + "/feature_map.xml";
    std::string dir = folder.empty() ? work_ : folder;
    if (!WriteFile(plain, xml) ||
        !ContentMgr::GetInstance()->EncryptFile(plain.c_str(),
                                                (dir + "/feature_set_mapping.cfg").c_str()))
        abort();
}

void DaemonSandbox::WriteStandardFeatureMap(const std::string &folder)
{
    WriteFeatureMap({{"libqorb_evtdispatcher.so", 0x119000, ""},
                     {"libqorbtest_fixture_lo.so", 0x132000, ""},
                     {"libqorbtest_fixture_hi.so", 0x596000, ""}},
                    folder);
}

pid_t DaemonSandbox::Start(const std::vector<std::string> &args)
{
    int n = runs_++;
    std::string out = root_ + "/out." + std::to_string(n);
    std::string err = root_ + "/err." + std::to_string(n);
    std::string program = Program();
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fo < 0 || fe < 0 || dup2(fo, 1) < 0 || dup2(fe, 2) < 0)
            _exit(127);
        setenv("ZV_AGENT_ROOT", root_.c_str(), 1);
        /* Unblock everything a test runner may have blocked. */
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    started_.push_back(pid);
    pid_to_run_[pid] = n;
    return pid;
}

std::string DaemonSandbox::Out(pid_t pid) const
{
    auto it = pid_to_run_.find(pid);
    if (it == pid_to_run_.end())
        return "";
    return ReadFile(root_ + "/out." + std::to_string(it->second));
}

int DaemonSandbox::WaitExit(pid_t pid, int seconds)
{
    int status = 0;
    pid_t got = 0;
    WaitFor([&] {
        got = waitpid(pid, &status, WNOHANG);
        return got != 0;
    }, seconds);
    if (got != pid)
        return -1;
    for (size_t i = 0; i < started_.size(); i++)
        if (started_[i] == pid)
            started_.erase(started_.begin() + i);
    return status;
}

int DaemonSandbox::Run(const std::vector<std::string> &args, std::string *out)
{
    pid_t pid = Start(args);
    int status = WaitExit(pid);
    if (out != nullptr)
        *out = Out(pid);
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string DaemonSandbox::Log(const std::string &folder) const
{
    return ReadFile((folder.empty() ? work_ : folder + "/") + "zv_am.log");
}

bool DaemonSandbox::WaitFor(const std::function<bool()> &cond, int seconds)
{
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (cond())
            return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > seconds)
            return false;
        usleep(20 * 1000);
    }
}

bool DaemonSandbox::WaitForLog(const std::string &text, size_t count,
                               const std::string &folder) const
{
    return WaitFor([&] { return CountOf(Log(folder), text) >= count; });
}

static bool ReadStat(pid_t pid, char *state, pid_t *ppid)
{
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    int parent = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", state, &parent) != 2)
        return false;
    *ppid = parent;
    return true;
}

std::vector<pid_t> DaemonSandbox::Daemons(pid_t parent) const
{
    std::vector<pid_t> found;
    std::string program = Program();
    DIR *dir = opendir("/proc");
    if (dir == nullptr)
        return found;
    while (struct dirent *e = readdir(dir)) {
        pid_t pid = (pid_t)atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmdline.compare(0, program.size() + 1, program + std::string(1, '\0')) != 0)
            continue;
        char state;
        pid_t ppid;
        if (!ReadStat(pid, &state, &ppid) || state == 'Z')
            continue;
        if (parent == 0 || ppid == parent)
            found.push_back(pid);
    }
    closedir(dir);
    return found;
}

pid_t DaemonSandbox::MonitorPid() const
{
    return (pid_t)atoi(ReadFile(PidFile()).c_str());
}

bool DaemonSandbox::Gone(pid_t pid)
{
    char state;
    pid_t ppid;
    return !ReadStat(pid, &state, &ppid) || state == 'Z';
}
