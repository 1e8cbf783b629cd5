/* Log messages and the per-thread UUID that routes lines to guest files. */
#include <pthread.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qorb_log.h"
#include "qorb_log_int.h"

static pthread_key_t log_uuid_key;
static pthread_once_t log_uuid_once = PTHREAD_ONCE_INIT;
static int log_uuid_key_rc = -1;

static void log_uuid_key_create(void)
{
    log_uuid_key_rc = pthread_key_create(&log_uuid_key, free);
}

/* Idempotent: the UUID functions make sure of the key themselves, so a
 * thread that logs before start-up created it cannot use a foreign key. */
extern "C" int qorb_log_key_init(void)
{
    pthread_once(&log_uuid_once, log_uuid_key_create);
    return log_uuid_key_rc;
}

extern "C" void qorb_log_set_uuid(const char *uuid)
{
    char *buf = NULL;
    bool owned = false;

    if (!uuid)
        uuid = "";
    if (qorb_log_key_init() == 0)
        buf = (char *)pthread_getspecific(log_uuid_key);
    if (!buf) {
        buf = (char *)calloc(1, QORB_LOG_UUID_MAX);
        if (!buf)
            return;
        int rc = log_uuid_key_rc == 0 ? pthread_setspecific(log_uuid_key, buf) : log_uuid_key_rc;
        if (rc != 0) {
            QORB_LOG(QORB_LOG_CRIT, "pthread_setspecific(): %s", g_strerror(rc));
            owned = true;   /* not kept by the thread: freed below */
        }
    }
    if (buf[0] != '\0' && strcmp(buf, uuid) != 0)
        QORB_LOG(QORB_LOG_NOTICE, "thread uuid change '%s' -> '%s'", buf, uuid);
    g_strlcpy(buf, uuid, QORB_LOG_UUID_MAX);
    if (owned)
        free(buf);
}

extern "C" const char *qorb_log_get_uuid(void)
{
    if (qorb_log_key_init() != 0)
        return NULL;
    const char *buf = (const char *)pthread_getspecific(log_uuid_key);
    if (!buf)
        return NULL;
    for (const char *p = buf; *p; p++)
        if (!g_ascii_isalnum(*p) && *p != '-')
            return NULL;
    return buf;
}

/* The ids of the calling thread, read once: a system call per line would
 * cost more than the rest of the line.  A child after fork is a new
 * process whose one thread is the forking one: it reads them again. */
static thread_local int t_pid;
static thread_local int t_tid;
static pthread_once_t log_ids_once = PTHREAD_ONCE_INIT;

static void log_ids_forget(void)
{
    t_pid = 0;
    t_tid = 0;
}

static void log_ids_watch_fork(void)
{
    pthread_atfork(NULL, NULL, log_ids_forget);
}

int qorb_log_pid(void)
{
    if (t_pid == 0) {
        pthread_once(&log_ids_once, log_ids_watch_fork);
        t_pid = (int)getpid();
    }
    return t_pid;
}

extern "C" int get_thread_ID(void)
{
    if (t_tid == 0) {
        pthread_once(&log_ids_once, log_ids_watch_fork);
        t_tid = (int)gettid();
    }
    return t_tid;
}

/* A message and its strings in one block, freed at once: the record, the
 * UUID, the domain, then room bytes for the text or the line. */
static size_t log_message_size(const char *uuid, const char *domain, size_t room)
{
    return sizeof(qorb_log_message) + (uuid ? strnlen(uuid, QORB_LOG_UUID_MAX) + 1 : 0) +
           (domain ? strnlen(domain, QORB_LOG_DOMAIN_MAX) + 1 : 0) + room;
}

/* Fills a block of log_message_size bytes from proto, whose uuid and
 * domain are copied behind it; *room_at tells where the room begins. */
static qorb_log_message *log_message_fill(void *block, const qorb_log_message *proto,
                                          char **room_at)
{
    qorb_log_message *msg = (qorb_log_message *)block;
    *msg = *proto;
    char *p = (char *)(msg + 1);
    if (proto->uuid) {
        size_t len = strnlen(proto->uuid, QORB_LOG_UUID_MAX);
        msg->uuid = (char *)memcpy(p, proto->uuid, len);
        p[len] = '\0';
        p += len + 1;
    }
    if (proto->domain) {
        size_t len = strnlen(proto->domain, QORB_LOG_DOMAIN_MAX);
        msg->domain = (char *)memcpy(p, proto->domain, len);
        p[len] = '\0';
        p += len + 1;
    }
    *room_at = p;
    return msg;
}

static void *log_message_alloc(size_t size)
{
    void *block = qorb_log_block_alloc(size);
    if (!block)
        qorb_log_count_inc(&g_log_error_count);
    return block;
}

/* Time (now, from g_get_real_time), ids and sequence number. */
static void log_message_stamp(qorb_log_message *msg, int level, gint64 now)
{
    msg->sec = now / G_USEC_PER_SEC;
    msg->usec = (long)(now % G_USEC_PER_SEC);
    msg->level = level;
    msg->pid = qorb_log_pid();
    msg->tid = get_thread_ID();
    msg->seq = qorb_log_count_inc(&g_log_new_count);
}

extern "C" qorb_log_message *qorb_log_message_new(const char *domain, int level, const char *text)
{
    qorb_log_message proto;
    memset(&proto, 0, sizeof(proto));
    proto.uuid = (char *)qorb_log_get_uuid();
    proto.domain = (char *)domain;
    size_t text_len = text ? strnlen(text, QORB_LOG_TEXT_MAX) : 0;
    void *block = log_message_alloc(log_message_size(proto.uuid, domain, text_len + 1));
    if (!block)
        return NULL;
    char *room;
    qorb_log_message *msg = log_message_fill(block, &proto, &room);
    if (text) {
        msg->text = (char *)memcpy(room, text, text_len);
        msg->text[text_len] = '\0';
        qorb_log_errors_note(msg->text, text_len);
    }
    log_message_stamp(msg, level, g_get_real_time());
    return msg;
}

/* Where a thread formats its lines: once, with room for the longest, so
 * that no line is ever formatted twice; the finished line then goes into a
 * block of its own size in one copy. */
static thread_local char t_line[QORB_LOG_LINE_MAX];

/* Most that the tail adds: " | ", two ids of eight hex digits, a sequence
 * number of eleven characters, the UUID, the domain, the separators and
 * the line feed. */
static size_t log_tail_max(const char *uuid, const char *domain)
{
    size_t uuid_len = uuid ? strnlen(uuid, QORB_LOG_UUID_MAX) : 0;
    size_t domain_len = domain ? strnlen(domain, QORB_LOG_DOMAIN_MAX) : 0;
    return 3 + 8 + 1 + 8 + 1 + 11 + 1 + uuid_len + 1 + domain_len + 1;
}

qorb_log_message *qorb_log_message_vformat(const char *domain, int level, const char *fmt,
                                           va_list ap)
{
    gint64 now = g_get_real_time();
    qorb_log_line line = {t_line, 0, QORB_LOG_LINE_CAP};
    qorb_log_line_head(&line, now / G_USEC_PER_SEC, (long)(now % G_USEC_PER_SEC));
    char *text = t_line + line.len;
    int n = vsnprintf(text, QORB_LOG_TEXT_MAX + 1, fmt, ap);
    /* A format that vsnprintf refuses makes an empty text; an embedded
     * NUL ends it, as it ends a text kept as a string. */
    line.len += n > 0 ? strnlen(text, MIN((size_t)n, (size_t)QORB_LOG_TEXT_MAX)) : 0;
    qorb_log_errors_note(text, (size_t)(t_line + line.len - text));

    qorb_log_message proto;
    memset(&proto, 0, sizeof(proto));
    proto.uuid = (char *)qorb_log_get_uuid();
    proto.domain = (char *)domain;
    size_t room = MIN(line.len + log_tail_max(proto.uuid, domain), (size_t)QORB_LOG_LINE_MAX);
    void *block = log_message_alloc(log_message_size(proto.uuid, domain, room));
    if (!block)
        return NULL;
    /* The line is finished before the block is written: a recycled
     * block's cache lines were last held by the log thread, and the
     * counter's atomic add would wait for writes to them to land. */
    log_message_stamp(&proto, level, now);
    qorb_log_line_tail(&line, &proto);
    proto.line_len = qorb_log_line_finish(&line);
    char *at;
    qorb_log_message *msg = log_message_fill(block, &proto, &at);
    msg->line = (const char *)memcpy(at, t_line, proto.line_len);
    return msg;
}

extern "C" void qorb_log_message_delete(qorb_log_message *msg)
{
    if (!msg)
        return;
    qorb_log_block_free(msg);
    qorb_log_count_inc(&g_log_delete_count);
}
