/* Running a program under test as a child process: its arguments, its
 * environment, libraries to preload, a time limit, and what it wrote to
 * standard output and standard error. */
#ifndef QORB_TEST_PROGRAM_RUNNER_H
#define QORB_TEST_PROGRAM_RUNNER_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qorbtest {

struct ProgramOptions {
    /* The first word the program sees; its path when empty. */
    std::string argv0;
    /* The working folder; the test's own when empty. */
    std::string cwd;
    /* "NAME=VALUE" entries that replace or add to the inherited environment. */
    std::vector<std::string> env;
    /* ZV_AGENT_ROOT of the child; unset when empty.  The test's own value is
     * never passed on, so a program only runs in the sandbox it is given. */
    std::string agent_root;
    /* Libraries for LD_PRELOAD, in order.  The AddressSanitizer runtime this
     * test runs with goes first, as a sanitized library needs it first.  The
     * test's own LD_PRELOAD is never passed on. */
    std::vector<std::string> preload;
    /* RunProgram kills the program (SIGKILL) after this many seconds. */
    int time_limit = 120;
    /* Largest file the program may write (RLIMIT_FSIZE), 0 for no limit;
     * SIGXFSZ is ignored so that a write past it fails with EFBIG. */
    long file_size_limit = 0;
    /* Standard output and error go to /dev/null instead of being kept. */
    bool discard_output = false;
    /* Descriptors 0-2 are closed when the program starts (prog <&- >&- 2>&-):
     * what it writes there is lost, or goes into whatever it opened next. */
    bool closed_streams = false;
    /* RunProgram calls this once with the child's pid while it runs. */
    std::function<void(pid_t)> during;
};

struct ProgramResult {
    bool started = false;  /* false: it could not be run, err says why */
    bool finished = false; /* false: killed at the time limit (or not started) */
    bool signaled = false; /* ended by a signal */
    /* The shell's view: the exit status, 128 + the signal number when a
     * signal ended it, -1 when it did not end. */
    int status = -1;
    std::string out;
    std::string err;
};

/* A program started in the background.  Standard input is /dev/null; its
 * output goes to unnamed temporary files, readable while it runs and after
 * it ended, whoever else (a daemon's children) still holds them.  Dropping
 * the object kills and reaps the program if it still runs. */
class ProgramProcess {
public:
    ProgramProcess() = default;
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess &) = delete;
    ProgramProcess &operator=(const ProgramProcess &) = delete;

    /* Starts program with args (after the first word).  False, with Error()
     * saying why, when it could not be started; nothing is left running. */
    bool Start(const std::string &program, const std::vector<std::string> &args,
               const ProgramOptions &options = {});
    pid_t Pid() const { return m_pid; }
    const std::string &Error() const { return m_error; }

    /* Waits up to seconds for the program to end; true once it has ended
     * (and was reaped here). */
    bool Wait(int seconds);
    bool Ended() const { return m_ended; }
    /* The raw wait status once ended. */
    int WaitStatus() const { return m_wait_status; }
    /* Sends SIGKILL if it still runs and reaps it. */
    void Kill();

    /* What it wrote so far. */
    std::string Out() const;
    std::string Err() const;
    /* Status and output as RunProgram gives them. */
    ProgramResult Result() const;

private:
    pid_t m_pid = -1;
    bool m_ended = false;
    bool m_killed = false; /* ended by Kill, not on its own */
    bool m_lost = false;   /* reaped elsewhere, its status unknown */
    int m_wait_status = 0;
    int m_out_fd = -1;
    int m_err_fd = -1;
    std::string m_error;
};

/* Runs program with args to its end or its time limit. */
ProgramResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                         const ProgramOptions &options = {});

/* The AddressSanitizer runtime this test runs with, empty when none: the
 * preload list of a program built the same way must name it first. */
std::string AddressSanitizerRuntime();

/* The id of a process that has ended and been reaped here: it names no
 * process (until the system hands it out again). */
pid_t EndedProcessId();

} // namespace qorbtest

#endif
