/* Worker signals: termination, debug level and crash handling.
 *
 * The interrupt, termination and debug-level handlers only write the signal
 * number into a pipe; the signal thread reads it and does the work that is
 * not safe in a handler (allocating and sending the exit event, logging,
 * changing the mask); it alone takes a stop while the modules start.
 * The crash handlers only close the hook descriptors
 * and abort, which is safe wherever the crash hit. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "main_log.h"
#include "qorb_event.h"
#include "qorb_ids.h"
#include "qorb_main.h"

/* A byte that is no signal number: tells the signal thread to end. */
#define SIGNAL_THREAD_STOP 0

static volatile sig_atomic_t crash_signal;
static int signal_pipe[2] = {-1, -1};
static pthread_t signal_thread;
static bool signal_thread_running;

/* SIGXFSZ is no crash: it stays ignored (main), so that a write past the
 * file-size limit fails with EFBIG and takes the path of a full disk. */
static const int fatal_signals[] = {SIGQUIT, SIGILL, SIGFPE, SIGSEGV, SIGBUS,
                                    SIGSYS, SIGTRAP, SIGXCPU};
static const int held_signals[] = {SIGINT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGHUP};

void apply_debug_level(void)
{
    int v = debug_level;
    int mask;

    if (v <= 0)
        mask = 0;
    else if (v >= 8)
        mask = 255;
    else
        mask = (1 << v) - 1;
    qorb_log_set_mask(mask);
    /* Syslog priority n is bit n too; a mask of 0 leaves syslog's as it was. */
    setlogmask(mask);
}

static void change_debug_level(int delta)
{
    int old = debug_level;
    MAIN_LOG(QORB_LOG_EMERG, "debug_level changed: %d->%d\n", old, old + delta);
    debug_level = old + delta;
    apply_debug_level();
}

void inc_debug_level(void)
{
    change_debug_level(1);
}

void dec_debug_level(void)
{
    change_debug_level(-1);
}

/* Asks the main loop to stop through its exit event; without an event the
 * run flag does it at the loop's next turn. */
static void shutdown_process(void)
{
    qorb_event *ev = qorb_event_alloc(0);
    if (ev != NULL) {
        ev->destination = QORB_MODULE_MAIN;
        ev->event_id = QORB_EVENT_MAIN_EXIT;
        send_qorb_event_async(ev);
        qorb_event_release(ev);
    } else {
        is_running = 0;
    }
    MAIN_LOG(QORB_LOG_INFO, "shutdown process");
}

/* Set once the modules run and the signals are released. */
static volatile sig_atomic_t start_done;

/* A stop while the modules start cannot reach the main loop, which does
 * not run yet, and a module's start may never return: the loop is told
 * not to run, and the exit countdown ends the process should the start
 * not end first. */
static void stop_during_start(int sig)
{
    is_running = 0;
    MAIN_LOG(QORB_LOG_CRIT, "signal:%d during start-up: stop once it is done, end within %d s",
             sig, qorb_exit_timeout);
    qorb_main_exit_countdown_start();
}

static void *signal_thread_main(void *unused)
{
    (void)unused;
    /* The one thread that takes a stop while the others hold it. */
    static const int stops[] = {SIGINT, SIGTERM};
    sigset_t set;
    sigemptyset(&set);
    for (int sig : stops)
        sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, NULL);
    for (;;) {
        unsigned char sig;
        ssize_t n = read(signal_pipe[0], &sig, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1 || sig == SIGNAL_THREAD_STOP)
            return NULL;
        if ((sig == SIGINT || sig == SIGTERM) && !start_done)
            stop_during_start(sig);
        else if (sig == SIGINT || sig == SIGTERM)
            shutdown_process();
        else if (sig == SIGUSR1)
            inc_debug_level();
        else if (sig == SIGUSR2)
            dec_debug_level();
        else if (sig == SIGHUP)
            MAIN_LOG(QORB_LOG_WARNING, "signal:%d (SIGHUP) ignored", SIGHUP);
    }
}

static void on_recorded_signal(int sig)
{
    int saved = errno;
    unsigned char byte = (unsigned char)sig;
    /* A full pipe drops the signal: many are already waiting. */
    ssize_t rc = write(signal_pipe[1], &byte, 1);
    (void)rc;
    errno = saved;
}

static void close_hook_descriptors(void)
{
    int *fds[] = {&qorb_rtscan_hook_fd, &qorb_bm_hook_fd, &qorb_fanotify_hook_fd};
    for (int *fd : fds) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

/* The pid file belongs to the monitor; a worker has nothing to remove, so
 * the crash handlers skip that step rather than log from a handler.  The
 * signal is raised again under its default action, so that the process
 * ends by the signal that hit it (a fault comes back as the instruction
 * runs again) and the monitor names it. */
static void on_fatal_signal(int sig)
{
    close_hook_descriptors();
    crash_signal = sig;
    is_running = 0;
    signal(sig, SIG_DFL);
    raise(sig);
}

static void on_abort_signal(int sig)
{
    if (crash_signal == 0) {
        close_hook_descriptors();
        crash_signal = sig;
    }
    is_running = 0;
    crash_signal = 0;
}

static int install_handler(int sig, void (*handler)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    return sigaction(sig, &sa, NULL);
}

static int install_handlers(void)
{
    if (install_handler(SIGINT, on_recorded_signal) != 0 ||
        install_handler(SIGTERM, on_recorded_signal) != 0 ||
        install_handler(SIGUSR1, on_recorded_signal) != 0 ||
        install_handler(SIGUSR2, on_recorded_signal) != 0 ||
        install_handler(SIGHUP, on_recorded_signal) != 0)
        return -1;
    for (int sig : fatal_signals)
        if (install_handler(sig, on_fatal_signal) != 0)
            return -1;
    if (install_handler(SIGABRT, on_abort_signal) != 0)
        return -1;
    /* Held from start-up on, and never a reason to end. */
    if (install_handler(SIGALRM, SIG_IGN) != 0)
        return -1;
    return install_handler(SIGPIPE, SIG_IGN);
}

static void set_thread_mask(int how, const int *sigs, size_t count)
{
    sigset_t set;
    sigemptyset(&set);
    for (size_t i = 0; i < count; i++)
        sigaddset(&set, sigs[i]);
    pthread_sigmask(how, &set, NULL);
}

int qorb_worker_signals_install(void)
{
    if (pipe2(signal_pipe, O_CLOEXEC) != 0)
        return -1;
    /* The handlers must never block on a pipe that nobody reads. */
    fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
    (void)install_handlers();   /* a failed one skips the rest, as before */
    set_thread_mask(SIG_BLOCK, held_signals, sizeof(held_signals) / sizeof(held_signals[0]));
    set_thread_mask(SIG_UNBLOCK, fatal_signals, sizeof(fatal_signals) / sizeof(fatal_signals[0]));
    /* Created with the signals held, so it never takes one itself. */
    if (pthread_create(&signal_thread, NULL, signal_thread_main, NULL) != 0)
        return -1;
    signal_thread_running = true;
    return 0;
}

void qorb_worker_signals_release(void)
{
    static const int released[] = {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGHUP};
    static const int alarm_only[] = {SIGALRM};
    start_done = 1;
    set_thread_mask(SIG_BLOCK, alarm_only, 1);
    set_thread_mask(SIG_UNBLOCK, released, sizeof(released) / sizeof(released[0]));
    set_thread_mask(SIG_UNBLOCK, fatal_signals, sizeof(fatal_signals) / sizeof(fatal_signals[0]));
}

void qorb_worker_signals_fini(void)
{
    if (!signal_thread_running)
        return;
    unsigned char stop = SIGNAL_THREAD_STOP;
    /* The write end is non-blocking: retry while the pipe is full. */
    while (write(signal_pipe[1], &stop, 1) != 1 && (errno == EAGAIN || errno == EINTR))
        usleep(1000);
    pthread_join(signal_thread, NULL);
    signal_thread_running = false;
}
