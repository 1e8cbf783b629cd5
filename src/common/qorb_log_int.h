/* Shared between the files of the log module only. */
#ifndef QORB_LOG_INT_H
#define QORB_LOG_INT_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <sys/types.h>

#include "qorb_log.h"

int qorb_log_count_inc(int *counter);
int qorb_log_count_get(const int *counter);

/* Storage of messages (qorb_log_block.cpp): a block of at least size bytes,
 * malloc-aligned, freed only with qorb_log_block_free.  A size up to
 * qorb_log_block_payload takes a recycled standard block. */
extern const size_t qorb_log_block_payload;
void *qorb_log_block_alloc(size_t size);
void qorb_log_block_free(void *payload);
/* Frees the recycled blocks beyond a few; the log thread's, once a second. */
void qorb_log_block_trim(void);

/* The caller's process id, read once per thread (and again in a child
 * after fork). */
int qorb_log_pid(void);

/* A message of the calling thread whose text is formatted straight into
 * its own block (cut at QORB_LOG_TEXT_MAX characters); NULL when memory is
 * short (counted in g_log_error_count). */
qorb_log_message *qorb_log_message_vformat(const char *domain, int level, const char *fmt,
                                           va_list ap);

/* A log line in the making, cut at cap characters as snprintf would cut
 * it; the buffer has room for cap and the line feed. */
typedef struct qorb_log_line {
    char *buf;
    size_t len, cap;
} qorb_log_line;

/* Room of a whole line: the frame around the longest text, cut where the
 * daemon's printf layout has always cut it, and the line feed. */
#define QORB_LOG_LINE_CAP (QORB_LOG_TEXT_MAX + 255)
#define QORB_LOG_LINE_MAX (QORB_LOG_LINE_CAP + 1)

void qorb_log_line_put(qorb_log_line *l, const char *s, size_t n);
/* "<time>.<microseconds>: ", what comes before the text. */
void qorb_log_line_head(qorb_log_line *l, gint64 sec, long usec);
/* " | <pid>:<tid>:<seq>:<uuid>:<domain>", what follows it. */
void qorb_log_line_tail(qorb_log_line *l, const qorb_log_message *msg);
/* Line breaks become spaces and the line feed ends the line; its length. */
size_t qorb_log_line_finish(qorb_log_line *l);
/* The whole line of msg's fields into buf; its length. */
size_t qorb_log_line_of(const qorb_log_message *msg, char buf[QORB_LOG_LINE_MAX]);

/* The log thread's writes (qorb_log_batch.cpp).  A line of a batch is only
 * noted for its outputs; qorb_log_batch_flush writes what is noted, one
 * gathered write per output, after anything the output's stream holds.
 * Only the log thread notes and flushes; the line must stay until then. */
void qorb_log_batch_add(FILE *stream, const char *line, size_t len);
/* Writes to the echo on standard output (stream stdout of the batch) never
 * wait: as writev, with -1 and EAGAIN where the reader takes nothing now
 * (qorb_log_echo.cpp). */
struct iovec;
ssize_t qorb_log_echo_writev(const struct iovec *iov, int n);
/* Lines the echo dropped; the log thread takes the count once a second
 * and tells it in the main log. */
void qorb_log_echo_count_lost(unsigned long lines);
/* A line of the log thread's own on standard error, written as the echo is:
 * never waiting for a reader, dropped when it cannot be taken. */
void qorb_log_stderr(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
unsigned long qorb_log_echo_lost_take(void);
void qorb_log_batch_flush(void);
/* True on the log thread. */
bool qorb_log_on_log_thread(void);

/* Keeps text (a line's text in the daemon's frame, len bytes) when error
 * lines are being kept and it is one (qorb_log_errors.cpp). */
void qorb_log_errors_note(const char *text, size_t len);

/* Hands msg to the log thread's queue under one lock, or drops it (freed,
 * counted in q_drop_len) when the queue holds qorb_log_queue_size lines; a
 * message without a log thread or queue to take it is freed. */
void qorb_log_enqueue(qorb_log_message *msg);

/* The hand-over of a message: the queue's own locks are invisible to
 * ThreadSanitizer (GLib's mutexes are futex-based), so a release store on
 * the message before the push and an acquire load after the pop order the
 * producer's writes before the log thread's reads where it can see it. */
static inline void qorb_log_mark_queued(qorb_log_message *msg)
{
    __atomic_store_n(&msg->queued, 1, __ATOMIC_RELEASE);
}

static inline qorb_log_message *qorb_log_claim(gpointer data)
{
    qorb_log_message *msg = (qorb_log_message *)data;
    if (msg)
        (void)__atomic_load_n(&msg->queued, __ATOMIC_ACQUIRE);
    return msg;
}

#endif /* QORB_LOG_INT_H */
