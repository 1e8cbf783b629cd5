/* The log lines of the drop policy.  Only scan control marks events
 * droppable (its scan results): a drop is a detection that does not reach
 * the manager, which an operator must be told of, without a line per drop
 * while a stalled receiver makes thousands. */
#include "qorb_ctx_int.h"
#include "qorb_ids.h"
#include "qorb_log.h"

static const char *qorb_event_drop_name(QORB_EVENT_ID id)
{
    const char *name = qorb_event_id_name(id);
    return name != NULL ? name : "unknown";
}

void qorb_event_drop_note(_qorb_ctx *ctx, const qorb_event *ev, int32_t pending, int32_t limit,
                          int32_t total, int64_t now_ns)
{
    if (now_ns == 0)
        now_ns = 1;   /* 0 marks "nothing logged yet" */
    int64_t last = __atomic_load_n(&ctx->drop_logged_ns, __ATOMIC_ACQUIRE);
    if (last != 0 && now_ns - last < QORB_DROP_LOG_INTERVAL_NS)
        return;
    /* One of the threads dropping at this moment writes the line. */
    if (!__atomic_compare_exchange_n(&ctx->drop_logged_ns, &last, now_ns, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE))
        return;
    int32_t before = __atomic_exchange_n(&ctx->drop_logged, total, __ATOMIC_ACQ_REL);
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
