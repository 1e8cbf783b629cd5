/* Process state of the daemon program. */
#include <glib.h>

#include <string>

#include "qorb_main.h"
#include "qorb_prefix.h"

extern "C" {
/* Set while the program is loaded: modules may read it before main runs. */
char *qorb_ini_file = g_strdup(QORBPrefix::GetInstance()->GetConfigIni().c_str());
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
