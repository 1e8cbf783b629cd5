/* One daemon per root.  A lock on a file beside the pid file is taken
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

#include <string>

#include "qorb_main.h"
#include "qorb_prefix.h"

#define ROOT_LOCK_FILE "zv_am.lock"
#define ROOT_SOCKET_NAME "am_cmd_socket"

/* This process's copy of the locked file; -1 when it holds none. */
static int root_lock_fd = -1;

static std::string root_lock_path(void)
{
    return QORBPrefix::GetInstance()->GetWorkDir() + ROOT_LOCK_FILE;
}

/* The lock file of the root, never through a link, and only a regular
 * file of the daemon's own that no one else may open: anyone who can
 * open it can hold a shared lock on it and so hold off every start.
 * -errno, or QORB_ROOT_LOCK_NOT_OWN for a file of another owner or mode. */
static int root_lock_open(void)
{
    int fd = open(root_lock_path().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                                                 O_NOCTTY,
                  0600);
    if (fd < 0)
        return -errno;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = -errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? -EISDIR : -EINVAL;
    else if (st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        err = QORB_ROOT_LOCK_NOT_OWN;
    if (err != 0) {
        close(fd);
        return err;
    }
    return fd;
}

int qorb_root_lock_take(void)
{
    int fd = root_lock_open();
    if (fd == QORB_ROOT_LOCK_NOT_OWN)
        return fd;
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
    std::string path = root_lock_path();
    char cause[160];
    if (err == EWOULDBLOCK)
        root_busy_line(line, size);
    else if (err == QORB_ROOT_LOCK_NOT_OWN)
        snprintf(line, size,
                 "Lock %s refused: not the daemon's own (another owner, or open to others); "
                 "remove it",
                 path.c_str());
    else
        snprintf(line, size, "Lock %s failed: %s", path.c_str(),
                 qorb_main_file_cause(path.c_str(), err, cause, sizeof(cause)));
}
