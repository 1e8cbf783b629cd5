/* Service mode: the double fork into a daemon, the pid file, and the
 * monitor that keeps one worker running under a restart throttle. */
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/log.h>

#include "agent_app.h"
#include "agent_paths.h"
#include "restart_throttle.h"
#include "zva_core/log_target.h"
#include "zva_core/pid_file.h"
#include "zva_core/process.h"
#include "zva_core/settings_domain.h"
#include "zva_core/sqlite_database.h"

/* A worker ending with this status asks for a driver stop and a restart. */
static const int kRestartExitCode = 3;
static const char kDriverScript[] = "/opt/zv_agent/SunOS.init";
/* The driver-stop script runs at most this long. */
static const int kDriverScriptSeconds = 30;
/* A worker told to stop that has not ended after this long (or after the
 * domain variable app.stop.grace, in seconds) is killed. */
static const int64_t kWorkerStopSeconds = 30;
/* The agent's lock, in its work folder: one agent per work folder. */
static const char kInstanceLock[] = "agent.lock";

/* Read by OnMonitorTerm; set before it is installed. */
static pid_t s_monitorPid;
static volatile sig_atomic_t s_termCount;
static volatile sig_atomic_t s_hangupCount;
/* The running worker, leader of its own process group; 0 when none runs. */
static volatile pid_t s_workerPid;
/* Held for the life of the agent; the monitor and its workers inherit it. */
static int s_instanceLock = -1;
/* Held beside the pid file: one agent per name, whatever its work folder. */
static int s_pidFileLock = -1;

long RestartThrottleNext(RestartThrottle *throttle, int64_t now, int *recent)
{
    int count = 0;
    for (int64_t start : throttle->starts)
        if (start != 0 && start > now - RESTART_THROTTLE_WINDOW)
            count++;
    *recent = count;
    if (count >= RESTART_THROTTLE_STARTS)
        return -1;
    throttle->starts[throttle->next] = now;
    throttle->next = (throttle->next + 1) % RESTART_THROTTLE_STARTS;
    return count > 0 ? (1L << (count - 1)) * 1000 : 0;
}

/* A wait that signals do not shorten. */
static void SleepMillis(long ms)
{
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += (ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

/* Signal context: async-signal-safe calls only.  The first stop is passed
 * to the worker; the pid file and the lock stay until the worker is gone
 * (the monitor's wait ends one that does not stop), so more stops change
 * nothing: the monitor never leaves a worker behind. */
static void OnMonitorTerm(int, siginfo_t *info, void *)
{
    /* The monitor's own group-wide signal coming back. */
    if (info && info->si_pid == s_monitorPid)
        return;
    int saved = errno;
    bool again = s_termCount != 0;
    s_termCount = s_termCount + 1;
    /* The worker and what it started form a group of their own. */
    if (!again && s_workerPid > 0)
        kill(-s_workerPid, SIGTERM);
    errno = saved;
}

/* A hang-up is not a stop: it is logged by the wait and otherwise ignored. */
static void OnMonitorHangup(int)
{
    s_hangupCount = s_hangupCount + 1;
}

/* Buffered output would otherwise be written again by each forked copy. */
static void FlushBeforeFork()
{
    if (ZvaCore::CLog2Disk *log = dynamic_cast<ZvaCore::CLog2Disk *>(wxLog::GetActiveTarget()))
        log->FlushFile();
    std::cout.flush();
    std::cerr.flush();
    fflush(nullptr);
}

static void RedirectStandardStreams()
{
    int in = open("/dev/null", O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    if (in >= 0 && in != STDIN_FILENO) {
        dup2(in, STDIN_FILENO);
        close(in);
    }
    if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        if (out > STDERR_FILENO)
            close(out);
    }
}

/* Forks; the parent ends there with 0 and the child goes on.  False (with
 * the failure logged) when no child could be made. */
static bool ContinueInChild(const char *failure)
{
    FlushBeforeFork();
    pid_t pid = fork();
    if (pid < 0) {
        wxLogSysError(failure);
        return false;
    }
    if (pid > 0)
        _exit(0);
    return true;
}

/* The write end through which the service tells the starting process that
 * its pid file is written (0) or why not (an errno); -1 once told. */
static int s_startReport = -1;

/* The first fork of -b: the starting process waits for the service's word
 * and ends with 0 only once the pid file is written; otherwise with 1 and
 * the cause on its standard error, which the service no longer has.  False
 * (logged) when no child could be made. */
static bool ForkReportingStart(const wxString &pidFile)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        wxLogSysError("Unable to fork");
        return false;
    }
    FlushBeforeFork();
    pid_t pid = fork();
    if (pid < 0) {
        wxLogSysError("Unable to fork");
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid > 0) {
        close(fds[1]);
        int err = 0;
        ssize_t n;
        while ((n = read(fds[0], &err, sizeof err)) < 0 && errno == EINTR) {
        }
        if (n == static_cast<ssize_t>(sizeof err) && err == 0)
            _exit(0);
        if (n == static_cast<ssize_t>(sizeof err))
            fprintf(stderr, "Unable to write %s: %s\n", static_cast<const char *>(pidFile.fn_str()), strerror(err));
        else
            fprintf(stderr, "The service ended before it wrote %s\n", static_cast<const char *>(pidFile.fn_str()));
        _exit(1);
    }
    close(fds[0]);
    s_startReport = fds[1];
    return true;
}

static void ReportStart(int err)
{
    if (s_startReport < 0)
        return;
    ssize_t n;
    while ((n = write(s_startReport, &err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(s_startReport);
    s_startReport = -1;
}

/* Takes the lock of the work folder for the life of the process (and of
 * the processes it forks); false, with the cause logged, when another agent
 * holds it or it cannot be taken. */
bool CAgentApp::TakeInstanceLock()
{
    wxString work = m_dom->GetWxString("app.path.work");
    wxString lock = wxFileName(work, kInstanceLock).GetFullPath();
    int fd = ZvaCore::TakeLockFile(lock.fn_str());
    if (fd >= 0) {
        s_instanceLock = fd;
        return true;
    }
    if (errno == EWOULDBLOCK)
        wxLogError("Another agent runs on %s (%s is held), exiting", work, lock);
    else if (errno == EPERM)
        wxLogError("Lock %s refused: not the agent's own (another owner, or open to others); remove it", lock);
    else
        wxLogSysError("Unable to lock %s", lock);
    return false;
}

/* Exits with 1 when the pid file names a live process. */
bool CAgentApp::CheckRunningInstance()
{
    pid_t pid = ZvaCore::ReadPidFile(m_pidFile.fn_str());
    if (pid == 0)
        return true;
    if (kill(pid, 0) == 0 || errno != ESRCH) {
        wxLogError("%.128s present, exiting", m_pidFile);
        exit(1);
    }
    wxLogVerbose("%.128s present (pid=%d), but doesn't seem to be running.", m_pidFile, static_cast<int>(pid));
    return true;
}

/* Only the file that names this monitor: another agent's is not ours. */
static void RemovePidFile(const wxString &path)
{
    if (ZvaCore::ReadPidFile(path.fn_str()) == getpid())
        unlink(path.fn_str());
}

/* The pid file is read, written and removed only under this lock, so two
 * agents of one name on different work folders cannot both pass the check. */
static bool TakePidFileLock(const wxString &pidFile)
{
    wxString lock = pidFile.BeforeLast('.') + ".lock";
    s_pidFileLock = ZvaCore::TakeLockFile(lock.fn_str());
    if (s_pidFileLock >= 0)
        return true;
    int err = errno;
    wxString why;
    if (err == EWOULDBLOCK)
        why = wxString::Format("Another agent of this name runs (%s is held), exiting", lock);
    else if (err == EPERM)
        why = wxString::Format("Lock %s refused: not the agent's own (another owner, or open to others); remove it",
                               lock);
    else
        why = wxString::Format("Unable to lock %s: %s", lock, wxSysErrorMsgStr(err));
    /* Before the fork: the caller reads the cause on standard error. */
    wxLogError("%s", why);
    fprintf(stderr, "%s\n", static_cast<const char *>(why.mb_str()));
    return false;
}

/* 1..3600 seconds, written as a plain number; anything else is refused with
 * its cause rather than replaced in silence. */
bool StopGraceFromText(const wxString &text, int64_t *seconds)
{
    if (text.empty()) {
        *seconds = kWorkerStopSeconds;
        return true;
    }
    if (text.length() > 4 || !text.IsNumber() || text[0] == '-' || text[0] == '+')
        return false;
    long value = 0;
    if (!text.ToLong(&value) || value < 1 || value > 3600)
        return false;
    *seconds = value;
    return true;
}

int CAgentApp::RunServiceMode()
{
    wxString graceText = m_dom->GetWxString("app.stop.grace");
    if (!StopGraceFromText(graceText, &m_stopGrace)) {
        wxLogError("app.stop.grace=%s refused: a whole number of seconds from 1 to 3600", graceText);
        exit(1);
    }
    m_pidFile = AgentPath(wxString::Format("/var/run/%s.pid", m_dom->GetWxString("app.log.name")));
    if (!TakePidFileLock(m_pidFile))
        exit(1);
    CheckRunningInstance();

    if (!ForkReportingStart(m_pidFile))
        return -1;
    setsid();
    wxString work = m_dom->GetWxString("app.path.work");
    if (chdir(work.fn_str()) != 0)
        wxLogSysError("Unable to change to %s", work);
    if (!ContinueInChild("Unable to do 2nd fork"))
        return -1;
    RedirectStandardStreams();
    if (ZvaCore::WritePidFile(m_pidFile.fn_str(), getpid()) != 0) {
        /* Without it a second instance could start beside this one. */
        int err = errno;
        wxLogSysError("Unable to write %s", m_pidFile);
        ReportStart(err);
        return -1;
    }
    ReportStart(0);
    /* The monitor keeps no database connection: each worker opens its own,
     * never one shared across a fork. */
    ZvaCore::CSqliteDatabase::ShutdownSQLite();
    return RunMonitor();
}

static void InstallMonitorTerm()
{
    s_monitorPid = getpid();
    s_termCount = 0;

    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, nullptr);

    struct sigaction sa = {};
    sa.sa_sigaction = OnMonitorTerm;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGQUIT);
    sa.sa_flags = SA_SIGINFO; /* no restart: the wait sees the interruption */
    /* Each stop signal stops the worker first: left at its default, it
     * would end the monitor alone and orphan the worker holding the lock. */
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);

    struct sigaction hup = {};
    hup.sa_handler = OnMonitorHangup;
    sigemptyset(&hup.sa_mask);
    sigaction(SIGHUP, &hup, nullptr);
}

/* Ends the worker's whole group once its monitor is gone and graceSeconds
 * passed: the pending SIGTERM may never be taken by a main that does not
 * return, and nothing else would free the lock. */
static void *WatchMonitor(void *arg)
{
    int64_t graceSeconds = reinterpret_cast<intptr_t>(arg);
    while (getppid() == s_monitorPid)
        sleep(1);
    sleep(static_cast<unsigned>(graceSeconds));
    kill(-getpid(), SIGKILL);
    _exit(1);
}

/* In a new worker: SIGTERM stays blocked (a pending one waits for the
 * script's sigwait), but the monitor's handler and SIGCHLD mask are not the
 * worker's. */
static void BecomeWorker(ZvaCore::CDom *dom, int64_t graceSeconds)
{
    /* A group of its own, so that a late worker is killed with whatever it
     * started. */
    setpgid(0, 0);
    /* A worker whose monitor is gone stops as if told to, and is killed
     * after the grace if it does not: it holds the work folder's lock. */
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != s_monitorPid)
        kill(getpid(), SIGTERM);
    pthread_t watcher;
    void *arg = reinterpret_cast<void *>(static_cast<intptr_t>(graceSeconds));
    if (pthread_create(&watcher, nullptr, WatchMonitor, arg) == 0)
        pthread_detach(watcher);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_UNBLOCK, &chld, nullptr);
    ZvaCore::CSqliteDatabase::InitializeSQLite(*dom);
}

static int64_t MonotonicMillis()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

/* Once a stop was asked for, the worker has graceSeconds from the first
 * stop (on the monotonic clock, however many follow) and is then killed:
 * the monitor, its pid file and lock never outlive it, nor it them. */
static void KillLateWorker(pid_t child, int64_t graceSeconds, int64_t *stopStartedMs)
{
    int64_t now = MonotonicMillis();
    if (*stopStartedMs == 0)
        *stopStartedMs = now;
    int64_t waited = now - *stopStartedMs;
    if (waited < graceSeconds * 1000)
        return;
    wxLogError("Child process %d did not stop within %d s; killing it", static_cast<int>(child),
               static_cast<int>(waited / 1000));
    kill(-child, SIGKILL);
    kill(child, SIGKILL);
    *stopStartedMs = INT64_MAX;
}

static bool WaitForWorker(pid_t child, int64_t graceSeconds, int *status)
{
    int64_t stopStartedMs = 0;
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    int hangups = 0;
    for (;;) {
        /* Never blocks without a bound: a stop landing just before the
         * wait is seen at its next turn. */
        pid_t done = waitpid(child, status, WNOHANG);
        if (done == child)
            return true;
        if (done < 0 && errno != EINTR) {
            wxLogSysError("Error waiting for child process");
            return false;
        }
        if (hangups != s_hangupCount) {
            hangups = s_hangupCount;
            wxLogWarning("Hang-up signal ignored; a stop is SIGTERM, SIGINT or SIGQUIT");
        }
        if (s_termCount != 0 && stopStartedMs != INT64_MAX)
            KillLateWorker(child, graceSeconds, &stopStartedMs);
        /* SIGCHLD is blocked in the monitor: it wakes this wait at once. */
        struct timespec pause = {0, 200 * 1000 * 1000};
        sigtimedwait(&chld, nullptr, &pause);
    }
}

static bool IsCrashSignal(int sig)
{
    return sig == SIGILL || sig == SIGTRAP || sig == SIGABRT || sig == SIGSEGV;
}

static void LogWorkerEnd(int status)
{
    if (WIFEXITED(status)) {
        wxLogVerbose("Child process exited with status %d (exit %d)", status, WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        const char *name = strsignal(sig);
        wxString text = name ? wxString(name) : wxString("Unknown Signal");
        if (IsCrashSignal(sig))
            wxLogError("Child process crashed with status %d (signal %d: %s)", status, sig, text);
        else
            wxLogVerbose("Child process exited with status %d (signal %d: %s)", status, sig, text);
    } else {
        wxLogVerbose("Child process exited with status %d", status);
    }
}

/* A crash or a requested restart starts a new worker; SIGTERM and every
 * other exit end the monitor. */
static bool RestartWanted(int status)
{
    if (WIFSIGNALED(status))
        return WTERMSIG(status) != SIGTERM;
    return WIFEXITED(status) && WEXITSTATUS(status) == kRestartExitCode;
}

static bool MonitorStopAsked()
{
    return s_termCount != 0;
}

/* The script runs as the agent's user (root on a host): it is run only as
 * a root-run script is, bounded, and ended when a stop comes. */
void CAgentApp::StopDriverForRestart()
{
    wxString script = AgentPath(kDriverScript);
    if (m_dom->GetWxString("app.name.effective.short") != "zva" || access(script.fn_str(), X_OK) != 0)
        return;
    std::string program(script.fn_str());
    const char *argv[] = {program.c_str(), "stopmod", nullptr};
    int code = 0;
    if (ZvaCore::ExecuteChecked(argv, kDriverScriptSeconds, MonitorStopAsked, &code) != 0) {
        int err = errno;
        if (err == EPERM)
            wxLogError("Error stopping driver: %s is not root's, or others may change it or a folder above it, "
                       "or it is a link; not run", script);
        else if (err == ETIMEDOUT)
            wxLogError("Error stopping driver: %s did not end within %d s; killed", script, kDriverScriptSeconds);
        else if (err == ECANCELED)
            wxLogError("Error stopping driver: %s still ran when told to stop; killed", script);
        else
            wxLogError("Error stopping driver: %s", wxSysErrorMsgStr(err));
    }
    else if (code != 0)
        wxLogError("Error stopping driver: %s", wxString::Format("%s stopmod ended with status %d", script, code));
    else
        wxLogMessage("Driver stopped using %s", script);
}

int CAgentApp::RunMonitor()
{
    InstallMonitorTerm();
    int64_t grace = m_stopGrace;
    RestartThrottle throttle = {};
    int exitCode = 0;
    for (;;) {
        int recent = 0;
        /* The monotonic clock (from 1, 0 marks a free slot): a wall clock
         * stepped back would count every start as recent for the step. */
        struct timespec mono;
        clock_gettime(CLOCK_MONOTONIC, &mono);
        long delay = RestartThrottleNext(&throttle, static_cast<int64_t>(mono.tv_sec) + 1, &recent);
        if (delay < 0) {
            wxLogError("Too many restarts in too short of a time, exiting (%d restarts in less than %d seconds)",
                       recent, static_cast<int>(RESTART_THROTTLE_WINDOW));
            RemovePidFile(m_pidFile);
            return -1;
        }
        if (delay > 0 && s_termCount == 0) {
            wxLogVerbose("Delaying %dms before restart %d", static_cast<int>(delay), recent);
            /* A stop during the delay ends it: no worker follows. */
            for (long left = delay; left > 0 && s_termCount == 0; left -= 100)
                SleepMillis(left < 100 ? left : 100);
        }

        /* A stop asked for while no worker ran is not lost: no new worker
         * starts after it. */
        sigset_t term, saved;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigaddset(&term, SIGINT);
        sigaddset(&term, SIGQUIT);
        sigprocmask(SIG_BLOCK, &term, &saved);
        if (s_termCount != 0) {
            sigprocmask(SIG_SETMASK, &saved, nullptr);
            break;
        }
        FlushBeforeFork();
        pid_t child = fork();
        if (child == 0) {
            BecomeWorker(m_dom, grace);
            RunWorker();
        }
        if (child > 0) {
            setpgid(child, child);
            s_workerPid = child;
        }
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        if (child < 0) {
            wxLogSysError("Unable to fork child");
            RemovePidFile(m_pidFile);
            return -1;
        }

        int status = 0;
        if (!WaitForWorker(child, grace, &status)) {
            RemovePidFile(m_pidFile);
            return -1;
        }
        s_workerPid = 0;
        /* What the worker started and left behind ends with it. */
        kill(-child, SIGKILL);
        LogWorkerEnd(status);
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
        /* A worker that ended after a stop was asked for, whatever its
         * status, is not started again. */
        if (s_termCount != 0 || !RestartWanted(status))
            break;
        if (WIFEXITED(status))
            StopDriverForRestart();
    }
    RemovePidFile(m_pidFile);
    return exitCode;
}
