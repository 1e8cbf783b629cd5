/* The echo of the log on standard output (zv_am -n).  Its reader may stall
 * (a FIFO nobody reads, a terminal held): the log thread must never wait
 * for it, or the log file stops and a stop is never carried out.  The echo
 * goes through a descriptor that never blocks; what it cannot take at once
 * is dropped and counted as the other outputs count their losses.  The log
 * thread's own lines on standard error go the same way. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "qorb_log_int.h"

/* The descriptor for the file standard output (or error) is now (a caller
 * may point it elsewhere with dup2); under the lock. */
static pthread_mutex_t echo_lock = PTHREAD_MUTEX_INITIALIZER;
struct echo_stream {
    int std_fd;   /* STDOUT_FILENO or STDERR_FILENO */
    int fd;
    bool socket;
    dev_t dev;
    ino_t ino;
    bool known;
    bool cut;     /* the last write ended inside a line */
};
static echo_stream echo_out = {STDOUT_FILENO, -1, false, 0, 0, false, false};
static echo_stream echo_err = {STDERR_FILENO, -1, false, 0, 0, false, false};
/* Lines the echo dropped and the main log has not told yet. */
static unsigned long echo_lost;

/* A regular file never stalls and is written as it is (its offset is the
 * caller's).  A socket is sent to without waiting.  A FIFO, a pipe or a
 * terminal is opened again as a description of our own, non-blocking, so
 * that nothing changes for anyone else who shares the stream; one that
 * cannot be (no reader left, no /proc) takes no lines. */
static void echo_open(echo_stream *s, const struct stat *st, bool ours)
{
    if (s->fd > STDERR_FILENO && ours)
        close(s->fd);
    s->fd = -1;
    s->socket = false;
    s->cut = false;
    if (S_ISREG(st->st_mode)) {
        s->fd = s->std_fd;
    } else if (S_ISSOCK(st->st_mode)) {
        s->fd = s->std_fd;
        s->socket = true;
    } else {
        char path[32];
        snprintf(path, sizeof(path), "/proc/self/fd/%d", s->std_fd);
        s->fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    }
    s->dev = st->st_dev;
    s->ino = st->st_ino;
    s->known = true;
}

static ssize_t echo_send(const echo_stream *s, const struct iovec *iov, int n)
{
    if (!s->socket)
        return writev(s->fd, iov, n);
    struct msghdr msg = {};
    msg.msg_iov = const_cast<struct iovec *>(iov);
    msg.msg_iovlen = (size_t)n;
    return sendmsg(s->fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
}

/* Each iov[i] is one or more whole lines.  A write the reader takes only
 * part of leaves a line cut: its rest is dropped (counted when count) and
 * the next write first ends it, so that no line is joined to another. */
static ssize_t echo_writev_locked(echo_stream *s, const struct iovec *iov, int n, bool count)
{
    struct stat st;
    if (fstat(s->std_fd, &st) != 0) {
        errno = EBADF;
        return -1;
    }
    /* Our own description still leads to the file the stream is; one
     * closed behind our back (its number may be another file's now) is
     * only forgotten. */
    struct stat own;
    bool ours = s->fd > STDERR_FILENO && fstat(s->fd, &own) == 0 && own.st_dev == s->dev &&
                own.st_ino == s->ino;
    if (!s->known || st.st_dev != s->dev || st.st_ino != s->ino || (s->fd > STDERR_FILENO && !ours))
        echo_open(s, &st, ours);
    if (s->fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (n > IOV_MAX - 1)
        n = IOV_MAX - 1;
    struct iovec v[IOV_MAX];
    int k = 0;
    static char nl[] = "\n";
    if (s->cut)
        v[k++] = {nl, 1};
    memcpy(v + k, iov, sizeof(*iov) * (size_t)n);
    ssize_t w = echo_send(s, v, k + n);
    if (w < 0)
        return -1;
    if (s->cut) {
        if (w == 0) {
            errno = EAGAIN;
            return -1;
        }
        w--;
        s->cut = false;
    }
    size_t off = (size_t)w;
    int i = 0;
    while (i < n && off >= iov[i].iov_len)
        off -= iov[i++].iov_len;
    if (i < n && off > 0) {
        s->cut = true;
        if (count)
            qorb_log_echo_count_lost(1);
        w += (ssize_t)(iov[i].iov_len - off);
    }
    return w;
}

ssize_t qorb_log_echo_writev(const struct iovec *iov, int n)
{
    pthread_mutex_lock(&echo_lock);
    ssize_t rc = echo_writev_locked(&echo_out, iov, n, true);
    int err = errno;
    pthread_mutex_unlock(&echo_lock);
    errno = err;
    return rc;
}

void qorb_log_stderr(const char *fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    int len = vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    if (len < 0)
        return;
    if ((size_t)len >= sizeof(line)) {
        len = (int)sizeof(line) - 1;
        line[len - 1] = '\n';
    }
    struct iovec iov = {line, (size_t)len};
    int err = errno;
    pthread_mutex_lock(&echo_lock);
    echo_writev_locked(&echo_err, &iov, 1, false);
    pthread_mutex_unlock(&echo_lock);
    errno = err;
}

void qorb_log_echo_count_lost(unsigned long lines)
{
    __atomic_add_fetch(&echo_lost, lines, __ATOMIC_RELAXED);
}

unsigned long qorb_log_echo_lost_take(void)
{
    return __atomic_exchange_n(&echo_lost, 0UL, __ATOMIC_RELAXED);
}
