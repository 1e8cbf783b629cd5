/* Running outside programs. */
#include "zva_core/process.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace ZvaCore {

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
    if (WIFEXITED(status))
        *exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        *exitStatus = 128 + WTERMSIG(status);
    else
        *exitStatus = -1;
    return 0;
}

} // namespace ZvaCore
