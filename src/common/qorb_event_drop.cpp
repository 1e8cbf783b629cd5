/* The log lines of the drop policy.  Only scan control marks events
 * droppable (its scan results): a drop is a detection that does not reach
 * the manager, which an operator must be told of, without a line per drop
 * while a stalled receiver makes thousands. */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "qorb_atomic.h"
#include "qorb_ctx_int.h"
#include "qorb_event_drop.h"
#include "qorb_ids.h"
#include "qorb_log.h"

/* The least time between two drop lines; tests shorten it. */
static std::atomic<int64_t> qorb_drop_interval_ns{QORB_DROP_LOG_INTERVAL_NS};

static const char *qorb_event_drop_name(QORB_EVENT_ID id)
{
    const char *name = qorb_event_id_name(id);
    return name != NULL ? name : "unknown";
}

/* The drops counted since the last line, in one line of their own; the
 * line's time becomes the last.  Nothing when none came or another thread
 * writes the line at this moment. */
static void qorb_event_drop_report(_qorb_ctx *ctx, int64_t now_ns, const char *when)
{
    int64_t last = __atomic_load_n(&ctx->drop_logged_ns, __ATOMIC_ACQUIRE);
    int32_t total = qorb_atomic_read_32(&ctx->dropped);
    if (last == 0 || total == __atomic_load_n(&ctx->drop_logged, __ATOMIC_ACQUIRE))
        return;
    if (now_ns == 0)
        now_ns = 1;
    if (!__atomic_compare_exchange_n(&ctx->drop_logged_ns, &last, now_ns, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE))
        return;
    int32_t before = __atomic_exchange_n(&ctx->drop_logged, total, __ATOMIC_ACQ_REL);
    QORB_LOG(QORB_LOG_ERR, "Dropped %d more events in the last %lld seconds, %d in all (%s)", total - before,
             (long long)((now_ns - last) / 1000000000ll), total, when);
}

/* Without a later drop the count of the last ones would never be told: a
 * thread started at the first drop writes it once the interval since the
 * last line has passed.  It watches the daemon's own context only, and it
 * sleeps in steps of at most a second rather than on a condition variable
 * that the process's exit would destroy under it. */
#define QORB_DROP_TIMER_STEP_NS 1000000000ll

static void qorb_event_drop_timer(_qorb_ctx *ctx)
{
    for (;;) {
        int64_t interval = qorb_drop_interval_ns.load(std::memory_order_relaxed);
        int64_t last = __atomic_load_n(&ctx->drop_logged_ns, __ATOMIC_ACQUIRE);
        int64_t wait = last + interval - qorb_pool_now_ns();
        if (wait <= 0) {
            qorb_event_drop_report(ctx, qorb_pool_now_ns(), "none dropped since");
            wait = interval;   /* nothing new: look again after a whole interval */
        }
        std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<int64_t>(wait, QORB_DROP_TIMER_STEP_NS)));
    }
}

static void qorb_event_drop_timer_start(_qorb_ctx *ctx)
{
    static std::once_flag started;
    if (ctx != qorb_ctx_peek())
        return;
    std::call_once(started, [ctx] {
        try {
            std::thread(qorb_event_drop_timer, ctx).detach();
        } catch (...) {
            QORB_LOG(QORB_LOG_ERR, "Dropped events: no thread for their later count; it comes with the next drop");
        }
    });
}

void qorb_event_drop_set_interval(int64_t ns)
{
    qorb_drop_interval_ns.store(ns > 0 ? ns : QORB_DROP_LOG_INTERVAL_NS, std::memory_order_relaxed);
}

void qorb_event_drop_flush(_qorb_ctx *ctx)
{
    if (ctx != NULL)
        qorb_event_drop_report(ctx, qorb_pool_now_ns(), "at stop");
}

/* Whether this thread writes a drop line now: the interval since the last
 * one has passed and no other thread dropping at this moment took the turn.
 * *now_ns is made non-zero (0 marks "nothing logged yet"); *last is the
 * time of the last line (0 for none, the timer then starts) and *before
 * the count that line told. */
static bool qorb_event_drop_take_turn(_qorb_ctx *ctx, int32_t total, int64_t *now_ns, int64_t *last,
                                      int32_t *before)
{
    if (*now_ns == 0)
        *now_ns = 1;
    *last = __atomic_load_n(&ctx->drop_logged_ns, __ATOMIC_ACQUIRE);
    if (*last != 0 && *now_ns - *last < qorb_drop_interval_ns.load(std::memory_order_relaxed))
        return false;
    if (!__atomic_compare_exchange_n(&ctx->drop_logged_ns, last, *now_ns, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE))
        return false;
    *before = __atomic_exchange_n(&ctx->drop_logged, total, __ATOMIC_ACQ_REL);
    if (*last == 0)
        qorb_event_drop_timer_start(ctx);
    return true;
}

void qorb_event_drop_note(_qorb_ctx *ctx, const qorb_event *ev, int32_t pending, int32_t limit,
                          int32_t total, int64_t now_ns)
{
    int64_t last;
    int32_t before;
    if (!qorb_event_drop_take_turn(ctx, total, &now_ns, &last, &before))
        return;
    if (last == 0) {
        QORB_LOG(QORB_LOG_ERR,
                 "Dropped event 0x%08x (%s) for 0x%08x: %d events pending, limit %d; further "
                 "drops are counted and logged at most once a minute",
                 ev->event_id, qorb_event_drop_name(ev->event_id), ev->destination, pending, limit);
        return;
    }
    QORB_LOG(QORB_LOG_ERR,
             "Dropped %d more events in the last %lld seconds, %d in all; the last 0x%08x (%s) "
             "for 0x%08x: %d events pending, limit %d",
             total - before, (long long)((now_ns - last) / 1000000000ll), total, ev->event_id,
             qorb_event_drop_name(ev->event_id), ev->destination, pending, limit);
}

void qorb_event_drop_lost(_qorb_ctx *ctx, const char *what)
{
    int32_t total = qorb_atomic_increment_32(&ctx->dropped);
    int64_t now_ns = qorb_pool_now_ns();
    int64_t last;
    int32_t before;
    if (!qorb_event_drop_take_turn(ctx, total, &now_ns, &last, &before))
        return;
    if (last == 0) {
        QORB_LOG(QORB_LOG_ERR, "%s; further drops are counted and logged at most once a minute", what);
        return;
    }
    QORB_LOG(QORB_LOG_ERR, "Dropped %d more events in the last %lld seconds, %d in all; the last: %s",
             total - before, (long long)((now_ns - last) / 1000000000ll), total, what);
}
