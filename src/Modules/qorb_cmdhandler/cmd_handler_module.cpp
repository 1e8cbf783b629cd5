/* Module entry of the command handler. */
#include "cmd_handler_module.h"

#include <limits.h>
#include <stdint.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cmd_ac_im_fwd.h"
#include "cmd_agent_event.h"
#include "cmd_bm_report.h"
#include "cmd_channel.h"
#include "cmd_evt_channel.h"
#include "cmd_evt_wire.h"
#include "cmd_config_apply.h"
#include "cmd_doc_work.h"
#include "cmd_runtime_link.h"
#include "cmd_scan_result_fwd.h"
#include "cmd_watchdog.h"
#include "qorb_kvlist.h"
#include "qorb_log.h"
#include "qorb_number.h"

unsigned int custom_ipc_conn_timeout;

/* The main thread: started once by the state-ready event, joined by stop. */
static pthread_mutex_t cmd_main_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_t th_cmd_handler;
static bool th_cmd_handler_started;

/* Stored documents reloaded between the module's start and the channel's
 * listen are reloaded on a thread of their own once the channel listens:
 * the daemon reports the start up when the channel listens, and a reload
 * of large documents must neither decide whether that happens in time nor
 * keep every command waiting.  Commands are served meanwhile; configuration
 * commands wait for the reload, so none is applied before the stored ones.
 * The reload sees the stop between documents.  Under cmd_main_mutex. */
static bool cmd_reload_deferrable;
static bool cmd_reload_pending;
static pthread_t th_reload;
static bool th_reload_started;

struct cmd_handler_context {
    int unused;   /* the module keeps its state in its globals */
};

/* The whole value is the number of seconds (decimal or 0x hex, at most
 * INT32_MAX, as the time-out is used as an int); anything else keeps the
 * time-out that stands, with a line. */
static int cmd_handler_arg(const char *key, const char *value, void *unused)
{
    if (strcmp(key, "custom_ipc_conn_timeout") != 0)
        return 0;
    unsigned long n;
    if (qorb_parse_ulong(value, INT32_MAX, &n))
        custom_ipc_conn_timeout = (unsigned int)n;
    else
        QORB_LOG(QORB_LOG_WARNING, "custom_ipc_conn_timeout=%s is no number of seconds; %u kept", value,
                 custom_ipc_conn_timeout);
    return 0;
}

void cmd_handler_parse_args(const char *args)
{
    qorb_kvlist_split(args, cmd_handler_arg, NULL);
}

bool cmd_handler_main_thread_started(void)
{
    pthread_mutex_lock(&cmd_main_mutex);
    bool started = th_cmd_handler_started;
    pthread_mutex_unlock(&cmd_main_mutex);
    return started;
}

static void *cmd_reload_thread(void *unused)
{
    pthread_setname_np(pthread_self(), "cmd_reload");
    try {
        zvam_reload();
    } catch (...) {
        QORB_LOG(QORB_LOG_CRIT, "%s() - ended by an exception", __func__);
    }
    return NULL;
}

static void cmd_run_deferred_reload(void)
{
    pthread_mutex_lock(&cmd_main_mutex);
    bool run = cmd_reload_pending;
    cmd_reload_deferrable = false;
    cmd_reload_pending = false;
    if (run) {
        QORB_LOG(QORB_LOG_NOTICE, "%s() - reload all config: doing", __func__);
        zvam_reload_announce();
        th_reload_started = pthread_create(&th_reload, NULL, cmd_reload_thread, NULL) == 0;
    }
    bool inline_reload = run && !th_reload_started;
    pthread_mutex_unlock(&cmd_main_mutex);
    if (inline_reload)
        zvam_reload();   /* no thread to be had: before the first accept, as it must be done */
}

/* The reload sees the stop flag; stop waits for its thread. */
static void cmd_join_reload(void)
{
    pthread_mutex_lock(&cmd_main_mutex);
    bool started = th_reload_started;
    th_reload_started = false;
    pthread_mutex_unlock(&cmd_main_mutex);
    if (started)
        pthread_join(th_reload, NULL);
}

static void cmd_reload_stop_deferring(void)
{
    pthread_mutex_lock(&cmd_main_mutex);
    cmd_reload_deferrable = false;
    cmd_reload_pending = false;
    pthread_mutex_unlock(&cmd_main_mutex);
}

static void *cmd_handler_main_thread(void *context)
{
    pthread_setname_np(pthread_self(), "cmd_handler");
    QORB_LOG(QORB_LOG_INFO, "%s() - start", __func__);
    try {
        build_pattern_softlinks();
        am_cmd_handler(cmd_run_deferred_reload);
    } catch (...) {
        QORB_LOG(QORB_LOG_CRIT, "%s() - ended by an exception", __func__);
    }
    QORB_LOG(QORB_LOG_INFO, "%s() - end", __func__);
    return NULL;
}

/* A second state-ready event must not start a second server on the same
 * socket and lose the first thread's handle; one after notify-stop starts
 * none. */
static int cmd_handle_state_ready(void *context, qorb_event *event)
{
    pthread_mutex_lock(&cmd_main_mutex);
    int rc = 0;
    if (th_cmd_handler_started) {
        QORB_LOG(QORB_LOG_WARNING, "cmd_handler_main_thread already runs; state ready ignored");
    } else if (am_cmd_handler_stop.load() != 0) {
        /* Too late: the server would only replace the socket file. */
        QORB_LOG(QORB_LOG_WARNING, "cmd_handler is stopping; state ready ignored");
    } else if ((rc = pthread_create(&th_cmd_handler, NULL, cmd_handler_main_thread, context)) != 0) {
        QORB_LOG(QORB_LOG_CRIT, "Can not create cmd_handler_main_thread");
    } else {
        th_cmd_handler_started = true;
        QORB_LOG(QORB_LOG_CRIT, "Create cmd_handler_main_thread to accept IPC commands");
    }
    pthread_mutex_unlock(&cmd_main_mutex);
    return rc;
}

static int cmd_handle_check_cmd_thread_status(void *context, qorb_event *event)
{
    return handle_check_cmd_thread_status(event);
}

static int cmd_handle_reload(void *context, qorb_event *event)
{
    pthread_mutex_lock(&cmd_main_mutex);
    bool defer = cmd_reload_deferrable;
    if (defer)
        cmd_reload_pending = true;
    pthread_mutex_unlock(&cmd_main_mutex);
    if (defer)
        QORB_LOG(QORB_LOG_NOTICE, "%s() - reload all config: once the command channel listens", __func__);
    else
        zvam_reload();
    return 0;
}

static int cmd_handle_scan_result(void *context, qorb_event *event)
{
    return handle_am_event(event);
}

/* Forwarding handlers that take only the event. */
template <int (*handle)(qorb_event *)>
static int cmd_route_to(void *context, qorb_event *event)
{
    return handle(event);
}

/* Integrity-monitoring reports go out with the kind of their event. */
template <int32_t kind>
static int cmd_route_im_event(void *context, qorb_event *event)
{
    return handle_im_event(event, kind);
}

/* One routed event ID.  handle NULL: accepted and logged; what the event
 * asks for is not done by this build. */
struct cmd_route {
    QORB_EVENT_ID id;
    int level;
    const char *what;
    int (*handle)(void *context, qorb_event *event);
};

static const cmd_route cmd_routes[] = {
    {QORB_EVENT_DISPATCHER_RELOAD_ALL_CONFIG, QORB_LOG_NOTICE, "reload all config: doing", cmd_handle_reload},
    {QORB_EVENT_CMDHANDLER_RELOAD_ALL_CONFIG, QORB_LOG_NOTICE, "reload all config: doing", cmd_handle_reload},
    {QORB_EVENT_COMMON_RELOAD_ALL_CONFIG, QORB_LOG_NOTICE, "reload all config: doing", cmd_handle_reload},
    {QORB_EVENT_DISPATCHER_STATE_READY, QORB_LOG_INFO, "get state ready event",
     cmd_handle_state_ready},
    {QORB_EVENT_CMDHANDLER_SCAN_VM_STARTED, QORB_LOG_INFO, "scan vm started",
     cmd_route_to<handle_agent_event>},
    {QORB_EVENT_CMDHANDLER_SCAN_VM_PAUSED, QORB_LOG_INFO, "scan vm paused",
     cmd_route_to<handle_agent_event>},
    {QORB_EVENT_CMDHANDLER_SCAN_VM_RESUMED, QORB_LOG_INFO, "scan vm resumed",
     cmd_route_to<handle_agent_event>},
    {QORB_EVENT_CMDHANDLER_SCAN_VM_STOPPED, QORB_LOG_INFO, "scan vm stopped",
     cmd_route_to<handle_agent_event>},
    {QORB_EVENT_CMDHANDLER_SCAN_VM_STALLED, QORB_LOG_INFO, "scan vm stalled",
     cmd_route_to<handle_agent_event>},
    {QORB_EVENT_CMDHANDLER_SCAN_RESULT, QORB_LOG_INFO, "scan vm result", cmd_handle_scan_result},
    {QORB_EVENT_CMDHANDLER_SCAN_DIRECTORY_DEPTH_EXCEEDED, QORB_LOG_INFO,
     "scan directory depth exceeded", cmd_route_to<handle_agent_event>},
    {QORB_EVENT_CMDHANDLER_QUARANTINE_FULL, QORB_LOG_INFO, "quarantine full",
     cmd_route_to<handle_qtn_full_event>},
    {QORB_EVENT_CMDHANDLER_HC_CAT_COMMON, QORB_LOG_INFO, "health check category",
     cmd_route_to<handle_hc_cat_common_event>},
    {QORB_EVENT_CMDHANDLER_NEBU_CONNECTION, QORB_LOG_INFO, "nebu connection",
     cmd_route_to<handle_nebu_connection_event>},
    {QORB_EVENT_CMDHANDLER_GET_NOTIFICATIONS, QORB_LOG_INFO, "get notifications",
     cmd_route_to<handle_zvam_get_notification_event>},
    {QORB_EVENT_CMDHANDLER_GET_AC_NOTIFICATIONS, QORB_LOG_INFO, "get ac notifications",
     cmd_route_to<handle_ac_event>},
    {QORB_EVENT_CMDHANDLER_GET_AC_INV_REPORT, QORB_LOG_INFO, "get ac inventory report",
     cmd_route_to<handle_ac_inv_report>},
    {QORB_EVENT_CMDHANDLER_GET_RTIM_REPORT, QORB_LOG_INFO, "get rtim report",
     cmd_route_to<handle_rtim_report>},
    {QORB_EVENT_CMDHANDLER_GET_BM_REPORT, QORB_LOG_INFO, "get bm report",
     cmd_route_to<handle_bm_report>},
    {QORB_EVENT_CMDHANDLER_CHECK_CMD_THREAD_STATUS, QORB_LOG_INFO, "check cmd thread status",
     cmd_handle_check_cmd_thread_status},
    {QORB_EVENT_CMDHANDLER_IM_BASELINE_SCAN_COMPLETED, QORB_LOG_INFO, "im baseline scan completed",
     cmd_route_im_event<ZvAmEvtHdr::EVT_IM_BASELINE_SCAN_COMPLETED>},
    {QORB_EVENT_CMDHANDLER_IM_SCAN_FOR_CHANGES_COMPLETE, QORB_LOG_INFO,
     "im scan for changes complete",
     cmd_route_im_event<ZvAmEvtHdr::EVT_IM_SCAN_FOR_CHANGES_COMPLETE>},
    {QORB_EVENT_CMDHANDLER_IM_EVENT_FQ, QORB_LOG_INFO, "im event fq",
     cmd_route_im_event<ZvAmEvtHdr::EVT_IM_EVENT_FQ>},
    {QORB_EVENT_CMDHANDLER_IM_PARTIAL_BASELINE_SCAN_COMPLETED, QORB_LOG_INFO,
     "im partial baseline scan completed",
     cmd_route_im_event<ZvAmEvtHdr::EVT_IM_PARTIAL_BASELINE_SCAN_COMPLETED>},
    {QORB_EVENT_CMDHANDLER_GET_SUSPICIOUS_EVENT, QORB_LOG_INFO, "get suspicious event",
     cmd_route_to<handle_suspicious_event>},
    {QORB_EVENT_CMDHANDLER_GET_ADC_REPORT, QORB_LOG_INFO, "get adc report",
     cmd_route_to<handle_adc_report>},
};

extern "C" int cmd_handler_module_receive_event(void *context, qorb_event *event, void **reply,
                                                uint64_t *reply_size)
{
    if (event == NULL)
        return 0;
    for (const cmd_route &route : cmd_routes) {
        if (route.id != event->event_id)
            continue;
        QORB_LOG(route.level, "%s() - %s", __func__, route.what);
        if (route.handle == NULL)
            return 0;
        try {
            return route.handle(context, event);
        } catch (...) {
            QORB_LOG(QORB_LOG_ERR, "%s() - %s failed with an exception", __func__, route.what);
            return -1;
        }
    }
    return 0;
}

extern "C" void *cmd_handler_module_init(const char *args)
{
    cmd_channel_reset();
    pthread_mutex_lock(&cmd_main_mutex);
    th_cmd_handler_started = false;
    pthread_mutex_unlock(&cmd_main_mutex);
    cmd_handler_parse_args(args);
    return calloc(1, sizeof(cmd_handler_context));
}

extern "C" void cmd_handler_module_destroy(void *context)
{
    free(context);
}

extern "C" int cmd_handler_module_start(void *context)
{
    printf("%s()\n", __func__);
    fflush(stdout);
    zvam_evt_channels_resume();
    cmd_doc_memory_policy();
    pthread_mutex_lock(&cmd_main_mutex);
    cmd_reload_deferrable = true;
    cmd_reload_pending = false;
    pthread_mutex_unlock(&cmd_main_mutex);
    if (cmd_dispatch_register() != 0) {
        cmd_reload_stop_deferring();
        return -1;
    }
    return 0;
}

extern "C" int cmd_handler_module_notify_stop(void *context)
{
    cmd_channel_notify_stop();
    zvam_evt_channels_stop();
    return 0;
}

/* Joins the main thread and waits for every connection thread, so that no
 * code of this library runs once stop has returned. */
extern "C" void cmd_handler_module_stop(void *context)
{
    printf("%s()\n", __func__);
    fflush(stdout);
    cmd_dispatch_unregister();
    cmd_reload_stop_deferring();
    /* Also when the manager skipped notify-stop: the join needs the flag,
     * and a command thread may be sending an event. */
    cmd_channel_notify_stop();
    zvam_evt_channels_stop();
    /* Joined without the lock: the main thread takes it once it listens,
     * to start the deferred reload.  No second main thread is started
     * meanwhile: the state-ready event sees the stop flag under the lock. */
    pthread_mutex_lock(&cmd_main_mutex);
    bool started = th_cmd_handler_started;
    th_cmd_handler_started = false;
    pthread_mutex_unlock(&cmd_main_mutex);
    if (started)
        pthread_join(th_cmd_handler, NULL);
    cmd_join_reload();
    cmd_channel_wait_stopped();
    zvam_evt_drain_at_stop();
    zvam_evt_report_lost_at_stop();
}

extern "C" QORB_MODULE_ID cmd_handler_module_interested_event(void)
{
    return QORB_MODULE_CMDHANDLER;
}

extern "C" QORB_MODULE_ID cmd_handler_module_id(void)
{
    return QORB_MODULE_CMDHANDLER;
}

static qorb_module_operations cmd_handler_operations = {
    cmd_handler_module_init,
    cmd_handler_module_destroy,
    cmd_handler_module_start,
    cmd_handler_module_stop,
    cmd_handler_module_interested_event,
    cmd_handler_module_receive_event,
    cmd_handler_module_id,
    NULL,
    cmd_handler_module_notify_stop,
};

extern "C" qorb_module_operations *get_qorb_operations(void)
{
    return &cmd_handler_operations;
}
