/* The main loop on the events addressed to the daemon program, the bare
 * event sender and the shut-down countdown. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <wx/init.h>
#include <wx/log.h>

#include "main_log.h"
#include "main_runtime.h"
#include "module_mgr.h"
#include "qorb_healthcheck.h"
#include "qorb_event.h"
#include "qorb_ids.h"
#include "qorb_main.h"

#define MAIN_LOOP_WAIT_US (10 * G_USEC_PER_SEC)

/* The worker's wx log target: whatever wx logs reaches the daemon log. */
class CQorbLog : public wxLog {
public:
    CQorbLog() {}   /* wxLog gives it the default wxLogFormatter */
    ~CQorbLog() override {}

protected:
    void DoLogText(const wxString &msg) override
    {
        MAIN_LOG_FN(QORB_LOG_CRIT, "DoLogString", "%s", (const char *)msg.utf8_str());
    }
};

int qorb_main_send_event(uint32_t event_id, uint32_t destination, bool sync)
{
    qorb_event *ev = qorb_event_alloc(0);
    if (ev == NULL)
        return -1;
    ev->destination = destination;
    ev->source = QORB_MODULE_MAIN;
    ev->event_id = event_id;
    int rc = sync ? send_qorb_event_sync(ev) : send_qorb_event_async(ev);
    qorb_event_release(ev);
    if (rc != 0)
        MAIN_LOG(QORB_LOG_CRIT, "[MAIN] send event 0x%.08x to 0x%.08x failed: %d", event_id,
                 destination, rc);
    else
        MAIN_LOG(QORB_LOG_NOTICE, "[MAIN] send event 0x%.08x to 0x%.08x ok", event_id, destination);
    return rc;
}

/* The payload is the module ID; one too short to hold it reloads nothing. */
static void main_reload_module(const qorb_event *ev)
{
    uint32_t id;

    MAIN_LOG(QORB_LOG_NOTICE, "event is received. reload module\n");
    if (ev->payload == NULL || ev->payload_size < sizeof(id)) {
        MAIN_LOG(QORB_LOG_ERR,
                 "reload module event without a module ID (payload size %llu), ignored",
                 (unsigned long long)(ev->payload == NULL ? 0 : ev->payload_size));
        return;
    }
    memcpy(&id, ev->payload, sizeof(id));
    qorb_main_modules_reload(id);
}

/* A module could not start the service it stands for (the command channel
 * found another daemon on its socket): the daemon stops in order and ends
 * with status 1, and its starter learns the module's line, the payload. */
static void main_start_failed(const qorb_event *ev)
{
    char cause[1024];
    size_t len = ev->payload == NULL ? 0 : (size_t)ev->payload_size;
    if (len > sizeof(cause) - 2)
        len = sizeof(cause) - 2;
    if (len > 0)
        memcpy(cause, ev->payload, len);
    /* The text is the sender's; only its first line and no NUL count. */
    len = strnlen(cause, len);
    const char *nl = (const char *)memchr(cause, '\n', len);
    if (nl != NULL)
        len = (size_t)(nl - cause);
    if (len == 0)
        len = (size_t)snprintf(cause, sizeof(cause) - 1, "module 0x%.08x could not start",
                               ev->source);
    cause[len] = '\n';
    cause[len + 1] = '\0';
    MAIN_LOG(QORB_LOG_CRIT, "start failed: %.*s, exit application", (int)len, cause);
    qorb_main_exit_status = 1;
    qorb_start_verdict_failed(cause);
    is_running = 0;
}

void qorb_main_handle_event(qorb_event *ev)
{
    switch (ev->event_id) {
    case QORB_EVENT_MAIN_EXIT:
        is_running = 0;
        MAIN_LOG(QORB_LOG_CRIT, "event is received. exit application");
        break;
    case QORB_EVENT_MAIN_RELOAD_MODULE:
        main_reload_module(ev);
        break;
    case QORB_EVENT_MAIN_CHANGE_THREAD_POOL_MODE:
        is_running = 0;
        if (qorb_main_states_set_restart_reason(3))
            MAIN_LOG(QORB_LOG_CRIT, "Change thread pool mode, exit application");
        else
            MAIN_LOG(QORB_LOG_CRIT, "Set restart reason %d failed", 3);
        break;
    case QORB_EVENT_MAIN_CHANNEL_READY:
        /* The command channel listens: a starter may send its requests. */
        qorb_start_verdict_up();
        break;
    case QORB_EVENT_MAIN_START_FAILED:
        main_start_failed(ev);
        break;
    default:
        break;
    }
}

/* Daemon mode: a worker whose monitor is gone stops. */
static bool main_monitor_lost(void)
{
    if (qorb_is_daemon != 1)
        return false;
    uint32_t ppid = (uint32_t)getppid();
    if (ppid == qorb_monitor_pid)
        return false;
    MAIN_LOG(QORB_LOG_ERR, "ppid %X != %X exit, and pid %X break mainloop", ppid, qorb_monitor_pid,
             (uint32_t)getpid());
    return true;
}

static void main_install_wx_log(void)
{
    /* wx needs its thread bookkeeping (the main thread's id) for logging. */
    static wxInitializer wx_init;
    delete wxLog::SetActiveTarget(new CQorbLog);
    wxLog::SetVerbose(true);
    wxLog::EnableLogging(true);
    wxLog::SetLogLevel(wxLOG_Info);
    wxLogVerbose("wxLogging has been initialized entering main loop");
    wxLog::FlushActive();
}

int main_runloop(_qorb_ctx *ctx)
{
    main_install_wx_log();
    while (is_running) {
        if (main_monitor_lost()) {
            is_running = 0;
            break;
        }
        struct timeval now;
        gettimeofday(&now, NULL);
        gint64 deadline = (gint64)now.tv_sec * G_USEC_PER_SEC + now.tv_usec + MAIN_LOOP_WAIT_US;
        gint64 wait = deadline - g_get_real_time();
        qorb_event *ev = qorb_event_main_pop(ctx, wait);
        if (ev != NULL) {
            qorb_main_handle_event(ev);
            qorb_event_release(ev);
        }
        wxLog::FlushActive();
    }
    return 0;
}

/* A process ended by its countdown stopped no module in order: the
 * health status and the module list would tell watchers it runs. */
static void main_exit_remove_status(void)
{
    unlink(QORB_HC_STATUS_FILE);
    unlink(ModuleMgr::ModuleDumpFile);
}

void *main_exit(void *unused)
{
    (void)unused;
    int timeout = qorb_exit_timeout;

    MAIN_LOG(QORB_LOG_CRIT, ">> %s Countdown %d", "main_exit", timeout);
    for (int n = timeout; n >= 1; n--) {
        MAIN_LOG(QORB_LOG_CRIT, "Countdown %d/%d seconds ...", n, timeout);
        sleep(1);
    }
    MAIN_LOG(QORB_LOG_CRIT, "<< %s", "main_exit");
    main_exit_remove_status();
    _Exit(1);
}

int qorb_main_exit_countdown_start(void)
{
    static bool started;
    if (__atomic_exchange_n(&started, true, __ATOMIC_ACQ_REL))
        return 0;   /* one countdown: the first stop's */
    pthread_t countdown;
    int rc = pthread_create(&countdown, NULL, main_exit, NULL);
    if (rc != 0) {
        __atomic_store_n(&started, false, __ATOMIC_RELEASE);
        return rc;
    }
    pthread_detach(countdown);
    return 0;
}
