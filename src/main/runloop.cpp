/* The main loop on the events addressed to the daemon program, the bare
 * event sender and the shut-down countdown. */
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <wx/init.h>
#include <wx/log.h>

#include "main_log.h"
#include "main_runtime.h"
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
    _Exit(1);
}
