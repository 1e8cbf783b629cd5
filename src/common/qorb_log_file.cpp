/* Log files: opening, the line layout, the direct writer and rotation. */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "qorb_log.h"
#include "qorb_log_int.h"

static const char *log_dir(void)
{
    return qorb_log_path && *qorb_log_path ? qorb_log_path : ".";
}

extern "C" void qorb_log_open(qorb_log_info *info)
{
    char *path = g_strdup_printf("%s/%s.log", log_dir(), info->name);

    /* close-on-exec: the daemon starts scripts that must not inherit it */
    info->fp = fopen(path, "ae");
    if (info->fp)
        fprintf(stderr, "fopen %s ok.\n", path);
    else
        fprintf(stderr, ">> ERROR fopen %s failed.\n", path);
    g_free(path);
}

extern "C" void qorb_log_close(qorb_log_info *info)
{
    if (info && info->fp) {
        fclose(info->fp);
        info->fp = NULL;
    }
}

extern "C" qorb_log_info *qorb_log_info_new(const char *process_name, const char *uuid)
{
    qorb_log_info *info = g_new0(qorb_log_info, 1);

    info->uuid = g_strdup(uuid);
    info->name = uuid ? g_strdup_printf("%s-guest-%s", process_name, uuid) : g_strdup(process_name);
    info->file_count = qorb_log_file_count;
    info->size_MB = qorb_log_file_MB;
    qorb_log_open(info);
    return info;
}

extern "C" void qorb_log_info_delete(qorb_log_info *info)
{
    if (!info)
        return;
    qorb_log_close(info);
    g_free(info->uuid);
    g_free(info->name);
    g_free(info);
}

/* "%F %R:%S" of a time in seconds, in local time.  The conversion is
 * remembered per thread for the second it was made for, since the lines
 * of one second share it. */
static const char *log_when(gint64 sec)
{
    static thread_local gint64 t_sec = -1;
    static thread_local char t_when[64];
    if (sec != t_sec) {
        struct tm tm;
        time_t t = (time_t)sec;
        t_when[0] = '\0';
        if (localtime_r(&t, &tm))
            strftime(t_when, sizeof(t_when), "%F %R:%S", &tm);
        t_sec = sec;
    }
    return t_when;
}

/* A line put together piece by piece, cut at its capacity as snprintf
 * would cut it. */
struct log_line {
    char *buf;
    size_t len, cap;   /* cap: characters that fit, the NUL aside */
};

static void log_line_put(log_line *l, const char *s, size_t n)
{
    if (n > l->cap - l->len)
        n = l->cap - l->len;
    memcpy(l->buf + l->len, s, n);
    l->len += n;
}

static void log_line_str(log_line *l, const char *s)
{
    if (s)
        log_line_put(l, s, strlen(s));
}

/* Digits of v in the given base, upper-case, at least width of them. */
static void log_line_num(log_line *l, unsigned long v, unsigned base, int width)
{
    char digits[24];
    int n = 0;
    do {
        digits[sizeof(digits) - 1 - n++] = "0123456789ABCDEF"[v % base];
        v /= base;
    } while (v != 0 || n < width);
    log_line_put(l, digits + sizeof(digits) - n, (size_t)n);
}

/* "%s.%06ld: %s | %X:%X:%d:%s:%s" of the message, without a printf. */
static void log_line_message(log_line *l, const qorb_log_message *msg)
{
    log_line_str(l, log_when(msg->sec));
    log_line_put(l, ".", 1);
    if (msg->usec >= 0)
        log_line_num(l, (unsigned long)msg->usec, 10, 6);
    else {
        log_line_put(l, "-", 1);
        log_line_num(l, 0ul - (unsigned long)msg->usec, 10, 5);
    }
    log_line_put(l, ": ", 2);
    log_line_str(l, msg->text);
    log_line_put(l, " | ", 3);
    log_line_num(l, (unsigned)msg->pid, 16, 1);
    log_line_put(l, ":", 1);
    log_line_num(l, (unsigned)msg->tid, 16, 1);
    log_line_put(l, ":", 1);
    if (msg->seq < 0) {
        log_line_put(l, "-", 1);
        log_line_num(l, 0ul - (unsigned long)(long)msg->seq, 10, 1);
    } else {
        log_line_num(l, (unsigned long)msg->seq, 10, 1);
    }
    log_line_put(l, ":", 1);
    log_line_str(l, msg->uuid);
    log_line_put(l, ":", 1);
    log_line_str(l, msg->domain);
}

extern "C" void qorb_log_format_log(FILE *stream, const qorb_log_message *msg, int echo,
                                    FILE *second)
{
    char buf[QORB_LOG_TEXT_MAX + 256 + 1];   /* as much as before, and the line feed */
    log_line line = {buf, 0, sizeof(buf) - 2};
    log_line_message(&line, msg);
    /* one message, one line: embedded line breaks would forge lines */
    for (char *p = buf; (p = (char *)memchr(p, '\n', buf + line.len - p)) != NULL;)
        *p = ' ';
    for (char *p = buf; (p = (char *)memchr(p, '\r', buf + line.len - p)) != NULL;)
        *p = ' ';
    buf[line.len++] = '\n';
    if (stream)
        fwrite(buf, 1, line.len, stream);
    if (echo)
        fwrite(buf, 1, line.len, stdout);
    if (second)
        fwrite(buf, 1, line.len, second);
}

extern "C" void qorb_log_log(FILE *stream, const char *fmt, ...)
{
    char text[QORB_LOG_TEXT_MAX];
    va_list ap;

    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    qorb_log_message *msg = qorb_log_message_new("log", 5, text);
    if (!msg)
        return;
    qorb_log_format_log(stream, msg, 1, NULL);
    qorb_log_message_delete(msg);
}

static char *log_chain_path(const qorb_log_info *info, int number)
{
    if (number == 0)
        return g_strdup_printf("%s/%s.log", log_dir(), info->name);
    return g_strdup_printf("%s/%s-%02d.log", log_dir(), info->name, number);
}

/* Moves every file of the chain one number up, the live file to 01; the
 * oldest is overwritten.  Notices go into the file being rotated. */
static void log_shift_chain(qorb_log_info *info)
{
    FILE *fp = info->fp;

    for (int k = info->file_count - 1; k >= 1; k--) {
        char *src = log_chain_path(info, k - 1);
        char *dst = log_chain_path(info, k);
        int err;
        if (access(src, F_OK) != 0) {
            err = errno;
            QORB_LOG_NOTE(fp, "acceess file %s failed (%d) %s", src, err, g_strerror(err));
        } else if (access(dst, F_OK) == 0 && unlink(dst) != 0) {
            err = errno;
            QORB_LOG_NOTE(fp, "delete file %s failed (%d) %s", dst, err, g_strerror(err));
        } else if (rename(src, dst) == 0) {
            QORB_LOG_NOTE(fp, "mv %s -> %s success", src, dst);
        } else {
            err = errno;
            QORB_LOG_NOTE(fp, "mv %s -> %s failed (%d) %s", src, dst, err, g_strerror(err));
        }
        g_free(src);
        g_free(dst);
    }
}

extern "C" void qorb_log_rotate(qorb_log_info *info)
{
    if (!info)
        return;
    int drop = qorb_log_count_get(&q_drop_len);
    if (!info->fp) {
        fprintf(stderr, ">> ERROR Check log rotate %s %d/%d drop:%d\n", info->name,
                info->rotations, info->file_count, drop);
        return;
    }
    QORB_LOG_NOTE(info->fp, "Check log rotate %s %d/%d drop:%d %d/%d/%d", info->name,
                  info->rotations, info->file_count, drop, qorb_log_count_get(&g_log_new_count),
                  qorb_log_count_get(&g_log_delete_count), qorb_log_count_get(&g_log_error_count));

    char *live = log_chain_path(info, 0);
    struct stat st;
    int rc = stat(live, &st);
    if (rc != 0)
        QORB_LOG_NOTE(info->fp, "qorb_log_rotate() - stat %s", live);
    g_free(live);
    off_t limit = (off_t)(info->size_MB > 0 ? info->size_MB : 0) << 20;
    if (rc != 0 || st.st_size < limit)
        return;
    if (info->file_count < 2) {
        QORB_LOG_NOTE(info->fp, "Disable log rotate because log count = %d", qorb_log_file_count);
        return;
    }
    if (info->rotations < info->file_count - 1)
        info->rotations++;
    log_shift_chain(info);

    FILE *old = info->fp;
    qorb_log_open(info);
    fclose(old);
}
