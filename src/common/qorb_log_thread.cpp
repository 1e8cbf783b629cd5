/* The GLib default handler, the bounded queue and the one log thread that
 * writes the main and per-guest log files. */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qorb_log.h"
#include "qorb_log_int.h"
#include "qorb_prefix.h"

extern "C" {
GAsyncQueue *qorb_log_queue = NULL;
GThread *qorb_log_thread = NULL;
int qorb_log_tid = 0;
qorb_log_info *qorb_am_log = NULL;
char *uuid_contents = NULL;
char **uuid_filter = NULL;
}

/* Guest lists larger than this are not read (one UUID a line). */
#define LOG_GUEST_LIST_MAX (16 << 20)

/* Names the log files and the guest list; from the path service. */
static char log_pname[64] = "zv_am";

/* Pushed by qorb_log_fini so that the log thread need not wait out its
 * one-second pop to see the stop flag; never handled, never freed. */
static qorb_log_message log_wake;

/* Private to the log thread. */
static GHashTable *log_guests;      /* UUID -> per-guest qorb_log_info */
static struct stat log_guest_stat;  /* guest list status at the last read */
static int log_handled;             /* messages handled, 1 .. INT_MAX */

/* How the main file's open at qorb_log_init went: 0 or its errno value. */
static int log_main_open_error;

/* Lines are echoed on standard output until its reader is found gone. */
static bool log_echo_gone;

/* A pipe or socket whose reader closed it takes no more lines: each
 * write would only fail.  Looked at once a second. */
static void log_check_echo(void)
{
    struct pollfd p = {STDOUT_FILENO, POLLOUT, 0};
    if (!log_echo_gone && poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
        log_echo_gone = true;
}

/* The main log tells what the echo dropped, so that a gap in a stalled
 * reader's copy is known from the file. */
static void log_tell_echo_losses(FILE *main_fp)
{
    unsigned long lost = qorb_log_echo_lost_take();
    if (lost == 0 || main_fp == NULL)
        return;
    char text[160];
    snprintf(text, sizeof(text),
             "[zv_am/2] | %lu echoed log lines dropped: standard output took no more | %s:%d:%s",
             lost, __FILE_NAME__, __LINE__, __func__);
    /* Not echoed itself: the echo would drop it and count it again. */
    qorb_log_message *msg = qorb_log_message_new("log", 5, text);
    if (msg == NULL)
        return;
    qorb_log_format_log(main_fp, msg, 0, NULL);
    qorb_log_message_delete(msg);
}

static FILE *log_echo_stream(void)
{
    return log_echo_gone ? NULL : stdout;
}

static void log_take_process_name(void)
{
    try {
        g_strlcpy(log_pname, QORBPrefix::GetInstance()->GetProcessName().c_str(), sizeof(log_pname));
    } catch (...) {
        /* keep the default name */
    }
}

static FILE *log_main_stream(void)
{
    return qorb_am_log ? qorb_am_log->fp : NULL;
}

static bool log_uuid_listed(const char *uuid)
{
    if (!uuid_filter)
        return false;
    for (char **line = uuid_filter; *line; line++)
        if (strcmp(*line, uuid) == 0)
            return true;
    return false;
}

/* The per-guest file of msg's UUID, created on its first line; NULL when
 * the line goes to the main file only. */
static qorb_log_info *log_guest_for(const qorb_log_message *msg)
{
    FILE *main_fp = log_main_stream();

    if (!msg->uuid)
        return NULL;
    if (!g_ascii_isalnum(msg->uuid[0])) {
        QORB_LOG_NOTE(main_fp, ">> BUG below message should be fixed: (%s) ", msg->uuid);
        return NULL;
    }
    if (!log_uuid_listed(msg->uuid))
        return NULL;
    qorb_log_info *guest = (qorb_log_info *)g_hash_table_lookup(log_guests, msg->uuid);
    if (guest)
        return guest;
    guest = qorb_log_info_new(log_pname, msg->uuid);
    if (!guest) {
        QORB_LOG_NOTE(main_fp, ">>ERROR qorb_log_info_new..., use am_log instead!");
        return NULL;
    }
    QORB_LOG_NOTE(main_fp, ">>create log for %s", msg->uuid);
    g_hash_table_insert(log_guests, guest->uuid, guest);
    return guest;
}

/* A line made by its producer joins the batch; msg must stay until the
 * batch is written.  Any other is put together and written at once, after
 * the lines noted before it. */
extern "C" void qorb_log_handle_message(qorb_log_message *msg)
{
    qorb_log_info *guest = log_guest_for(msg);
    FILE *second = guest ? guest->fp : NULL;

    log_handled = log_handled >= G_MAXINT32 ? 1 : log_handled + 1;
    /* A line the main file cannot take is dropped, as on a full disk. */
    if (!log_main_stream())
        qorb_log_count_inc(&q_drop_len);
    qorb_log_count_lost(qorb_am_log);
    qorb_log_count_lost(guest);
    if (msg->line) {
        qorb_log_batch_add(log_main_stream(), msg->line, msg->line_len);
        qorb_log_batch_add(log_echo_stream(), msg->line, msg->line_len);
        qorb_log_batch_add(second, msg->line, msg->line_len);
    } else {
        qorb_log_format_log(log_main_stream(), msg, !log_echo_gone, second);
    }
    /* Rotation looks at the files' sizes: what is noted goes first. */
    if (log_handled % 1000 == 1) {
        qorb_log_batch_flush();
        if (guest)
            qorb_log_rotate(guest);
        qorb_log_rotate(qorb_am_log);
    }
}

/* Reads the whole guest list; NULL when it cannot be opened or is too big.
 * *complete is false when the read came up short (tried again later). */
static char *log_read_guest_list(FILE *stream, const char *path, const struct stat *st,
                                 bool *complete)
{
    *complete = true;
    if (st->st_size > LOG_GUEST_LIST_MAX)
        return NULL;
    /* Never through a link: its text is copied into the log. */
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    FILE *fp = fd >= 0 ? fdopen(fd, "r") : NULL;
    if (!fp) {
        if (fd >= 0)
            close(fd);
        return NULL;
    }
    size_t size = (size_t)st->st_size;
    char *text = (char *)g_malloc(size + 1);
    /* An empty file is an empty list, not a failed read. */
    size_t items = size ? fread(text, size, 1, fp) : 1;
    fclose(fp);
    if (items != 1) {
        QORB_LOG_NOTE(stream, ">> LOG: fread(%s) error %d", path, (int)items);
        g_free(text);
        *complete = false;
        return NULL;
    }
    text[size] = '\0';
    if (size)
        QORB_LOG_NOTE(stream, ">> LOG: %s", text);
    return text;
}

extern "C" void qorb_log_monitor(FILE *stream)
{
    if (!stream)
        return;
    std::string path_s = std::string(log_pname) + "-guest.ini";
    const char *path = path_s.c_str();
    struct stat st;
    char *contents = NULL;

    /* Only a regular file is a guest list; a link counts as none. */
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode)) {
        if (st.st_mtime == log_guest_stat.st_mtime)
            return;
        QORB_LOG_NOTE(stream, ">> LOG: %s modifytime changed! %d -> %d", path,
                      (int)log_guest_stat.st_mtime, (int)st.st_mtime);
        bool complete;
        contents = log_read_guest_list(stream, path, &st, &complete);
        if (!complete)
            return;
    } else {
        if (!uuid_contents)
            return;
        memset(&st, 0, sizeof(st));
    }
    g_free(uuid_contents);
    uuid_contents = contents;
    char **old = uuid_filter;
    uuid_filter = contents ? g_strsplit(contents, "\n", -1) : g_new0(char *, 1);
    g_strfreev(old);
    log_guest_stat = st;
    QORB_LOG_NOTE(stream, ">> LOG: %s modifytime changed! %d -> %d done", path,
                  (int)st.st_mtime, (int)st.st_mtime);
}

static void log_guest_free(gpointer info)
{
    qorb_log_info_delete((qorb_log_info *)info);
}

/* Messages popped per hold of the queue's lock.  A producer that finds
 * the lock taken sleeps in the kernel (GLib's mutex does not spin), so
 * thousands of pops under one hold would put every producer to sleep. */
#define LOG_POP_HOLD 128

/* Pops one message (waiting up to a second), then exactly as many as the
 * queue held at that moment; what arrives meanwhile waits for the next
 * batch.  Returns the extra count. */
static int log_pop_batch(GAsyncQueue *queue, GPtrArray *batch)
{
    gpointer first = g_async_queue_timeout_pop(queue, G_USEC_PER_SEC);
    if (!first)
        return -1;
    g_ptr_array_add(batch, first);
    int n = g_async_queue_length(queue);
    for (int i = 0; i < n;) {
        g_async_queue_lock(queue);
        for (int hold = 0; hold < LOG_POP_HOLD && i < n; hold++, i++)
            g_ptr_array_add(batch, g_async_queue_pop_unlocked(queue));
        g_async_queue_unlock(queue);
    }
    return n > 0 ? n : 0;
}

/* While the log thread waits in its pop, every push wakes it, which costs
 * the producer a system call per line.  When lines stream in, the thread
 * lets a few hundred gather before it looks again, but only while the
 * queue has room for many times what the fastest producer adds meanwhile:
 * a small bound drops no line that the thread would have written. */
#define LOG_GATHER_US 200
#define LOG_GATHER_ENOUGH 256
#define LOG_GATHER_ROOM 4096

static void log_gather(GAsyncQueue *queue, bool streaming)
{
    if (!streaming || __atomic_load_n(&qorb_log_stop, __ATOMIC_ACQUIRE) != 0)
        return;
    int len = g_async_queue_length(queue);
    if (len < LOG_GATHER_ENOUGH && qorb_log_queue_size - len >= LOG_GATHER_ROOM)
        g_usleep(LOG_GATHER_US);
}

/* Asked to stop and nothing is queued.  The queue is looked at now, not
 * as the last batch left it: lines logged before qorb_log_fini (which
 * pushes its wake-up behind them) are all written. */
static bool log_stopping(GAsyncQueue *queue)
{
    return __atomic_load_n(&qorb_log_stop, __ATOMIC_ACQUIRE) == 1 &&
           g_async_queue_length(queue) <= 0;
}

extern "C" gpointer qorb_log_mainloop(gpointer data)
{
    GAsyncQueue *queue = (GAsyncQueue *)data;
    GPtrArray *batch = g_ptr_array_new();
    gint64 last_check = 1;

    __atomic_store_n(&qorb_log_tid, get_thread_ID(), __ATOMIC_RELAXED);
    if (!qorb_am_log)
        qorb_am_log = qorb_log_info_new(log_pname, NULL);
    log_guests = g_hash_table_new_full(g_str_hash, g_str_equal, NULL, log_guest_free);
    memset(&log_guest_stat, 0, sizeof(log_guest_stat));
    log_handled = 0;
    qorb_log_stderr("--> %s()\n", __func__);

    while (!log_stopping(queue)) {
        gint64 now = g_get_real_time() / G_USEC_PER_SEC;
        if (now > last_check) {
            /* A main file that could not be opened is tried again; the
             * count of the lines lost meanwhile is written out at once,
             * not only with the next line. */
            if (!log_main_stream()) {
                qorb_log_rotate(qorb_am_log);
                if (log_main_stream())
                    fflush(log_main_stream());
            }
            qorb_log_monitor(log_main_stream());
            qorb_log_block_trim();
            log_check_echo();
            log_tell_echo_losses(log_main_stream());
            last_check = now;
        }
        int n = log_pop_batch(queue, batch);
        if (n < 0)
            continue;
        int left = g_async_queue_length(queue);
        if (n + left >= qorb_log_queue_size / 2)
            QORB_LOG_NOTE(log_main_stream(), ">>log queue = %d/%d/%d drop:%d %d/%d", n, left,
                          qorb_log_queue_size, qorb_log_count_get(&q_drop_len),
                          qorb_log_count_get(&g_log_new_count),
                          qorb_log_count_get(&g_log_delete_count));
        for (guint i = 0; i < batch->len; i++) {
            qorb_log_message *msg = qorb_log_claim(g_ptr_array_index(batch, i));
            if (msg != &log_wake)
                qorb_log_handle_message(msg);
        }
        /* One write per output for the whole batch; then its lines go. */
        qorb_log_batch_flush();
        for (guint i = 0; i < batch->len; i++) {
            gpointer msg = g_ptr_array_index(batch, i);
            if (msg != &log_wake)
                qorb_log_message_delete((qorb_log_message *)msg);
        }
        bool streaming = batch->len > 1;
        g_ptr_array_set_size(batch, 0);
        if (log_main_stream())
            fflush(log_main_stream());
        log_gather(queue, streaming);
    }

    /* The echo's last losses are told before the file closes. */
    qorb_log_batch_flush();
    log_tell_echo_losses(log_main_stream());
    g_hash_table_destroy(log_guests);
    log_guests = NULL;
    qorb_log_info_delete(qorb_am_log);
    qorb_am_log = NULL;
    g_ptr_array_free(batch, TRUE);
    qorb_log_stderr("<-- %s()\n", __func__);
    __atomic_store_n(&qorb_log_tid, 0, __ATOMIC_RELAXED);
    return NULL;
}

extern "C" void qorb_log_init(void)
{
    if (__atomic_load_n(&qorb_log_thread, __ATOMIC_ACQUIRE))
        return;   /* already running */
    log_take_process_name();
    if (!qorb_log_path || !*qorb_log_path) {
        g_free(qorb_log_path);
        qorb_log_path = g_strdup(".");
    }
    __atomic_store_n(&qorb_log_stop, 0, __ATOMIC_RELEASE);
    /* The queue outlives a stop; a restart reuses it. */
    if (!qorb_log_queue) {
        GAsyncQueue *queue = g_async_queue_new();
        if (!queue) {
            fprintf(stderr, "ERROR g_async_queue_new()\n");
            return;
        }
        __atomic_store_n(&qorb_log_queue, queue, __ATOMIC_RELEASE);
    }
    /* Opened here, so that the caller learns at once whether it could be;
     * the log thread owns the file from here on. */
    if (!qorb_am_log)
        qorb_am_log = qorb_log_info_new(log_pname, NULL);
    log_main_open_error = qorb_am_log->fp ? 0 : qorb_am_log->open_error;
    GThread *thread = g_thread_try_new("qorb_log", qorb_log_mainloop, qorb_log_queue, NULL);
    if (!thread) {
        perror("g_thread_create");
        exit(-1);
    }
    __atomic_store_n(&qorb_log_thread, thread, __ATOMIC_RELEASE);
    g_log_set_default_handler(qorb_log_handler, (gpointer)"zv_am");
}

extern "C" int qorb_log_main_error(void)
{
    return log_main_open_error;
}

extern "C" void qorb_log_fini(void)
{
    GAsyncQueue *queue = (GAsyncQueue *)__atomic_load_n(&qorb_log_queue, __ATOMIC_ACQUIRE);
    GThread *thread = (GThread *)__atomic_load_n(&qorb_log_thread, __ATOMIC_ACQUIRE);

    __atomic_store_n(&qorb_log_stop, 1, __ATOMIC_RELEASE);
    if (thread) {
        qorb_log_mark_queued(&log_wake);
        g_async_queue_push(queue, &log_wake);
        g_thread_join(thread);
        __atomic_store_n(&qorb_log_thread, NULL, __ATOMIC_RELEASE);
    }
    if (queue) {
        g_async_queue_lock(queue);
        gpointer msg;
        while ((msg = g_async_queue_try_pop_unlocked(queue)) != NULL)
            if (msg != &log_wake)
                qorb_log_message_delete(qorb_log_claim(msg));
        g_async_queue_unlock(queue);
    }
    g_free(qorb_log_path);
    qorb_log_path = NULL;
}
