/* Settings of the "main" line of the settings file and of option -o. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <glib.h>

#include "main_log.h"
#include "qorb_kvlist.h"
#include "qorb_main.h"
#include "qorb_number.h"
#include "qorb_path.h"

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
 * would hold every start, a device could be read for ever.  It is read
 * whole, so that no line or list is cut at any length within it. */
#define SETTINGS_FILE_MAX 65536

bool qorb_ini_file_required;

/* The file for reading, or -1 with the cause on standard error (*missing
 * for a file that is not there).  Only a regular file of bounded size, in
 * a folder reached only through root's or the daemon's folders and links,
 * that no one but root (or the daemon's user) may write is read, as the
 * clean-up script is run: it steers a root daemon. */
static int settings_open(const char *path, bool *missing)
{
    *missing = false;
    int own = qorb_path_own_file(path);
    if (own == -ENOENT) {
        *missing = true;
        return -1;
    }
    char cause_text[160];
    const char *cause = NULL;
    if (own != 0 && own != -EINVAL)
        cause = qorb_path_own_cause(own, cause_text, sizeof(cause_text));
    int fd = cause == NULL ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)
                           : -1;
    if (cause == NULL && fd < 0) {
        *missing = errno == ENOENT;
        cause = strerror(errno);
    }
    struct stat st;
    if (cause != NULL)
        ;
    else if (fstat(fd, &st) != 0)
        cause = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        cause = "not a regular file";
    else if (st.st_size > SETTINGS_FILE_MAX)
        cause = "larger than 65536 bytes";
    else if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        cause = "not owned by root, or writable by others; not read";
    if (cause == NULL)
        return fd;
    if (!*missing)
        fprintf(stderr, "zv_am: settings file %s: %s\n", path, cause);
    if (fd >= 0)
        close(fd);
    return -1;
}

/* The whole file into text; false with the cause on standard error. */
static bool settings_read_all(int fd, const char *path, std::string *text)
{
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fprintf(stderr, "zv_am: settings file %s: %s\n", path, strerror(errno));
            return false;
        }
        if (n == 0)
            return true;
        /* One that grows while it is read stays within the bound too. */
        if (text->size() + (size_t)n > SETTINGS_FILE_MAX) {
            fprintf(stderr, "zv_am: settings file %s: larger than 65536 bytes\n", path);
            return false;
        }
        text->append(buf, (size_t)n);
    }
}

/* One line of the file, without its "\n": "main=" lines are the daemon's.
 * A CR ends a line only right before its "\n"; one inside it, or a NUL
 * byte, would silently cut what follows, so the file is refused. */
static bool settings_line(const char *path, unsigned number, std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.find_first_of(std::string("\r\0", 2)) != std::string::npos) {
        fprintf(stderr, "zv_am: settings file %s: line %u holds a NUL byte or a carriage return\n",
                path, number);
        return false;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq + 1 == line.size())
        return true;
    if (line.compare(0, eq, "main") == 0 && eq == 4)
        parse_main_settings(line.c_str() + eq + 1);
    return true;
}

bool read_settings_file(const char *path)
{
    bool missing;
    int fd = settings_open(path, &missing);

    if (fd < 0) {
        /* Only the default file is optional: one named with -f that is not
         * there is an error. */
        if (missing && qorb_ini_file_required)
            fprintf(stderr, "zv_am: settings file %s: %s\n", path, strerror(ENOENT));
        return missing && !qorb_ini_file_required;
    }
    std::string text;
    bool ok = settings_read_all(fd, path, &text);
    close(fd);
    if (!ok)
        return false;
    size_t at = 0;
    unsigned number = 1;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (!settings_line(path, number++, text.substr(at, end - at)))
            return false;
        at = end + 1;
    }
    return true;
}
