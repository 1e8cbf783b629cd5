/*
 * Test fixture preloaded into zvfc: like many libraries, it leaves errno
 * set after calls that succeed (at load, after fstat and after mmap), so
 * that a message must not pick up an error that no system call reported.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>

__attribute__((constructor)) static void leave_errno_at_load(void)
{
    errno = EILSEQ;
}

int fstat(int fd, struct stat *st)
{
    int (*real)(int, struct stat *) = (int (*)(int, struct stat *))dlsym(RTLD_NEXT, "fstat");
    int rc = real(fd, st);

    if (rc == 0)
        errno = EILSEQ;
    return rc;
}

void *mmap(void *addr, size_t len, int prot, int flags, int fd, off_t off)
{
    void *(*real)(void *, size_t, int, int, int, off_t) =
        (void *(*)(void *, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, "mmap");
    void *p = real(addr, len, prot, flags, fd, off);

    if (p != MAP_FAILED)
        errno = EILSEQ;
    return p;
}
