/* The scripts the daemon runs (the clean-up script, the hook control
 * script) are started from an argument vector, never through a shell: a
 * path holding a space or "$(...)" is a name, not a command.  The daemon
 * runs as root: a script is run only when it belongs to root (or to the
 * daemon's own user) and no one else may write it, with an environment
 * of its own (a fixed PATH, the root and the given variables), no signal
 * held or ignored, for a bounded time, and no longer than the process
 * runs on: a stop ends the wait at once. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qorb_main.h"

#define RUN_PATH "PATH=/usr/sbin:/usr/bin:/sbin:/bin"

/* Root's or ours, and writable by no one else (a folder: unless sticky and
 * root's): whoever may change it chooses what runs. */
static bool run_owned_safely(const struct stat *st, bool folder)
{
    if (st->st_uid != 0 && st->st_uid != geteuid())
        return false;
    if ((st->st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return true;
    return folder && (st->st_mode & S_ISVTX) != 0 && st->st_uid == 0;
}

/* An O_PATH descriptor of the file at path, reached from / one name at a
 * time, no link followed, every folder and the file checked; -1 with
 * ENOENT when there is none, EPERM for a link or one another may change. */
static int run_open_checked(const char *path)
{
    if (path[0] != '/') {
        errno = EPERM;
        return -1;
    }
    int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string rest(path + 1);
    while (dir >= 0) {
        struct stat st;
        int bad = fstat(dir, &st) != 0 ? errno : run_owned_safely(&st, true) ? 0 : EPERM;
        size_t slash = rest.find('/');
        std::string name = rest.substr(0, slash);
        bool last = slash == std::string::npos;
        bool plain = !name.empty() && name != "." && name != "..";
        int next = -1;
        if (bad == 0 && plain)
            next = openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY));
        if (bad == 0)
            bad = !plain ? EPERM : next < 0 ? (errno == ELOOP || errno == ENOTDIR ? EPERM : errno) : 0;
        close(dir);
        if (bad == 0 && last && (fstat(next, &st) != 0 || !S_ISREG(st.st_mode) || !run_owned_safely(&st, false)))
            bad = EPERM;
        if (bad != 0) {
            if (next >= 0)
                close(next);
            errno = bad;
            return -1;
        }
        if (last)
            return next;
        dir = next;
        rest = rest.substr(slash + 1);
    }
    return -1;
}

static void run_kill(pid_t pid, int *status)
{
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, status, 0) < 0 && errno == EINTR)
        ;
}

/* Waits for pid at most seconds; one that runs longer, or still runs when
 * the process is told to stop, is killed with its group (its own, which a
 * stop sent to the caller's group does not reach).  0 with the wait
 * status in *status, ETIMEDOUT or ECANCELED. */
static int run_wait(pid_t pid, int seconds, int *status)
{
    struct timespec pause = {0, 50 * 1000 * 1000};
    for (long tries = (long)seconds * 20; tries >= 0; tries--) {
        pid_t rc = waitpid(pid, status, WNOHANG);
        if (rc == pid)
            return 0;
        if (rc < 0 && errno != EINTR)
            return errno;
        if (is_running != 1) {
            run_kill(pid, status);
            return ECANCELED;
        }
        if (tries > 0)
            nanosleep(&pause, NULL);
    }
    run_kill(pid, status);
    return ETIMEDOUT;
}

static int run_spawn(pid_t *pid, const char *path, int keep_fd, char *const argv[], char *const envp[])
{
    posix_spawn_file_actions_t actions;
    int err = posix_spawn_file_actions_init(&actions);
    if (err != 0)
        return err;
    /* A dup onto itself keeps keep_fd open in the child alone. */
    err = posix_spawn_file_actions_adddup2(&actions, keep_fd, keep_fd);
    posix_spawnattr_t attr;
    if (err == 0)
        err = posix_spawnattr_init(&attr);
    if (err != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return err;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    err = posix_spawnattr_setsigmask(&attr, &none);
    if (err == 0)
        err = posix_spawnattr_setsigdefault(&attr, &all);
    /* A group of its own, so that a script that runs too long is ended
     * with whatever it started. */
    if (err == 0)
        err = posix_spawnattr_setpgroup(&attr, 0);
    if (err == 0)
        err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                  POSIX_SPAWN_SETPGROUP);
    if (err == 0)
        err = posix_spawn(pid, path, &actions, &attr, argv, envp);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return err;
}

int qorb_main_run_program(const char *path, const char *const *args, const char *const *extra_env,
                          int *status)
{
    int fd = run_open_checked(path);
    if (fd < 0)
        return errno;
    int err = 0;
    try {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(path));
        for (; args != NULL && *args != NULL; args++)
            argv.push_back(const_cast<char *>(*args));
        argv.push_back(NULL);
        std::vector<char *> envp;
        envp.push_back(const_cast<char *>(RUN_PATH));
        std::string root;
        const char *value = getenv("ZV_AGENT_ROOT");
        if (value != NULL) {
            root = std::string("ZV_AGENT_ROOT=") + value;
            envp.push_back(&root[0]);
        }
        for (const char *const *e = extra_env; e != NULL && *e != NULL; e++)
            envp.push_back(const_cast<char *>(*e));
        envp.push_back(NULL);

        /* The file checked is the file run, a #! script by this name too. */
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        pid_t pid;
        err = run_spawn(&pid, self.c_str(), fd, argv.data(), envp.data());
        close(fd);
        fd = -1;
        if (err != 0)
            return err;
        int st = 0;
        err = run_wait(pid, QORB_SCRIPT_SECONDS, &st);
        if (err == 0 && status != NULL)
            *status = st;
        return err;
    } catch (...) {
        if (fd >= 0)
            close(fd);
        return ENOMEM;
    }
}

const char *qorb_main_run_error_text(int err, char *text, size_t size)
{
    if (err == EPERM)
        snprintf(text, size, "not owned by root, or writable by others; not run");
    else if (err == ETIMEDOUT)
        snprintf(text, size, "did not end within %d s; killed", QORB_SCRIPT_SECONDS);
    else if (err == ECANCELED)
        snprintf(text, size, "still ran when told to stop; killed");
    else
        snprintf(text, size, "%s (%d)", strerror(err), err);
    return text;
}

void qorb_main_wait_status_text(int status, char *text, size_t size)
{
    if (WIFEXITED(status))
        snprintf(text, size, "exited with status %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        snprintf(text, size, "ended by signal %d", WTERMSIG(status));
    else
        snprintf(text, size, "ended with wait status %d", status);
}
