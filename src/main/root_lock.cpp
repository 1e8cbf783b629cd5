/* One daemon per working folder.  A lock on a file in the folder is taken
 * before anything else is written there, by the first process of a start
 * (so that the monitor and its worker inherit it) or by a daemon in the
 * foreground, and is held until the last process of that daemon is gone.
 * A start that finds it taken writes nothing; one that waits for it to be
 * free knows that nothing of an earlier start runs any more. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "qorb_main.h"

#define ROOT_LOCK_FILE "zv_am.lock"
#define ROOT_SOCKET_NAME "am_cmd_socket"

/* This process's copy of the locked file; -1 when it holds none. */
static int root_lock_fd = -1;

/* The lock file of the working folder, never through a link, and only a
 * regular file: the daemon runs as root. */
static int root_lock_open(void)
{
    int fd = open(ROOT_LOCK_FILE, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return -errno;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return -err;
    }
    return fd;
}

int qorb_root_lock_take(void)
{
    int fd = root_lock_open();
    if (fd < 0)
        return -fd;
    int rc;
    do
        rc = flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? EWOULDBLOCK : err;
    }
    qorb_root_lock_forget();
    root_lock_fd = fd;
    return 0;
}

void qorb_root_lock_forget(void)
{
    if (root_lock_fd >= 0)
        close(root_lock_fd);
    root_lock_fd = -1;
}

bool qorb_root_lock_wait(int seconds)
{
    struct timespec pause = {0, 100 * 1000 * 1000};
    for (int tries = seconds * 10; tries >= 0; tries--) {
        if (qorb_root_lock_take() == 0)
            return true;
        if (tries > 0)
            nanosleep(&pause, NULL);
    }
    return false;
}

/* A command socket in the working folder that still answers belongs to a
 * daemon that runs. */
static bool root_socket_answers(void)
{
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, ROOT_SOCKET_NAME, sizeof(ROOT_SOCKET_NAME));
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int rc;
    do
        rc = connect(fd, (struct sockaddr *)&addr, sizeof(addr));
    while (rc != 0 && errno == EINTR);
    bool live = rc == 0 || errno == EAGAIN;
    close(fd);
    return live;
}

static void root_busy_line(char *line, size_t size)
{
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == NULL)
        snprintf(cwd, sizeof(cwd), ".");
    if (root_socket_answers())
        snprintf(line, size, "another daemon answers on %s/%s", cwd, ROOT_SOCKET_NAME);
    else
        snprintf(line, size, "another zv_am process is already running, exiting");
}

bool qorb_root_live_daemon(char *line, size_t size)
{
    if (!root_socket_answers())
        return false;
    root_busy_line(line, size);
    return true;
}

void qorb_root_lock_failed_line(int err, char *line, size_t size)
{
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == NULL)
        snprintf(cwd, sizeof(cwd), ".");
    if (err == EWOULDBLOCK)
        root_busy_line(line, size);
    else
        snprintf(line, size, "Lock %s/%s failed: %s(%d)", cwd, ROOT_LOCK_FILE, strerror(err), err);
}
