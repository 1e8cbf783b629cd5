/* Settings of the "main" line of the settings file and of option -o. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "main_log.h"
#include "qorb_kvlist.h"
#include "qorb_main.h"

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

/* Trailing text that strtoul does not read (a line end) is ignored. */
static int settings_number(const char *text)
{
    return (int)(uint32_t)strtoul(text, NULL, 0);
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

static const struct {
    const char *key;
    settings_apply_fn apply;
} settings_keys[] = {
    {"debug_level", set_debug_level},
    {"qorb_mem_limit", set_mem_limit},
    {"qorb_max_event", set_max_event},
    {"qorb_log_file_count", set_log_file_count},
    {"qorb_log_file_MB", set_log_file_MB},
    {"qorb_thread_pool_mode", set_pool_mode},
    {"qorb_sync_process_tp_cnt", set_sync_process_cnt},
    {"qorb_sync_file_tp_cnt", set_sync_file_cnt},
    {"qorb_async_common_tp_cnt", set_async_common_cnt},
    {"qorb_exit_timeout", set_exit_timeout},
    {"qorb_core_file_count", set_core_count},
    {"qorb_bt_file_count", set_bt_count},
    {"qorb_gdb_bt_file_count", set_gdb_bt_count},
};

static int settings_apply(const char *key, const char *value, void *unused)
{
    for (const auto &entry : settings_keys) {
        if (strcmp(entry.key, key) == 0) {
            entry.apply(settings_number(value));
            break;
        }
    }
    return 0;
}

/* A pair without key or value ends the list. */
void parse_main_settings(const char *list)
{
    qorb_kvlist_split(list, settings_apply, NULL);
}

void read_settings_file(const char *path)
{
    char line[SETTINGS_LINE_MAX];
    FILE *fp = fopen(path, "re");

    if (fp == NULL) {
        fprintf(stderr, "fopen(%s) failed\n", path);
        return;
    }
    while (fgets(line, sizeof(line), fp) != NULL) {
        char *eq = strchr(line, '=');
        if (eq == NULL || eq[1] == '\0')
            continue;
        *eq = '\0';
        if (strcmp(line, "main") == 0)
            parse_main_settings(eq + 1);
    }
    fclose(fp);
}
