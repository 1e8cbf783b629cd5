/* Health-check engine stand-in: while it runs, the daemon's working folder
 * holds a status file naming the process and its start time, which outside
 * watchers read to tell a running daemon from a dead one. */
#include "qorb_healthcheck.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#define HC_TMP_FILE QORB_HC_STATUS_FILE ".tmp"

/* Checks come from several command threads at once. */
static pthread_mutex_t hc_mutex = PTHREAD_MUTEX_INITIALIZER;
static int hc_running;
static long long hc_started;
static long long hc_checked;

/* The temporary is made anew, never opened through whatever stands at its
 * name: a link planted there would take the record (and its truncation)
 * to any file, as the daemon runs as root.  A leftover of a killed run is
 * removed first; one planted between the removal and the open makes the
 * write fail rather than be followed. */
static FILE *hc_create_tmp(void)
{
    if (unlink(HC_TMP_FILE) != 0 && errno != ENOENT)
        return NULL;
    int fd = open(HC_TMP_FILE, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  0644);
    if (fd < 0)
        return NULL;
    FILE *fp = fdopen(fd, "w");
    if (fp == NULL) {
        int err = errno;
        close(fd);
        unlink(HC_TMP_FILE);
        errno = err;
    }
    return fp;
}

/* Written aside, synced and renamed: a watcher never reads half a record.
 * -1 with errno telling why. */
static int hc_write_status(void)
{
    FILE *fp = hc_create_tmp();
    if (fp == NULL)
        return -1;
    int err = 0;
    errno = 0;
    if (fprintf(fp, "pid=%d\nstarted=%lld\n", (int)getpid(), hc_started) < 0 ||
        (hc_checked != 0 && fprintf(fp, "checked=%lld\n", hc_checked) < 0) || fflush(fp) != 0 ||
        fsync(fileno(fp)) != 0)
        err = errno != 0 ? errno : EIO;
    if (fclose(fp) != 0 && err == 0)
        err = errno;
    if (err == 0 && rename(HC_TMP_FILE, QORB_HC_STATUS_FILE) != 0)
        err = errno;
    if (err != 0) {
        unlink(HC_TMP_FILE);
        errno = err;
        return -1;
    }
    return 0;
}

int InitHCEngine(void)
{
    pthread_mutex_lock(&hc_mutex);
    int rc = -1;
    int err = EALREADY;
    if (!hc_running) {
        hc_started = (long long)time(NULL);
        hc_checked = 0;
        if (hc_write_status() == 0) {
            hc_running = 1;
            rc = 0;
        }
        err = errno;
    }
    pthread_mutex_unlock(&hc_mutex);
    if (rc != 0)
        errno = err;
    return rc;
}

int FiniHCEngine(void)
{
    pthread_mutex_lock(&hc_mutex);
    int rc = -1;
    if (hc_running) {
        hc_running = 0;
        unlink(QORB_HC_STATUS_FILE);
        rc = 0;
    }
    pthread_mutex_unlock(&hc_mutex);
    return rc;
}

int DoHealthCheck(void)
{
    pthread_mutex_lock(&hc_mutex);
    int rc = -1;
    if (hc_running) {
        hc_checked = (long long)time(NULL);
        rc = hc_write_status();
    }
    pthread_mutex_unlock(&hc_mutex);
    return rc;
}
