/* Whoever starts the daemon learns whether it came up.  The starting
 * process waits on a local socket pair for one message from the processes
 * it leaves behind: the first child, the monitor or the first worker says
 * "up" once the worker's modules run, or why the start failed.  Their
 * standard streams lead to /dev/null and the log may lie on the very disk
 * that failed, so the cause travels with the message and the starter
 * prints it on its own standard error. */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "qorb_main.h"

/* The first byte of the one message. */
#define VERDICT_UP 'U'
#define VERDICT_FAILED 'F'
#define VERDICT_MAX 2048

/* The sending end, held from the first fork until the verdict is sent;
 * -1 in the foreground and once sent. */
static int verdict_fd = -1;

/* The worker's end of the monitor's came-up pipe; -1 outside a worker of
 * the monitor and once written. */
static int came_up_fd = -1;

int qorb_start_verdict_open(int *read_end)
{
    int pair[2];
    /* Close-on-exec: the scripts the monitor runs must not hold it. */
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return errno;
    *read_end = pair[0];
    verdict_fd = pair[1];
    return 0;
}

void qorb_start_verdict_forget(void)
{
    if (verdict_fd >= 0)
        close(verdict_fd);
    verdict_fd = -1;
}

bool qorb_start_verdict_pending(void)
{
    return verdict_fd >= 0;
}

/* Sends once; a starter that is gone costs nothing (no SIGPIPE). */
static void verdict_send(char kind, const char *cause)
{
    char msg[VERDICT_MAX];
    msg[0] = kind;
    int n = snprintf(msg + 1, sizeof(msg) - 1, "%s", cause != NULL ? cause : "");
    size_t len = 1 + (n < 0 ? 0 : ((size_t)n < sizeof(msg) - 1 ? (size_t)n : sizeof(msg) - 2));
    ssize_t rc;
    do
        rc = send(verdict_fd, msg, len, MSG_NOSIGNAL);
    while (rc < 0 && errno == EINTR);
    qorb_start_verdict_forget();
}

/* Each line of text as "zv_am: <line>" on standard error. */
void qorb_start_verdict_print(const char *text, size_t len)
{
    while (len > 0) {
        const char *nl = (const char *)memchr(text, '\n', len);
        size_t n = nl != NULL ? (size_t)(nl - text) : len;
        if (n > 0)
            fprintf(stderr, "zv_am: %.*s\n", (int)n, text);
        size_t step = nl != NULL ? n + 1 : n;
        text += step;
        len -= step;
    }
}

void qorb_start_came_up_watch(int write_end)
{
    if (came_up_fd >= 0)
        close(came_up_fd);
    came_up_fd = write_end;
}

void qorb_start_verdict_up(void)
{
    if (came_up_fd >= 0) {
        char up = VERDICT_UP;
        ssize_t rc;
        do
            rc = write(came_up_fd, &up, 1);
        while (rc < 0 && errno == EINTR);
        close(came_up_fd);
        came_up_fd = -1;
    }
    if (verdict_fd >= 0)
        verdict_send(VERDICT_UP, NULL);
}

void qorb_start_verdict_failed(const char *cause)
{
    if (verdict_fd >= 0)
        verdict_send(VERDICT_FAILED, cause);
    else if (!qorb_is_daemon && cause != NULL)
        qorb_start_verdict_print(cause, strlen(cause));   /* the foreground's own terminal */
}

static long long verdict_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* One message, or 0 at its end (every sender gone), or -1 when the bound
 * passed first. */
static ssize_t verdict_receive(int fd, char *buf, size_t size, long long deadline_ms)
{
    for (;;) {
        long long left = deadline_ms - verdict_now_ms();
        if (left <= 0)
            return -1;
        struct pollfd p = {fd, POLLIN, 0};
        int rc = poll(&p, 1, left > 1000 ? 1000 : (int)left);
        if (rc < 0 && errno != EINTR)
            return 0;
        if (rc <= 0)
            continue;
        ssize_t n = recv(fd, buf, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? 0 : n;
    }
}

/* Ends what is left of a start that did not come up, for certain: the
 * processes that failed end by themselves, those that hang are asked to
 * stop and then killed (a worker holds SIGTERM until its modules run).
 * The first child leads the group of the monitor and its worker; it is
 * not reaped before this, so its group id names no other processes.  The
 * root lock is free once every process that held it is gone; taken, it
 * lets the pid file of the killed monitor go. */
static void verdict_end_start(pid_t child, bool hangs)
{
    int grace = qorb_main_stop_grace();
    bool gone = !hangs && qorb_root_lock_wait(grace);
    if (!gone) {
        kill(-child, SIGTERM);
        gone = qorb_root_lock_wait(grace);
    }
    if (!gone) {
        fprintf(stderr, "zv_am: the daemon did not stop within %d s; killing it\n", grace);
        kill(-child, SIGKILL);
        gone = qorb_root_lock_wait(grace);
    }
    if (gone)
        qorb_main_remove_stale_pidfile();
    else
        fprintf(stderr, "zv_am: processes of the failed start still hold %s\n", "zv_am.lock");
    qorb_root_lock_forget();
}

/* Every sender is gone without a word.  The first child is not reaped
 * yet: one that a signal ended is named, as its log could not tell it. */
static void verdict_print_silent_end(pid_t child)
{
    siginfo_t info;
    memset(&info, 0, sizeof(info));
    int rc;
    do
        rc = waitid(P_PID, (id_t)child, &info, WEXITED | WNOWAIT);
    while (rc != 0 && errno == EINTR);
    if (rc == 0 && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED))
        fprintf(stderr, "zv_am: the daemon's first process was ended by signal %d (%s) before it "
                        "came up\n", info.si_status, strsignal(info.si_status));
    else
        fprintf(stderr, "zv_am: the daemon ended before it came up; its log tells why\n");
}

int qorb_start_verdict_wait(int fd, pid_t child, int seconds)
{
    char msg[VERDICT_MAX];
    long long deadline = verdict_now_ms() + (long long)seconds * 1000;
    ssize_t n = verdict_receive(fd, msg, sizeof(msg), deadline);
    close(fd);
    if (n > 0 && msg[0] == VERDICT_UP) {
        /* The first child ends once the monitor runs. */
        waitpid(child, NULL, 0);
        return 0;
    }
    if (n > 0)
        qorb_start_verdict_print(msg + 1, (size_t)n - 1);
    else if (n == 0)
        verdict_print_silent_end(child);
    else
        fprintf(stderr, "zv_am: no word from the daemon within %d s; stopping it\n", seconds);
    verdict_end_start(child, n < 0);
    waitpid(child, NULL, 0);
    return 1;
}
