/* The metrics report: the dispatcher's query for the modules' statistics,
 * then what this process knows of itself. */
#include "cmd_metrics.h"

#include <glib.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "cmd_watchdog.h"
#include "qorb_atomic.h"
#include "qorb_ctx_int.h"
#include "qorb_event.h"
#include "qorb_event_dispatch.h"
#include "qorb_globals.h"
#include "qorb_ids.h"
#include "qorb_log.h"
#include "qorb_states.h"
#include "qorb_time.h"

using namespace ZvaPluginAm;

/* The dispatcher's result record is the event's reply. */
#define CMD_METRICS_REPLY_SIZE 32
// The dispatcher is told reply_size = CMD_METRICS_REPLY_SIZE, so the result record must be exactly
// that size; a change to EventDispatchResult stops the build here.
static_assert(sizeof(EventDispatchResult) == CMD_METRICS_REPLY_SIZE,
              "the reply is the result record");

#define PROC_STATUS_PATH "/proc/self/status"

/* The largest sizes any report saw, in kilobytes: they only grow, for the
 * life of the worker. */
static std::atomic<int32_t> g_virtual_max_kb(0);
static std::atomic<int32_t> g_resident_max_kb(0);

static int32_t cmd_raise_max(std::atomic<int32_t> &max, int32_t value)
{
    // On failure, compare_exchange_weak reloads seen with the stored value, so the loop retries
    // only while value is still larger than what another report stored; a spurious failure just
    // retries.
    int32_t seen = max.load();
    while (value > seen && !max.compare_exchange_weak(seen, value)) {
    }
    // The maximum after the update: with 100 stored, a value of 80 gives 100 and a value of 120
    // stores and gives 120; if another report stored 130 meanwhile, the result is 130.
    return value > seen ? value : seen;
}

/* What the metrics report of this process: sizes in kilobytes and the
 * thread count, each at most INT32_MAX. */
struct cmd_process_status {
    int32_t virtual_kb;
    int32_t resident_kb;
    int32_t threads;
};

// Only the top is clamped: sizes below 0 are rejected before this is called, and a thread count at
// or below 0 is never passed in.
static int32_t cmd_clamp_i32(long v)
{
    return v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

/* "VmSize", "VmRSS" and "Threads" of this process; false when the file
 * cannot be read (logged) or a size is missing (logged).  *out is set only
 * on success. */
static bool cmd_read_process_status(cmd_process_status *out)
{
    // "e" opens the file close-on-exec, a glibc mode flag.
    FILE *f = fopen(PROC_STATUS_PATH, "re");
    if (f == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[QORB_PROC_STATUS] Execute memory metrics command failed");
        return false;
    }
    char line[512];
    bool have_vsz = false, have_rss = false, have_threads = false;
    long vsz = 0, rss = 0, threads = 0;
    // Reading stops as soon as all three keys are found, so later lines of the file are not read.
    while (!(have_vsz && have_rss && have_threads) && fgets(line, sizeof(line), f) != NULL) {
        // Each sscanf matches only a line that starts with its key followed by a number, so other
        // lines set nothing; a key already found is not parsed again.
        have_vsz = have_vsz || sscanf(line, "VmSize: %ld kB", &vsz) == 1;
        have_rss = have_rss || sscanf(line, "VmRSS: %ld kB", &rss) == 1;
        have_threads = have_threads || sscanf(line, "Threads: %ld", &threads) == 1;
    }
    fclose(f);
    // A missing thread count still succeeds and reports 0; a missing size does not.
    if (!have_vsz || !have_rss || vsz < 0 || rss < 0) {
        QORB_LOG(QORB_LOG_ERR, "[QORB_PROC_STATUS] Convert memory metrics failed");
        return false;
    }
    /* The document's fields are int32: a larger size (a sanitizer's
     * reserved shadow memory) is reported as the largest it can hold. */
    out->virtual_kb = cmd_clamp_i32(vsz);
    out->resident_kb = cmd_clamp_i32(rss);
    out->threads = have_threads && threads > 0 ? cmd_clamp_i32(threads) : 0;
    return true;
}

void get_qorb_process_status_metrics(CPlatformSpecifiedProcessStatusMetricsEvent &s)
{
    // Zeroed first so that a failed read reports 0 for both sizes and the thread count.
    cmd_process_status now = {0, 0, 0};
    cmd_read_process_status(&now);
    const int32_t vsz = now.virtual_kb, rss = now.resident_kb;
    // A 0 from a failed read never lowers the largest size seen, so the reported maximum stays
    // what an earlier report recorded.
    const int32_t vsz_max = cmd_raise_max(g_virtual_max_kb, vsz);
    const int32_t rss_max = cmd_raise_max(g_resident_max_kb, rss);
    qorb_restart_reason_count_t counts;
    memset(&counts, 0, sizeof(counts));
    QORBStates *states = QORBStates::GetInstance();
    // On failure the counts are zeroed again, whatever GetRestartReasonCount may have written into
    // them.
    if (states == NULL || !states->GetRestartReasonCount(counts)) {
        QORB_LOG(QORB_LOG_ERR, "Get restart reason count failed");
        memset(&counts, 0, sizeof(counts));
    }
    // Integer division into the kilobyte field: a limit of 524288000 gives 512000.
    const int32_t limit_kb = qorb_mem_limit / 1024;
    SetMetricsValue<int32_t>(s, s.m_pid, (int32_t)getpid());
    SetMetricsValue<int32_t>(s, s.m_ppid, (int32_t)getppid());
    SetMetricsValue<int32_t>(s, s.m_threads, now.threads);
    // The four heap fields are always reported as 0.
    SetMetricsValue<int32_t>(s, s.m_heapMemAllocatedSizeInKb, 0);
    SetMetricsValue<int32_t>(s, s.m_heapMemAllocatedMaxSizeInKb, 0);
    SetMetricsValue<int32_t>(s, s.m_heapMemAllocatedInUsedSizeInKb, 0);
    SetMetricsValue<int32_t>(s, s.m_heapMemFreedSizeInKb, 0);
    SetMetricsValue<int32_t>(s, s.m_heapMemLimitSizeInKb, limit_kb);
    SetMetricsValue<int32_t>(s, s.m_virtualMemSizeInKb, vsz);
    SetMetricsValue<int32_t>(s, s.m_virtualMemMaxSizeInKb, vsz_max);
    SetMetricsValue<int32_t>(s, s.m_physicalMemSizeInKb, rss);
    SetMetricsValue<int32_t>(s, s.m_physicalMemMaxSizeInKb, rss_max);
    SetMetricsValue<int32_t>(s, s.m_outOfMemRestartCount, counts.oom);
    SetMetricsValue<int32_t>(s, s.m_cmdThreadHangedRestartCount, counts.ipc_hang);
    SetMetricsValue<int32_t>(s, s.m_threadPoolModeChangedRestartCount, counts.change_thread_pool);
    SetMetricsValue<int32_t>(s, s.m_fdLeaksRestartCount, counts.fd_leaks);
    // The first four logged values are the heap fields, in the order they are set above.
    QORB_LOG(QORB_LOG_DEBUG, "[QORB_PROC_STATUS] %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d", 0,
             0, 0, 0, limit_kb, vsz, vsz_max, rss, rss_max, counts.oom, counts.ipc_hang,
             counts.change_thread_pool);
}

/* One pool: its bounds, what it runs now and the latency counters of its
 * class.  A pool the context does not have keeps only its bounds. */
static void cmd_fill_pool(CPlatformSpecifiedThreadPoolObject &p, _qorb_ctx *ctx, GThreadPool *pool,
                          int latency_class, int least, int greatest)
{
    SetMetricsValue<int32_t>(p, p.m_minAllowedThreads, least);
    SetMetricsValue<int32_t>(p, p.m_maxAllowedThreads, greatest);
    // Latency counters come from the context's slot for the pool's class and are read atomically,
    // whether or not the pool exists.
    qorb_latency *lat = &ctx->latency[latency_class];
    SetMetricsValue<int64_t>(p, p.m_totalDequeueCount, (int64_t)qorb_atomic_read_u64(&lat->count));
    SetMetricsValue<int64_t>(p, p.m_totalDequeueTimeInUs,
                             (int64_t)qorb_atomic_read_u64(&lat->total_us));
    // The current count is the pool's maximum as GLib reports it, not the number of threads
    // running at this moment.
    SetMetricsValue<int32_t>(p, p.m_currentThreads,
                             pool != NULL ? g_thread_pool_get_max_threads(pool) : 0);
    SetMetricsValue<int32_t>(p, p.m_unprocessedDataCount,
                             (int32_t)qorb_thread_pool_unprocessed(pool));
}

static void cmd_fill_thread_pools(CPlatformSpecifiedThreadPoolEvent &t)
{
    // Without an event context, the thread-pool part of the document stays as constructed.
    _qorb_ctx *ctx = get_qorb_ctx();
    if (ctx == NULL)
        return;
    SetMetricsValue<int32_t>(t, t.m_maxConcurrentEventCount, qorb_max_event);
    SetMetricsValue<int32_t>(t, t.m_concurrentEventCount, ctx->pending);
    SetMetricsValue<int32_t>(t, t.m_dropEventCount, qorb_atomic_read_32(&ctx->dropped));
    SetMetricsValue<int32_t>(t, t.m_mode, qorb_thread_pool_mode);
    // Mode 1 has a sync pool and an async pool, each growing from QORB_POOL_START_THREADS to its
    // own maximum; any other mode has three fixed pools whose least and greatest are the same
    // configured count.
    if (qorb_thread_pool_mode == 1) {
        cmd_fill_pool(t.m_syncThreadPool, ctx, ctx->sync_pool, QORB_LATENCY_SYNC,
                      QORB_POOL_START_THREADS, QORB_SYNC_POOL_MAX_THREADS);
        cmd_fill_pool(t.m_asyncThreadPool, ctx, ctx->async_pool, QORB_LATENCY_ASYNC,
                      QORB_POOL_START_THREADS, QORB_ASYNC_POOL_MAX_THREADS);
    } else {
        cmd_fill_pool(t.m_syncProcessThreadPool, ctx, ctx->sync_process_pool,
                      QORB_LATENCY_SYNC_PROCESS, qorb_sync_process_tp_cnt,
                      qorb_sync_process_tp_cnt);
        cmd_fill_pool(t.m_syncFileThreadPool, ctx, ctx->sync_file_pool, QORB_LATENCY_SYNC_FILE,
                      qorb_sync_file_tp_cnt, qorb_sync_file_tp_cnt);
        cmd_fill_pool(t.m_asyncCommonThreadPool, ctx, ctx->async_common_pool,
                      QORB_LATENCY_ASYNC_COMMON, qorb_async_common_tp_cnt,
                      qorb_async_common_tp_cnt);
    }
    // The single-thread pool is reported in every mode, bounded 1 to 1.
    cmd_fill_pool(t.m_singleThreadPool, ctx, ctx->single_pool, QORB_LATENCY_SINGLE, 1, 1);
}

static void cmd_fill_ipc_status(CPlatformSpecifiedIPCStatusEvent &ipc)
{
    cmd_handler_ipc_info_t info;
    // Zeroed so that any field the call leaves unset reports 0.
    memset(&info, 0, sizeof(info));
    get_qorb_ipc_cmd_thread_info(info);
    SetMetricsValue<int32_t>(ipc, ipc.m_numOfActiveCmdThreads, (int32_t)info.numOfActiveCmdThreads);
    SetMetricsValue<int32_t>(ipc, ipc.m_numOfActiveCmdThreadsOverTimeout,
                             (int32_t)info.numOfActiveCmdThreadsOverTimeout);
}

/* The dispatcher's metrics query; the event holds the result as its
 * reply, NULL when it could not be made (logged). */
static qorb_event *cmd_query_metrics(void)
{
    qorb_event *ev = qorb_event_alloc(0);
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_ERR, "Allocate event failed");
        return NULL;
    }
    EventDispatchResult *result = EventDispatchResultCreate(QORB_DISPATCH_RESULT_TYPE_METRICS);
    if (result == NULL) {
        QORB_LOG(QORB_LOG_ERR,
                 "Can not allocate event dispatch result for QORB_DISPATCH_RESULT_TYPE_METRICS");
        // No result record is attached yet, so only the event is released.
        qorb_event_release(ev);
        return NULL;
    }
    ev->destination = QORB_MODULE_DISPATCHER;
    ev->source = QORB_MODULE_CMDHANDLER;
    ev->event_id = QORB_EVENT_DISPATCHER_GET_METRICS;
    // From here the event carries the result and its release function, so every later path
    // releases the event alone.
    ev->reply = result;
    ev->reply_size = CMD_METRICS_REPLY_SIZE;
    ev->reply_release = EventDispatchResultRelease;
    // Synchronous: when 0 is returned the dispatcher has handled the event, and the reply can be
    // read.
    int rc = send_qorb_event_sync(ev);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "Send event for QORB_EVENT_DISPATCHER_GET_METRICS failed, rc=%d",
                 rc);
        qorb_event_release(ev);
        return NULL;
    }
    return ev;
}

int32_t am_get_metrics(CMetricsEvent &event)
{
    // A command refused here returns -1 before any query is made.
    if (!should_execute_ipc_command(__func__))
        return -1;
    QORB_LOG(QORB_LOG_INFO, "am_get_metrics");
    qorb_event *ev = cmd_query_metrics();
    if (ev == NULL)
        return -1;
    /* A module could have left another record or a block of another size
     * in its place: only a whole metrics block is read. */
    const EventDispatchResult *result = (const EventDispatchResult *)ev->reply;
    // Not counted as an error: 0 is returned and the document is left untouched.
    if (result == NULL || result->data == NULL) {
        qorb_event_release(ev);
        return 0;
    }
    // A result of another type or size is logged with both values and skipped, still returning 0.
    if (!IsValidEventDispatchResult(result, QORB_DISPATCH_RESULT_TYPE_METRICS)) {
        QORB_LOG(QORB_LOG_ERR, "%s() - metrics result of type %u and %u bytes ignored", __func__,
                 result->type, result->size);
        qorb_event_release(ev);
        return 0;
    }
    // Times are set only once a valid block is found, so a document without one carries no times
    // either.
    SetMetricsValue<int64_t>(event, event.m_startTimeInUs, (int64_t)qorb_started_time_us);
    SetMetricsValue<int64_t>(event, event.m_currentTimeInUs,
                             (int64_t)QORBTimeNsToUs(QORBTimeGetTimeStampNS()));
    cmd_metrics_fill_from_block((const uint8_t *)result->data, event);
    get_qorb_process_status_metrics(event.m_platform.m_processStatus);
    cmd_fill_thread_pools(event.m_platform.m_threadPoolEvent);
    cmd_fill_ipc_status(event.m_platform.m_ipcStatus);
    SetMetricsValue<int64_t>(event, event.m_zvspState, 0);
    // Released last because the text pointers read from the block belong to the result that this
    // event holds.
    qorb_event_release(ev);
    return 0;
}
