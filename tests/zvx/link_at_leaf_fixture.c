/*
 * Test fixture preloaded into zvc: when the name ZVC_TEST_LINK_NAME is
 * looked up without following links and found missing for the second time
 * (the folder walk, then the output's own look), a link to ZVC_TEST_LINK_TO
 * owned by user 65534 is put there, as another user racing the compiler in
 * a shared folder would, just after the look.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int misses;

static int look(const char *symbol, int dirfd, const char *name, struct stat *st, int flags)
{
    int (*real)(int, const char *, struct stat *, int) =
        (int (*)(int, const char *, struct stat *, int))dlsym(RTLD_NEXT, symbol);
    const char *leaf = getenv("ZVC_TEST_LINK_NAME");
    const char *to = getenv("ZVC_TEST_LINK_TO");
    int rc = real(dirfd, name, st, flags);
    if (rc != 0 && errno == ENOENT && leaf && to && (flags & AT_SYMLINK_NOFOLLOW) && strcmp(name, leaf) == 0 &&
        ++misses == 2) {
        if (symlinkat(to, dirfd, name) == 0)
            fchownat(dirfd, name, 65534, 65534, AT_SYMLINK_NOFOLLOW);
        errno = ENOENT;
    }
    return rc;
}

int fstatat(int dirfd, const char *name, struct stat *st, int flags)
{
    return look("fstatat", dirfd, name, st, flags);
}

int fstatat64(int dirfd, const char *name, struct stat64 *st, int flags)
{
    return look("fstatat64", dirfd, name, (struct stat *)st, flags);
}
