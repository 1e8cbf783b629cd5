/* Health-check engine stand-in: while it runs, the daemon's working folder
 * holds a status file naming the process and its start time, which outside
 * watchers read to tell a running daemon from a dead one. */
#include "qorb_healthcheck.h"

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

/* Written aside and renamed: a watcher never reads half a record. */
static int hc_write_status(void)
{
    FILE *fp = fopen(HC_TMP_FILE, "we");
    if (fp == NULL)
        return -1;
    int ok = fprintf(fp, "pid=%d\nstarted=%lld\n", (int)getpid(), hc_started) > 0;
    if (ok && hc_checked != 0)
        ok = fprintf(fp, "checked=%lld\n", hc_checked) > 0;
    ok = fclose(fp) == 0 && ok;
    if (!ok || rename(HC_TMP_FILE, QORB_HC_STATUS_FILE) != 0) {
        unlink(HC_TMP_FILE);
        return -1;
    }
    return 0;
}

int InitHCEngine(void)
{
    pthread_mutex_lock(&hc_mutex);
    int rc = -1;
    if (!hc_running) {
        hc_started = (long long)time(NULL);
        hc_checked = 0;
        if (hc_write_status() == 0) {
            hc_running = 1;
            rc = 0;
        }
    }
    pthread_mutex_unlock(&hc_mutex);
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
