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

typedef struct qorb_latency {
    uint64_t count;
    uint64_t total_us;
} qorb_latency;

typedef struct _qorb_ctx {
    int32_t running;                 /* 1 handlers run, 0 paused; under pause_mutex */
    pthread_mutex_t pause_mutex;
    pthread_cond_t pause_cond;
    GThreadPool *sync_pool;          /* mode 1: default pool, 8 to 64 threads */
    GThreadPool *async_pool;         /* mode 1: flag 0x08, 8 to 32 threads */
    GThreadPool *single_pool;        /* both modes: one thread, submit order */
    GAsyncQueue *main_queue;         /* events for QORB_MODULE_MAIN, one reference each;
                                      * the queue's reference is taken with an atomic
                                      * add after the handler's last write, so a popper
                                      * that reads the count atomically (qorb_atomic_read_32)
                                      * before using the event sees all of it */
    uint16_t seq;                    /* last sequence number given */
    pthread_mutex_t delivery_mutex;  /* guards seq and pending */
    GHashTable *release_table;       /* uint32 event ID -> qorb_event_destructor */
    pthread_mutex_t table_mutex;
    int32_t pending;                 /* submitted, not yet finished by a handler */
    int32_t dropped;                 /* atomic */
    qorb_latency latency[QORB_LATENCY_CLASSES];   /* atomic */
    GThreadPool *sync_process_pool;  /* mode 2 */
    GThreadPool *sync_file_pool;     /* mode 2 */
    GThreadPool *async_common_pool;  /* mode 2 */
    int mode;                        /* the mode the pools were built for */
} _qorb_ctx;

/* The context, created once; NULL when creating it failed. */
_qorb_ctx *init_qorb_ctx(void);
_qorb_ctx *get_qorb_ctx(void);
/* The context for the library's own paths, which cannot go on without one:
 * a context that cannot be created ends the process. */
_qorb_ctx *qorb_ctx_require(void);

/* 0 unchanged, 1 grown, 2 shrunk, 3 busy at its maximum. */
int qorb_thread_pool_adjust(GThreadPool *pool, int min, int max);

/* Hands one event to its destination and returns the destination's
 * result; a reply goes to *reply and *reply_size.  The module manager
 * installs its own when the library is loaded; the event core knows
 * nothing else of it.  Returns the router it replaces. */
typedef int (*qorb_event_router)(qorb_event *ev, void **reply, uint64_t *reply_size);
qorb_event_router qorb_event_set_router(qorb_event_router router);

/* Pause and resume the handlers; both return 0.  A synchronous sender blocks
 * inside its send while they are paused. */
int qorb_event_thread_stop(void);
int qorb_event_thread_resume(void);

#ifdef __cplusplus
}
#endif

#endif /* QORB_CTX_INT_H */
