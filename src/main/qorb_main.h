/* Process state of the daemon program and the functions its parts share.
 * The exported globals are read by daemon modules outside this program. */
#ifndef QORB_MAIN_H
#define QORB_MAIN_H

#include <signal.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "qorb_ctx_int.h"
#include "qorb_globals.h"

#define QORB_MAIN_VERSION "1.1.0.1829"

/* Built-in defaults; the usage text shows these, not the current values. */
#define QORB_DEFAULT_DEBUG_LEVEL 5
#define QORB_DEFAULT_LOG_FILE_COUNT 5
#define QORB_DEFAULT_LOG_FILE_MB 10
#define QORB_DEFAULT_LOG_QUEUE_SIZE 10000
#define QORB_DEFAULT_EXIT_TIMEOUT 5
#define QORB_ZVVA_EXIT_TIMEOUT 20

extern "C" {
extern char *qorb_ini_file;
extern int qorb_running_platform;
extern bool qorb_rthook_support;
extern int qorb_is_daemon;
extern int qorb_fanotify_hook_fd;
extern int qorb_bm_hook_fd;
extern int qorb_rtscan_hook_fd;
}

/* Run flag: written by signal handlers, read by the loops. */
extern volatile sig_atomic_t is_running;
extern int debug_level;
extern int qorb_exit_timeout;
extern int qorb_core_file_count;
extern int qorb_bt_file_count;
extern int qorb_gdb_bt_file_count;
extern uint32_t qorb_monitor_pid;

/* Options of one run, as read from the command line. */
struct qorb_main_options {
    char workdir[4096];
    bool foreground;          /* -n */
    bool print_states;        /* -s */
    bool fips;                /* -F */
};

/* Settings (settings.cpp). */
/* A value that is not a whole number in its key's range is refused: the
 * setting keeps its value, and a line naming key, value and what stays
 * goes to standard error at once and to the log at log_refused_settings,
 * once the log thread runs. */
void parse_main_settings(const char *list);
/* A missing file is no error where the file is the default one (it is
 * optional); one named with -f (qorb_ini_file_required) must be there.
 * false, the cause on standard error, for one that cannot be read, is not
 * a regular file of at most 64 KB, or is not the daemon's own (a link, a
 * file or a folder on its way that another user could write): the start
 * fails rather than running on defaults.  Lines are read whole. */
bool read_settings_file(const char *path);
extern bool qorb_ini_file_required;
void log_refused_settings(void);
void log_count_check(void);
void log_MB_check(void);
/* QORB_MAIN_GO_ON, or the exit status to end with (usage, -s, bad folder). */
#define QORB_MAIN_GO_ON (-1)
int qorb_main_parse_options(int argc, char **argv, qorb_main_options *opts);
void qorb_main_usage(void);

/* Debug level and worker signals (signals.cpp). */
void apply_debug_level(void);
void inc_debug_level(void);
void dec_debug_level(void);
/* Installs the handlers and holds the signals, early in start-up, before
 * any thread exists; released once the modules run. */
int qorb_worker_signals_install(void);
void qorb_worker_signals_release(void);
void qorb_worker_signals_fini(void);

/* One daemon per root (root_lock.cpp); the lock file lies beside the pid
 * file and the state file, whatever the working folder.  take: 0 once
 * held, EWOULDBLOCK when another process holds it, QORB_ROOT_LOCK_NOT_OWN
 * for a file that is not the daemon's own (another owner, or open to
 * others), or the errno value of opening it (a link or anything but a
 * regular file in its place is refused). */
#define QORB_ROOT_LOCK_NOT_OWN (-1)
int qorb_root_lock_take(void);
/* Closes this process's copy; the lock stays while a copy is open. */
void qorb_root_lock_forget(void);
/* Takes the lock once every process that holds it is gone; false when
 * that did not happen within seconds. */
bool qorb_root_lock_wait(int seconds);
/* The line of a start refused by the lock or by a failed open of it. */
void qorb_root_lock_failed_line(int err, char *line, size_t size);
/* Whether the command socket of the current folder answers; line then
 * names it. */
bool qorb_root_live_daemon(char *line, size_t size);

/* Monitor (daemon.cpp). */
int do_daemon(const char *folder);
bool real_zv_am(uint32_t pid);
bool match_am_cmdline(uint32_t pid);
void fini_pidfile(void);
/* Removes a pid file that names no live daemon; for a starter that holds
 * the lock after its start failed. */
void qorb_main_remove_stale_pidfile(void);
/* Seconds a worker asked to stop has before it is killed: its own exit
 * countdown and a margin.  The countdown is bounded, so that what is
 * computed from it (the starter waits ten looks a second) stays an int. */
#define QORB_STOP_MARGIN 5
#define QORB_EXIT_TIMEOUT_MAX 3600
int qorb_main_stop_grace(void);
/* In a worker of the monitor: whether it restarts a daemon that came up
 * (its log may be unopenable for now: its lines are counted meanwhile). */
bool qorb_main_worker_restarted(void);
/* A restart reason read from the state file, which any local user can
 * write: values outside 0 to 4 count as none. */
int qorb_monitor_reason_checked(int raw);

/* The start-up verdict (start_verdict.cpp).  The starting process of a
 * daemon waits at most this long for it: time enough for a slow disk and
 * many modules, short enough for a service manager's own time-out. */
#define QORB_START_WAIT_SECONDS 30
/* The pair of sockets, before the first fork: 0 or the errno value. */
int qorb_start_verdict_open(int *read_end);
/* In the starter: its result is the exit status (0 up, 1 failed, the
 * cause printed on standard error). */
int qorb_start_verdict_wait(int fd, pid_t child, int seconds);
/* Closes this process's sending end without a word. */
void qorb_start_verdict_forget(void);
bool qorb_start_verdict_pending(void);
void qorb_start_verdict_up(void);
/* cause: lines, each ending with a line feed.  In the foreground they go
 * to standard error. */
void qorb_start_verdict_failed(const char *cause);
void qorb_start_verdict_print(const char *text, size_t len);
/* The monitor learns whether its worker came up: the worker holds the
 * write end of a pipe whose read end the monitor keeps, and "up" writes a
 * byte into it besides telling the starter. */
void qorb_start_came_up_watch(int write_end);

/* Main loop and shut-down (runloop.cpp). */
int qorb_main_send_event(uint32_t event_id, uint32_t destination, bool sync);
int main_runloop(_qorb_ctx *ctx);
void qorb_main_handle_event(qorb_event *ev);
void *main_exit(void *unused);
/* Starts the exit countdown, once per process (later calls find it
 * running): 0, or the errno value of a thread that could not start. */
int qorb_main_exit_countdown_start(void);

/* Runs the program at path with args (NULL-terminated, after the program's
 * own name) and an environment of a fixed PATH, ZV_AGENT_ROOT when set and
 * extra_env's "NAME=value" entries, and waits for it at most
 * QORB_SCRIPT_SECONDS (run_program.cpp).  0 once it ran, its wait status
 * in *status; else the errno value: ENOENT no such program, EPERM one not
 * owned by root (or this user) or writable by others, ETIMEDOUT one killed
 * as it ran too long, ECANCELED one killed as the process was told to stop
 * (is_running no longer 1). */
#define QORB_SCRIPT_SECONDS 30
int qorb_main_run_program(const char *path, const char *const *args, const char *const *extra_env,
                          int *status);
/* The line's cause for an error of qorb_main_run_program; returns text. */
const char *qorb_main_run_error_text(int err, char *text, size_t size);
/* Why path could not be opened or written: "not a regular file" where
 * the errno value err only says that something else stands there, else
 * "<strerror>(<err>)".  Returns text. */
const char *qorb_main_file_cause(const char *path, int err, char *text, size_t size);
/* Whether every folder the daemon works in (the working folder, the one
 * of its pid file and lock, the machines' folders and each machine's, the
 * log, install and library folders) and every file it loads or trusts
 * there (feature map, pid file, log, stored documents) is root's or the
 * daemon's user's and writable by no one else; false with line naming the
 * first that is not.  Missing ones are left to the steps that need them. */
bool qorb_main_own_paths_check(const char *workdir, char *line, size_t size);
/* "exited with status N" or "ended by signal N" of a wait status. */
void qorb_main_wait_status_text(int status, char *text, size_t size);

/* OpenSSL (crypto.cpp). */
void crypto_init(bool fips);
void crypto_term(void);

/* Ends a failed start-up with status 1: the starter learns the error lines
 * of the failed step and step (a line, or NULL) as the cause; the log
 * thread writes out what it holds before the process leaves without
 * running static destructors, which would race the pool threads still
 * running. */
[[noreturn]] void qorb_main_fail(const char *step);
/* The exit status of a worker that ran: 1 once a module's service could
 * not start (the starter was told why). */
extern int qorb_main_exit_status;

#endif /* QORB_MAIN_H */
