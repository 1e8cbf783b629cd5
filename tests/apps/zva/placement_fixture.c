/*
 * Test fixture preloaded into zv_agent: faults at the Nth file of an
 * unpacking going into place, and a kernel without openat2.  Placements
 * are hard links from a folder descriptor inside a staging folder to one
 * outside it.
 *   KILL_AT_PLACEMENT=N   the process kills itself (SIGKILL, which nothing
 *                         can catch) just before the Nth placement, as a
 *                         crash between two placements would;
 *   WRITE_AT_PLACEMENT=N  just before the Nth placement another writer
 *                         renames each FROM over TO of OTHER_WRITES
 *                         ("FROM=TO" pairs joined by ':');
 *   FAIL_AT_PLACEMENT=N   the Nth placement fails (EIO) without acting;
 *   STOP_AT_PLACEMENT=N   just before the Nth placement the process is
 *                         sent STOP_SIGNAL (a number), as a stop asked
 *                         during a package's work;
 *   INPLACE_AT_PLACEMENT=N just before the Nth placement another writer
 *                         writes INPLACE_PATH in place (truncated, the
 *                         same inode);
 *   RENAMEAT2_EINVAL=1    renameat2 with flags answers EINVAL, as a file
 *                         system without a no-replace rename does;
 *   WRITE_AT_PARK=1       just before an undo parks a placed file in the
 *                         staging folder ("out.N"), OTHER_WRITES are done;
 *   KILL_AT_PARK=1        the process kills itself right after that park;
 *   OPENAT2_ENOSYS=1      openat2 answers ENOSYS, as before Linux 5.6.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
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

static int at(const char *name, long placement)
{
    const char *value = getenv(name);
    return value && strtol(value, NULL, 10) == placement;
}

static void other_writes(void)
{
    const char *list = getenv("OTHER_WRITES");
    char buf[4 * PATH_MAX];
    if (!list || strlen(list) >= sizeof buf)
        return;
    strcpy(buf, list);
    for (char *pair = strtok(buf, ":"); pair; pair = strtok(NULL, ":")) {
        char *to = strchr(pair, '=');
        if (to) {
            *to++ = '\0';
            rename(pair, to);
        }
    }
}

static void write_in_place(const char *path)
{
    static const char text[] = "written in place";
    int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) {
        if (write(fd, text, sizeof text - 1) < 0)
            perror("write in place");
        close(fd);
    }
}

int renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned int flags)
{
    int (*real)(int, const char *, int, const char *, unsigned int) =
        (int (*)(int, const char *, int, const char *, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    const char *einval = getenv("RENAMEAT2_EINVAL");
    if (flags != 0 && einval && strcmp(einval, "1") == 0) {
        errno = EINVAL;
        return -1;
    }
    int park = strncmp(to, "out.", 4) == 0 && staged(tofd) && !staged(fromfd);
    if (park && at("WRITE_AT_PARK", 1))
        other_writes();
    int rc = real(fromfd, from, tofd, to, flags);
    if (park && at("KILL_AT_PARK", 1))
        raise(SIGKILL);
    return rc;
}

int linkat(int fromfd, const char *from, int tofd, const char *to, int flags)
{
    int (*real)(int, const char *, int, const char *, int) =
        (int (*)(int, const char *, int, const char *, int))dlsym(RTLD_NEXT, "linkat");
    if (staged(fromfd) && !staged(tofd)) {
        long n = ++placements;
        if (at("KILL_AT_PLACEMENT", n))
            raise(SIGKILL);
        if (at("WRITE_AT_PLACEMENT", n))
            other_writes();
        if (at("STOP_AT_PLACEMENT", n) && getenv("STOP_SIGNAL"))
            kill(getpid(), (int)strtol(getenv("STOP_SIGNAL"), NULL, 10));
        if (at("INPLACE_AT_PLACEMENT", n) && getenv("INPLACE_PATH"))
            write_in_place(getenv("INPLACE_PATH"));
        if (at("FAIL_AT_PLACEMENT", n)) {
            errno = EIO;
            return -1;
        }
    }
    return real(fromfd, from, tofd, to, flags);
}

long syscall(long number, ...)
{
    long (*real)(long, ...) = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (int i = 0; i < 6; i++)
        a[i] = va_arg(ap, long);
    va_end(ap);
    const char *enosys = getenv("OPENAT2_ENOSYS");
    if (number == SYS_openat2 && enosys && strcmp(enosys, "1") == 0) {
        errno = ENOSYS;
        return -1;
    }
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
