/* The layout of a log line, "%s.%06ld: %s | %X:%X:%d:%s:%s" and a line
 * feed, put together piece by piece without a printf: the producer builds
 * its message's line once, the log thread only for lines made without one. */
#include <cstring>
#include <ctime>

#include "qorb_log_int.h"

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

void qorb_log_line_put(qorb_log_line *l, const char *s, size_t n)
{
    if (n > l->cap - l->len)
        n = l->cap - l->len;
    memcpy(l->buf + l->len, s, n);
    l->len += n;
}

static void log_line_str(qorb_log_line *l, const char *s)
{
    if (s)
        qorb_log_line_put(l, s, strlen(s));
}

/* Digits of v in the given base, upper-case, at least width of them.
 * Inlined with a constant base: a division by a variable base would cost
 * more than the rest of the line. */
static inline __attribute__((always_inline)) void log_line_num(qorb_log_line *l, unsigned long v,
                                                               unsigned base, int width)
{
    char digits[24];
    int n = 0;
    do {
        digits[sizeof(digits) - 1 - n++] = "0123456789ABCDEF"[v % base];
        v /= base;
    } while (v != 0 || n < width);
    qorb_log_line_put(l, digits + sizeof(digits) - n, (size_t)n);
}

void qorb_log_line_head(qorb_log_line *l, gint64 sec, long usec)
{
    log_line_str(l, log_when(sec));
    qorb_log_line_put(l, ".", 1);
    if (usec >= 0) {
        log_line_num(l, (unsigned long)usec, 10, 6);
    } else {
        qorb_log_line_put(l, "-", 1);
        log_line_num(l, 0ul - (unsigned long)usec, 10, 5);
    }
    qorb_log_line_put(l, ": ", 2);
}

void qorb_log_line_tail(qorb_log_line *l, const qorb_log_message *msg)
{
    qorb_log_line_put(l, " | ", 3);
    log_line_num(l, (unsigned)msg->pid, 16, 1);
    qorb_log_line_put(l, ":", 1);
    log_line_num(l, (unsigned)msg->tid, 16, 1);
    qorb_log_line_put(l, ":", 1);
    if (msg->seq < 0) {
        qorb_log_line_put(l, "-", 1);
        log_line_num(l, 0ul - (unsigned long)(long)msg->seq, 10, 1);
    } else {
        log_line_num(l, (unsigned long)msg->seq, 10, 1);
    }
    /* As far as a message keeps them (qorb_log_message_new). */
    qorb_log_line_put(l, ":", 1);
    if (msg->uuid)
        qorb_log_line_put(l, msg->uuid, strnlen(msg->uuid, QORB_LOG_UUID_MAX));
    qorb_log_line_put(l, ":", 1);
    if (msg->domain)
        qorb_log_line_put(l, msg->domain, strnlen(msg->domain, QORB_LOG_DOMAIN_MAX));
}

size_t qorb_log_line_finish(qorb_log_line *l)
{
    /* one message, one line: embedded line breaks would forge lines */
    char *end = l->buf + l->len;
    for (char *p = l->buf; (p = (char *)memchr(p, '\n', (size_t)(end - p))) != NULL;)
        *p = ' ';
    for (char *p = l->buf; (p = (char *)memchr(p, '\r', (size_t)(end - p))) != NULL;)
        *p = ' ';
    l->buf[l->len++] = '\n';
    return l->len;
}

size_t qorb_log_line_of(const qorb_log_message *msg, char buf[QORB_LOG_LINE_MAX])
{
    qorb_log_line line = {buf, 0, QORB_LOG_LINE_CAP};
    qorb_log_line_head(&line, msg->sec, msg->usec);
    log_line_str(&line, msg->text);
    qorb_log_line_tail(&line, msg);
    return qorb_log_line_finish(&line);
}
