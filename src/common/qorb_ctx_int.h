/* The one event context of the process: the thread pools that deliver
 * asynchronous events, the pause switch of the handlers, the main queue of
 * the daemon program's own events, the counters and the release-function
 * table.  Inside the library and the daemon program only. */
#ifndef QORB_CTX_INT_H
#define QORB_CTX_INT_H

#include <glib.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>

#include "qorb_ctx.h"
#include "qorb_event.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Classes of the latency counters: the pool that delivered the event. */
enum {
    QORB_LATENCY_ASYNC = 0,          /* mode 1 */
    QORB_LATENCY_SYNC = 1,           /* mode 1 */
    QORB_LATENCY_SINGLE = 2,
    QORB_LATENCY_ASYNC_COMMON = 3,   /* mode 2 */
    QORB_LATENCY_SYNC_PROCESS = 4,   /* mode 2 */
    QORB_LATENCY_SYNC_FILE = 5,      /* mode 2 */
    QORB_LATENCY_CLASSES = 6
};

/* Mode 1 pool sizes: both pools start with QORB_POOL_START_THREADS threads
 * and grow or shrink by that step up to their maximum. */
enum {
    QORB_POOL_START_THREADS = 8,
    QORB_SYNC_POOL_MAX_THREADS = 64,
    QORB_ASYNC_POOL_MAX_THREADS = 32
};

/* When GLib's threads of a growable pool follow its maximum
 * (qorb_ctx_pool.cpp), unless a test sets other times: a step more once
 * queued work has waited this long for a free thread, a step fewer after
 * this long without growth. */
#define QORB_POOL_STALL_NS 20000000ll          /* 20 ms */
#define QORB_POOL_SHRINK_HOLD_NS 1000000000ll  /* 1 s */

typedef struct qorb_latency {
    uint64_t count;
    uint64_t total_us;
} qorb_latency;

/* Beside each growable pool: the maximum that qorb_thread_pool_adjust last
 * set and the tasks still waiting for a thread, so that a push that changes
 * neither needs no GLib call; and the threads GLib's pool was given. */
typedef struct qorb_pool_sizing {
    GThreadPool *pool;
    int32_t max_threads;        /* atomic: the pool's maximum, as adjust set it */
    int32_t queued;             /* atomic: pushed, not yet taken by a thread */
    int64_t grown_ns;           /* atomic: monotonic time the maximum last grew */
    int64_t progress_ns;        /* atomic: monotonic time a thread last took a task,
                                 * or a push found nothing queued */
    int32_t glib_max;           /* atomic read; written under resize_lock */
    int64_t glib_grown_ns;      /* atomic: monotonic time glib_max last grew */
    pthread_mutex_t resize_lock;   /* orders the calls that resize GLib's pool */
    int64_t stall_ns;           /* QORB_POOL_STALL_NS; atomic */
    int64_t hold_ns;            /* QORB_POOL_SHRINK_HOLD_NS; atomic */
    /* The pool's events wait in this ring, in submit order; GLib's queue
     * gets only drain tasks, each of which takes events from the ring
     * until none is left.  So a submit wakes a thread only when no drain
     * is awake to take its event (qorb_ctx_pool.cpp), instead of one
     * futex wake-up per event. */
    alignas(64) pthread_mutex_t ring_lock;
    qorb_event **ring;          /* under ring_lock */
    uint32_t ring_cap;          /* under ring_lock */
    uint32_t ring_head;         /* under ring_lock */
    int32_t waiting;            /* atomic, changed under ring_lock: events in the ring */
    int32_t drainers;           /* atomic: drain tasks pushed to GLib and not yet ended */
    int32_t spinning;           /* atomic: drains looking for the next event */
} qorb_pool_sizing;

typedef struct _qorb_ctx {
    int32_t running;                 /* 1 handlers run, 0 paused; written under
                                      * pause_mutex, read atomically */
    pthread_mutex_t pause_mutex;
    pthread_cond_t pause_cond;
    GThreadPool *sync_pool;          /* mode 1: default pool, 8 to 64 threads */
    GThreadPool *async_pool;         /* mode 1: flag 0x08, 8 to 32 threads */
    GThreadPool *single_pool;        /* both modes: one thread, submit order */
    GAsyncQueue *main_queue;         /* events for QORB_MODULE_MAIN, one reference
                                      * each, taken off by qorb_event_main_pop */
    uint16_t seq;                    /* last sequence number given; atomic */
    pthread_mutex_t delivery_mutex;  /* initialised, not taken: seq and pending
                                      * are changed with atomic adds */
    GHashTable *release_table;       /* uint32 event ID -> qorb_event_destructor */
    pthread_mutex_t table_mutex;
    /* Every event changes pending twice, on its sender's thread and on a
     * pool thread, and the latency counters once, on the pool thread: each
     * on a cache line of its own, so that neither slows the other. */
    alignas(64) int32_t pending;     /* submitted, not yet finished by a handler; atomic */
    int32_t dropped;                 /* atomic */
    int64_t drop_logged_ns;          /* atomic: monotonic time of the last drop line, 0 none */
    int32_t drop_logged;             /* atomic: the dropped count that line reported */
    alignas(64) qorb_latency latency[QORB_LATENCY_CLASSES];   /* atomic */
    alignas(64) GThreadPool *sync_process_pool;  /* mode 2 */
    GThreadPool *sync_file_pool;     /* mode 2 */
    GThreadPool *async_common_pool;  /* mode 2 */
    int mode;                        /* the mode the pools were built for */
    qorb_pool_sizing sync_sizing;    /* mode 1: beside sync_pool */
    qorb_pool_sizing async_sizing;   /* mode 1: beside async_pool */
} _qorb_ctx;

/* The context, created once; NULL when creating it failed. */
_qorb_ctx *init_qorb_ctx(void);
_qorb_ctx *get_qorb_ctx(void);
/* The context if it exists, without creating it. */
_qorb_ctx *qorb_ctx_peek(void);
/* The context for the library's own paths, which cannot go on without one:
 * a context that cannot be created ends the process. */
_qorb_ctx *qorb_ctx_require(void);

/* 0 unchanged, 1 grown, 2 shrunk, 3 busy at its maximum. */
int qorb_thread_pool_adjust(GThreadPool *pool, int min, int max);
/* A pool's maximum thread count as qorb_thread_pool_adjust last set it:
 * what the metrics show for the context's pools. */
int qorb_thread_pool_max_threads(GThreadPool *pool);
/* The tasks a pool has that no thread has taken yet. */
int qorb_thread_pool_unprocessed(GThreadPool *pool);

/* Monotonic time in nanoseconds: the clock of the pools' stall and growth
 * times and of the drop policy's reports. */
int64_t qorb_pool_now_ns(void);

/* The sizing record's steps (qorb_ctx_pool.cpp): set up before its pool
 * exists (the pool is filled in once made); a task counted before its push
 * (delta 1) or uncounted after a failed one (-1); a task taken by a pool
 * thread. */
void qorb_pool_sizing_init(qorb_pool_sizing *s, int threads);
void qorb_pool_sizing_pushed(qorb_pool_sizing *s, int delta);
/* A push's two steps on a sized pool at once: the task counted, then
 * qorb_thread_pool_adjust as the push found the pool. */
int qorb_pool_sizing_push(qorb_pool_sizing *s, int min, int max);
void qorb_pool_sizing_taken(qorb_pool_sizing *s);
/* An event counted by qorb_pool_sizing_push handed to the sized pool's
 * ring, to be delivered; false, with nothing done, when the ring has no
 * room and cannot grow. */
bool qorb_pool_submit(qorb_pool_sizing *s, qorb_event *ev);
/* A sized pool's GLib task: delivers the ring's events until it is empty. */
void qorb_pool_drain(qorb_pool_sizing *s);

/* Hands one event to its destination and returns the destination's
 * result; a reply goes to *reply and *reply_size.  The module manager
 * installs its own when the library is loaded; the event core knows
 * nothing else of it.  Returns the router it replaces. */
typedef int (*qorb_event_router)(qorb_event *ev, void **reply, uint64_t *reply_size);
qorb_event_router qorb_event_set_router(qorb_event_router router);

/* Drop lines are written at most this often: a stalled receiver makes a
 * flood of drops, and the log must stay readable. */
#define QORB_DROP_LOG_INTERVAL_NS 60000000000ll   /* one minute */

/* Logs a drop of the drop policy (qorb_event_drop.cpp): the first one of
 * the context at once, then how many followed, at most once an interval,
 * at the next drop after it or from the timer.  total is the dropped count with this one,
 * now_ns the monotonic time; pending and limit go into the line. */
void qorb_event_drop_note(_qorb_ctx *ctx, const qorb_event *ev, int32_t pending, int32_t limit,
                          int32_t total, int64_t now_ns);
/* The drops of the daemon's context that no line has told yet are written
 * by a timer once the interval since the last line has passed (started at
 * the first drop), and by this at stop. */
void qorb_event_drop_flush(_qorb_ctx *ctx);
/* The interval of the drop lines; 0 puts QORB_DROP_LOG_INTERVAL_NS back.
 * For tests. */
void qorb_event_drop_set_interval(int64_t ns);

/* Takes the next event for QORB_MODULE_MAIN off the context's queue,
 * waiting up to wait_us microseconds; NULL when none came.  The caller owns
 * the queue's reference and sees every write to the event: the sender's
 * through the sequence number its submit step stored with release (the
 * first value of the count among them), the handler's through the
 * reference it added with an atomic add after its last write. */
qorb_event *qorb_event_main_pop(_qorb_ctx *ctx, gint64 wait_us);

/* Pause and resume the handlers; both return 0.  A synchronous sender blocks
 * inside its send while they are paused. */
int qorb_event_thread_stop(void);
int qorb_event_thread_resume(void);

#ifdef __cplusplus
}
#endif

#endif /* QORB_CTX_INT_H */
