/*
 * Test fixture preloaded into zv_agent: the process kills itself (SIGKILL,
 * which nothing can catch) just before the Nth file of an unpacking moves
 * from its staging folder into place, N from KILL_AT_PLACEMENT, as a crash
 * between two placements would.  Placements are renames from a folder
 * descriptor inside a staging folder to one outside it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long placements;

static int staged(int dirfd)
{
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return 0;
    path[n] = '\0';
    return strstr(path, "/.unzip.") != NULL;
}

int renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned int flags)
{
    int (*real)(int, const char *, int, const char *, unsigned int) =
        (int (*)(int, const char *, int, const char *, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    const char *at = getenv("KILL_AT_PLACEMENT");
    if (at && staged(fromfd) && !staged(tofd) && ++placements == strtol(at, NULL, 10))
        raise(SIGKILL);
    return real(fromfd, from, tofd, to, flags);
}
