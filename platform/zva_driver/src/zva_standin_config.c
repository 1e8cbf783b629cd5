/*
 * The driver's two requests.  Like a kernel driver the stand-in copies the
 * argument record and the blob out of the caller's memory (a bad address is
 * EFAULT, not a crash), checks its own copy and only then replaces the kept
 * configuration, so a refused blob leaves the old one in place.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "zva_driver_standin.h"
#include "zva_ioctl.h"

/* One request at a time, as the driver serialises its configuration. */
static pthread_mutex_t config_lock = PTHREAD_MUTEX_INITIALIZER;

static uint64_t get_u64le(const uint8_t *p)
{
    uint64_t v = 0;

    for (int i = 7; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

static uint32_t get_u32le(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* copy_from_user: reads the caller's memory through the kernel, so an
 * unmapped range fails with EFAULT. */
static int copy_from_user(void *to, uint64_t from, size_t len)
{
    struct iovec local = {to, len};
    struct iovec remote = {(void *)(uintptr_t)from, len};
    ssize_t n;

    if (from == 0) {
        errno = EFAULT;
        return -1;
    }
    n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n < 0)
        return -1;
    if ((size_t)n != len) {
        errno = EFAULT;
        return -1;
    }
    return 0;
}

static int read_arg(const void *user_arg, uint8_t rec[ZVA_ARG_RECORD_SIZE])
{
    return copy_from_user(rec, (uint64_t)(uintptr_t)user_arg, ZVA_ARG_RECORD_SIZE);
}

static int write_all(int fd, const uint8_t *p, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, p, len);

        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        len -= (size_t)n;
    }
    return 0;
}

/* Temporary file beside the state file, renamed over it once complete. */
static int keep_config(const char *state_path, const uint8_t *blob, size_t size)
{
    char tmp[4200];
    int fd, err;

    if (snprintf(tmp, sizeof tmp, "%s.XXXXXX", state_path) >= (int)sizeof tmp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    fd = mkstemp(tmp);
    if (fd < 0)
        return -1;
    if (write_all(fd, blob, size) != 0 || fsync(fd) != 0 || fchmod(fd, 0644) != 0)
        goto fail;
    if (close(fd) != 0) {
        fd = -1;
        goto fail;
    }
    fd = -1;
    if (rename(tmp, state_path) != 0)
        goto fail;
    return 0;

fail:
    err = errno;
    if (fd >= 0)
        close(fd);
    unlink(tmp);
    errno = err;
    return -1;
}

static int set_config_locked(const char *state_path, const void *user_arg)
{
    uint8_t rec[ZVA_ARG_RECORD_SIZE];
    uint8_t *copy, *check;
    uint64_t address;
    uint32_t size;
    int rc;

    if (read_arg(user_arg, rec) != 0)
        return -1;
    address = get_u64le(rec + ZVA_ARG_ADDRESS);
    size = get_u32le(rec + ZVA_ARG_SIZE);
    if (get_u64le(rec + ZVA_ARG_RESERVED0) != 0 || get_u32le(rec + ZVA_ARG_RESERVED1) != 0 || size == 0 ||
        size > ZVA_STANDIN_BLOB_MAX) {
        errno = EINVAL;
        return -1;
    }
    copy = malloc(size);
    check = malloc(size);
    if (copy == NULL || check == NULL) {
        free(copy);
        free(check);
        errno = ENOMEM;
        return -1;
    }
    rc = copy_from_user(copy, address, size);
    if (rc == 0) {
        /* The check unscrambles in place; the kept copy stays as handed in. */
        memcpy(check, copy, size);
        if (zva_standin_check_blob(check, size) != 0)
            rc = ZVA_RC_BLOB_REFUSED;
        else if (keep_config(state_path, copy, size) != 0)
            rc = -1;
    }
    free(copy);
    free(check);
    return rc;
}

int zva_standin_set_config(const char *state_path, const void *user_arg)
{
    int rc;

    pthread_mutex_lock(&config_lock);
    rc = set_config_locked(state_path, user_arg);
    pthread_mutex_unlock(&config_lock);
    return rc;
}

int zva_standin_clear_config(const char *state_path, const void *user_arg)
{
    uint8_t rec[ZVA_ARG_RECORD_SIZE];
    int rc = 0;

    if (read_arg(user_arg, rec) != 0)
        return -1;
    pthread_mutex_lock(&config_lock);
    if (unlink(state_path) != 0)
        rc = errno == ENOENT ? ZVA_RC_NO_CONFIG : -1;
    pthread_mutex_unlock(&config_lock);
    return rc;
}
