/* Log lines of the daemon program.  The program is spread over several
 * files, but its lines all name "main.cpp", the program's one source name
 * in the log frame, so that a line can be traced to the program whatever
 * file it moved into. */
#ifndef QORB_MAIN_LOG_H
#define QORB_MAIN_LOG_H

#include "qorb_log.h"

#define MAIN_LOG_FN(level, func, fmt, ...)                                   \
    do {                                                                     \
        if (QORB_LOG_ENABLED(level))                                         \
            g_log(NULL, G_LOG_LEVEL_MESSAGE,                                 \
                  "[zv_am/%d] | " fmt " | main.cpp:%d:%s", (level),          \
                  ##__VA_ARGS__, __LINE__, (func));                          \
    } while (0)

#define MAIN_LOG(level, fmt, ...) MAIN_LOG_FN(level, __func__, fmt, ##__VA_ARGS__)

/* Lines logged before the log thread runs are kept (globals.cpp); once
 * it runs they are logged, or dropped where log is false. */
void main_early_lines_log(bool log);

/* The monitor's lines: appended to the watchdog log, one open per line. */
void monitor_log(int level, int line, const char *func, const char *fmt, ...)
    G_GNUC_PRINTF(4, 5);

#define MON_LOG_FN(level, func, fmt, ...) monitor_log((level), __LINE__, (func), fmt, ##__VA_ARGS__)
#define MON_LOG(level, fmt, ...) monitor_log((level), __LINE__, __func__, fmt, ##__VA_ARGS__)

#endif /* QORB_MAIN_LOG_H */
