/*
 * Builds a throwaway installation root for the daemon and runs the daemon in it. The constructor
 * symlinks the built program and module libraries into the tree, the feature-map writers produce
 * the encrypted configuration the daemon reads, and MakeStartFault lays out specific start
 * failures. Start launches each run through the RootSandbox and keeps its ProgramProcess in runs_
 * keyed by pid, so Out, Err, WaitExit and Run answer only for processes started here. Daemons,
 * MonitorPid and Gone read /proc and the pid file to find processes not started directly, and
 * StatusAnswered probes the command socket. The destructor kills whatever remains.
 */
#include "daemon_sandbox.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "build_paths.h"
#include "file_io.h"
#include "qorb_content_mgr.h"
#include "text_match.h"
#include "unix_socket.h"
#include "wait_for.h"

using qorbtest::ReadFile;

static void Link(const std::string &target, const std::string &link)
{
    // The links let the sandbox use the build outputs without copying them. Failure throws with
    // the errno text.
    if (symlink(target.c_str(), link.c_str()) != 0)
        throw std::runtime_error("cannot link " + link + ": " + strerror(errno));
}

DaemonSandbox::DaemonSandbox(const std::string &prefix)
    : box_({"opt/zv_agent/lib", "var/opt/zv_agent/am"}, prefix)
{
    // work_ ends with '/', so file names are appended to it directly. A folder passed in by a
    // caller gets the '/' added where it is used.
    work_ = Root() + "/var/opt/zv_agent/am/";
    std::string build = qorbtest::BuildDir();
    Link(build + "/bin/qorb", Program());
    for (const char *lib : {"libqorb_evtdispatcher.so", "libqorbtest_fixture_lo.so", "libqorbtest_fixture_hi.so"})
        Link(build + "/lib/" + lib, Root() + "/opt/zv_agent/lib/" + lib);
}

DaemonSandbox::~DaemonSandbox()
{
    /* Whatever still runs of this sandbox goes, monitor group included;
     * the runs started here are killed and reaped as they are dropped. */
    pid_t monitor = MonitorPid();
    // MonitorPid gives 0 when no pid file can be read, so the group kill is skipped. A negative
    // pid sends the signal to the monitor's whole process group.
    if (monitor > 0 && !Gone(monitor))
        kill(-monitor, SIGKILL);
    for (pid_t pid : Daemons())
        kill(pid, SIGKILL);
    runs_.clear();
}

void DaemonSandbox::WriteFeatureMap(const std::vector<SandboxModule> &core,
                                    const std::string &folder)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<featureset>\n  <product platform=\"0\">\n"
                      "    <feature name=\"CORE\">\n";
    char line[512];
    for (const SandboxModule &m : core) {
        // Ids are printed in hex, for example 0x119000. snprintf cuts off any line longer than the
        // 512-byte buffer.
        snprintf(line, sizeof(line), "      <module name=\"%s\" id=\"0x%x\" args=\"%s\"/>\n",
                 m.library, m.id, m.args);
        xml += line;
    }
    xml += "    </feature>\n  </product>\n</featureset>\n";
    // The plain XML is written under the root, outside any working folder, and only its encrypted
    // form goes to feature_set_mapping.cfg. Failure of either step throws.
    std::string plain = Root() + "/feature_map.xml";
    std::string dir = folder.empty() ? work_ : folder;
    if (!qorbtest::WriteFile(plain, xml) ||
        !ContentMgr::GetInstance()->EncryptFile(plain.c_str(),
                                                (dir + "/feature_set_mapping.cfg").c_str()))
        throw std::runtime_error("cannot write the feature map in " + dir);
}

void DaemonSandbox::WriteStandardFeatureMap(const std::string &folder)
{
    WriteFeatureMap({{"libqorb_evtdispatcher.so", 0x119000, ""},
                     {"libqorbtest_fixture_lo.so", 0x132000, ""},
                     {"libqorbtest_fixture_hi.so", 0x596000, ""}},
                    folder);
}

void DaemonSandbox::WriteCommandFeatureMap(const std::string &folder)
{
    /* Installed here only: other suites install it themselves. */
    std::string lib = Root() + "/opt/zv_agent/lib/libqorb_cmdhandler.so";
    // symlink fails on an existing link and Link would throw, so the link is made only when
    // missing. Repeated calls are therefore allowed.
    if (access(lib.c_str(), F_OK) != 0)
        Link(qorbtest::BuildDir() + "/lib/libqorb_cmdhandler.so", lib);
    WriteFeatureMap({{"libqorb_evtdispatcher.so", 0x119000, ""},
                     {"libqorb_cmdhandler.so", 0x132000, ""}},
                    folder);
}

/* The file a fault puts a folder in place of; empty for the others. */
static const char *FaultFolder(DaemonSandbox::StartFault fault)
{
    switch (fault) {
    case DaemonSandbox::HC_FAILS: return "qorb_hc.status";
    case DaemonSandbox::SHM_IN_THE_WAY: return "zv_am.shm";
    case DaemonSandbox::PID_IN_THE_WAY: return "zv_am.pid";
    default: return "";
    }
}

void DaemonSandbox::MakeStartFault(StartFault fault)
{
    switch (fault) {
    // This fault is just a working folder without a map, so nothing is written.
    case NO_MAP:
        return;
    case GARBLED_MAP:
        // The garbled fault is plain text, not encrypted, written under the map's own file name.
        if (!qorbtest::WriteFile(work_ + "feature_set_mapping.cfg", "<featureset/>"))
            throw std::runtime_error("cannot write the garbled feature map");
        return;
    case INIT_FAILS:
        WriteFeatureMap({{"libqorb_evtdispatcher.so", 0x119000, ""},
                         {"libqorbtest_fixture_hi.so", 0x596000, "fail=init"}});
        return;
    case START_FAILS:
    case CHANNEL_FAILS:
        WriteFeatureMap({{"libqorb_evtdispatcher.so", 0x119000, ""},
                         {"libqorbtest_fixture_lo.so", 0x132000,
                          fault == START_FAILS ? "fail=start" : "fail=channel"}});
        return;
    case START_HANGS:
    case START_CRASHES:
        WriteFeatureMap({{"libqorb_evtdispatcher.so", 0x119000, ""},
                         {"libqorbtest_fixture_hi.so", 0x596000,
                          fault == START_HANGS ? "fail=hang" : "fail=crash"}});
        return;
    default:
        // HC_FAILS, SHM_IN_THE_WAY and PID_IN_THE_WAY use the standard map plus a directory under
        // the file's name, so the daemon cannot create that file.
        WriteStandardFeatureMap();
        if (mkdir((work_ + FaultFolder(fault)).c_str(), 0755) != 0)
            throw std::runtime_error(std::string("cannot make ") + FaultFolder(fault));
        return;
    }
}

void DaemonSandbox::ClearStartFault(StartFault fault)
{
    // rmdir failing is ignored. The standard map then overwrites any fault map, whichever fault it
    // was.
    if (*FaultFolder(fault) != '\0')
        rmdir((work_ + FaultFolder(fault)).c_str());
    WriteStandardFeatureMap();
}

pid_t DaemonSandbox::Start(const std::vector<std::string> &args)
{
    std::unique_ptr<qorbtest::ProgramProcess> run(new qorbtest::ProgramProcess);
    // On failure the unique_ptr frees the unused run. The test is marked failed without stopping.
    if (!box_.Start(run.get(), Program(), args)) {
        ADD_FAILURE() << run->Error();
        return -1;
    }
    pid_t pid = run->Pid();
    // The run stays owned here until runs_ is cleared. This is what lets Out, Err and WaitExit
    // find it by pid.
    runs_[pid] = std::move(run);
    return pid;
}

std::string DaemonSandbox::Out(pid_t pid) const
{
    auto it = runs_.find(pid);
    return it == runs_.end() ? "" : it->second->Out();
}

int DaemonSandbox::WaitExit(pid_t pid, int seconds)
{
    auto it = runs_.find(pid);
    // The result is -1 both for a pid not started here and for a run that did not end within the
    // bound.
    if (it == runs_.end() || !it->second->Wait(seconds))
        return -1;
    return it->second->WaitStatus();
}

std::string DaemonSandbox::Err(pid_t pid) const
{
    auto it = runs_.find(pid);
    return it == runs_.end() ? "" : it->second->Err();
}

int DaemonSandbox::Run(const std::vector<std::string> &args, std::string *out, std::string *err)
{
    pid_t pid = Start(args);
    // If Start failed, pid is -1, so WaitExit gives -1 and Out and Err give "".
    int status = WaitExit(pid);
    if (out != nullptr)
        *out = Out(pid);
    if (err != nullptr)
        *err = Err(pid);
    // A run ended by a signal also returns -1, since it has no exit status.
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string DaemonSandbox::Log(const std::string &folder) const
{
    return ReadFile((folder.empty() ? work_ : folder + "/") + "zv_am.log");
}

bool DaemonSandbox::WaitForLog(const std::string &text, size_t count,
                               const std::string &folder) const
{
    // Each poll rereads the whole log and counts the text, so earlier matches count toward the
    // total.
    return qorbtest::WaitFor([&] { return qorbtest::CountOf(Log(folder), text) >= count; });
}

static bool ReadStat(pid_t pid, char *state, pid_t *ppid)
{
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may itself hold spaces or ')', so parsing starts after the
    // last ')'. The fields after it are the state letter and the parent pid.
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
        // atoi gives 0 for names that are not pids, such as "self", so those are skipped.
        pid_t pid = (pid_t)atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        // cmdline separates arguments with NUL. Comparing the program path plus one NUL requires
        // argv[0] to equal it exactly, not merely begin with it.
        if (cmdline.compare(0, program.size() + 1, program + std::string(1, '\0')) != 0)
            continue;
        char state;
        pid_t ppid;
        // Zombies are left out, along with any process whose stat cannot be read.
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
    // atoi of an empty or non-numeric file gives 0.
    return (pid_t)atoi(ReadFile(PidFile()).c_str());
}

bool DaemonSandbox::Gone(pid_t pid)
{
    char state;
    pid_t ppid;
    return !ReadStat(pid, &state, &ppid) || state == 'Z';
}

static void PutLe32(unsigned char *at, uint32_t v)
{
    // Writes the lowest byte first. For example, 10 becomes 0a 00 00 00.
    for (int i = 0; i < 4; i++)
        at[i] = (unsigned char)(v >> (8 * i));
}

bool DaemonSandbox::StatusAnswered(const std::string &folder) const
{
    int fd = qorbtest::ConnectUnix((folder.empty() ? work_ : folder + "/") + "am_cmd_socket");
    if (fd < 0)
        return false;
    /* The 68-byte request header, little-endian: version, sequence, code,
     * a 48-byte machine id, the body's length and flags. */
    unsigned char rq[68] = {0};
    PutLe32(rq, 1);
    PutLe32(rq + 4, 7);
    PutLe32(rq + 8, 10);
    // Only 14 bytes of the 48-byte machine id are set. The rest stays zero, as do the body length
    // and flags.
    memcpy(rq + 12, "0000-0000-0000", 14);
    unsigned char rsp[12];
    // MSG_WAITALL makes recv wait for all 12 bytes of the reply rather than return a partial read.
    bool ok = write(fd, rq, sizeof(rq)) == (ssize_t)sizeof(rq) &&
              recv(fd, rsp, sizeof(rsp), MSG_WAITALL) == (ssize_t)sizeof(rsp);
    close(fd);
    /* sequence 7 echoed, result 0 */
    return ok && rsp[0] == 7 && rsp[1] == 0 && rsp[4] == 0 && rsp[5] == 0 && rsp[6] == 0 &&
           rsp[7] == 0;
}
