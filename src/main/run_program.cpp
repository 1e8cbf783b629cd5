/* The scripts the daemon runs (the clean-up script, the hook control
 * script) are started from an argument vector, never through a shell: a
 * path holding a space or "$(...)" is a name, not a command.  Their
 * environment is this process's with the given variables set, and they
 * start with no signal held or ignored. */
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qorb_main.h"

extern char **environ;

/* Whether entry ("NAME=value") sets one of the names in extra. */
static bool run_overridden(const char *entry, const char *const *extra)
{
    const char *eq = strchr(entry, '=');
    size_t n = eq != NULL ? (size_t)(eq - entry) : strlen(entry);
    for (; extra != NULL && *extra != NULL; extra++)
        if (strncmp(*extra, entry, n) == 0 && (*extra)[n] == '=')
            return true;
    return false;
}

static int run_spawn(pid_t *pid, const char *path, char *const argv[], char *const envp[])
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
    if (err == 0)
        err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (err == 0)
        err = posix_spawn(pid, path, NULL, &attr, argv, envp);
    posix_spawnattr_destroy(&attr);
    return err;
}

int qorb_main_run_program(const char *path, const char *const *args, const char *const *extra_env,
                          int *status)
{
    try {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(path));
        for (; args != NULL && *args != NULL; args++)
            argv.push_back(const_cast<char *>(*args));
        argv.push_back(NULL);
        std::vector<char *> envp;
        for (char **e = environ; e != NULL && *e != NULL; e++)
            if (!run_overridden(*e, extra_env))
                envp.push_back(*e);
        for (const char *const *e = extra_env; e != NULL && *e != NULL; e++)
            envp.push_back(const_cast<char *>(*e));
        envp.push_back(NULL);

        pid_t pid;
        int err = run_spawn(&pid, path, argv.data(), envp.data());
        if (err != 0)
            return err;
        int st = 0;
        while (waitpid(pid, &st, 0) < 0) {
            if (errno != EINTR)
                return errno;
        }
        if (status != NULL)
            *status = st;
        return 0;
    } catch (...) {
        return ENOMEM;
    }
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
