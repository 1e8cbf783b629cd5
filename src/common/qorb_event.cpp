/* Event records, the two sends and the delivery of one event. */
#include "qorb_event.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "qorb_atomic.h"
#include "qorb_block_cache.h"
#include "qorb_ctx_int.h"
#include "qorb_log.h"
#include "qorb_time.h"

/* Records are made by senders and freed by pool threads: a recycling
 * cache spares both the arena lock of the sender's malloc.  Its depot
 * keeps what a burst of events at the drop limit would hand back. */
#define QORB_EVENT_RECORD_BYTES ((sizeof(qorb_event) + 15) & ~(size_t)15)
#define QORB_EVENT_RECORDS_KEPT 4096
static qorb_block_cache qorb_event_records = QORB_BLOCK_CACHE_INIT(
    QORB_EVENT_RECORD_BYTES, QORB_EVENT_RECORDS_KEPT, NULL, QORB_BLOCK_CACHE_EVENT);

extern "C" qorb_event *qorb_event_alloc(uint64_t size)
{
    qorb_event *ev = (qorb_event *)qorb_block_cache_alloc(&qorb_event_records);
    if (ev == NULL)
        return NULL;
    memset(ev, 0, sizeof(*ev));
    if (size > 0) {
        ev->payload = calloc(1, size);
        if (ev->payload == NULL) {
            qorb_block_cache_free(&qorb_event_records, ev);
            return NULL;
        }
        ev->payload_size = size;
    }
    ev->ref_count = 1;
    return ev;
}

extern "C" void qorb_event_retain(qorb_event *ev)
{
    if (ev != NULL)
        qorb_atomic_increment_32(&ev->ref_count);
}

static void qorb_event_free_part(void *data, qorb_release_fn release)
{
    if (data == NULL)
        return;
    if (release != NULL)
        release(data);
    else
        free(data);
}

extern "C" int qorb_event_release(qorb_event *ev)
{
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_ERR, "Release of a null event ignored");
        return 1;
    }
    int32_t old = __atomic_load_n(&ev->ref_count, __ATOMIC_RELAXED);
    /* Acquire-release: whoever frees sees every other holder's writes. */
    while (!__atomic_compare_exchange_n(&ev->ref_count, &old, old - 1, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
        ;
    if (old != 1)
        return 1;
    qorb_event_free_part(ev->payload, ev->payload_release);
    qorb_event_free_part(ev->reply, ev->reply_release);
    qorb_block_cache_free(&qorb_event_records, ev);
    return 0;
}

/* The new pending count.  An atomic add in place of the delivery mutex:
 * every event changes the count twice, on threads that contend for it. */
static int32_t qorb_event_pending_add(_qorb_ctx *ctx, int32_t delta)
{
    return __atomic_add_fetch(&ctx->pending, delta, __ATOMIC_ACQ_REL);
}

/* Mode 1 knows flags 0x04 and 0x08; everything else goes to the sync pool. */
static int qorb_event_class_mode1(uint32_t flags)
{
    if (flags & QORB_EVENT_FLAG_SINGLE_POOL)
        return QORB_LATENCY_SINGLE;
    if (flags & QORB_EVENT_FLAG_ASYNC_POOL)
        return QORB_LATENCY_ASYNC;
    return QORB_LATENCY_SYNC;
}

/* Mode 2 needs exactly one pool flag; no flag, 0x04 or a mix is serial. */
static int qorb_event_class_mode2(uint32_t flags)
{
    switch (flags & QORB_EVENT_POOL_FLAGS) {
    case QORB_EVENT_FLAG_SYNC_PROCESS_POOL:
        return QORB_LATENCY_SYNC_PROCESS;
    case QORB_EVENT_FLAG_SYNC_FILE_POOL:
        return QORB_LATENCY_SYNC_FILE;
    case QORB_EVENT_FLAG_ASYNC_POOL:
        return QORB_LATENCY_ASYNC_COMMON;
    default:
        return QORB_LATENCY_SINGLE;
    }
}

static int qorb_event_class(const _qorb_ctx *ctx, uint32_t flags)
{
    return ctx->mode == 1 ? qorb_event_class_mode1(flags) : qorb_event_class_mode2(flags);
}

/* The pool of an event's class.  A growable one is resized first and the
 * event counted in its sizing record, *sizing, before the push (the pool
 * thread takes it off when it starts); NULL for the fixed pools. */
static GThreadPool *qorb_event_pick_pool(_qorb_ctx *ctx, int cls, qorb_pool_sizing **sizing)
{
    *sizing = NULL;
    switch (cls) {
    case QORB_LATENCY_ASYNC:
        *sizing = &ctx->async_sizing;
        qorb_pool_sizing_push(*sizing, QORB_POOL_START_THREADS, QORB_ASYNC_POOL_MAX_THREADS);
        return ctx->async_pool;
    case QORB_LATENCY_SYNC:
        *sizing = &ctx->sync_sizing;
        qorb_pool_sizing_push(*sizing, QORB_POOL_START_THREADS, QORB_SYNC_POOL_MAX_THREADS);
        return ctx->sync_pool;
    case QORB_LATENCY_ASYNC_COMMON:
        return ctx->async_common_pool;
    case QORB_LATENCY_SYNC_PROCESS:
        return ctx->sync_process_pool;
    case QORB_LATENCY_SYNC_FILE:
        return ctx->sync_file_pool;
    default:
        return ctx->single_pool;
    }
}

/* Undoes the submit of an event that will not be delivered. */
static void qorb_event_unsubmit(_qorb_ctx *ctx, qorb_event *ev)
{
    qorb_event_release(ev);
    qorb_event_pending_add(ctx, -1);
}

extern "C" long qorb_event_submit(qorb_event *ev, unsigned long sync)
{
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_ERR, "qorb_event_submit: null event");
        return -1;
    }
    _qorb_ctx *ctx = qorb_ctx_require();
    ev->enqueue_ns = QORBTimeGetTimeStampNS();
    qorb_event_retain(ev);

    int32_t pending = qorb_event_pending_add(ctx, 1);
    /* 16 bits wide, so the add wraps from 65535 to 0.  The release store
     * publishes the sender's writes to the pool thread, which loads the
     * number with acquire before it reads the event. */
    uint16_t seq = __atomic_add_fetch(&ctx->seq, (uint16_t)1, __ATOMIC_RELAXED);
    __atomic_store_n(&ev->seq, seq, __ATOMIC_RELEASE);

    if (sync) {
        qorb_event_handler(ev, NULL);
        return 0;
    }
    int max_event = qorb_max_event;
    if (max_event != 0 && pending > max_event && (ev->flags & QORB_EVENT_FLAG_DROPPABLE)) {
        int32_t total = qorb_atomic_increment_32(&ctx->dropped);
        qorb_event_drop_note(ctx, ev, pending - 1, max_event, total, qorb_pool_now_ns());
        qorb_event_unsubmit(ctx, ev);
        return 0;
    }
    qorb_pool_sizing *sizing;
    GThreadPool *pool = qorb_event_pick_pool(ctx, qorb_event_class(ctx, ev->flags), &sizing);
    if (sizing != NULL && qorb_pool_submit(sizing, ev))
        return 0;
    GError *err = NULL;
    if (!g_thread_pool_push(pool, ev, &err)) {
        /* A thread that could not be started still leaves the event queued
         * for the pool's other threads (GLib sets err then): it stays
         * counted and is released by its handler, never here as well.
         * Without err the pool refused it outright. */
        QORB_LOG(QORB_LOG_ERR, "Failed to %s event 0x%08x: %s", err ? "start a thread for" : "queue",
                 ev->event_id, err ? err->message : "pool not running");
        if (err == NULL) {
            if (sizing != NULL)
                qorb_pool_sizing_pushed(sizing, -1);
            qorb_event_unsubmit(ctx, ev);
        }
        g_clear_error(&err);
    }
    return 0;
}

static int qorb_event_send(qorb_event *ev, int sync, const char *caller)
{
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_ERR, "%s: null event", caller);
        return -1;
    }
    ev->sync = sync;
    /* An event sent again tells only of its last delivery. */
    ev->received = 0;
    ev->receive_result = 0;
    qorb_event_submit(ev, (unsigned long)sync);
    return 0;
}

extern "C" int send_qorb_event_sync(qorb_event *ev)
{
    return qorb_event_send(ev, 1, "send_qorb_event_sync");
}

extern "C" int send_qorb_event_async(qorb_event *ev)
{
    return qorb_event_send(ev, 0, "send_qorb_event_async");
}

/* A step of the real-time clock backwards counts as no wait at all. */
static void qorb_event_count_latency(_qorb_ctx *ctx, const qorb_event *ev)
{
    uint64_t waited = ev->handler_start_ns > ev->enqueue_ns
                          ? QORBTimeNsToUs(ev->handler_start_ns - ev->enqueue_ns)
                          : 0;
    qorb_latency *lat = &ctx->latency[qorb_event_class(ctx, ev->flags)];
    qorb_atomic_add_u64(&lat->total_us, waited);
    qorb_atomic_increment_u64(&lat->count);
}

/* Running is the common case: an acquire load sees it without the pause
 * mutex, which every pool thread would otherwise take for every event.  A
 * handler that reads 1 here is one that was past the wait when the pause
 * began. */
static void qorb_event_wait_running(_qorb_ctx *ctx)
{
    if (__atomic_load_n(&ctx->running, __ATOMIC_ACQUIRE) == 1)
        return;
    pthread_mutex_lock(&ctx->pause_mutex);
    while (__atomic_load_n(&ctx->running, __ATOMIC_ACQUIRE) == 0)
        pthread_cond_wait(&ctx->pause_cond, &ctx->pause_mutex);
    pthread_mutex_unlock(&ctx->pause_mutex);
}

static std::atomic<qorb_event_router> qorb_event_router_fn{nullptr};

extern "C" qorb_event_router qorb_event_set_router(qorb_event_router router)
{
    return qorb_event_router_fn.exchange(router, std::memory_order_acq_rel);
}

static void qorb_event_route(qorb_event *ev)
{
    void *reply = NULL;
    uint64_t reply_size = 0;
    qorb_event_router router = qorb_event_router_fn.load(std::memory_order_acquire);
    if (router == NULL) {
        QORB_LOG(QORB_LOG_WARNING, "Event 0x%08x to module 0x%08x has no router, skipped",
                 ev->event_id, ev->destination);
        return;
    }
    try {
        router(ev, &reply, &reply_size);
    } catch (...) {
        QORB_LOG(QORB_LOG_ERR, "Event 0x%08x to module 0x%08x failed with an exception",
                 ev->event_id, ev->destination);
    }
    /* A reply placed by the sender stays; the receiver filled it in place. */
    if (ev->reply == NULL && (reply != NULL || reply_size != ev->reply_size)) {
        ev->reply = reply;
        ev->reply_size = reply_size;
    }
}

extern "C" qorb_event *qorb_event_main_pop(_qorb_ctx *ctx, gint64 wait_us)
{
    qorb_event *ev = (qorb_event *)g_async_queue_timeout_pop(ctx->main_queue, wait_us > 0 ? wait_us : 0);
    if (ev != NULL) {
        (void)__atomic_load_n(&ev->seq, __ATOMIC_ACQUIRE);
        (void)qorb_atomic_read_32(&ev->ref_count);
    }
    return ev;
}

extern "C" void qorb_event_handler(qorb_event *ev, void *unused)
{
    (void)unused;
    if (ev == NULL) {
        QORB_LOG(QORB_LOG_ERR, "qorb_event_handler: null event");
        return;
    }
    _qorb_ctx *ctx = qorb_ctx_require();
    (void)__atomic_load_n(&ev->seq, __ATOMIC_ACQUIRE);
    ev->handler_start_ns = QORBTimeGetTimeStampNS();
    if (!ev->sync)
        qorb_event_count_latency(ctx, ev);
    qorb_event_wait_running(ctx);

    qorb_event_route(ev);
    /* The main loop gets the event only once this thread is done writing
     * it; the reference's atomic add publishes those writes. */
    if (ev->destination == QORB_MODULE_MAIN) {
        qorb_event_retain(ev);
        g_async_queue_push(ctx->main_queue, ev);
    }
    qorb_event_release(ev);
    qorb_event_pending_add(ctx, -1);
}
