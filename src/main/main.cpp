/* qorb: hosts the daemon modules.  Reads its options and settings, becomes
 * a daemon under a monitor unless told to stay in the foreground, starts
 * the runtime library's services and the always-active modules, runs the
 * main loop and shuts down in order under an exit countdown. */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "main_log.h"
#include "main_runtime.h"
#include "qorb_ctx_int.h"
#include "qorb_feature_mgr.h"
#include "qorb_file.h"
#include "qorb_healthcheck.h"
#include "qorb_ids.h"
#include "qorb_main.h"
#include "qorb_prefix.h"
#include "qorb_std_streams.h"
#include "qorb_time.h"

/* Whether line is the last of the lines in text (len bytes, each ending
 * with a line feed). */
static bool main_last_line_is(const char *text, size_t len, const char *line)
{
    size_t n = strlen(line);
    if (len < n + 1 || text[len - 1] != '\n' || memcmp(text + len - 1 - n, line, n) != 0)
        return false;
    return len == n + 1 || text[len - n - 2] == '\n';
}

void qorb_main_fail(const char *step)
{
    char cause[2048];
    size_t len = qorb_log_errors_take(cause, sizeof(cause));
    /* A step line logged as an error is already the last one kept. */
    if (step != NULL && !main_last_line_is(cause, len, step))
        snprintf(cause + len, sizeof(cause) - len, "%s\n", step);
    else if (step == NULL && len == 0)
        snprintf(cause, sizeof(cause), "start-up failed, see the log in %s\n",
                 qorb_log_path != NULL ? qorb_log_path : ".");
    qorb_start_verdict_failed(cause);
    qorb_log_fini();
    fflush(NULL);
    _exit(1);
}

static void main_log_settings(const char *workdir)
{
    MAIN_LOG(QORB_LOG_INFO, "Log setting: %dMB*%d, queue size =%d", qorb_log_file_MB,
             qorb_log_file_count, qorb_log_queue_size);
    MAIN_LOG(QORB_LOG_CRIT, "Pid (%u/%u) using parameter dir = %s", (unsigned)getpid(),
             (unsigned)getppid(), workdir);
    MAIN_LOG(QORB_LOG_CRIT, "qorb_version=%s, qorb_running_platform=%d, qorb_rthook_support=%d, "
                            "qorb_thread_pool_mode=%d",
             QORB_MAIN_VERSION, qorb_running_platform, qorb_rthook_support ? 1 : 0,
             qorb_thread_pool_mode);
    MAIN_LOG(QORB_LOG_CRIT,
             "qorb_sync_process_tp_cnt=%d, qorb_sync_file_tp_cnt=%d, qorb_async_common_tp_cnt=%d",
             qorb_sync_process_tp_cnt, qorb_sync_file_tp_cnt, qorb_async_common_tp_cnt);
}

/* The hook control script is optional, as the clean-up script is. */
static void main_stop_hooks(void)
{
    std::string script = QORBPrefix::GetInstance()->GetInitFile();
    const char *args[] = {"stopAll", NULL};
    int err = qorb_main_run_program(script.c_str(), args, NULL, NULL);
    char cause[128];
    if (err != 0 && err != ENOENT)
        MAIN_LOG(QORB_LOG_ERR, "Run %s stopAll failed: %s", script.c_str(),
                 qorb_main_run_error_text(err, cause, sizeof(cause)));
}

/* A worker killed while it replaced a stored file left the temporary
 * behind.  The stores lie in the working folder and in each machine's
 * folder beside it (with the machine's quarantine); no module runs yet, so
 * only temporaries of other processes are there, and those of a process
 * still alive stay. */
static void main_remove_stale_temps(const char *workdir)
{
    std::string work = workdir;
    if (work.empty() || work.back() != '/')
        work += '/';
    const struct {
        std::string folder;
        int depth;
    } stores[] = {{work, 0}, {work + "../guests", 2}};
    for (const auto &s : stores) {
        int err = qorb_file_remove_stale_temps(s.folder.c_str(), s.depth, NULL);
        if (err != 0 && err != ENOENT)
            MAIN_LOG(QORB_LOG_ERR, "Look for left temporary files in %s failed: %s(%d)",
                     s.folder.c_str(), strerror(err), err);
    }
}

/* One daemon per root: a command socket in the working folder that still
 * answers belongs to a daemon that runs (one started with -n writes no pid
 * file).  Found before anything starts, so that none of its files (the
 * module list, the health-check status) is touched; the command channel
 * checks again before it binds. */
static void main_check_live_daemon(void)
{
    char line[PATH_MAX + 64];
    if (!qorb_root_live_daemon(line, sizeof(line)))
        return;
    MAIN_LOG(QORB_LOG_CRIT, "%s", line);
    qorb_main_fail(line);
}

/* A daemon in the foreground takes the working folder's lock itself,
 * before anything is written there, and holds it for its life. */
static void main_lock_root(void)
{
    int err = qorb_root_lock_take();
    if (err == 0)
        return;
    char line[PATH_MAX + 64];
    qorb_root_lock_failed_line(err, line, sizeof(line));
    qorb_main_fail(line);
}

/* The log thread opened the main log before it started: one that cannot
 * be opened fails a first start with its cause, rather than every line
 * being lost unseen. */
static void main_check_log(void)
{
    int err = qorb_log_main_error();
    /* A restart of a daemon that came up goes on: the log thread counts
     * the lines it loses and opens the file again once it can. */
    if (err == 0 || qorb_main_worker_restarted())
        return;
    std::string path = QORBPrefix::GetInstance()->GetLogFile(qorb_log_path != NULL ? qorb_log_path : ".");
    char line[PATH_MAX + 64], cause[160];
    snprintf(line, sizeof(line), "Open log file %s failed: %s", path.c_str(),
             qorb_main_file_cause(path.c_str(), err, cause, sizeof(cause)));
    qorb_main_fail(line);
}

/* The command handler hears nothing without the event dispatcher: its
 * channel never opens and the start would only time out. */
static void main_check_feature_map(void)
{
    if (!qorb_main_feature_map_has(QORB_MODULE_CMDHANDLER) ||
        qorb_main_feature_map_has(QORB_MODULE_DISPATCHER))
        return;
    char line[160];
    snprintf(line, sizeof(line),
             "The feature map loads the command handler (0x%x) without the event dispatcher "
             "(0x%x) it needs",
             (unsigned)QORB_MODULE_CMDHANDLER, (unsigned)QORB_MODULE_DISPATCHER);
    MAIN_LOG(QORB_LOG_CRIT, "%s", line);
    qorb_main_fail(line);
}

/* The services the modules rely on: the states file, the agent version,
 * the feature map and its arguments, the module map and the event context. */
static _qorb_ctx *main_start_services(const char *workdir)
{
    main_check_live_daemon();
    main_remove_stale_temps(workdir);
    /* Each step's error lines are its cause, for the starter. */
    qorb_log_errors_keep();
    if (!qorb_main_states_init(QORB_MAIN_STATES_WORKER, workdir))
        qorb_main_fail(NULL);
    qorb_main_agent_version_read();
    FeatureMgr *features = FeatureMgr::GetInstance();
    features->Init(qorb_running_platform, qorb_rthook_support);
    qorb_log_errors_keep();
    if (!features->LoadFeatureSetMappingFile()) {
        std::string line = "Load the feature map " + std::string(workdir) +
                           (*workdir != '\0' && workdir[strlen(workdir) - 1] == '/' ? "" : "/") +
                           "feature_set_mapping.cfg failed";
        MAIN_LOG(QORB_LOG_CRIT, "%s", line.c_str());
        qorb_main_fail(line.c_str());
    }
    main_check_feature_map();
    features->ParseArgumentFile(qorb_ini_file);
    features->Dump();
    qorb_log_errors_keep();
    if (!qorb_main_modules_init())
        qorb_main_fail(NULL);
    _qorb_ctx *ctx = init_qorb_ctx();
    if (ctx == NULL) {
        MAIN_LOG(QORB_LOG_CRIT, "memory allocation error, exit");
        qorb_main_fail("memory allocation error, exit");
    }
    return ctx;
}

/* A step of the modules' start that ends start-up when it fails: line is
 * logged and handed to the starter after the step's error lines. */
static void main_start_step(bool ok, int level, const char *line)
{
    if (ok) {
        qorb_log_errors_keep();
        return;
    }
    MAIN_LOG(level, "%s", line);
    qorb_main_fail(line);
}

/* The engine says why through errno. */
static void main_start_health_check(void)
{
    errno = 0;
    if (InitHCEngine() == 0) {
        qorb_log_errors_keep();
        return;
    }
    int err = errno;
    /* The modules' lines since the last step are no part of the cause. */
    qorb_log_errors_take(NULL, 0);
    char line[160];
    if (err != 0)
        snprintf(line, sizeof(line), "Init HC engine failed: %s(%d)", strerror(err), err);
    else
        snprintf(line, sizeof(line), "Init HC engine failed");
    main_start_step(false, QORB_LOG_ERR, line);
}

/* Loads and starts the modules, has the command handler reload its
 * configuration, tells the dispatcher the daemon is ready and starts the
 * health check.  The starter hears "up" here, or once the command channel
 * listens when the command handler runs (it tells the main loop). */
static void main_start_modules(void)
{
    qorb_event_thread_stop();
    qorb_log_errors_keep();
    main_start_step(qorb_main_modules_init_all(), QORB_LOG_CRIT, "Init plugins failed, abort");
    qorb_event_thread_resume();
    main_start_step(qorb_main_modules_start_all(), QORB_LOG_CRIT, "Start plugins failed, abort");
    qorb_main_dispatch_dump();
    main_start_step(qorb_main_send_event(QORB_EVENT_CMDHANDLER_RELOAD_ALL_CONFIG,
                                         QORB_MODULE_CMDHANDLER, true) == 0,
                    QORB_LOG_CRIT, "Reload all config failed");
    MAIN_LOG(QORB_LOG_CRIT, "Reload all config done");
    main_start_step(qorb_main_send_event(QORB_EVENT_DISPATCHER_STATE_READY,
                                         QORB_MODULE_DISPATCHER, false) == 0,
                    QORB_LOG_CRIT, "Notify state ready failed");
    main_start_health_check();
    qorb_log_errors_take(NULL, 0);
    MAIN_LOG(QORB_LOG_CRIT, "Change QORB state ready done");
    if (!qorb_main_module_started(QORB_MODULE_CMDHANDLER))
        qorb_start_verdict_up();
}

static void main_shutdown(void)
{
    int rc = qorb_main_exit_countdown_start();
    if (rc == 0) {
        MAIN_LOG(QORB_LOG_CRIT, "Create main_exit thread successfully");
    } else {
        MAIN_LOG(QORB_LOG_ERR, "pthread_create main_exit failed: %s(%d)", strerror(rc), rc);
    }
    MAIN_LOG(QORB_LOG_INFO, "wait child threads");
    qorb_main_modules_stop_all();
    qorb_main_modules_release_all();
    /* No module is left to take the events still queued (a stalled event
     * peer leaves thousands): the pool threads hold them from here on, so
     * that none is delivered while the process's exit tears down the
     * module manager. */
    qorb_event_thread_stop();
    FiniHCEngine();
    qorb_main_scancache_flush();
    qorb_main_states_deinit();
    crypto_term();
    qorb_worker_signals_fini();
    MAIN_LOG(QORB_LOG_INFO, "end");
    qorb_log_fini();
}

/* In the foreground, standard output and error may be a FIFO, a pipe or a
 * socket whose reader stalls (zv_am -n > fifo, a service manager's
 * stream): any thread's write there (a module's printf, the log's echo)
 * would hold that thread, and a stop with it.  Each such stream is opened
 * again as a description of our own that never blocks: what the reader
 * cannot take is dropped.  The caller's own description (a terminal the
 * shell goes on using) is left as it was.  A socket cannot be opened
 * again: its description is made non-blocking itself (its other holders
 * are the daemon's starter, which only reads it or hands it on). */
static void main_std_streams_never_block(void)
{
    for (int fd = 1; fd <= 2; fd++) {
        struct stat st;
        if (fstat(fd, &st) != 0)
            continue;
        if (S_ISSOCK(st.st_mode)) {
            int flags = fcntl(fd, F_GETFL);
            if (flags >= 0)
                fcntl(fd, F_SETFL, flags | O_NONBLOCK);
            continue;
        }
        if (!(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)))
            continue;
        char path[32];
        snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
        int own = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (own < 0)
            continue;
        dup2(own, fd);   /* fd itself stays open across exec, as before */
        close(own);
    }
}

int main(int argc, char **argv)
{
    qorb_main_options opts;

    /* A start with a standard stream closed (zv_am <&- >&-) would hand
     * its number to the next open: the lock or the verdict socket would
     * become descriptor 0, 1 or 2, and the daemon's redirection of its
     * streams would close it, or the echoed log would be written into it. */
    if (!qorb_fill_std_streams())
        return 1;   /* no stream to tell it on */
    /* Before the first write: standard output may be a pipe whose reader
     * is gone (zv_am | head -1), and the start must come up all the same. */
    signal(SIGPIPE, SIG_IGN);
    /* A write past the file-size limit (ulimit -f, a service manager's
     * LimitFSIZE) then fails with EFBIG, as on a full disk, in the monitor
     * and every worker, instead of ending the process. */
    signal(SIGXFSZ, SIG_IGN);
    /* Whatever the starter's umask, nothing the daemon makes (its pid, lock,
     * state and dump files, its socket) is writable by others. */
    umask(022);
    is_running = 1;
    qorb_started_time_us = QORBTimeNsToUs(QORBTimeGetTimeStampNS());
    setlocale(LC_CTYPE, "");
    /* The time zone is named once, while this is the only thread: the log
     * thread's local times and the engine's archive times then find it
     * unchanged, and nothing sets the environment while they read it. */
    setenv("TZ", ":/etc/localtime", 0);
    tzset();
    QORBPrefix::GetInstance()->Init();
    memset(&opts, 0, sizeof(opts));
    g_strlcpy(opts.workdir, qorb_main_default_workdir().c_str(), sizeof(opts.workdir));

    int status = qorb_main_parse_options(argc, argv, &opts);
    if (status != QORB_MAIN_GO_ON)
        return status;

    /* A root daemon takes code, settings and process ids from these
     * folders: one another user could write refuses the start, named. */
    char own_line[PATH_MAX + 192];
    if (!qorb_main_own_paths_check(opts.workdir, own_line, sizeof(own_line))) {
        fprintf(stderr, "zv_am: %s\n", own_line);
        return 1;
    }
    qorb_log_key_init();
    /* Its outcome is not used: a missing folder shows in the steps that need it. */
    int rc = chdir(opts.workdir);
    (void)rc;
    if (!read_settings_file(qorb_ini_file))
        return 1;
    if (opts.foreground) {
        main_lock_root();
        main_std_streams_never_block();
    }

    if (!opts.foreground) {
        if (do_daemon(opts.workdir) != 0) {
            MAIN_LOG(QORB_LOG_CRIT, "daemon error. exit");
            return 1;
        }
        /* A new worker of the monitor: the metrics report its own start,
         * not the first worker's. */
        qorb_started_time_us = QORBTimeNsToUs(QORBTimeGetTimeStampNS());
    }

    qorb_worker_signals_install();
    qorb_thread_pool_mode_set_default();
    if (qorb_rthook_support)
        main_stop_hooks();
    apply_debug_level();
    qorb_log_init();
    main_check_log();
    main_early_lines_log(!qorb_main_worker_restarted());
    crypto_init(opts.fips);
    main_log_settings(opts.workdir);
    log_refused_settings();

    _qorb_ctx *ctx = main_start_services(opts.workdir);
    main_start_modules();

    qorb_worker_signals_release();
    srand((unsigned)time(NULL));
    MAIN_LOG(QORB_LOG_NOTICE, "Random number generator initialized successfully.");
    main_runloop(ctx);
    main_shutdown();
    return qorb_main_exit_status;
}
