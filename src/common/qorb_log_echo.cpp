/* The echo of the log on standard output (zv_am -n).  Its reader may stall
 * (a FIFO nobody reads, a terminal held): the log thread must never wait
 * for it, or the log file stops and a stop is never carried out.  The echo
 * goes through a descriptor that never blocks; what it cannot take at once
 * is dropped and counted as the other outputs count their losses. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "qorb_log_int.h"

/* The descriptor for the file standard output is now (a caller may point
 * it elsewhere with dup2); under the lock. */
static pthread_mutex_t echo_lock = PTHREAD_MUTEX_INITIALIZER;
static int echo_fd = -1;
static bool echo_socket;
static dev_t echo_dev;
static ino_t echo_ino;
static bool echo_known;
/* Lines the echo dropped and the main log has not told yet. */
static unsigned long echo_lost;

/* A regular file never stalls and is written as it is (its offset is the
 * caller's).  A socket is sent to without waiting.  A FIFO, a pipe or a
 * terminal is opened again as a description of our own, non-blocking, so
 * that nothing changes for anyone else who shares standard output; one
 * that cannot be (no reader left, no /proc) takes no lines. */
static void echo_open(const struct stat *st, bool ours)
{
    if (echo_fd > STDOUT_FILENO && ours)
        close(echo_fd);
    echo_fd = -1;
    echo_socket = false;
    if (S_ISREG(st->st_mode)) {
        echo_fd = STDOUT_FILENO;
    } else if (S_ISSOCK(st->st_mode)) {
        echo_fd = STDOUT_FILENO;
        echo_socket = true;
    } else {
        echo_fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    }
    echo_dev = st->st_dev;
    echo_ino = st->st_ino;
    echo_known = true;
}

static ssize_t echo_writev_locked(const struct iovec *iov, int n)
{
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0) {
        errno = EBADF;
        return -1;
    }
    /* Our own description still leads to the file standard output is;
     * one closed behind our back (its number may be another file's now)
     * is only forgotten. */
    struct stat own;
    bool ours = echo_fd > STDOUT_FILENO && fstat(echo_fd, &own) == 0 &&
                own.st_dev == echo_dev && own.st_ino == echo_ino;
    if (!echo_known || st.st_dev != echo_dev || st.st_ino != echo_ino ||
        (echo_fd > STDOUT_FILENO && !ours))
        echo_open(&st, ours);
    if (echo_fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (!echo_socket)
        return writev(echo_fd, iov, n);
    struct msghdr msg = {};
    msg.msg_iov = const_cast<struct iovec *>(iov);
    msg.msg_iovlen = (size_t)n;
    return sendmsg(echo_fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
}

ssize_t qorb_log_echo_writev(const struct iovec *iov, int n)
{
    pthread_mutex_lock(&echo_lock);
    ssize_t rc = echo_writev_locked(iov, n);
    int err = errno;
    pthread_mutex_unlock(&echo_lock);
    errno = err;
    return rc;
}

void qorb_log_echo_count_lost(unsigned long lines)
{
    __atomic_add_fetch(&echo_lost, lines, __ATOMIC_RELAXED);
}

unsigned long qorb_log_echo_lost_take(void)
{
    return __atomic_exchange_n(&echo_lost, 0UL, __ATOMIC_RELAXED);
}
