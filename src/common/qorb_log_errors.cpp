/* The error lines of a start-up step, kept for the one who started the
 * daemon: its standard streams may lead nowhere and the log may lie on the
 * disk that failed, so the program hands these texts on itself. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "qorb_log.h"
#include "qorb_log_int.h"

/* The last few are enough: a failing step logs its cause and its own
 * failure, and a module a line or two more. */
#define LOG_ERRORS_KEPT 4
#define LOG_ERRORS_TEXT 512

static int log_errors_on;   /* read on every line: atomic, relaxed */
static pthread_mutex_t log_errors_lock = PTHREAD_MUTEX_INITIALIZER;
static char log_errors[LOG_ERRORS_KEPT][LOG_ERRORS_TEXT];
static unsigned log_errors_count;   /* lines kept since the last keep */

/* The level of a line in the daemon's frame, "[zv_am/<n>] | " or the
 * monitor's "[zv_am-M/<n>] | "; -1 for any other text. */
static int log_frame_level(const char *text, size_t len, size_t *body)
{
    const char *close = (const char *)memchr(text, ']', len < 16 ? len : 16);
    if (text[0] != '[' || close == NULL || close - text < 3 || close[-2] != '/' ||
        close[-1] < '0' || close[-1] > '9')
        return -1;
    size_t at = (size_t)(close - text) + 1;
    if (len < at + 3 || memcmp(text + at, " | ", 3) != 0)
        return -1;
    *body = at + 3;
    return close[-1] - '0';
}

static void log_errors_keep_text(const char *text, size_t n)
{
    if (n > LOG_ERRORS_TEXT - 1)
        n = LOG_ERRORS_TEXT - 1;
    pthread_mutex_lock(&log_errors_lock);
    char *slot = log_errors[log_errors_count % LOG_ERRORS_KEPT];
    memcpy(slot, text, n);
    slot[n] = '\0';
    log_errors_count++;
    pthread_mutex_unlock(&log_errors_lock);
}

void qorb_log_errors_note(const char *text, size_t len)
{
    if (__atomic_load_n(&log_errors_on, __ATOMIC_RELAXED) == 0 || text == NULL)
        return;
    size_t body = 0;
    int level = log_frame_level(text, len, &body);
    if (level < 0 || level > QORB_LOG_ERR)
        return;
    /* The frame's source position follows the last separator. */
    size_t end = len;
    for (size_t i = len; i >= body + 3; i--) {
        if (memcmp(text + i - 3, " | ", 3) == 0) {
            end = i - 3;
            break;
        }
    }
    log_errors_keep_text(text + body, end - body);
}

extern "C" void qorb_log_errors_add(int level, const char *text)
{
    if (__atomic_load_n(&log_errors_on, __ATOMIC_RELAXED) != 0 && level >= 0 &&
        level <= QORB_LOG_ERR && text != NULL)
        log_errors_keep_text(text, strlen(text));
}

extern "C" void qorb_log_errors_keep(void)
{
    pthread_mutex_lock(&log_errors_lock);
    log_errors_count = 0;
    pthread_mutex_unlock(&log_errors_lock);
    __atomic_store_n(&log_errors_on, 1, __ATOMIC_RELAXED);
}

extern "C" size_t qorb_log_errors_take(char *buf, size_t size)
{
    __atomic_store_n(&log_errors_on, 0, __ATOMIC_RELAXED);
    size_t len = 0;
    pthread_mutex_lock(&log_errors_lock);
    if (buf == NULL || size == 0)
        log_errors_count = 0;
    else
        buf[0] = '\0';
    unsigned first = log_errors_count > LOG_ERRORS_KEPT ? log_errors_count - LOG_ERRORS_KEPT : 0;
    for (unsigned i = first; i < log_errors_count && len + 1 < size; i++) {
        int n = snprintf(buf + len, size - len, "%s\n", log_errors[i % LOG_ERRORS_KEPT]);
        if (n < 0)
            break;
        len += (size_t)n < size - len ? (size_t)n : size - len - 1;
    }
    log_errors_count = 0;
    pthread_mutex_unlock(&log_errors_lock);
    return len;
}
