/*
 * Runs a program as a child process and collects how it ended. Start prepares argv, the
 * environment and the streams before forking, so the child calls only async-signal-safe functions;
 * when a step before exec fails, the child writes a ChildFailure into a close-on-exec pipe, which
 * the parent reads until it closes. Output goes to unlinked temporary files that Out and Err read
 * back from the start at any time. Wait polls waitpid, Kill sends SIGKILL and reaps, and Result
 * turns the recorded state into a ProgramResult; RunProgram chains these under a time limit.
 */
#include "program_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

extern char **environ;

namespace qorbtest {

namespace {

/* Names of the environment that only the options set for a child. */
const char *const kOwnVariables[] = {"ZV_AGENT_ROOT", "LD_PRELOAD"};

std::string VariableName(const std::string &entry)
{
    // An entry without '=' gives the whole entry, since find returns npos and substr then takes
    // everything.
    return entry.substr(0, entry.find('='));
}

bool IsOwnVariable(const std::string &name)
{
    for (const char *own : kOwnVariables)
        if (name == own)
            return true;
    return false;
}

/* The child's environment: the inherited one without the variables the
 * options set, then the options' entries.  False with why when an entry is
 * malformed or names a variable that has an option of its own. */
bool BuildEnvironment(const ProgramOptions &options, std::vector<std::string> *env, std::string *why)
{
    std::vector<std::string> replaced;
    for (const std::string &entry : options.env) {
        std::string name = VariableName(entry);
        // "A=1" gives name "A"; "=1" gives an empty name, and "A" a name as long as the entry;
        // both are refused.
        if (name.empty() || name.size() == entry.size()) {
            *why = "environment entry \"" + entry + "\" is not NAME=VALUE";
            return false;
        }
        if (IsOwnVariable(name)) {
            *why = name + " is set through its own option, not the environment list";
            return false;
        }
        replaced.push_back(name);
    }
    // Inherited variables also named in options.env are dropped, so each name appears once, with
    // the option's value appended after.
    for (char **e = environ; *e != nullptr; e++) {
        std::string name = VariableName(*e);
        if (!IsOwnVariable(name) && std::find(replaced.begin(), replaced.end(), name) == replaced.end())
            env->push_back(*e);
    }
    env->insert(env->end(), options.env.begin(), options.env.end());
    if (!options.agent_root.empty())
        env->push_back("ZV_AGENT_ROOT=" + options.agent_root);
    if (!options.preload.empty()) {
        // The sanitizer runtime, when this process has one loaded, is put first and not repeated;
        // with none loaded and libraries a.so and b.so the list is "a.so:b.so".
        std::string runtime = AddressSanitizerRuntime(), list = runtime;
        for (const std::string &lib : options.preload)
            if (lib != runtime)
                list += (list.empty() ? "" : ":") + lib;
        env->push_back("LD_PRELOAD=" + list);
    }
    return true;
}

std::vector<char *> Pointers(std::vector<std::string> &words)
{
    std::vector<char *> ptrs;
    // The pointers point into the strings' buffers, so words must outlive argv and envp and stay
    // unchanged while they are used.
    for (std::string &w : words)
        ptrs.push_back(&w[0]);
    ptrs.push_back(nullptr);
    return ptrs;
}

/* An unnamed file for one output stream: it stays readable after the
 * program ended and never blocks a writer, as a pipe left to a daemon's
 * children would. */
int OutputFile(bool discard)
{
    if (discard)
        return open("/dev/null", O_WRONLY | O_CLOEXEC);
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qorb_output.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = mkostemp(buf.data(), O_CLOEXEC);
    // The name is removed at once; the open descriptor keeps the file alive for both processes.
    if (fd >= 0)
        unlink(buf.data());
    return fd;
}

std::string ReadAll(int fd)
{
    std::string data;
    if (fd < 0)
        return data;
    char buf[65536];
    off_t at = 0;
    for (;;) {
        // pread from offset 0 ignores the file offset the child's writes moved, so Out and Err can
        // be called repeatedly and each returns all output so far.
        ssize_t n = pread(fd, buf, sizeof(buf), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buf, (size_t)n);
        at += n;
    }
    return data;
}

/* What the child reports through the pipe when it cannot get to exec. */
struct ChildFailure {
    // One of the STAGE values below, 0 while nothing failed; error holds errno of the failing
    // call.
    int stage;
    int error;
};
enum { STAGE_STREAMS = 1, STAGE_FOLDER, STAGE_LIMIT, STAGE_EXEC };

const char *StageText(int stage)
{
    switch (stage) {
    case STAGE_STREAMS:
        return "cannot set up its standard streams";
    case STAGE_FOLDER:
        return "cannot enter its working folder";
    case STAGE_LIMIT:
        return "cannot set its file size limit";
    default:
        return "cannot execute it";
    }
}

/* dup2 onto itself would leave close-on-exec set. */
bool MoveTo(int fd, int target)
{
    // A stream can already be descriptor i when this process had that descriptor closed; then only
    // close-on-exec is cleared.
    if (fd == target)
        return fcntl(fd, F_SETFD, 0) == 0;
    return dup2(fd, target) == target;
}

/* Runs in the forked child: async-signal-safe calls only, everything was
 * prepared before the fork. */
[[noreturn]] void ExecChild(const char *program, char *const argv[], char *const envp[], const char *cwd,
                            long file_size_limit, const int streams[3], bool closed_streams, int report)
{
    ChildFailure failure = {0, 0};
    /* A clean start: nothing blocked, nothing ignored, whatever the test
     * process did with its own signals. */
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; sig++)
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &dfl, nullptr);
    // The loop stops at the first failure so errno from that call is kept.
    for (int i = 0; i < 3 && failure.stage == 0; i++)
        if (!MoveTo(streams[i], i))
            failure = {STAGE_STREAMS, errno};
    if (failure.stage == 0 && cwd != nullptr && chdir(cwd) != 0)
        failure = {STAGE_FOLDER, errno};
    if (failure.stage == 0 && file_size_limit > 0) {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
        // child.
        struct sigaction ign = dfl;
        ign.sa_handler = SIG_IGN;
        struct rlimit rl = {(rlim_t)file_size_limit, (rlim_t)file_size_limit};
        if (sigaction(SIGXFSZ, &ign, nullptr) != 0 || setrlimit(RLIMIT_FSIZE, &rl) != 0)
            failure = {STAGE_LIMIT, errno};
    }
    // Closing 0 to 2 after the moves runs the program with no standard streams, while the report
    // pipe stays open until exec.
    if (failure.stage == 0 && closed_streams)
        for (int i = 0; i < 3; i++)
            close(i);
    if (failure.stage == 0) {
        execve(program, argv, envp);
        failure = {STAGE_EXEC, errno};
    }
    // The write's result is not checked because the child exits either way; the parent learns the
    // failure from the pipe.
    ssize_t ignored = write(report, &failure, sizeof(failure));
    (void)ignored;
    _exit(127);
}

} // namespace

std::string AddressSanitizerRuntime()
{
    std::string found;
    // Visits each loaded object and keeps the last path containing "/libasan.so"; the callback
    // returns 0 to keep iterating, and found stays empty when there is none.
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, size_t, void *data) {
            const char *name = info->dlpi_name;
            if (name != nullptr && strstr(name, "/libasan.so") != nullptr)
                *static_cast<std::string *>(data) = name;
            return 0;
        },
        &found);
    return found;
}

ProgramProcess::~ProgramProcess()
{
    Kill();
    if (m_out_fd >= 0)
        close(m_out_fd);
    if (m_err_fd >= 0)
        close(m_err_fd);
}

bool ProgramProcess::Start(const std::string &program, const std::vector<std::string> &args,
                           const ProgramOptions &options)
{
    // One process per object: a second Start fails rather than replacing the tracked pid.
    if (m_pid > 0) {
        m_error = "already started";
        return false;
    }
    // argv0, when given, replaces only argv[0]; program is still the path handed to execve.
    std::vector<std::string> words = {options.argv0.empty() ? program : options.argv0};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> env;
    if (!BuildEnvironment(options, &env, &m_error))
        return false;
    std::vector<char *> argv = Pointers(words), envp = Pointers(env);

    // The child's standard input is /dev/null, so a program reading input sees end of file at
    // once.
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_out_fd = OutputFile(options.discard_output);
    m_err_fd = OutputFile(options.discard_output);
    int report[2] = {-1, -1};
    // Every descriptor here is close-on-exec, so only the three moved streams survive exec and the
    // report pipe closes by itself when exec succeeds.
    if (in < 0 || m_out_fd < 0 || m_err_fd < 0 || pipe2(report, O_CLOEXEC) != 0) {
        m_error = std::string("cannot prepare the streams of ") + program + ": " + strerror(errno);
        if (in >= 0)
            close(in);
        return false;
    }
    const int streams[3] = {in, m_out_fd, m_err_fd};
    const char *cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

    pid_t pid = fork();
    if (pid == 0)
        ExecChild(program.c_str(), argv.data(), envp.data(), cwd, options.file_size_limit, streams,
                  options.closed_streams, report[1]);
    // errno is saved before the close calls can change it.
    int fork_errno = errno;
    close(in);
    // Closing the parent's write end lets the read below see end of file once the child's copy
    // closes at exec or exit.
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        m_error = std::string("cannot fork for ") + program + ": " + strerror(fork_errno);
        return false;
    }
    /* The report pipe closes without data once exec succeeded. */
    ChildFailure failure = {0, 0};
    ssize_t n;
    do
        n = read(report[0], &failure, sizeof(failure));
    while (n < 0 && errno == EINTR);
    close(report[0]);
    m_pid = pid;
    // A full report means the child is exiting; it is reaped so no zombie remains, and the set
    // m_error makes Result report the program as not started.
    if (n == (ssize_t)sizeof(failure)) {
        Wait(60);
        m_error = program + ": " + StageText(failure.stage) + ": " + strerror(failure.error);
        return false;
    }
    return true;
}

bool ProgramProcess::Wait(int seconds)
{
    if (m_pid <= 0 || m_ended)
        return m_ended;
    // Polling instead of blocking lets a deadline apply; the pause doubles from 1 ms to a 20 ms
    // ceiling: 1, 2, 4, 8, 16, 20, 20 ms.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_ended = true;
            m_wait_status = status;
            return true;
        }
        if (done < 0 && errno != EINTR) {
            /* Reaped elsewhere: ended, with its status lost. */
            m_ended = true;
            m_lost = true;
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

void ProgramProcess::Kill()
{
    // Wait(0) reaps a child that already ended, so only a live one is killed.
    if (m_pid <= 0 || m_ended || Wait(0))
        return;
    kill(m_pid, SIGKILL);
    int status = 0;
    // A blocking waitpid, retried on EINTR, reaps the killed child and records its status.
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_ended = true;
    // m_killed makes Result report the program as not finished.
    m_killed = true;
    m_wait_status = status;
}

std::string ProgramProcess::Out() const { return ReadAll(m_out_fd); }

std::string ProgramProcess::Err() const { return ReadAll(m_err_fd); }

ProgramResult ProgramProcess::Result() const
{
    ProgramResult r;
    // started needs a pid and no error, so a child whose exec failed counts as not started
    // although it was forked.
    r.started = m_pid > 0 && m_error.empty();
    r.finished = r.started && m_ended && !m_killed && !m_lost;
    if (r.finished) {
        r.signaled = WIFSIGNALED(m_wait_status);
        // A signal maps to 128 plus its number: SIGTERM, 15, gives 143.
        r.status = r.signaled ? 128 + WTERMSIG(m_wait_status) : WEXITSTATUS(m_wait_status);
    }
    r.out = Out();
    // Without a start, err carries the reason instead of the child's error output.
    r.err = r.started ? Err() : m_error;
    return r;
}

ProgramResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                         const ProgramOptions &options)
{
    ProgramProcess child;
    if (child.Start(program, args, options)) {
        // during runs while the child may still be alive, given its pid, before the wait's
        // deadline is set.
        if (options.during)
            options.during(child.Pid());
        // A child past time_limit is killed, and Result then reports it as not finished.
        if (!child.Wait(options.time_limit))
            child.Kill();
    }
    return child.Result();
}

pid_t EndedProcessId()
{
    // The child exits at once and is reaped, so the returned pid names no live process until the
    // number is reused; -1 when fork fails.
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return child;
}

} // namespace qorbtest
