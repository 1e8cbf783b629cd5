/* A sandbox folder tree for running the daemon program as a process:
 * the program installed as <root>/opt/zv_agent/zv_am, module libraries in
 * <root>/opt/zv_agent/lib/, the working folder <root>/var/opt/zv_agent/am/.
 * Every wait polls for a condition with a generous bound. */
#ifndef QORB_TEST_DAEMON_SANDBOX_H
#define QORB_TEST_DAEMON_SANDBOX_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct SandboxModule {
    const char *library;   /* file name in build/lib */
    unsigned id;
    const char *args;
};

class DaemonSandbox {
public:
    DaemonSandbox();
    ~DaemonSandbox();

    const std::string &Root() const { return root_; }
    const std::string &WorkDir() const { return work_; }
    std::string Program() const { return root_ + "/opt/zv_agent/zv_am"; }
    std::string PidFile() const { return work_ + "zv_am.pid"; }

    /* Encrypted feature map in folder (the working folder by default),
     * with the given modules as feature "CORE". */
    void WriteFeatureMap(const std::vector<SandboxModule> &core, const std::string &folder = "");
    /* The dispatcher and the two fixture modules. */
    void WriteStandardFeatureMap(const std::string &folder = "");

    /* Starts the program with args; standard output and error go to
     * <root>/out.<n> and <root>/err.<n>. */
    pid_t Start(const std::vector<std::string> &args);
    /* Runs it to its end: exit status, or -1 when it did not end in time. */
    int Run(const std::vector<std::string> &args, std::string *out = nullptr);
    std::string Out(pid_t pid) const;
    /* Raw wait status of a child started here; -1 when it did not end in time. */
    int WaitExit(pid_t pid, int seconds = 90);

    std::string Log(const std::string &folder = "") const;
    static bool WaitFor(const std::function<bool()> &cond, int seconds = 90);
    bool WaitForLog(const std::string &text, size_t count = 1, const std::string &folder = "") const;

    /* Processes whose command line starts with the installed program, with
     * the given parent (0: any). */
    std::vector<pid_t> Daemons(pid_t parent = 0) const;
    pid_t MonitorPid() const;   /* from the pid file, 0 when none */
    static bool Gone(pid_t pid);   /* exited (or a zombie nobody reaped) */

private:
    std::string root_;
    std::string work_;
    std::vector<pid_t> started_;
    std::map<pid_t, int> pid_to_run_;
    int runs_;
};

std::string ReadFile(const std::string &path);
bool WriteFile(const std::string &path, const std::string &text);
size_t CountOf(const std::string &text, const std::string &needle);
/* True when the needles occur in text in this order. */
bool InOrder(const std::string &text, const std::vector<std::string> &needles,
             std::string *missing = nullptr);

#endif /* QORB_TEST_DAEMON_SANDBOX_H */
