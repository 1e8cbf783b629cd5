/* The monitor's log lines: the monitor has no log thread, so each line is
 * appended to the watchdog log directly, never through a link; a line
 * that could not be is counted and told once the log opens again. */
#include <stdarg.h>
#include <stdio.h>

#include "main_log.h"

void monitor_log(int level, int line, const char *func, const char *fmt, ...)
{
    char text[QORB_LOG_TEXT_MAX];
    const char *path = qorb_watchdog_log_path;
    va_list ap;

    if (path == NULL || !QORB_LOG_ENABLED(level))
        return;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    /* Not written now: counted, and told with the next line written. */
    if (qorb_log_append(path, "[zv_am-M/%d] | %s | main.cpp:%d:%s", level, text, line, func) != 0)
        qorb_log_errors_add(level, text);   /* the starter still learns it */
}
