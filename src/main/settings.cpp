/* Settings of the "main" line of the settings file and of option -o. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "main_log.h"
#include "qorb_kvlist.h"
#include "qorb_main.h"
#include "qorb_number.h"

#define SETTINGS_LINE_MAX 1024

#define LOG_FILE_COUNT_MIN 2
#define LOG_FILE_COUNT_MAX 1000
#define LOG_FILE_MB_MIN 1
#define LOG_FILE_MB_MAX 100
#define KEEP_FILE_COUNT_MAX 10

void log_count_check(void)
{
    if (qorb_log_file_count < LOG_FILE_COUNT_MIN) {
        qorb_log_file_count = LOG_FILE_COUNT_MIN;
        MAIN_LOG(QORB_LOG_WARNING,
                 "qorb_log_file_count set too low or out of bounds, has been reset to the "
                 "minimum log file count");
    } else if (qorb_log_file_count > LOG_FILE_COUNT_MAX) {
        qorb_log_file_count = LOG_FILE_COUNT_MAX;
        MAIN_LOG(QORB_LOG_WARNING,
                 "qorb_log_file_count set too high, has been reset to the maximum log file count");
    }
}

void log_MB_check(void)
{
    if (qorb_log_file_MB < LOG_FILE_MB_MIN) {
        qorb_log_file_MB = LOG_FILE_MB_MIN;
        MAIN_LOG(QORB_LOG_WARNING,
                 "qorb_log_file_MB set too low or out of bounds, has been reset to the minimum "
                 "log file MB");
    } else if (qorb_log_file_MB > LOG_FILE_MB_MAX) {
        qorb_log_file_MB = LOG_FILE_MB_MAX;
        MAIN_LOG(QORB_LOG_WARNING,
                 "qorb_log_file_MB set too high, has been reset to the maximum log file MB");
    }
}

/* The number of kept crash files: 0 to 10. */
static int settings_keep_count(int value)
{
    if (value <= 0)
        return 0;
    return value > KEEP_FILE_COUNT_MAX ? KEEP_FILE_COUNT_MAX : value;
}

typedef void (*settings_apply_fn)(int value);

static void set_debug_level(int v) { debug_level = v; apply_debug_level(); }
static void set_mem_limit(int v) { qorb_mem_limit = v; }
static void set_max_event(int v) { qorb_max_event = v; }
static void set_log_file_count(int v) { qorb_log_file_count = v; log_count_check(); }
static void set_log_file_MB(int v) { qorb_log_file_MB = v; log_MB_check(); }
static void set_pool_mode(int v)
{
    qorb_thread_pool_mode_ini = qorb_thread_pool_mode_valid((uint32_t)v) ? v : 0;
}
static void set_sync_process_cnt(int v) { qorb_sync_process_tp_cnt = v; }
static void set_sync_file_cnt(int v) { qorb_sync_file_tp_cnt = v; }
static void set_async_common_cnt(int v) { qorb_async_common_tp_cnt = v; }
static void set_exit_timeout(int v) { qorb_exit_timeout = v; }
static void set_core_count(int v) { qorb_core_file_count = settings_keep_count(v); }
static void set_bt_count(int v) { qorb_bt_file_count = settings_keep_count(v); }
static void set_gdb_bt_count(int v) { qorb_gdb_bt_file_count = settings_keep_count(v); }

/* A pool without threads would never run an event. */
#define SETTINGS_THREADS_MAX 1024

/* Values are read whole, as the ints they are stored in; a key's own
 * handling then clamps or checks them. */
static const struct {
    const char *key;
    settings_apply_fn apply;
    const int *current;   /* what a refused value leaves in place */
    unsigned long min, max;
} settings_keys[] = {
    {"debug_level", set_debug_level, &debug_level, 0, INT_MAX},
    {"qorb_mem_limit", set_mem_limit, &qorb_mem_limit, 0, INT_MAX},
    {"qorb_max_event", set_max_event, &qorb_max_event, 0, INT_MAX},
    {"qorb_log_file_count", set_log_file_count, &qorb_log_file_count, 0, INT_MAX},
    {"qorb_log_file_MB", set_log_file_MB, &qorb_log_file_MB, 0, INT_MAX},
    {"qorb_thread_pool_mode", set_pool_mode, &qorb_thread_pool_mode_ini, 0, INT_MAX},
    {"qorb_sync_process_tp_cnt", set_sync_process_cnt, &qorb_sync_process_tp_cnt, 1,
     SETTINGS_THREADS_MAX},
    {"qorb_sync_file_tp_cnt", set_sync_file_cnt, &qorb_sync_file_tp_cnt, 1, SETTINGS_THREADS_MAX},
    {"qorb_async_common_tp_cnt", set_async_common_cnt, &qorb_async_common_tp_cnt, 1,
     SETTINGS_THREADS_MAX},
    /* 0 would end every stop at once, the modules never stopped. */
    {"qorb_exit_timeout", set_exit_timeout, &qorb_exit_timeout, 1, QORB_EXIT_TIMEOUT_MAX},
    {"qorb_core_file_count", set_core_count, &qorb_core_file_count, 0, INT_MAX},
    {"qorb_bt_file_count", set_bt_count, &qorb_bt_file_count, 0, INT_MAX},
    {"qorb_gdb_bt_file_count", set_gdb_bt_count, &qorb_gdb_bt_file_count, 0, INT_MAX},
};

/* Settings are read before the log thread runs: the lines about refused
 * values wait here for it.  A few are enough to show a bad file. */
#define SETTINGS_REFUSED_MAX 16
static char *settings_refused[SETTINGS_REFUSED_MAX];
static size_t settings_refused_count;

static void settings_refuse(const char *key, const char *value, unsigned long min,
                            unsigned long max, int kept)
{
    char *line = g_strdup_printf("Setting %s=%.64s is not a number from %lu to %lu; %s stays %d",
                                 key, value, min, max, key, kept);
    /* Standard error still leads to whoever started the program. */
    fprintf(stderr, "zv_am: %s\n", line);
    if (settings_refused_count < SETTINGS_REFUSED_MAX)
        settings_refused[settings_refused_count++] = line;
    else
        g_free(line);
}

void log_refused_settings(void)
{
    for (size_t i = 0; i < settings_refused_count; i++) {
        MAIN_LOG(QORB_LOG_WARNING, "%s", settings_refused[i]);
        g_free(settings_refused[i]);
        settings_refused[i] = NULL;
    }
    settings_refused_count = 0;
}

/* The whole value is the number, or it is refused and the setting keeps
 * what it had: a typo must not silence the log or skip the ordered stop. */
static int settings_apply(const char *key, const char *value, void *unused)
{
    for (const auto &entry : settings_keys) {
        if (strcmp(entry.key, key) != 0)
            continue;
        unsigned long v;
        if (qorb_parse_ulong(value, entry.max, &v) && v >= entry.min)
            entry.apply((int)v);
        else
            settings_refuse(key, value, entry.min, entry.max, *entry.current);
        break;
    }
    return 0;
}

/* A pair without key or value ends the list. */
void parse_main_settings(const char *list)
{
    qorb_kvlist_split(list, settings_apply, NULL);
}

/* The settings file is a regular file of at most this size: a FIFO
 * would hold every start, a device could be read for ever. */
#define SETTINGS_FILE_MAX 65536

/* The file for reading, or NULL with the cause on standard error (*missing
 * for a file that is not there, which is no error).  Only a regular file of
 * bounded size that no one but root (or the daemon's user) may write is read,
 * as the clean-up script is run. */
static FILE *settings_open(const char *path, bool *missing)
{
    *missing = false;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *missing = errno == ENOENT;
        if (!*missing)
            fprintf(stderr, "zv_am: settings file %s: %s\n", path, strerror(errno));
        return NULL;
    }
    struct stat st;
    const char *cause = NULL;
    if (fstat(fd, &st) != 0)
        cause = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        cause = "not a regular file";
    else if (st.st_size > SETTINGS_FILE_MAX)
        cause = "larger than 65536 bytes";
    else if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        cause = "not owned by root, or writable by others; not read";   /* it steers a root daemon */
    FILE *fp = cause == NULL ? fdopen(fd, "r") : NULL;
    if (fp == NULL) {
        fprintf(stderr, "zv_am: settings file %s: %s\n", path, cause != NULL ? cause : strerror(errno));
        close(fd);
    }
    return fp;
}

bool read_settings_file(const char *path)
{
    char line[SETTINGS_LINE_MAX];
    bool missing;
    FILE *fp = settings_open(path, &missing);

    if (fp == NULL)
        return missing;
    size_t read = 0;
    while (read < SETTINGS_FILE_MAX && fgets(line, sizeof(line), fp) != NULL) {
        read += strlen(line);
        /* The line end is no part of the last value. */
        line[strcspn(line, "\r\n")] = '\0';
        char *eq = strchr(line, '=');
        if (eq == NULL || eq[1] == '\0')
            continue;
        *eq = '\0';
        if (strcmp(line, "main") == 0)
            parse_main_settings(eq + 1);
    }
    fclose(fp);
    return true;
}
