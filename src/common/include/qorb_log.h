/* Daemon logging: every line carries the daemon's frame,
 * "[zv_am/<level>] | <text> | <file>:<line>:<function>", and is produced only
 * when the level's bit is set in the level mask.  Once qorb_log_init has run,
 * each line (the daemon's own straight away, any other g_log line through
 * GLib's default handler) is queued for the one log thread, which writes
 * the main log file, the per-guest files and rotates them by size. */
#ifndef QORB_LOG_H
#define QORB_LOG_H

#include <stdio.h>

#include <glib.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QORB_LOG_EMERG = 0,
    QORB_LOG_ALERT = 1,
    QORB_LOG_CRIT = 2,
    QORB_LOG_ERR = 3,
    QORB_LOG_WARNING = 4,
    QORB_LOG_NOTICE = 5,
    QORB_LOG_INFO = 6,
    QORB_LOG_DEBUG = 7
};

#define QORB_LOG_UUID_MAX 48     /* per-thread UUID buffer, NUL included */
#define QORB_LOG_DOMAIN_MAX 48
#define QORB_LOG_TEXT_MAX 2048

/* Level names from "DEBUG" to "EMERG": the name of level n is entry 7 - n. */
extern const char *qorb_log_prinames[8];
extern const char *QORB_LOG_DOM0;

/* The level mask, bit n set: level n is logged.  Every thread reads it and
 * the debug-level signals change it while they run, so it is only read and
 * written atomically, and qorb_log_set_mask is the one way to change it. */
void qorb_log_set_mask(int mask);
int qorb_log_get_mask(void);

/* Settings, set by the daemon program before qorb_log_init. */
extern int qorb_log_queue_size;    /* bound of the message queue */
extern int qorb_log_file_count;    /* files of a rotation chain, live file included */
extern int qorb_log_file_MB;       /* size (2^20 bytes) at which a file rotates */
extern char *qorb_log_path;        /* folder of the log files (g_malloc'ed) */
extern int qorb_log_stop;          /* 0 while the log thread runs */
extern char *qorb_watchdog_log_path;

/* Counters, changed with atomic adds. */
extern int g_log_new_count;
extern int g_log_delete_count;
extern int g_log_error_count;
extern int q_drop_len;

/* One queued line; owned by the queue, then by the log thread. */
typedef struct _qorb_log_message {
    int level;              /* GLib level flags; not printed */
    gint64 sec;             /* creation time, seconds since the epoch */
    long usec;              /* and microseconds */
    char *uuid;             /* thread UUID or NULL */
    char *domain;           /* GLib log domain or NULL */
    char *text;             /* or NULL */
    int pid;
    int tid;                /* kernel thread id */
    int seq;                /* 1 .. 2147483647, then again from 1 */
    int queued;             /* set (release) when handed to the queue */
    /* The finished line with its line feed, made by the producer, or NULL
     * when the log thread puts it together from the fields above.  With a
     * line, text is NULL: the text is only in the line. */
    const char *line;
    size_t line_len;
} qorb_log_message;

/* One open log file and its rotation chain. */
typedef struct _qorb_log_info {
    char *uuid;             /* per-guest file's UUID; NULL for the main file */
    char *name;             /* base name: process name, or "<process>-guest-<uuid>" */
    int rotations;          /* rotations done, at most file_count - 1 */
    int file_count;
    int size_MB;
    FILE *fp;               /* NULL when opening failed */
    int open_error;         /* errno value of the last failed open, or 0 */
    unsigned long lost;     /* lines dropped while fp was NULL, told on reopening */
} qorb_log_info;

/* Log thread state. */
extern GAsyncQueue *qorb_log_queue;
extern GThread *qorb_log_thread;
extern int qorb_log_tid;
extern qorb_log_info *qorb_am_log;
extern char *uuid_contents;         /* guest list text last read */
extern char **uuid_filter;          /* its lines, NULL-terminated */

int qorb_log_key_init(void);
void qorb_log_init(void);
void qorb_log_fini(void);
void qorb_log_handler(const gchar *domain, GLogLevelFlags flags, const gchar *text,
                      gpointer user_data);
void qorb_log_log(FILE *stream, const char *fmt, ...) G_GNUC_PRINTF(2, 3);
/* The daemon's log call: the same as g_log with no domain at level
 * G_LOG_LEVEL_MESSAGE, except that while the log thread runs the line is
 * formatted straight into its queue, past GLib. */
void qorb_log_printf(const char *fmt, ...) G_GNUC_PRINTF(1, 2);

/* A failed start-up tells its starter why: between keep and take the texts
 * (frame left out) of the last few lines logged at level QORB_LOG_ERR or
 * more urgent are kept.  take stops keeping and writes them into buf, one a line; their
 * length. */
void qorb_log_errors_keep(void);
size_t qorb_log_errors_take(char *buf, size_t size);
/* Keeps a text at level that could not be logged (its file would not
 * open): the cause travels all the same. */
void qorb_log_errors_add(int level, const char *text);

void qorb_log_set_uuid(const char *uuid);
const char *qorb_log_get_uuid(void);

qorb_log_message *qorb_log_message_new(const char *domain, int level, const char *text);
void qorb_log_message_delete(qorb_log_message *msg);

qorb_log_info *qorb_log_info_new(const char *process_name, const char *uuid);
void qorb_log_info_delete(qorb_log_info *info);
void qorb_log_open(qorb_log_info *info);
/* A log file opened for appending, never through a symbolic link and only
 * when it is a regular file (created 0644 when missing); NULL with *err
 * set when it cannot be. */
FILE *qorb_log_file_open(const char *path, int *err);
/* Appends one line (fmt, without its line end) to the log file at path,
 * never echoed; 0, or the errno value of an open that failed, the line
 * then counted and the count told before the next line written there. */
int qorb_log_append(const char *path, const char *fmt, ...) G_GNUC_PRINTF(2, 3);
/* Counts a line that info's file, not open, could not take. */
void qorb_log_count_lost(qorb_log_info *info);
/* 0 while the main log file is open (qorb_log_init opens it before it
 * returns), else the errno value of its failed open. */
int qorb_log_main_error(void);
void qorb_log_close(qorb_log_info *info);
void qorb_log_format_log(FILE *stream, const qorb_log_message *msg, int echo, FILE *second);
void qorb_log_rotate(qorb_log_info *info);

void qorb_log_handle_message(qorb_log_message *msg);
void qorb_log_monitor(FILE *stream);
gpointer qorb_log_mainloop(gpointer data);

int get_thread_ID(void);   /* kernel thread id of the caller */

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <atomic>

/* Read through QORB_LOG_ENABLED or qorb_log_get_mask; written only by
 * qorb_log_set_mask.  Relaxed is enough: a line logged or skipped around a
 * level change orders nothing else. */
extern std::atomic<int> qorb_log_mask;

#define QORB_LOG_ENABLED(level) ((qorb_log_mask.load(std::memory_order_relaxed) >> (level)) & 1)
#else
#define QORB_LOG_ENABLED(level) ((qorb_log_get_mask() >> (level)) & 1)
#endif

#define QORB_LOG(level, fmt, ...)                                            \
    do {                                                                     \
        if (QORB_LOG_ENABLED(level))                                         \
            qorb_log_printf("[zv_am/%d] | " fmt " | %s:%d:%s", (level),      \
                            ##__VA_ARGS__, __FILE_NAME__, __LINE__, __func__); \
    } while (0)

/* The log module's own notices: fixed level 5, not gated by the mask,
 * written at once to stream (and standard output) past the queue. */
#define QORB_LOG_NOTE(stream, fmt, ...)                                      \
    qorb_log_log((stream), "[zv_am/5] | " fmt " | %s:%d:%s", ##__VA_ARGS__,  \
                 __FILE_NAME__, __LINE__, __func__)

#endif /* QORB_LOG_H */
