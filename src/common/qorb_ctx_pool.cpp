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
#include <time.h>

#include "qorb_ctx_int.h"

/* Growable pools never run fewer threads than they start with. */
#define QORB_POOL_MIN_THREADS QORB_POOL_START_THREADS

static int64_t qorb_pool_now_ns(void)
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

extern "C" int qorb_thread_pool_max_threads(GThreadPool *pool)
{
    qorb_pool_sizing *s = qorb_pool_sizing_of(pool);
    if (s != NULL)
        return __atomic_load_n(&s->max_threads, __ATOMIC_RELAXED);
    return pool != NULL ? g_thread_pool_get_max_threads(pool) : 0;
}
