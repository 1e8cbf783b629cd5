/*
 * Test fixture preloaded into zv_agent: the process kills itself (SIGKILL,
 * which nothing can catch) just before the Nth file of an unpacking moves
 * from its staging folder into place, N from KILL_AT_PLACEMENT, as a crash
 * between two placements would.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

static long placements;

static int staged(const char *path) { return strstr(path, "/.unzip.") != NULL; }

int rename(const char *from, const char *to)
{
    int (*real)(const char *, const char *) = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    const char *at = getenv("KILL_AT_PLACEMENT");
    if (at && staged(from) && !staged(to) && ++placements == strtol(at, NULL, 10))
        raise(SIGKILL);
    return real(from, to);
}
