/* Running outside programs. */
#include "zva_core/process.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace ZvaCore {

static int ExitStatusOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

int Execute(const char *const *argv, int *exitStatus)
{
    if (!argv || !argv[0] || !exitStatus) {
        errno = EINVAL;
        return -1;
    }
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    *exitStatus = ExitStatusOf(status);
    return 0;
}

/* Whoever may change a folder on the path, or the file, chooses what runs:
 * each must be root's or ours, and a folder others may write is taken only
 * when sticky and root's. */
static bool OwnedSafely(const struct stat &st, bool folder)
{
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    return folder && (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0;
}

/* A descriptor (O_PATH) of the script, reached from / one name at a time
 * with no link followed and every folder checked; -1 with ENOENT when there
 * is none, or EPERM for a link, a file or folder of another owner, or one
 * that others may write. */
static int OpenCheckedScript(const char *path)
{
    int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    std::string rest(path + 1);
    for (;;) {
        struct stat st;
        int bad = fstat(dir, &st) != 0 ? errno : OwnedSafely(st, true) ? 0 : EPERM;
        if (bad != 0) {
            close(dir);
            errno = bad;
            return -1;
        }
        size_t slash = rest.find('/');
        std::string name = rest.substr(0, slash);
        bool last = slash == std::string::npos;
        int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY);
        bool plain = !name.empty() && name != "." && name != "..";
        int next = plain ? openat(dir, name.c_str(), flags) : -1;
        int err = plain ? errno : EINVAL;
        close(dir);
        if (next < 0) {
            errno = err == ELOOP || err == ENOTDIR ? EPERM : err;
            return -1;
        }
        if (last) {
            if (fstat(next, &st) != 0 || !S_ISREG(st.st_mode) || !OwnedSafely(st, false)) {
                close(next);
                errno = EPERM;
                return -1;
            }
            return next;
        }
        dir = next;
        rest = rest.substr(slash + 1);
    }
}

static int SpawnWithActions(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                            char *const argv[], char *const envp[])
{
    posix_spawnattr_t attr;
    int err = posix_spawnattr_init(&attr);
    if (err != 0)
        return err;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    err = posix_spawnattr_setsigmask(&attr, &none);
    if (err == 0)
        err = posix_spawnattr_setsigdefault(&attr, &all);
    /* A group of its own, so that one that runs too long is ended with
     * whatever it started, and a stop sent to the caller's group does not
     * reach it half-way. */
    if (err == 0)
        err = posix_spawnattr_setpgroup(&attr, 0);
    if (err == 0)
        err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    if (err == 0)
        err = posix_spawn(pid, path, actions, &attr, argv, envp);
    posix_spawnattr_destroy(&attr);
    return err;
}

/* keepFd, close-on-exec here, stays open in the child only. */
static int SpawnInOwnGroup(pid_t *pid, const char *path, int keepFd, char *const argv[], char *const envp[])
{
    posix_spawn_file_actions_t actions;
    int err = posix_spawn_file_actions_init(&actions);
    if (err != 0)
        return err;
    /* A dup onto itself clears close-on-exec in the child. */
    err = posix_spawn_file_actions_adddup2(&actions, keepFd, keepFd);
    if (err == 0)
        err = SpawnWithActions(pid, path, &actions, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    return err;
}

static void KillGroup(pid_t pid, int *status)
{
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

/* 0 with the wait status, or ETIMEDOUT / ECANCELED once killed. */
static int WaitBounded(pid_t pid, int seconds, bool (*stopAsked)(void), int *status)
{
    struct timespec pause = {0, 50 * 1000 * 1000};
    for (long tries = static_cast<long>(seconds) * 20; tries >= 0; tries--) {
        pid_t rc = waitpid(pid, status, WNOHANG);
        if (rc == pid)
            return 0;
        if (rc < 0 && errno != EINTR)
            return errno;
        if (stopAsked && stopAsked()) {
            KillGroup(pid, status);
            return ECANCELED;
        }
        if (tries > 0)
            nanosleep(&pause, nullptr);
    }
    KillGroup(pid, status);
    return ETIMEDOUT;
}

int ExecuteChecked(const char *const *argv, int seconds, bool (*stopAsked)(void), int *exitStatus)
{
    if (!argv || !argv[0] || argv[0][0] != '/' || !exitStatus || seconds < 0) {
        errno = EINVAL;
        return -1;
    }
    int script = OpenCheckedScript(argv[0]);
    if (script < 0)
        return -1;
    int err = 0;
    try {
        std::vector<char *> envp;
        std::string path("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
        envp.push_back(&path[0]);
        std::string root;
        if (const char *value = getenv("ZV_AGENT_ROOT")) {
            root = std::string("ZV_AGENT_ROOT=") + value;
            envp.push_back(&root[0]);
        }
        envp.push_back(nullptr);
        /* The checked file itself runs, not whatever the path names by
         * then; the child keeps the descriptor open across the exec, so
         * that an interpreter named by #! opens it by this name too. */
        std::string self = "/proc/self/fd/" + std::to_string(script);
        pid_t pid = 0;
        err = SpawnInOwnGroup(&pid, self.c_str(), script, const_cast<char *const *>(argv), envp.data());
        close(script);
        script = -1;
        int status = 0;
        if (err == 0)
            err = WaitBounded(pid, seconds, stopAsked, &status);
        if (err != 0) {
            errno = err;
            return -1;
        }
        *exitStatus = ExitStatusOf(status);
        return 0;
    } catch (...) {
        if (script >= 0)
            close(script);
        errno = ENOMEM;
        return -1;
    }
}

bool FillStandardStreams(void)
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        /* The lowest free number is fd itself: the ones below are open. */
        int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got != fd) {
            if (got >= 0)
                close(got);
            return false;
        }
    }
    return true;
}

} // namespace ZvaCore
