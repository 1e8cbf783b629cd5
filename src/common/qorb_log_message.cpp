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

/* A message and its strings in one block, freed at once: the text first,
 * then the UUID and the domain.  text_room counts the NUL; 0 asks for all
 * the room a standard block leaves (at least one byte), which *room_out
 * then tells. */
static qorb_log_message *log_message_block(const char *domain, size_t text_room,
                                           size_t *room_out = NULL)
{
    const char *uuid = qorb_log_get_uuid();
    size_t uuid_len = uuid ? strnlen(uuid, QORB_LOG_UUID_MAX) : 0;
    size_t domain_len = domain ? strnlen(domain, QORB_LOG_DOMAIN_MAX) : 0;
    size_t fixed = sizeof(qorb_log_message) + (uuid ? uuid_len + 1 : 0) +
                   (domain ? domain_len + 1 : 0);
    if (text_room == 0)
        text_room = fixed < qorb_log_block_payload ? qorb_log_block_payload - fixed : 1;
    qorb_log_message *msg = (qorb_log_message *)qorb_log_block_alloc(fixed + text_room);
    if (!msg) {
        qorb_log_count_inc(&g_log_error_count);
        return NULL;
    }
    memset(msg, 0, sizeof(*msg));
    if (room_out)
        *room_out = text_room;
    char *p = (char *)(msg + 1);
    msg->text = p;
    p += text_room;
    if (uuid) {
        msg->uuid = (char *)memcpy(p, uuid, uuid_len);
        p[uuid_len] = '\0';
        p += uuid_len + 1;
    }
    if (domain) {
        msg->domain = (char *)memcpy(p, domain, domain_len);
        p[domain_len] = '\0';
    }
    return msg;
}

/* Time, ids and sequence number: the message is complete. */
static qorb_log_message *log_message_stamp(qorb_log_message *msg, int level)
{
    gint64 now = g_get_real_time();
    msg->sec = now / G_USEC_PER_SEC;
    msg->usec = (long)(now % G_USEC_PER_SEC);
    msg->level = level;
    msg->pid = qorb_log_pid();
    msg->tid = get_thread_ID();
    msg->seq = qorb_log_count_inc(&g_log_new_count);
    return msg;
}

extern "C" qorb_log_message *qorb_log_message_new(const char *domain, int level, const char *text)
{
    size_t text_len = text ? strnlen(text, QORB_LOG_TEXT_MAX) : 0;
    qorb_log_message *msg = log_message_block(domain, text_len + 1);
    if (!msg)
        return NULL;
    if (text) {
        memcpy(msg->text, text, text_len);
        msg->text[text_len] = '\0';
    } else {
        msg->text = NULL;
    }
    return log_message_stamp(msg, level);
}

/* Formats into a standard block; a longer line is formatted again into a
 * block of its own size. */
qorb_log_message *qorb_log_message_vformat(const char *domain, int level, const char *fmt,
                                           va_list ap)
{
    va_list again;
    va_copy(again, ap);
    size_t room = 0;
    qorb_log_message *msg = log_message_block(domain, 0, &room);
    if (msg) {
        int len = vsnprintf(msg->text, room, fmt, ap);
        if (len < 0) {
            msg->text[0] = '\0';   /* a format vsnprintf refuses: an empty line */
        } else if ((size_t)len >= room) {
            qorb_log_block_free(msg);
            room = (size_t)MIN(len, QORB_LOG_TEXT_MAX) + 1;
            msg = log_message_block(domain, room);
            if (msg)
                vsnprintf(msg->text, room, fmt, again);
        }
    }
    va_end(again);
    return msg ? log_message_stamp(msg, level) : NULL;
}

extern "C" void qorb_log_message_delete(qorb_log_message *msg)
{
    if (!msg)
        return;
    qorb_log_block_free(msg);
    qorb_log_count_inc(&g_log_delete_count);
}
