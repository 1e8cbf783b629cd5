/* Health-check engine stand-in: while it runs, the daemon's working folder
 * holds a status file naming the process and its start time, which outside
 * watchers read to tell a running daemon from a dead one. */
#include "qorb_healthcheck.h"

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#define HC_TMP_FILE QORB_HC_STATUS_FILE ".tmp"

static int hc_running;

/* Written aside and renamed: a watcher never reads half a record. */
static int hc_write_status(void)
{
    FILE *fp = fopen(HC_TMP_FILE, "we");
    if (fp == NULL)
        return -1;
    int ok = fprintf(fp, "pid=%d\nstarted=%lld\n", (int)getpid(), (long long)time(NULL)) > 0;
    ok = fclose(fp) == 0 && ok;
    if (!ok || rename(HC_TMP_FILE, QORB_HC_STATUS_FILE) != 0) {
        unlink(HC_TMP_FILE);
        return -1;
    }
    return 0;
}

int InitHCEngine(void)
{
    if (hc_running || hc_write_status() != 0)
        return -1;
    hc_running = 1;
    return 0;
}

int FiniHCEngine(void)
{
    if (!hc_running)
        return -1;
    hc_running = 0;
    unlink(QORB_HC_STATUS_FILE);
    return 0;
}
