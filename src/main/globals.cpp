/* Process state of the daemon program. */
#include <string.h>

#include <glib.h>

#include <string>

#include "main_log.h"
#include "qorb_main.h"
#include "qorb_prefix.h"

/* Lines logged before the log thread runs (the path service's first line,
 * an option's value clamped) wait for the log instead of going to the
 * caller's standard error, which is for the starter's verdict.  A few are
 * enough to tell a bad start. */
#define MAIN_EARLY_LINES_MAX 16
static char *main_early_lines[MAIN_EARLY_LINES_MAX];
static size_t main_early_count;
/* The signal thread may log a stop while the main thread logs too. */
static GMutex main_early_lock;

static void main_keep_early_line(const gchar *domain, GLogLevelFlags flags, const gchar *text,
                                 gpointer unused)
{
    (void)domain;
    (void)flags;
    (void)unused;
    g_mutex_lock(&main_early_lock);
    if (text != NULL && main_early_count < MAIN_EARLY_LINES_MAX)
        main_early_lines[main_early_count++] = g_strdup(text);
    g_mutex_unlock(&main_early_lock);
}

void main_early_lines_log(bool log)
{
    /* Taken out first: the log thread's handler is in place by now. */
    char *lines[MAIN_EARLY_LINES_MAX];
    g_mutex_lock(&main_early_lock);
    size_t count = main_early_count;
    memcpy(lines, main_early_lines, count * sizeof(lines[0]));
    main_early_count = 0;
    g_mutex_unlock(&main_early_lock);
    for (size_t i = 0; i < count; i++) {
        if (log)
            g_log(NULL, G_LOG_LEVEL_MESSAGE, "%s", lines[i]);
        g_free(lines[i]);
    }
}

/* The first line is logged as the path service is made, here. */
static char *main_default_ini_file(void)
{
    g_log_set_default_handler(main_keep_early_line, NULL);
    return g_strdup(QORBPrefix::GetInstance()->GetConfigIni().c_str());
}

extern "C" {
/* Set while the program is loaded: modules may read it before main runs. */
char *qorb_ini_file = main_default_ini_file();
int qorb_running_platform = 0;
bool qorb_rthook_support = false;
int qorb_is_daemon = 0;
int qorb_fanotify_hook_fd = -1;
int qorb_bm_hook_fd = -1;
int qorb_rtscan_hook_fd = -1;
}

volatile sig_atomic_t is_running = 0;
int debug_level = QORB_DEFAULT_DEBUG_LEVEL;
int qorb_exit_timeout = QORB_DEFAULT_EXIT_TIMEOUT;
int qorb_core_file_count = 3;
int qorb_bt_file_count = 10;
int qorb_gdb_bt_file_count = 10;
uint32_t qorb_monitor_pid = 0;
int qorb_main_exit_status = 0;
