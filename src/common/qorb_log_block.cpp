/* Storage of log messages.  Lines are made on many threads and freed on
 * the log thread, which with malloc means a lock on the producer's arena
 * for nearly every line.  Blocks of one standard size are recycled
 * instead: each thread keeps a few free ones of its own, and whole
 * handfuls move between threads through a depot under one lock.  The depot
 * holds as many blocks as the queue may hold lines, so that a burst that
 * fills the queue is served from it, and the log thread trims it back to a
 * few once a second.  Larger messages take malloc's road. */
#include <pthread.h>

#include <cstddef>
#include <cstdlib>

#include "qorb_log_int.h"

/* Before every block; the payload follows, aligned as malloc aligns. */
struct log_block {
    log_block *next;       /* in a free list */
    size_t pooled;         /* 1: a standard block, recycled */
};
static_assert(sizeof(log_block) % alignof(max_align_t) == 0, "payload alignment");

#define LOG_BLOCK_BYTES 640                 /* header and payload of a standard block */
#define LOG_MAGAZINE_MAX 32                 /* free blocks a thread keeps */
#define LOG_MAGAZINE_MOVE 16                /* blocks moved to or from the depot at once */
#define LOG_DEPOT_KEEP 512                  /* free blocks kept for all threads at rest */

const size_t qorb_log_block_payload = LOG_BLOCK_BYTES - sizeof(log_block);

/* A thread's free blocks.  Plain data, so that it stays usable while the
 * thread's other destructors run; closed once the thread has handed its
 * blocks back, after which the thread allocates and frees directly. */
struct log_magazine {
    log_block *head;
    int count;
    bool registered;
    bool closed;
};

static thread_local log_magazine t_magazine;

static pthread_mutex_t log_depot_lock = PTHREAD_MUTEX_INITIALIZER;
static log_block *log_depot;
static int log_depot_count;

static pthread_key_t log_magazine_key;
static pthread_once_t log_magazine_once = PTHREAD_ONCE_INIT;
static bool log_magazine_key_ok;

/* Takes up to n blocks off *list into the depot; what does not fit is
 * freed.  Returns the blocks taken. */
static int log_depot_put(log_block **list, int n)
{
    int moved = 0;
    int max = MAX(__atomic_load_n(&qorb_log_queue_size, __ATOMIC_RELAXED), LOG_DEPOT_KEEP);
    pthread_mutex_lock(&log_depot_lock);
    while (*list && moved < n && log_depot_count < max) {
        log_block *b = *list;
        *list = b->next;
        b->next = log_depot;
        log_depot = b;
        log_depot_count++;
        moved++;
    }
    pthread_mutex_unlock(&log_depot_lock);
    while (*list && moved < n) {
        log_block *b = *list;
        *list = b->next;
        free(b);
        moved++;
    }
    return moved;
}

static void log_magazine_close(void *arg)
{
    log_magazine *m = (log_magazine *)arg;
    log_depot_put(&m->head, m->count);
    m->count = 0;
    m->closed = true;
}

static void log_magazine_key_create(void)
{
    log_magazine_key_ok = pthread_key_create(&log_magazine_key, log_magazine_close) == 0;
}

/* The calling thread's magazine, NULL once it is closed or when its blocks
 * could not be handed back at the thread's end. */
static log_magazine *log_magazine_get(void)
{
    log_magazine *m = &t_magazine;
    if (m->closed)
        return NULL;
    if (!m->registered) {
        pthread_once(&log_magazine_once, log_magazine_key_create);
        if (!log_magazine_key_ok || pthread_setspecific(log_magazine_key, m) != 0)
            return NULL;
        m->registered = true;
    }
    return m;
}

static log_block *log_magazine_take(log_magazine *m)
{
    if (!m->head) {
        pthread_mutex_lock(&log_depot_lock);
        while (log_depot && m->count < LOG_MAGAZINE_MOVE) {
            log_block *b = log_depot;
            log_depot = b->next;
            log_depot_count--;
            b->next = m->head;
            m->head = b;
            m->count++;
        }
        pthread_mutex_unlock(&log_depot_lock);
        if (!m->head)
            return NULL;
    }
    log_block *b = m->head;
    m->head = b->next;
    m->count--;
    return b;
}

void *qorb_log_block_alloc(size_t size)
{
    log_block *b = NULL;
    bool pooled = size <= qorb_log_block_payload;
    if (pooled) {
        log_magazine *m = log_magazine_get();
        if (m)
            b = log_magazine_take(m);
        if (!b)
            b = (log_block *)malloc(LOG_BLOCK_BYTES);
    } else {
        b = (log_block *)malloc(sizeof(log_block) + size);
    }
    if (!b)
        return NULL;
    b->next = NULL;
    b->pooled = pooled;
    return b + 1;
}

void qorb_log_block_free(void *payload)
{
    if (!payload)
        return;
    log_block *b = (log_block *)payload - 1;
    log_magazine *m = b->pooled ? log_magazine_get() : NULL;
    if (!m) {
        free(b);
        return;
    }
    b->next = m->head;
    m->head = b;
    if (++m->count > LOG_MAGAZINE_MAX)
        m->count -= log_depot_put(&m->head, LOG_MAGAZINE_MOVE);
}

void qorb_log_block_trim(void)
{
    log_block *extra = NULL;
    pthread_mutex_lock(&log_depot_lock);
    while (log_depot_count > LOG_DEPOT_KEEP) {
        log_block *b = log_depot;
        log_depot = b->next;
        log_depot_count--;
        b->next = extra;
        extra = b;
    }
    pthread_mutex_unlock(&log_depot_lock);
    while (extra) {
        log_block *b = extra;
        extra = b->next;
        free(b);
    }
}
