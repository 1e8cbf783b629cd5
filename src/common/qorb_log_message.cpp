/* Log messages and the per-thread UUID that routes lines to guest files. */
#include <pthread.h>
#include <unistd.h>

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

extern "C" qorb_log_message *qorb_log_message_new(const char *domain, int level, const char *text)
{
    qorb_log_message *msg = (qorb_log_message *)calloc(1, sizeof(*msg));
    const char *uuid = qorb_log_get_uuid();

    if (!msg)
        goto fail;
    if (uuid && !(msg->uuid = strndup(uuid, QORB_LOG_UUID_MAX)))
        goto fail;
    if (domain && !(msg->domain = strndup(domain, QORB_LOG_DOMAIN_MAX)))
        goto fail;
    if (text && !(msg->text = strndup(text, QORB_LOG_TEXT_MAX)))
        goto fail;
    {
        gint64 now = g_get_real_time();
        msg->sec = now / G_USEC_PER_SEC;
        msg->usec = (long)(now % G_USEC_PER_SEC);
    }
    msg->level = level;
    msg->pid = (int)getpid();
    msg->tid = get_thread_ID();
    msg->seq = qorb_log_count_inc(&g_log_new_count);
    return msg;

fail:
    if (msg) {
        free(msg->uuid);
        free(msg->domain);
        free(msg->text);
        free(msg);
    }
    qorb_log_count_inc(&g_log_error_count);
    return NULL;
}

extern "C" void qorb_log_message_delete(qorb_log_message *msg)
{
    if (!msg)
        return;
    free(msg->uuid);
    free(msg->domain);
    free(msg->text);
    free(msg);
    qorb_log_count_inc(&g_log_delete_count);
}
