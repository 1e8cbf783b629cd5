/* The producing side of the log queue: GLib's default handler, and the
 * daemon's own log calls, which format their line straight into the
 * message that the log thread writes. */
#include <cstdarg>
#include <cstring>

#include "qorb_log.h"
#include "qorb_log_int.h"

static FILE *log_main_stream(void)
{
    return qorb_am_log ? qorb_am_log->fp : NULL;
}

bool qorb_log_on_log_thread(void)
{
    return get_thread_ID() == __atomic_load_n(&qorb_log_tid, __ATOMIC_RELAXED);
}

static GAsyncQueue *log_live_queue(void)
{
    GAsyncQueue *queue = (GAsyncQueue *)__atomic_load_n(&qorb_log_queue, __ATOMIC_ACQUIRE);
    GThread *thread = (GThread *)__atomic_load_n(&qorb_log_thread, __ATOMIC_ACQUIRE);
    return queue && thread ? queue : NULL;
}

void qorb_log_enqueue(qorb_log_message *msg)
{
    GAsyncQueue *queue = log_live_queue();
    if (!queue) {
        qorb_log_message_delete(msg);
        return;
    }
    /* The length check and the push under the queue's one lock.  A
     * negative length means the log thread waits: always room. */
    bool dropped = false;
    g_async_queue_lock(queue);
    gint len = g_async_queue_length_unlocked(queue);
    if (len > 0 && len >= qorb_log_queue_size) {
        dropped = true;
    } else {
        qorb_log_mark_queued(msg);
        g_async_queue_push_unlocked(queue, msg);
    }
    g_async_queue_unlock(queue);
    if (dropped) {
        qorb_log_count_inc(&q_drop_len);
        qorb_log_message_delete(msg);
    }
}

extern "C" void qorb_log_handler(const gchar *domain, GLogLevelFlags flags, const gchar *text,
                                 gpointer user_data)
{
    (void)user_data;
    /* GLib's own warnings raised inside the log thread must not feed the
     * queue that thread drains. */
    if (domain && g_ascii_strcasecmp(domain, "GLib") == 0 && qorb_log_on_log_thread()) {
        QORB_LOG_NOTE(log_main_stream(), ">> Log from log module: %s", text ? text : "none");
        return;
    }
    qorb_log_message *msg = qorb_log_message_new(domain, (int)flags, text);
    if (msg)
        qorb_log_enqueue(msg);
}

/* While the log thread runs, its queue is what GLib's default handler
 * would hand the line to: the line goes there directly, formatted once.
 * Otherwise it takes GLib's road, to whatever handler is installed. */
extern "C" void qorb_log_printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    if (log_live_queue()) {
        qorb_log_message *msg = qorb_log_message_vformat(NULL, G_LOG_LEVEL_MESSAGE, fmt, ap);
        if (msg)
            qorb_log_enqueue(msg);
    } else {
        g_logv(NULL, G_LOG_LEVEL_MESSAGE, fmt, ap);
    }
    va_end(ap);
}
