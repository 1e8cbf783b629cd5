/* Daemon mode: detaching, the pid file and the monitor process that starts
 * the worker again after a crash or on its request.
 *
 * The monitor's signal handlers only count, clear the run flag and pass the
 * signal on to the process group; the restart loop writes their lines when
 * the wait for the worker is interrupted. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <glib.h>

#include "main_log.h"
#include "main_runtime.h"
#include "module_mgr.h"
#include "qorb_file.h"
#include "qorb_healthcheck.h"
#include "qorb_main.h"
#include "qorb_prefix.h"
#include "restart_throttle.h"

static volatile sig_atomic_t term_signal_sender;
static volatile sig_atomic_t passed_usr1;
static volatile sig_atomic_t passed_usr2;
static volatile sig_atomic_t passed_sender;
static int restart_loop_count;
/* In a worker: whether it restarts a daemon that came up. */
static bool worker_restarted;

bool qorb_main_worker_restarted(void)
{
    return worker_restarted;
}

static std::string daemon_pidfile(void)
{
    return QORBPrefix::GetInstance()->GetPidFile();
}

static std::string daemon_process_name(void)
{
    return QORBPrefix::GetInstance()->GetProcessName();
}

bool match_am_cmdline(uint32_t pid)
{
    std::string cmd = QORBPrefix::GetInstance()->GetAMCmdLine();
    char path[64];

    snprintf(path, sizeof(path), "/proc/%u/cmdline", pid);
    FILE *fp = fopen(path, "re");
    if (fp == NULL) {
        MON_LOG(QORB_LOG_CRIT, "Process %d not running due to unexist %s", (int)pid, path);
        return false;
    }
    /* Only the start of the command line: any options count. */
    std::string head(cmd.size(), '\0');
    size_t n = fread(&head[0], 1, head.size(), fp);
    fclose(fp);
    if (n == 0 || n != cmd.size() || head != cmd)
        return false;
    MON_LOG(QORB_LOG_CRIT, "Process %d is zv_am", (int)pid);
    return true;
}

bool real_zv_am(uint32_t pid)
{
    int rc = kill((pid_t)pid, 0);
    if (rc != 0) {
        MON_LOG(QORB_LOG_CRIT, "Process %d not running, r_code= %d", (int)pid, rc);
        return false;
    }
    return match_am_cmdline(pid);
}

/* The pid file for reading, only as a regular file and never through a
 * link: a FIFO planted there would hold the start for good.  NULL as for
 * a missing file otherwise; a link is then refused by the write. */
static FILE *daemon_open_pidfile(const std::string &pidfile)
{
    int fd = open(pidfile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return NULL;
    struct stat st;
    FILE *fp = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "r") : NULL;
    if (fp == NULL)
        close(fd);
    return fp;
}

/* Another live daemon holds the pid file: 1, else 0. */
static int daemon_check_pidfile(void)
{
    std::string pidfile = daemon_pidfile();
    std::string pname = daemon_process_name();
    FILE *fp = daemon_open_pidfile(pidfile);

    if (fp == NULL) {
        MON_LOG_FN(QORB_LOG_CRIT, "check_pidfile", "No pidfile found");
        return 0;
    }
    MON_LOG_FN(QORB_LOG_CRIT, "check_pidfile",
               "Error: %.128s present, %s is probably already running.",
               pidfile.c_str(), pname.c_str());
    unsigned pid = 0;
    if (fscanf(fp, "%u", &pid) == EOF) {
        MON_LOG_FN(QORB_LOG_CRIT, "check_pidfile", "Could not read pid from pidfile %s",
                   pidfile.c_str());
    } else if (pid != (unsigned)getpid() && real_zv_am(pid)) {
        MON_LOG_FN(QORB_LOG_CRIT, "check_pidfile", "Error: %.128s (%u) is running.",
                   pidfile.c_str(), pid);
        fclose(fp);
        MON_LOG_FN(QORB_LOG_CRIT, "check_pidfile", "another %s process is already running, exiting",
                   pname.c_str());
        return 1;
    } else {
        MON_LOG_FN(QORB_LOG_CRIT, "check_pidfile", "Process %d not running, r_code= %d",
                   (int)pid, 0);
    }
    fclose(fp);
    return 0;
}

/* Replaced whole, so a reader never sees half a pid: 0 or the errno value
 * of the step that failed. */
static int daemon_write_pidfile(const std::string &pidfile)
{
    char text[32];
    int len = snprintf(text, sizeof(text), "%d\n", (int)getpid());
    return qorb_file_replace(pidfile.c_str(), text, (size_t)len);
}

/* false when the pid file could not be written or names another live
 * daemon; *why holds the line that was logged. */
static bool daemon_init_pidfile(std::string *why)
{
    std::string pidfile = daemon_pidfile();
    FILE *fp = daemon_open_pidfile(pidfile);
    char line[256];

    if (fp != NULL) {
        MON_LOG_FN(QORB_LOG_CRIT, "init_pidfile",
                   "Error: %.128s present, zv_am is probably already running.",
                   pidfile.c_str());
        unsigned pid = 0;
        if (fscanf(fp, "%u", &pid) != EOF) {
            if (pid != (unsigned)getpid() && real_zv_am(pid)) {
                snprintf(line, sizeof(line), "Error: %.128s (%u) is running.", pidfile.c_str(),
                         pid);
                MON_LOG_FN(QORB_LOG_CRIT, "init_pidfile", "%s", line);
                fclose(fp);
                MON_LOG_FN(QORB_LOG_CRIT, "init_pidfile", "Application %.128s exit!",
                           g_get_prgname());
                *why = line;
                return false;
            }
            fclose(fp);
            unlink(pidfile.c_str());
            MON_LOG_FN(QORB_LOG_CRIT, "init_pidfile",
                       "Error: %.128s (%u) is not running, and delete the file.",
                       pidfile.c_str(), pid);
        } else {
            fclose(fp);
        }
    }
    /* A monitor without its pid file is not found by the next start's
     * check, nor stopped by the tools that read it. */
    int err = daemon_write_pidfile(pidfile);
    if (err != 0) {
        char cause[160];
        snprintf(line, sizeof(line), "Write pid file %.128s failed: %s", pidfile.c_str(),
                 qorb_main_file_cause(pidfile.c_str(), err, cause, sizeof(cause)));
        MON_LOG_FN(QORB_LOG_CRIT, "init_pidfile", "%s", line);
        *why = line;
        return false;
    }
    return true;
}

void fini_pidfile(void)
{
    uint32_t self = (uint32_t)getpid();

    if (self != qorb_monitor_pid) {
        MAIN_LOG(QORB_LOG_CRIT, "Pid %X/%X try to delete pid file, but it's child.", self,
                 qorb_monitor_pid);
        return;
    }
    std::string pidfile = daemon_pidfile();
    int pid = 0;
    FILE *fp = daemon_open_pidfile(pidfile);
    if (fp != NULL) {
        if (fscanf(fp, "%d", &pid) != 1)
            pid = 0;
        fclose(fp);
    }
    if (pid == (int)self) {
        unlink(pidfile.c_str());
        MON_LOG(QORB_LOG_CRIT, "Pid %X/%X delete pid file.", self, qorb_monitor_pid);
    } else {
        MON_LOG(QORB_LOG_CRIT, "Pid %X/%X should not delete pid file (%d).", self, qorb_monitor_pid,
                pid);
    }
}

void qorb_main_remove_stale_pidfile(void)
{
    std::string pidfile = daemon_pidfile();
    unsigned pid = 0;
    FILE *fp = daemon_open_pidfile(pidfile);
    if (fp == NULL)
        return;
    bool named = fscanf(fp, "%u", &pid) == 1;
    fclose(fp);
    if (!named || !real_zv_am(pid))
        unlink(pidfile.c_str());
}

int qorb_main_stop_grace(void)
{
    return qorb_exit_timeout + QORB_STOP_MARGIN;
}

/* status 1 for a monitor that could not start or keep its worker; 0 for
 * the ends of a daemon that was stopped. */
static void monitor_log_signals(void);

[[noreturn]] static void monitor_end(int status = 0)
{
    int pid = (int)getpid();
    /* A stop that came while no worker was waited for (during the clean-up
     * script, the restart wait) has its line too. */
    monitor_log_signals();
    MON_LOG(QORB_LOG_CRIT, "Monitor process %d(%X) end.", pid, (unsigned)pid);
    qorb_main_states_deinit();
    fini_pidfile();
    g_free(qorb_watchdog_log_path);
    qorb_watchdog_log_path = NULL;
    /* Last: a starter still waiting sees the end once the pid file is gone. */
    qorb_start_verdict_forget();
    exit(status);
}

/* No worker could be started: a starter still waiting is told why (the
 * error lines kept since the step began, then line), and the process ends
 * with status 1, its pid file removed. */
[[noreturn]] static void monitor_start_failed(const char *line)
{
    char cause[2048];
    size_t len = qorb_log_errors_take(cause, sizeof(cause));
    if (line != NULL)
        snprintf(cause + len, sizeof(cause) - len, "%s\n", line);
    else if (len == 0)
        snprintf(cause, sizeof(cause), "start-up failed, see %s\n",
                 qorb_watchdog_log_path != NULL ? qorb_watchdog_log_path : "the log");
    qorb_start_verdict_failed(cause);
    monitor_end(1);
}

/* The monitor's answer to each signal that would end it by default:
 * SIGTERM, SIGINT and SIGQUIT stop the daemon (the worker gets SIGTERM),
 * SIGUSR1 and SIGUSR2 are passed on to the worker, and every other one
 * is ignored with a line, so that no signal ends the monitor unseen and
 * leaves its worker and pid file behind.  A fault of the monitor's own
 * (a signal the kernel raised for an instruction) still ends it. */
static const int monitor_stop_signals[] = {SIGTERM, SIGINT, SIGQUIT};
static const int monitor_fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};
/* SIGXFSZ is ignored outright (main): a line for it would be a write past
 * the file-size limit that raises it again. */
static const int monitor_ignored_signals[] = {SIGHUP,  SIGPIPE,   SIGALRM, SIGVTALRM, SIGPROF,
                                              SIGIO,   SIGPWR,    SIGSTKFLT, SIGXCPU, SIGABRT};
static volatile sig_atomic_t stop_counts[NSIG];
static volatile sig_atomic_t ignored_counts[NSIG];

/* Handlers run in the monitor only; a worker that inherited them before
 * installing its own passes nothing on. */
static void pass_term_signal(int sig, siginfo_t *info, void *context)
{
    (void)context;
    pid_t self = getpid();
    if ((uint32_t)self != qorb_monitor_pid || info->si_pid == self)
        return;
    int saved = errno;
    is_running = 0;
    term_signal_sender = info->si_pid;
    stop_counts[sig] = stop_counts[sig] + 1;
    kill(0, SIGTERM);
    errno = saved;
}

static void pass_signal(int sig, siginfo_t *info, void *context)
{
    (void)context;
    pid_t self = getpid();
    if ((uint32_t)self != qorb_monitor_pid || info->si_pid == self)
        return;
    int saved = errno;
    passed_sender = info->si_pid;
    if (sig == SIGUSR1)
        passed_usr1 = passed_usr1 + 1;
    else
        passed_usr2 = passed_usr2 + 1;
    kill(0, sig);
    errno = saved;
}

static bool monitor_fault_signal(int sig)
{
    for (int f : monitor_fault_signals)
        if (f == sig)
            return true;
    return false;
}

/* A hang-up has no meaning for a daemon without a terminal, nor has any
 * other signal of this kind: it neither stops the daemon nor passes on;
 * its line says so.  A fault raised by the kernel ends the monitor as it
 * would without the handler: the instruction runs again under the
 * default action. */
static void count_ignored_signal(int sig, siginfo_t *info, void *context)
{
    (void)context;
    if (info->si_code > 0 && monitor_fault_signal(sig)) {
        signal(sig, SIG_DFL);
        return;
    }
    ignored_counts[sig] = ignored_counts[sig] + 1;
}

static void monitor_signal_name(int sig, char *name, size_t size)
{
    const char *abbrev = sigabbrev_np(sig);
    if (abbrev != NULL)
        snprintf(name, size, "SIG%s", abbrev);
    else if (sig >= SIGRTMIN && sig <= SIGRTMAX)
        snprintf(name, size, "SIGRTMIN+%d", sig - SIGRTMIN);
    else
        snprintf(name, size, "signal %d", sig);
}

/* The lines of the signals handled since the last call. */
static void monitor_log_signals(void)
{
    static int logged_term, logged_usr1, logged_usr2;
    static int logged_stop[NSIG], logged_ignored[NSIG];
    uint32_t self = (uint32_t)getpid();
    char name[32];

    /* Only the signals counted when the call began: a line's own write may
     * raise another (a log past a limit), and a loop that chased the count
     * would never end, nor ever look at a stop. */
    for (int sig = 1; sig < NSIG; sig++) {
        int ignored = ignored_counts[sig];
        if (logged_ignored[sig] < ignored) {
            monitor_signal_name(sig, name, sizeof(name));
            int n = ignored - logged_ignored[sig];
            if (n == 1)
                MON_LOG(QORB_LOG_WARNING, "[DAEMON] signal:%d (%s) ignored", sig, name);
            else
                MON_LOG(QORB_LOG_WARNING, "[DAEMON] signal:%d (%s) ignored %d times", sig, name, n);
            logged_ignored[sig] = ignored;
        }
        int stops = stop_counts[sig];
        for (; logged_stop[sig] < stops; logged_stop[sig]++)
            MON_LOG_FN(QORB_LOG_CRIT, "pass_term_signal",
                       "[DAEMON] signal:%d doing %X/%X/%X time:%d is_running:%d", sig, self,
                       qorb_monitor_pid, (unsigned)term_signal_sender, ++logged_term,
                       (int)is_running);
    }
    int *logged[] = {&logged_usr1, &logged_usr2};
    int counts[] = {passed_usr1, passed_usr2};
    int sigs[] = {SIGUSR1, SIGUSR2};
    for (int i = 0; i < 2; i++) {
        for (; *logged[i] < counts[i]; (*logged[i])++) {
            MON_LOG_FN(QORB_LOG_WARNING, "pass_signal",
                       "[DAEMON] pass_signal:%d doing %X/%X/%X is_running:%d",
                       sigs[i], self, qorb_monitor_pid, (unsigned)passed_sender, (int)is_running);
            MON_LOG_FN(QORB_LOG_WARNING, "pass_signal", "[DAEMON] pass_signal: %d to child",
                       sigs[i]);
        }
    }
}

static bool monitor_install(int sig, void (*handler)(int, siginfo_t *, void *))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, sig);
    return sigaction(sig, &sa, NULL) == 0;
}

static void daemon_handle_signal(void)
{
    bool ok = true;
    for (int sig : monitor_stop_signals)
        ok = ok && monitor_install(sig, pass_term_signal);
    ok = ok && monitor_install(SIGUSR1, pass_signal) && monitor_install(SIGUSR2, pass_signal);
    for (int sig : monitor_ignored_signals)
        ok = ok && monitor_install(sig, count_ignored_signal);
    for (int sig : monitor_fault_signals)
        ok = ok && monitor_install(sig, count_ignored_signal);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        ok = ok && monitor_install(sig, count_ignored_signal);
    if (!ok) {
        char line[128];
        snprintf(line, sizeof(line), "sigaction() %s  ", strerror(errno));
        MON_LOG(QORB_LOG_ERR, "%s", line);
        monitor_start_failed(line);
    }

    sigset_t chld, run, before, replaced;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigfillset(&run);
    sigdelset(&run, SIGCHLD);
    if (sigprocmask(SIG_BLOCK, &chld, &before) != 0 ||
        sigprocmask(SIG_UNBLOCK, &run, &replaced) != 0) {
        char line[128];
        snprintf(line, sizeof(line), "sigprocmask() %s  ", strerror(errno));
        MON_LOG(QORB_LOG_ERR, "%s", line);
        monitor_start_failed(line);
    }
    static const struct {
        int sig;
        const char *blocked;
        const char *open;
    } report[] = {
        {SIGCHLD, "SIGCHLD is BLOCK.", "SIGCHLD is NOT BLOCK."},
        {SIGTERM, "SIGTERM is BLOCK.", "SIGTERM is NOT BLOCK."},
        {SIGINT, "SIGINT is BLOCK.", "SIGINT is NOT BLOCK."},
        {SIGUSR1, "SIGUSR1 is BLOCK.", "SIGUSR1 is NOT BLOCK."},
        {SIGUSR2, "SIGUSR2 is BLOCK.", "SIGUSR2 is NOT BLOCK."},
    };
    for (const auto &r : report)
        MON_LOG(QORB_LOG_WARNING, "%s", sigismember(&replaced, r.sig) ? r.blocked : r.open);
}

/* The clean-up script is optional: only one that is there and cannot be
 * run is worth a line. */
static void daemon_cleanup_core_dumps(void)
{
    QORBPrefix *prefix = QORBPrefix::GetInstance();
    std::string script = prefix->GetBinDir() + prefix->GetProcessName() + ".cleanup";
    char core[32], bt[32], gdb_bt[32];
    snprintf(core, sizeof(core), "QORB_CORE_MAX=%d", qorb_core_file_count);
    snprintf(bt, sizeof(bt), "QORB_BT_MAX=%d", qorb_bt_file_count);
    snprintf(gdb_bt, sizeof(gdb_bt), "QORB_GDB_BT_MAX=%d", qorb_gdb_bt_file_count);
    const char *env[] = {core, bt, gdb_bt, NULL};
    int err = qorb_main_run_program(script.c_str(), NULL, env, NULL);
    char cause[128];
    if (err != 0 && err != ENOENT)
        MON_LOG_FN(QORB_LOG_WARNING, "cleanup_core_dumps", "Error running '%s': %s",
                   script.c_str(), qorb_main_run_error_text(err, cause, sizeof(cause)));
}

int qorb_monitor_reason_checked(int raw)
{
    return raw >= 0 && raw <= 4 ? raw : 0;
}

static long long monitor_now_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* A worker asked to stop has its own exit countdown and a margin; one
 * that hangs is then killed.  The wait counts on the monotonic clock from
 * the first signal, whatever follows it: a stop sent again and again still
 * leaves the worker its countdown and its modules' ordered stop.  The line
 * tells how long the wait really was. */
static void monitor_kill_late_worker(pid_t worker, long long *stop_started_ms)
{
    if (is_running == 1)
        return;
    long long now = monitor_now_ms();
    if (*stop_started_ms == 0)
        *stop_started_ms = now;
    long long waited = now - *stop_started_ms;
    if (waited < (long long)qorb_main_stop_grace() * 1000)
        return;
    MON_LOG(QORB_LOG_CRIT, "[DAEMON] Child process %d did not stop within %lld.%03lld s; killing it",
            (int)worker, waited / 1000, waited % 1000);
    kill(worker, SIGKILL);
    *stop_started_ms = LLONG_MAX;
}

/* Waits for the worker; false when the monitor stops waiting for it.  A
 * worker that ended is reaped before any kill is considered: a monitor
 * held (SIGSTOP) past the grace finds it gone, not late. */
static bool monitor_wait_worker(pid_t worker, int *status)
{
    long long stop_started_ms = 0;
    for (;;) {
        /* Once a stop began, a look now and then until the worker is killed. */
        bool block = is_running == 1 || stop_started_ms == LLONG_MAX;
        pid_t rc = waitpid(worker, status, block ? 0 : WNOHANG);
        if (rc == worker)
            return true;
        if (rc == 0) {
            monitor_kill_late_worker(worker, &stop_started_ms);
            struct timespec pause = {0, 100 * 1000 * 1000};
            nanosleep(&pause, NULL);
            continue;
        }
        if (rc >= 0)
            continue;
        if (errno == EINTR) {
            monitor_log_signals();
            MON_LOG(QORB_LOG_WARNING, "[DAEMON] Waiting for child process interrupted - Try again");
            continue;
        }
        MON_LOG(QORB_LOG_CRIT, "Error waiting for child process %s", strerror(errno));
        fini_pidfile();
        monitor_end(1);
    }
}

/* Whether the worker that ended with status is started again. */
static bool monitor_restart_wanted(int status)
{
    char how[64];
    qorb_main_wait_status_text(status, how, sizeof(how));
    MON_LOG(QORB_LOG_CRIT, "[DAEMON] Child process %s", how);
    if (WIFEXITED(status)) {
        int reason = qorb_monitor_reason_checked(qorb_main_states_take_restart_reason());
        if (reason == 0)
            return false;
        MON_LOG(QORB_LOG_CRIT, "[DAEMON] Restart child process due to %s detected",
                qorb_main_restart_reason_name(reason));
        return true;
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        MON_LOG(QORB_LOG_CRIT, "[DAEMON] Child process terminated by force kill");
        return false;
    }
    MON_LOG(QORB_LOG_CRIT, "[DAEMON] Child process terminated by signal: %d",
            WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return true;
}

/* The new worker keeps the start-up mask from its first instruction on:
 * signals sent meanwhile wait for its own handlers.  The monitor's
 * answers that the worker's own handlers do not replace go back to the
 * default; a timer signal means nothing to it. */
static void worker_hold_signals(void)
{
    for (int sig : monitor_ignored_signals)
        signal(sig, SIG_DFL);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        signal(sig, SIG_DFL);
    signal(SIGALRM, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGALRM);
    sigaddset(&held, SIGUSR1);
    sigaddset(&held, SIGUSR2);
    sigaddset(&held, SIGHUP);
    sigprocmask(SIG_BLOCK, &held, NULL);
}

/* Tells a starter still waiting how the worker ended before it came up. */
static void monitor_report_worker_end(int status, bool restarted)
{
    if (!qorb_start_verdict_pending())
        return;
    char cause[160];
    if (WIFEXITED(status))
        snprintf(cause, sizeof(cause), "the worker ended with status %d before it came up\n",
                 WEXITSTATUS(status));
    else
        snprintf(cause, sizeof(cause), "the worker was ended by signal %d before it came up%s\n",
                 WIFSIGNALED(status) ? WTERMSIG(status) : 0,
                 restarted ? "; the monitor starts it again" : "");
    qorb_start_verdict_failed(cause);
}

/* Whether the worker whose pipe end this is said it came up; closes it. */
static bool monitor_worker_came_up(int came_up)
{
    if (came_up < 0)
        return false;
    char byte;
    ssize_t n;
    do
        n = read(came_up, &byte, 1);
    while (n < 0 && errno == EINTR);
    close(came_up);
    return n == 1;
}

/* Returns only in a new worker.  Restarts are for a daemon that came up:
 * a first worker that ends before its modules run fails the start, and
 * the monitor ends with it. */
static void monitor_restart_loop(void)
{
    MonitorClock clock;
    RestartThrottle throttle(&clock);
    int end_status = 0;
    bool daemon_came_up = false;

    while (is_running == 1) {
        MON_LOG(QORB_LOG_CRIT, "[DAEMON] do restart trashing control %d.", restart_loop_count++);
        daemon_cleanup_core_dumps();
        RestartThrottle::Verdict verdict = throttle.BeforeStart();
        if (verdict == RestartThrottle::TOO_MANY) {
            fini_pidfile();
            monitor_end(1);
        }
        /* A stop during the wait starts no worker. */
        if (verdict == RestartThrottle::STOPPED || is_running != 1)
            break;
        MON_LOG(QORB_LOG_NOTICE, "[DAEMON] fork child is doing (%d)", (int)is_running);
        int came_up[2];
        if (pipe2(came_up, O_CLOEXEC | O_NONBLOCK) != 0) {
            char line[160];
            snprintf(line, sizeof(line), "[DAEMON] Unable to make a pipe: %s", strerror(errno));
            MON_LOG(QORB_LOG_CRIT, "%s", line);
            monitor_start_failed(line);
        }
        fflush(NULL);
        /* A stop or a passed signal that arrives while the new worker still
         * runs the monitor's handlers would be dropped there: held across
         * the fork, it reaches the monitor after it and the worker once its
         * own signal handling takes it. */
        sigset_t passed, before_fork;
        sigemptyset(&passed);
        for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2})
            sigaddset(&passed, sig);
        sigprocmask(SIG_BLOCK, &passed, &before_fork);
        pid_t worker = fork();
        if (worker != 0)
            sigprocmask(SIG_SETMASK, &before_fork, NULL);
        if (worker < 0) {
            int err = errno;
            char line[160];
            snprintf(line, sizeof(line), "[DAEMON] Unable to fork child %s", strerror(err));
            MON_LOG(QORB_LOG_CRIT, "%s", line);
            close(came_up[0]);
            close(came_up[1]);
            /* A lack of processes or memory may pass (ulimit -u, a busy
             * user): a restart is tried again as the throttle allows. */
            if (daemon_came_up && (err == EAGAIN || err == ENOMEM)) {
                end_status = 1;
                continue;
            }
            monitor_start_failed(line);
        }
        if (worker == 0) {
            worker_hold_signals();
            sigset_t quit;
            sigemptyset(&quit);
            sigaddset(&quit, SIGQUIT);
            sigprocmask(SIG_UNBLOCK, &quit, NULL);
            /* A worker whose monitor is gone (killed, say, while the
             * modules start) stops as if told to, and ends within its exit
             * countdown: nothing else would end it or free the root. */
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if ((uint32_t)getppid() != qorb_monitor_pid)
                kill(getpid(), SIGTERM);
            close(came_up[0]);
            qorb_start_came_up_watch(came_up[1]);
            MON_LOG(QORB_LOG_CRIT, "[DAEMON] fork child process %X:%X:%X is_running:%d",
                    (unsigned)getpid(), (unsigned)getppid(), qorb_monitor_pid, (int)is_running);
            g_free(qorb_watchdog_log_path);
            qorb_watchdog_log_path = NULL;
            worker_restarted = daemon_came_up;
            return;
        }
        MON_LOG(QORB_LOG_CRIT, "[DAEMON] Monitor process %X:%X:%X is_running:%d",
                (unsigned)getpid(), (unsigned)getppid(), qorb_monitor_pid, (int)is_running);
        close(came_up[1]);
        int status = 0;
        bool ended = monitor_wait_worker(worker, &status);
        if (monitor_worker_came_up(came_up[0]))
            daemon_came_up = true;
        if (!ended)
            continue;
        monitor_log_signals();
        /* A worker that was killed could not take its health status away:
         * watchers must not read it as running. */
        if (WIFSIGNALED(status)) {
            for (const char *file : {QORB_HC_STATUS_FILE, ModuleMgr::ModuleDumpFile})
                if (unlink(file) == 0)
                    MON_LOG(QORB_LOG_WARNING, "[DAEMON] Removed %s of the ended worker", file);
        }
        /* A worker that asked for its restart ran its main loop, even
         * if it left before it said it was up. */
        bool asked = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        bool again = monitor_restart_wanted(status) && (daemon_came_up || asked);
        /* A worker that asked for its restart (a new thread-pool mode)
         * leaves the verdict to the next one; a crash is told at once. */
        if (!(again && WIFEXITED(status))) {
            monitor_report_worker_end(status, again);
            if (again)
                qorb_start_verdict_forget();
        }
        /* A worker that failed (its start, or its stop in time) or was
         * killed ends the daemon with a failure a service manager can see. */
        end_status = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
        if (!again)
            break;
    }
    monitor_end(end_status);
}

/* The monitor writes its lines into the log one at a time: a log that
 * cannot be opened (a folder that does not exist, a link in its place)
 * fails the start with its cause rather than losing every line. */
static bool daemon_log_opens(void)
{
    int err = 0;
    FILE *fp = qorb_log_file_open(qorb_watchdog_log_path, &err);
    if (fp != NULL) {
        fclose(fp);
        return true;
    }
    char cause[160];
    fprintf(stderr, "zv_am: Open log file %s failed: %s\n", qorb_watchdog_log_path,
            qorb_main_file_cause(qorb_watchdog_log_path, err, cause, sizeof(cause)));
    return false;
}

/* The monitor's streams lead to /dev/null.  Each is replaced in one step
 * (dup2), so that no number is ever free for another open to take. */
static void daemon_redirect_std(void)
{
    fflush(NULL);
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_in >= 0 && null_out >= 0) {
        dup2(null_in, STDIN_FILENO);
        dup2(null_out, STDOUT_FILENO);
        dup2(null_out, STDERR_FILENO);
    }
    /* else the monitor runs on with what it has */
    if (null_in >= 0)
        close(null_in);
    if (null_out >= 0)
        close(null_out);
}

int do_daemon(const char *folder)
{
    qorb_is_daemon = 1;
    close_range(3, ~0U, 0);
    if (chdir(folder) != 0) {
        fprintf(stderr, "zv_am: change to %s failed: %s\n", folder, strerror(errno));
        return 1;
    }
    g_free(qorb_watchdog_log_path);
    qorb_watchdog_log_path =
        g_strdup(QORBPrefix::GetInstance()->GetLogFile(qorb_log_path).c_str());
    MON_LOG(QORB_LOG_CRIT, "[DAEMON] do_daemon is doing %s", qorb_watchdog_log_path);
    g_set_prgname(daemon_process_name().c_str());

    /* Before anything is written: a start refused here touches nothing of
     * the daemon that holds the lock.  The first child, the monitor and
     * each worker inherit it. */
    int err = qorb_root_lock_take();
    if (err != 0) {
        char line[PATH_MAX + 64];
        qorb_root_lock_failed_line(err, line, sizeof(line));
        MON_LOG(QORB_LOG_CRIT, "%s", line);
        fprintf(stderr, "zv_am: %s\n", line);
        return 1;
    }
    if (!daemon_log_opens())
        return 1;

    if (daemon_check_pidfile() != 0) {
        fprintf(stderr, "zv_am: another %s process is already running, exiting\n",
                daemon_process_name().c_str());
        return 1;
    }
    int verdict = -1;
    err = qorb_start_verdict_open(&verdict);
    if (err != 0) {
        fprintf(stderr, "zv_am: cannot wait for the daemon: %s\n", strerror(err));
        return 1;
    }

    MON_LOG(QORB_LOG_NOTICE, "[DAEMON] First fork()");
    fflush(NULL);
    pid_t pid = fork();
    if (pid < 0) {
        err = errno;
        MON_LOG(QORB_LOG_ERR, "[DAEMON] (1) pid <0 Unable to fork: %s", strerror(err));
        fprintf(stderr, "zv_am: [DAEMON] (1) pid <0 Unable to fork: %s\n", strerror(err));
        qorb_start_verdict_forget();
        close(verdict);
        return 1;
    }
    if (pid > 0) {
        MON_LOG(QORB_LOG_NOTICE,
                "[DAEMON] (1) We're the parent - exit and let the child keep chugging.");
        /* Only the processes left behind may hold the sending end: once
         * they all are gone the wait ends. */
        qorb_start_verdict_forget();
        qorb_root_lock_forget();
        _exit(qorb_start_verdict_wait(verdict, pid, QORB_START_WAIT_SECONDS));
    }
    close(verdict);
    setsid();
    /* The states class logs why the file could not be mapped. */
    qorb_log_errors_keep();
    if (chdir(folder) != 0 || !qorb_main_states_init(QORB_MAIN_STATES_MONITOR, folder))
        monitor_start_failed(NULL);
    qorb_log_errors_take(NULL, 0);

    MON_LOG(QORB_LOG_NOTICE, "[DAEMON] Second fork()");
    fflush(NULL);
    pid = fork();
    if (pid < 0) {
        char line[160];
        snprintf(line, sizeof(line), "[DAEMON] (1) pid <0 Unable to fork: %s", strerror(errno));
        MON_LOG(QORB_LOG_ERR, "%s", line);
        monitor_start_failed(line);
    }
    if (pid > 0) {
        MON_LOG(QORB_LOG_NOTICE,
                "[DAEMON] (2) We're the parent - exit and let the child keep chugging.");
        _exit(0);
    }
    qorb_monitor_pid = (uint32_t)getpid();
    daemon_handle_signal();
    daemon_redirect_std();
    std::string why;
    if (!daemon_init_pidfile(&why))
        monitor_start_failed(why.c_str());
    monitor_restart_loop();
    return 0;
}
