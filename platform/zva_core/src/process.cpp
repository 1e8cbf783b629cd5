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

/* 0, ENOENT when there is none, or EPERM for a file of another owner or
 * one that others may write: whoever can change it chooses what runs. */
static int CheckScriptOwner(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return errno;
    if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return EPERM;
    return 0;
}

static int SpawnInOwnGroup(pid_t *pid, const char *path, char *const argv[], char *const envp[])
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
        err = posix_spawn(pid, path, nullptr, &attr, argv, envp);
    posix_spawnattr_destroy(&attr);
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
    int err = CheckScriptOwner(argv[0]);
    if (err != 0) {
        errno = err;
        return -1;
    }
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
        pid_t pid = 0;
        err = SpawnInOwnGroup(&pid, argv[0], const_cast<char *const *>(argv), envp.data());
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
