#ifndef TESTS_ZVA_AGENT_RUNNER_H
#define TESTS_ZVA_AGENT_RUNNER_H

/* Runs the built zv_agent as a program inside a scratch ZV_AGENT_ROOT. */

#include <string>
#include <vector>

#include <sys/types.h>

#include "program_runner.h"
#include "root_sandbox.h"

using AgentRun = qorbtest::ProgramResult;

class AgentSandbox : public qorbtest::RootSandbox {
public:
    AgentSandbox();

    std::string WorkDir() const { return Path("work"); }
    /* "-l <root>/lua/?.lua" finds modules written with WriteModule. */
    std::string LuaPath() const { return Path("lua/?.lua"); }
    void WriteModule(const std::string &name, const std::string &source) const;

    /* Runs zv_agent with args (after the program name); the run is killed
     * after boundSeconds. */
    AgentRun Run(const std::vector<std::string> &args, int boundSeconds = 120) const;
    /* The same with another first word (a link to the program, or a path
     * relative to cwd) started in the folder cwd. */
    AgentRun RunAs(const std::string &program, const std::string &cwd, const std::vector<std::string> &args) const;
    /* Run with "-w <work> -l <lua path>" in front of args. */
    AgentRun RunModule(const std::vector<std::string> &args, int boundSeconds = 120) const;

    /* Waits (up to boundSeconds) until relative exists. */
    bool WaitForFile(const std::string &relative, int boundSeconds = 60) const;

    /* Number of lines of relative once it has at least count (up to
     * boundSeconds); fewer when the bound passed. */
    size_t WaitForLines(const std::string &relative, size_t count, int boundSeconds = 60) const;
    /* A link to zv_agent named relative, so that its folder is a bin folder
     * of the test's own; returns its full path. */
    std::string LinkProgram(const std::string &relative) const;

    static std::string AgentProgram();
};

/*
 * Service mode: the monitor is a grandchild that zv_agent leaves behind.
 * The test process becomes a child subreaper, so the monitor and its workers
 * are reparented to it and their exit statuses can be awaited.
 */
class ServiceMonitor {
public:
    /* Runs program with args (which hold -b), expects the starting process to
     * end with 0 and the pid file "var/run/<pidName>.pid" to name the monitor.
     * Pid() is 0 when that did not happen (Failure() says why). */
    ServiceMonitor(const AgentSandbox &box, const std::string &program, const std::vector<std::string> &args,
                   const std::string &pidName = "zv_agent");
    /* Kills whatever is left of the service and reaps it. */
    ~ServiceMonitor();

    pid_t Pid() const { return m_pid; }
    const std::string &Failure() const { return m_failure; }
    /* Waits (up to boundSeconds) for the monitor to end; false on timeout. */
    bool WaitForExit(int *exitStatus, bool *signaled, int boundSeconds = 120);

private:
    pid_t m_pid = 0;
    pid_t m_group = 0;
    bool m_reaped = false;
    std::string m_failure;
};

/* A module whose init, main and shutdown print "<name> <thread name>" and
 * return the given Lua expressions; an empty expression leaves the function
 * out. */
std::string LifeCycleModule(const std::string &initResult, const std::string &mainResult,
                            const std::string &shutdownResult);

#endif
