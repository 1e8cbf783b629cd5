/* The event context: created exactly once, never destroyed. */
#include "qorb_ctx_int.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "qorb_log.h"

extern "C" {
int qorb_thread_pool_mode = 1;
int qorb_thread_pool_mode_ini = 0;
int qorb_sync_process_tp_cnt = 8;
int qorb_sync_file_tp_cnt = 8;
int qorb_async_common_tp_cnt = 16;
int qorb_max_event = 5000;
}

static std::atomic<_qorb_ctx *> qorb_ctx_instance{nullptr};
static std::mutex qorb_ctx_create_lock;

/* user_data is the pool's sizing record, for the growable pools, whose
 * tasks are drains of their ring (data is the record then) or, when the
 * ring could not take an event, the event itself. */
static void qorb_ctx_pool_entry(gpointer data, gpointer user_data)
{
    qorb_pool_sizing *sizing = (qorb_pool_sizing *)user_data;
    if (sizing != NULL && data == sizing) {
        qorb_pool_drain(sizing);
        return;
    }
    if (sizing != NULL)
        qorb_pool_sizing_taken(sizing);
    qorb_event_handler((qorb_event *)data, NULL);
}

/* An exclusive pool: its threads exist from the start and belong to it. */
static GThreadPool *qorb_ctx_pool_new(const char *name, int threads,
                                      qorb_pool_sizing *sizing = NULL)
{
    GError *err = NULL;
    if (threads < 1) {
        QORB_LOG(QORB_LOG_WARNING, "Thread count %d of %s is invalid, using 1", threads, name);
        threads = 1;
    }
    if (sizing != NULL)
        qorb_pool_sizing_init(sizing, threads);
    GThreadPool *pool = g_thread_pool_new(qorb_ctx_pool_entry, sizing, threads, TRUE, &err);
    if (pool == NULL) {
        QORB_LOG(QORB_LOG_ERR, "Failed to create %s: %s", name, err ? err->message : "unknown");
        g_clear_error(&err);
        return NULL;
    }
    /* Atomic: drains read it on threads that got their task through
     * GLib's queue. */
    if (sizing != NULL)
        __atomic_store_n(&sizing->pool, pool, __ATOMIC_RELEASE);
    return pool;
}

static void qorb_ctx_destructor_free(gpointer entry)
{
    free(entry);
}

static bool qorb_ctx_create_pools(_qorb_ctx *ctx)
{
    if (ctx->mode == 1) {
        /* Threads that a shrink takes out of a growable pool wait as GLib's
         * unused threads and serve the next growth, instead of ending and
         * being created again: room for every thread both pools can shed. */
        g_thread_pool_set_max_unused_threads(
            (QORB_SYNC_POOL_MAX_THREADS - QORB_POOL_START_THREADS) +
            (QORB_ASYNC_POOL_MAX_THREADS - QORB_POOL_START_THREADS));
        ctx->sync_pool = qorb_ctx_pool_new("syncThreadPool", QORB_POOL_START_THREADS,
                                           &ctx->sync_sizing);
        ctx->async_pool = qorb_ctx_pool_new("asyncThreadPool", QORB_POOL_START_THREADS,
                                            &ctx->async_sizing);
        if (ctx->sync_pool == NULL || ctx->async_pool == NULL)
            return false;
    } else {
        ctx->sync_process_pool = qorb_ctx_pool_new("syncProcessThreadPool", qorb_sync_process_tp_cnt);
        ctx->sync_file_pool = qorb_ctx_pool_new("syncFileThreadPool", qorb_sync_file_tp_cnt);
        ctx->async_common_pool = qorb_ctx_pool_new("asyncCommonThreadPool", qorb_async_common_tp_cnt);
        if (ctx->sync_process_pool == NULL || ctx->sync_file_pool == NULL ||
            ctx->async_common_pool == NULL)
            return false;
    }
    ctx->single_pool = qorb_ctx_pool_new("singleThreadPool", 1);
    return ctx->single_pool != NULL;
}

static void qorb_ctx_free_pool(GThreadPool *pool)
{
    if (pool != NULL)
        g_thread_pool_free(pool, TRUE, FALSE);
}

#define QORB_CTX_MUTEXES 7

/* The context's mutexes, in the order they are initialised. */
static int qorb_ctx_mutexes(_qorb_ctx *ctx, pthread_mutex_t *out[QORB_CTX_MUTEXES])
{
    int n = 0;
    out[n++] = &ctx->delivery_mutex;
    out[n++] = &ctx->table_mutex;
    out[n++] = &ctx->pause_mutex;
    out[n++] = &ctx->sync_sizing.resize_lock;
    out[n++] = &ctx->async_sizing.resize_lock;
    out[n++] = &ctx->sync_sizing.ring_lock;
    out[n++] = &ctx->async_sizing.ring_lock;
    return n;
}

static void qorb_ctx_destroy_locks(_qorb_ctx *ctx, int mutexes)
{
    pthread_mutex_t *all[QORB_CTX_MUTEXES];
    qorb_ctx_mutexes(ctx, all);
    for (int i = 0; i < mutexes; i++)
        pthread_mutex_destroy(all[i]);
}

/* All or nothing: on failure whatever was initialised is destroyed again. */
static int qorb_ctx_init_locks(_qorb_ctx *ctx)
{
    pthread_mutex_t *all[QORB_CTX_MUTEXES];
    int n = qorb_ctx_mutexes(ctx, all);
    for (int i = 0; i < n; i++) {
        int rc = pthread_mutex_init(all[i], NULL);
        if (rc != 0) {
            qorb_ctx_destroy_locks(ctx, i);
            return rc;
        }
    }
    int rc = pthread_cond_init(&ctx->pause_cond, NULL);
    if (rc != 0)
        qorb_ctx_destroy_locks(ctx, n);
    return rc;
}

/* Only for a context that never became visible: no event can be in it. */
static void qorb_ctx_free(_qorb_ctx *ctx)
{
    qorb_ctx_free_pool(ctx->sync_pool);
    qorb_ctx_free_pool(ctx->async_pool);
    qorb_ctx_free_pool(ctx->single_pool);
    qorb_ctx_free_pool(ctx->sync_process_pool);
    qorb_ctx_free_pool(ctx->sync_file_pool);
    qorb_ctx_free_pool(ctx->async_common_pool);
    if (ctx->main_queue != NULL)
        g_async_queue_unref(ctx->main_queue);
    if (ctx->release_table != NULL)
        g_hash_table_destroy(ctx->release_table);
    qorb_ctx_destroy_locks(ctx, QORB_CTX_MUTEXES);
    pthread_cond_destroy(&ctx->pause_cond);
    free(ctx->sync_sizing.ring);
    free(ctx->async_sizing.ring);
    free(ctx);
}

static _qorb_ctx *qorb_ctx_create(void)
{
    /* Aligned as its counters' cache lines are. */
    void *block = NULL;
    if (posix_memalign(&block, alignof(_qorb_ctx), sizeof(_qorb_ctx)) != 0)
        return NULL;
    _qorb_ctx *ctx = (_qorb_ctx *)memset(block, 0, sizeof(_qorb_ctx));
    int rc = qorb_ctx_init_locks(ctx);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "Failed to initialise the event context locks: rc=%d", rc);
        free(ctx);
        return NULL;
    }
    ctx->running = 1;
    /* Routing follows the pools that exist, even if the setting changes later. */
    ctx->mode = qorb_thread_pool_mode == 2 ? 2 : 1;
    if (!qorb_ctx_create_pools(ctx))
        goto err;
    ctx->main_queue = g_async_queue_new();
    ctx->release_table = g_hash_table_new_full(g_int_hash, g_int_equal, NULL,
                                               qorb_ctx_destructor_free);
    if (ctx->main_queue == NULL || ctx->release_table == NULL)
        goto err;
    return ctx;
err:
    qorb_ctx_free(ctx);
    return NULL;
}

extern "C" _qorb_ctx *init_qorb_ctx(void)
{
    _qorb_ctx *ctx = qorb_ctx_instance.load(std::memory_order_acquire);
    if (ctx != NULL)
        return ctx;
    /* Two threads asking first at once must not build two contexts. */
    std::lock_guard<std::mutex> guard(qorb_ctx_create_lock);
    ctx = qorb_ctx_instance.load(std::memory_order_relaxed);
    if (ctx == NULL) {
        ctx = qorb_ctx_create();
        qorb_ctx_instance.store(ctx, std::memory_order_release);
    }
    return ctx;
}

extern "C" _qorb_ctx *get_qorb_ctx(void)
{
    _qorb_ctx *ctx = qorb_ctx_instance.load(std::memory_order_acquire);
    return ctx != NULL ? ctx : init_qorb_ctx();
}

extern "C" _qorb_ctx *qorb_ctx_peek(void)
{
    return qorb_ctx_instance.load(std::memory_order_acquire);
}

extern "C" _qorb_ctx *qorb_ctx_require(void)
{
    _qorb_ctx *ctx = get_qorb_ctx();
    if (ctx == NULL) {
        QORB_LOG(QORB_LOG_EMERG, "No event context, abort");
        abort();
    }
    return ctx;
}

extern "C" int qorb_event_thread_stop(void)
{
    _qorb_ctx *ctx = qorb_ctx_require();
    pthread_mutex_lock(&ctx->pause_mutex);
    __atomic_store_n(&ctx->running, 0, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&ctx->pause_mutex);
    /* The daemon stops here: the drops not told yet are told now. */
    qorb_event_drop_flush(ctx);
    return 0;
}

extern "C" int qorb_event_thread_resume(void)
{
    _qorb_ctx *ctx = qorb_ctx_require();
    pthread_mutex_lock(&ctx->pause_mutex);
    __atomic_store_n(&ctx->running, 1, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&ctx->pause_cond);
    pthread_mutex_unlock(&ctx->pause_mutex);
    return 0;
}
