/*
 * The stand-in's entry points: open, ioctl and close of the C library,
 * interposed by preloading.  A descriptor opened on the sandbox's device
 * file is remembered as the driver's; ioctl on it goes to the request
 * handlers, everything else goes on to the C library untouched.
 */
#define _GNU_SOURCE
#undef _FORTIFY_SOURCE /* the fortified open is an inline wrapper, not ours */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zva_driver_standin.h"
#include "zva_ioctl.h"

#define DEVICE_FDS_MAX 64

typedef int (*open_fn)(const char *, int, ...);
typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef int (*close_fn)(int);

static pthread_once_t setup_once = PTHREAD_ONCE_INIT;
static open_fn real_open, real_open64;
static ioctl_fn real_ioctl;
static close_fn real_close;
/* Empty when ZV_AGENT_ROOT is unset: then no descriptor is the driver's. */
static char device_path[4096];
static char state_path[4096 + sizeof ZVA_STANDIN_STATE_NAME];

static pthread_mutex_t fds_lock = PTHREAD_MUTEX_INITIALIZER;
static int device_fds[DEVICE_FDS_MAX];
static int device_fd_count;

/* ZV_AGENT_ROOT is read once, like the tool's own path. */
static void setup(void)
{
    const char *root = getenv("ZV_AGENT_ROOT");
    int n;

    real_open = (open_fn)dlsym(RTLD_NEXT, "open");
    real_open64 = (open_fn)dlsym(RTLD_NEXT, "open64");
    real_ioctl = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    real_close = (close_fn)dlsym(RTLD_NEXT, "close");
    if (root == NULL || root[0] == '\0')
        return;
    n = snprintf(device_path, sizeof device_path, "%s%s", root, ZVA_DEVICE_PATH);
    if (n < 0 || (size_t)n >= sizeof device_path) {
        device_path[0] = '\0';
        return;
    }
    snprintf(state_path, sizeof state_path, "%s/dev/%s", root, ZVA_STANDIN_STATE_NAME);
}

static void ensure_setup(void)
{
    pthread_once(&setup_once, setup);
}

/* Same file as the device node, whatever spelling of its path was used. */
static int is_device(const char *path, int fd)
{
    const char *base = strrchr(path, '/');
    struct stat dev, st;

    if (device_path[0] == '\0' || strcmp(base ? base + 1 : path, "zva") != 0)
        return 0;
    if (stat(device_path, &dev) != 0 || fstat(fd, &st) != 0)
        return 0;
    return dev.st_dev == st.st_dev && dev.st_ino == st.st_ino;
}

static int remember_fd(int fd)
{
    int ok = 0;

    pthread_mutex_lock(&fds_lock);
    if (device_fd_count < DEVICE_FDS_MAX) {
        device_fds[device_fd_count++] = fd;
        ok = 1;
    }
    pthread_mutex_unlock(&fds_lock);
    return ok;
}

static int is_device_fd(int fd)
{
    int found = 0;

    pthread_mutex_lock(&fds_lock);
    for (int i = 0; i < device_fd_count && !found; i++)
        found = device_fds[i] == fd;
    pthread_mutex_unlock(&fds_lock);
    return found;
}

static void forget_fd(int fd)
{
    pthread_mutex_lock(&fds_lock);
    for (int i = 0; i < device_fd_count; i++) {
        if (device_fds[i] == fd) {
            device_fds[i] = device_fds[--device_fd_count];
            break;
        }
    }
    pthread_mutex_unlock(&fds_lock);
}

static int open_common(int large, const char *path, int flags, mode_t mode)
{
    int saved = errno;
    open_fn real;
    int fd;

    ensure_setup();
    real = large && real_open64 ? real_open64 : real_open;
    if (real == NULL) {
        errno = ENOSYS;
        return -1;
    }
    fd = real(path, flags, mode);
    if (fd < 0 || path == NULL || !is_device(path, fd)) {
        if (fd >= 0)
            errno = saved;
        return fd;
    }
    if (!remember_fd(fd)) {
        real_close(fd);
        errno = EMFILE;
        return -1;
    }
    errno = saved;
    return fd;
}

/* The mode argument is there only when the flags create a file. */
static int open_va(int large, const char *path, int flags, va_list ap)
{
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;

    return open_common(large, path, flags, mode);
}

int open(const char *path, int flags, ...)
{
    va_list ap;
    int fd;

    va_start(ap, flags);
    fd = open_va(0, path, flags, ap);
    va_end(ap);
    return fd;
}

int open64(const char *path, int flags, ...)
{
    va_list ap;
    int fd;

    va_start(ap, flags);
    fd = open_va(1, path, flags, ap);
    va_end(ap);
    return fd;
}

/* A driver answers with a value or with -1 and errno; a value leaves errno
 * as the caller had it, as a successful system call does. */
int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    void *arg;
    int saved = errno;
    int rc;

    va_start(ap, request);
    arg = va_arg(ap, void *);
    va_end(ap);
    ensure_setup();
    if (!is_device_fd(fd)) {
        if (real_ioctl == NULL) {
            errno = ENOSYS;
            return -1;
        }
        return real_ioctl(fd, request, arg);
    }
    switch (request) {
    case ZVA_IOCTL_SET_FILTER_CONFIG:
        rc = zva_standin_set_config(state_path, arg);
        break;
    case ZVA_IOCTL_CLR_FILTER_CONFIG:
        rc = zva_standin_clear_config(state_path, arg);
        break;
    default:
        errno = ENOTTY;
        return -1;
    }
    if (rc != -1)
        errno = saved;
    return rc;
}

int close(int fd)
{
    ensure_setup();
    forget_fd(fd);
    if (real_close == NULL) {
        errno = ENOSYS;
        return -1;
    }
    return real_close(fd);
}
