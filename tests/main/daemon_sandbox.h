/* The daemon program in a sandbox, run as a process: the program installed
 * as <root>/opt/zv_agent/zv_am, module libraries in <root>/opt/zv_agent/lib/,
 * the working folder <root>/var/opt/zv_agent/am/.  Every wait polls for a
 * condition with a generous bound. */
#ifndef QORB_TEST_DAEMON_SANDBOX_H
#define QORB_TEST_DAEMON_SANDBOX_H

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "program_runner.h"
#include "root_sandbox.h"

struct SandboxModule {
    const char *library;   /* file name in build/lib */
    unsigned id;
    const char *args;
};

class DaemonSandbox {
public:
    /* prefix: how the root's folder name begins. */
    explicit DaemonSandbox(const std::string &prefix = "qorb-main");
    ~DaemonSandbox();

    const std::string &Root() const { return box_.Root(); }
    const std::string &WorkDir() const { return work_; }
    std::string Program() const { return Root() + "/opt/zv_agent/zv_am"; }
    std::string PidFile() const { return work_ + "zv_am.pid"; }

    /* Encrypted feature map in folder (the working folder by default),
     * with the given modules as feature "CORE". */
    void WriteFeatureMap(const std::vector<SandboxModule> &core, const std::string &folder = "");
    /* The dispatcher and the two fixture modules. */
    void WriteStandardFeatureMap(const std::string &folder = "");
    /* The dispatcher and the command handler, whose socket answers. */
    void WriteCommandFeatureMap(const std::string &folder = "");

    /* Ways a start fails, laid out in the working folder: no feature map, a
     * garbled one, a module whose init, start or command channel fails, a
     * health-check status, state file or pid file that cannot be written
     * (a folder in its place), a module whose start never returns or dies
     * of SIGSEGV. */
    enum StartFault {
        NO_MAP, GARBLED_MAP, INIT_FAILS, START_FAILS, CHANNEL_FAILS, HC_FAILS, SHM_IN_THE_WAY,
        PID_IN_THE_WAY, START_HANGS, START_CRASHES
    };
    /* Throws std::runtime_error when the fault cannot be laid out. */
    void MakeStartFault(StartFault fault);
    /* Takes the fault away: the standard feature map, no folder in the way. */
    void ClearStartFault(StartFault fault);

    /* Starts the program with args; -1 (and a test failure) when it could
     * not be started. */
    pid_t Start(const std::vector<std::string> &args);
    /* Runs it to its end: exit status, or -1 when it did not end in time. */
    int Run(const std::vector<std::string> &args, std::string *out = nullptr,
            std::string *err = nullptr);
    /* What a run started here wrote to standard output, and to standard error. */
    std::string Out(pid_t pid) const;
    std::string Err(pid_t pid) const;
    /* Raw wait status of a child started here; -1 when it did not end in time. */
    int WaitExit(pid_t pid, int seconds = 90);

    std::string Log(const std::string &folder = "") const;
    bool WaitForLog(const std::string &text, size_t count = 1, const std::string &folder = "") const;

    /* Processes whose command line starts with the installed program, with
     * the given parent (0: any). */
    std::vector<pid_t> Daemons(pid_t parent = 0) const;
    pid_t MonitorPid() const;   /* from the pid file, 0 when none */
    static bool Gone(pid_t pid);   /* exited (or a zombie nobody reaped) */

    /* A status request (code 10) on the command socket of folder (the
     * working folder by default) is answered with result 0. */
    bool StatusAnswered(const std::string &folder = "") const;

private:
    qorbtest::RootSandbox box_;
    std::string work_;
    std::map<pid_t, std::unique_ptr<qorbtest::ProgramProcess>> runs_;
};

#endif /* QORB_TEST_DAEMON_SANDBOX_H */
