/* Daemon logging: every line goes through g_log with the daemon's frame,
 * "[zv_am/<level>] | <text> | <file>:<line>:<function>", and is produced only
 * when the level's bit is set in qorb_log_mask. */
#ifndef QORB_LOG_H
#define QORB_LOG_H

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

extern int qorb_log_mask;   /* bit n set: level n is logged */

#ifdef __cplusplus
}
#endif

#define QORB_LOG_ENABLED(level) ((qorb_log_mask >> (level)) & 1)

#define QORB_LOG(level, fmt, ...)                                            \
    do {                                                                     \
        if (QORB_LOG_ENABLED(level))                                         \
            g_log(NULL, G_LOG_LEVEL_MESSAGE,                                 \
                  "[zv_am/%d] | " fmt " | %s:%d:%s", (level), ##__VA_ARGS__, \
                  __FILE_NAME__, __LINE__, __func__);                        \
    } while (0)

#endif /* QORB_LOG_H */
