/* Sizing of the growable pools: the maximum that qorb_thread_pool_adjust
 * computes before each push, and the GLib threads that serve it.
 *
 * The maximum follows the resize rule exactly (grow by a step while tasks
 * are queued, shrink by a step while none are), and it is what the metrics
 * show.  It is kept beside the pool, together with the count of queued
 * tasks, so that a push that leaves it where it is costs no GLib call.
 *
 * GLib's own maximum (the threads that really run) stays between the
 * pools' minimum and that maximum and moves only when it pays: it grows a
 * step when queued work has found no free thread for QORB_POOL_STALL_NS,
 * since more threads than can be kept busy only fight over the queue; and
 * it shrinks, one step at a time, after QORB_POOL_SHRINK_HOLD_NS without
 * such a growth, or down to the maximum once that has not grown for as
 * long.  So a burst neither starts threads that its next pushes would end
 * nor ends threads that they would start again. */
#include <stdlib.h>
#include <time.h>

#include "qorb_ctx_int.h"
#include "qorb_log.h"

/* Growable pools never run fewer threads than they start with. */
#define QORB_POOL_MIN_THREADS QORB_POOL_START_THREADS

int64_t qorb_pool_now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000ll + ts.tv_nsec;
}

/* Atomic stores: a pool thread reused from GLib's unused ones gets its
 * pool through GLib's own queue, which ThreadSanitizer cannot see. */
void qorb_pool_sizing_init(qorb_pool_sizing *s, int threads)
{
    __atomic_store_n(&s->max_threads, threads, __ATOMIC_RELAXED);
    __atomic_store_n(&s->glib_max, threads, __ATOMIC_RELAXED);
    __atomic_store_n(&s->queued, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&s->progress_ns, qorb_pool_now_ns(), __ATOMIC_RELAXED);
    __atomic_store_n(&s->stall_ns, QORB_POOL_STALL_NS, __ATOMIC_RELAXED);
    __atomic_store_n(&s->hold_ns, QORB_POOL_SHRINK_HOLD_NS, __ATOMIC_RELAXED);
    __atomic_store_n(&s->waiting, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&s->drainers, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&s->spinning, 0, __ATOMIC_RELAXED);
}

void qorb_pool_sizing_pushed(qorb_pool_sizing *s, int delta)
{
    __atomic_add_fetch(&s->queued, delta, __ATOMIC_RELAXED);
}

void qorb_pool_sizing_taken(qorb_pool_sizing *s)
{
    __atomic_sub_fetch(&s->queued, 1, __ATOMIC_RELAXED);
    __atomic_store_n(&s->progress_ns, qorb_pool_now_ns(), __ATOMIC_RELAXED);
}

/* The resize rule: the pool's new maximum in *target and the result code. */
static int qorb_pool_resize_rule(int current, bool queued, int min, int max, int *target)
{
    *target = current;
    if (queued) {
        if (current >= max)
            return 3;
        *target = MIN(current + QORB_POOL_START_THREADS, max);
        return 1;
    }
    if (current <= min)
        return 0;
    *target = MAX(current - QORB_POOL_START_THREADS, min);
    return 2;
}

/* The sizing record of one of the context's growable pools; NULL for any
 * other pool, and before the context exists. */
static qorb_pool_sizing *qorb_pool_sizing_of(GThreadPool *pool)
{
    _qorb_ctx *ctx = qorb_ctx_peek();
    if (ctx == NULL || pool == NULL)
        return NULL;
    if (pool == ctx->sync_pool)
        return &ctx->sync_sizing;
    if (pool == ctx->async_pool)
        return &ctx->async_sizing;
    return NULL;
}

static int64_t qorb_pool_load(const int64_t *p)
{
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}

/* GLib's maximum as it should be now: have when nothing is due.  want is
 * the pool's maximum, a cap. */
static int qorb_pool_glib_target(const qorb_pool_sizing *s, int want, int have, bool queued,
                                 int64_t now)
{
    if (queued) {
        /* Work waits and no thread has taken any for a while: they are all
         * busy, and one more step of them is worth starting. */
        if (have < want && now - qorb_pool_load(&s->progress_ns) >= qorb_pool_load(&s->stall_ns))
            return MIN(have + QORB_POOL_START_THREADS, want);
        return have;
    }
    int64_t hold = qorb_pool_load(&s->hold_ns);
    if (have > want && now - qorb_pool_load(&s->grown_ns) >= hold)
        return want;
    if (have > QORB_POOL_MIN_THREADS && have <= want &&
        now - qorb_pool_load(&s->glib_grown_ns) >= hold)
        return MAX(have - QORB_POOL_START_THREADS, QORB_POOL_MIN_THREADS);
    return have;
}

/* Moves GLib's maximum when it is due.  The common cases (it is where it
 * should be, or its threads keep taking the queued work) cost no lock and
 * no GLib call; now is 0 when the caller has not read the clock. */
static void qorb_pool_sizing_sync(qorb_pool_sizing *s, bool queued, int64_t now)
{
    int want = __atomic_load_n(&s->max_threads, __ATOMIC_RELAXED);
    int have = __atomic_load_n(&s->glib_max, __ATOMIC_RELAXED);
    if (queued ? have >= want : have <= QORB_POOL_MIN_THREADS && have <= want)
        return;
    if (now == 0)
        now = qorb_pool_now_ns();
    if (qorb_pool_glib_target(s, want, have, queued, now) == have)
        return;
    pthread_mutex_lock(&s->resize_lock);
    /* Another submitter may have moved either maximum meanwhile. */
    want = __atomic_load_n(&s->max_threads, __ATOMIC_RELAXED);
    have = s->glib_max;
    int target = qorb_pool_glib_target(s, want, have, queued, now);
    if (target != have) {
        g_thread_pool_set_max_threads(s->pool, target, NULL);
        __atomic_store_n(&s->glib_max, target, __ATOMIC_RELAXED);
        if (target > have) {
            /* The new threads get their own time to take the work. */
            __atomic_store_n(&s->glib_grown_ns, now, __ATOMIC_RELAXED);
            __atomic_store_n(&s->progress_ns, now, __ATOMIC_RELAXED);
        }
    }
    pthread_mutex_unlock(&s->resize_lock);
}

/* A pool the context does not size: GLib's own figures, read and set. */
static int qorb_glib_pool_adjust(GThreadPool *pool, int min, int max)
{
    int current = g_thread_pool_get_max_threads(pool);
    int target;
    int rc = qorb_pool_resize_rule(current, g_thread_pool_unprocessed(pool) > 0, min, max,
                                   &target);
    if (target != current)
        g_thread_pool_set_max_threads(pool, target, NULL);
    return rc;
}

/* The resize rule on a sized pool that queued tasks were found waiting
 * (or not) before the push. */
static int qorb_pool_sizing_adjust(qorb_pool_sizing *s, bool queued, int min, int max)
{
    int current = __atomic_load_n(&s->max_threads, __ATOMIC_RELAXED);
    int target, rc;
    /* Concurrent submitters each take one step from the value they saw. */
    do {
        rc = qorb_pool_resize_rule(current, queued, min, max, &target);
    } while (target != current &&
             !__atomic_compare_exchange_n(&s->max_threads, &current, target, false,
                                          __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    int64_t now = 0;
    if (rc == 1 || !queued)
        now = qorb_pool_now_ns();
    if (rc == 1)
        __atomic_store_n(&s->grown_ns, now, __ATOMIC_RELAXED);
    /* Work that finds the queue empty waits from now, not from whenever a
     * thread last took a task. */
    if (!queued)
        __atomic_store_n(&s->progress_ns, now, __ATOMIC_RELAXED);
    qorb_pool_sizing_sync(s, queued, now);
    return rc;
}

extern "C" int qorb_thread_pool_adjust(GThreadPool *pool, int min, int max)
{
    qorb_pool_sizing *s = qorb_pool_sizing_of(pool);
    if (s == NULL)
        return qorb_glib_pool_adjust(pool, min, max);
    return qorb_pool_sizing_adjust(s, __atomic_load_n(&s->queued, __ATOMIC_RELAXED) > 0, min, max);
}

int qorb_pool_sizing_push(qorb_pool_sizing *s, int min, int max)
{
    /* One access to the count that the pool threads change as well: what
     * it held before is what the push finds queued. */
    int before = __atomic_fetch_add(&s->queued, 1, __ATOMIC_RELAXED);
    return qorb_pool_sizing_adjust(s, before > 0, min, max);
}

extern "C" int qorb_thread_pool_unprocessed(GThreadPool *pool)
{
    qorb_pool_sizing *s = qorb_pool_sizing_of(pool);
    if (s != NULL)
        return __atomic_load_n(&s->queued, __ATOMIC_RELAXED);
    return pool != NULL ? (int)g_thread_pool_unprocessed(pool) : 0;
}

extern "C" int qorb_thread_pool_max_threads(GThreadPool *pool)
{
    qorb_pool_sizing *s = qorb_pool_sizing_of(pool);
    if (s != NULL)
        return __atomic_load_n(&s->max_threads, __ATOMIC_RELAXED);
    return pool != NULL ? g_thread_pool_get_max_threads(pool) : 0;
}

/* The ring and its drains.
 *
 * A thread woken through GLib's queue costs a futex wake-up on the
 * submitter and a sleep and a wake on the thread, several microseconds
 * each: as much as delivering a small event.  So the events go to a ring
 * beside the pool, and GLib's queue gets a drain task only when no drain
 * is awake to take the event: a drain takes events until the ring is
 * empty, then looks a little longer for the next one before its thread
 * goes back to GLib.  A drain that takes an event while more wait and none
 * looks for them wakes one more, so busy rings still spread over the
 * pool's threads.  Drains never outnumber GLib's maximum, and one that
 * finds itself above it after a shrink ends, so the pool's limits hold;
 * events start in submit order, as from GLib's queue. */

/* How long, and how many drains at once, look for a next event before
 * their threads sleep. */
#define QORB_POOL_SPIN_NS 20000ll   /* 20 us */
#define QORB_POOL_SPINNERS 1

static void qorb_pool_cpu_relax(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

static int32_t qorb_pool_waiting(qorb_pool_sizing *s)
{
    return __atomic_load_n(&s->waiting, __ATOMIC_SEQ_CST);
}

/* Room for one more event: the ring doubles, its events keeping their
 * order.  False when there is no memory for it. */
static bool qorb_pool_ring_reserve(qorb_pool_sizing *s)
{
    uint32_t count = (uint32_t)s->waiting;
    if (count < s->ring_cap)
        return true;
    uint32_t cap = s->ring_cap != 0 ? s->ring_cap * 2 : 256;
    if (cap < s->ring_cap)
        return false;
    qorb_event **ring = (qorb_event **)malloc(cap * sizeof(*ring));
    if (ring == NULL)
        return false;
    for (uint32_t i = 0; i < count; i++)
        ring[i] = s->ring[(s->ring_head + i) % s->ring_cap];
    free(s->ring);
    s->ring = ring;
    s->ring_cap = cap;
    s->ring_head = 0;
    return true;
}

static bool qorb_pool_ring_put(qorb_pool_sizing *s, qorb_event *ev)
{
    pthread_mutex_lock(&s->ring_lock);
    bool ok = qorb_pool_ring_reserve(s);
    if (ok) {
        s->ring[(s->ring_head + (uint32_t)s->waiting) % s->ring_cap] = ev;
        __atomic_add_fetch(&s->waiting, 1, __ATOMIC_SEQ_CST);
    }
    pthread_mutex_unlock(&s->ring_lock);
    return ok;
}

static qorb_event *qorb_pool_ring_take(qorb_pool_sizing *s)
{
    if (qorb_pool_waiting(s) == 0)
        return NULL;
    qorb_event *ev = NULL;
    pthread_mutex_lock(&s->ring_lock);
    if (s->waiting > 0) {
        ev = s->ring[s->ring_head];
        s->ring_head = (s->ring_head + 1) % s->ring_cap;
        __atomic_sub_fetch(&s->waiting, 1, __ATOMIC_SEQ_CST);
    }
    pthread_mutex_unlock(&s->ring_lock);
    return ev;
}

/* One more drain, when GLib's maximum leaves room for it. */
static bool qorb_pool_claim_drain(qorb_pool_sizing *s)
{
    int32_t have = __atomic_load_n(&s->drainers, __ATOMIC_SEQ_CST);
    while (have < __atomic_load_n(&s->glib_max, __ATOMIC_RELAXED)) {
        if (__atomic_compare_exchange_n(&s->drainers, &have, have + 1, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST))
            return true;
    }
    return false;
}

/* Starts a drain on a pool thread unless as many run as GLib's maximum
 * allows, which then all come back to the ring. */
static void qorb_pool_wake(qorb_pool_sizing *s)
{
    if (!qorb_pool_claim_drain(s))
        return;
    GError *err = NULL;
    /* On a failure GLib keeps the task queued for a thread that frees up,
     * so the drain stays counted. */
    if (!g_thread_pool_push(__atomic_load_n(&s->pool, __ATOMIC_ACQUIRE), s, &err)) {
        QORB_LOG(QORB_LOG_ERR, "Failed to start a pool thread: %s",
                 err ? err->message : "unknown");
        g_clear_error(&err);
    }
}

bool qorb_pool_submit(qorb_pool_sizing *s, qorb_event *ev)
{
    if (!qorb_pool_ring_put(s, ev))
        return false;
    /* A drain looking for work checks the ring again after it stops
     * looking, so an event it misses is never left without one. */
    if (__atomic_load_n(&s->spinning, __ATOMIC_SEQ_CST) == 0)
        qorb_pool_wake(s);
    return true;
}

/* Looks for a next event for up to QORB_POOL_SPIN_NS; true when one
 * waits. */
static bool qorb_pool_look(qorb_pool_sizing *s)
{
    if (__atomic_add_fetch(&s->spinning, 1, __ATOMIC_SEQ_CST) <= QORB_POOL_SPINNERS) {
        int64_t end = qorb_pool_now_ns() + QORB_POOL_SPIN_NS;
        for (unsigned i = 1; qorb_pool_waiting(s) == 0; i++) {
            qorb_pool_cpu_relax();
            if (i % 64 == 0 && qorb_pool_now_ns() >= end)
                break;
        }
    }
    __atomic_sub_fetch(&s->spinning, 1, __ATOMIC_SEQ_CST);
    return qorb_pool_waiting(s) > 0;
}

/* Ends this drain, unless events wait that no other drain would take. */
static bool qorb_pool_leave(qorb_pool_sizing *s)
{
    __atomic_sub_fetch(&s->drainers, 1, __ATOMIC_SEQ_CST);
    /* Every drain that leaves looks at the ring after its count went:
     * the last one to go sees any event that came meanwhile. */
    return qorb_pool_waiting(s) == 0 || !qorb_pool_claim_drain(s);
}

void qorb_pool_drain(qorb_pool_sizing *s)
{
    for (;;) {
        qorb_event *ev = qorb_pool_ring_take(s);
        if (ev == NULL) {
            if (qorb_pool_look(s) || !qorb_pool_leave(s))
                continue;
            return;
        }
        if (qorb_pool_waiting(s) > 0 && __atomic_load_n(&s->spinning, __ATOMIC_SEQ_CST) == 0)
            qorb_pool_wake(s);
        qorb_pool_sizing_taken(s);
        qorb_event_handler(ev, NULL);
        /* GLib's maximum went down: the drains above it end, and GLib ends
         * their threads. */
        if (__atomic_load_n(&s->drainers, __ATOMIC_SEQ_CST) >
                __atomic_load_n(&s->glib_max, __ATOMIC_RELAXED) &&
            qorb_pool_leave(s))
            return;
    }
}
