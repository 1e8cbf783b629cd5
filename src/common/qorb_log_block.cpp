/* Storage of log messages.  Lines are made on many threads and freed on
 * the log thread, which with malloc means a lock on the producer's arena
 * for nearly every line.  Blocks of one standard size are recycled
 * instead: each thread keeps two handfuls of free ones, and whole handfuls
 * move between threads through a depot under one lock.  A handful is an
 * array of block pointers, so moving one touches neither its blocks nor
 * their cache lines, which the thread that freed them still holds.  The
 * depot holds as many blocks as the queue may hold lines, so that a burst
 * that fills the queue is served from it, and the log thread trims it back
 * to a few once a second.  Larger messages take malloc's road. */
#include <pthread.h>

#include <cstddef>
#include <cstdlib>

#include "qorb_log_int.h"

/* Before every block; the payload follows, aligned as malloc aligns. */
struct log_block {
    size_t pooled;         /* 1: a standard block, recycled */
    size_t unused;
};
static_assert(sizeof(log_block) % alignof(max_align_t) == 0, "payload alignment");

#define LOG_BLOCK_BYTES 640                 /* header and payload of a standard block */
#define LOG_HANDFUL 32                      /* blocks moved to or from the depot at once */
#define LOG_DEPOT_KEEP 512                  /* free blocks kept for all threads at rest */

const size_t qorb_log_block_payload = LOG_BLOCK_BYTES - sizeof(log_block);

struct log_handful {
    log_handful *next;     /* in one of the depot's lists */
    int count;
    log_block *blocks[LOG_HANDFUL];
};

/* A thread's free blocks: it takes from and gives to loaded, and swaps in
 * spare before it goes to the depot.  Plain data, so that it stays usable
 * while the thread's other destructors run; closed once the thread has
 * handed its blocks back, after which the thread allocates and frees
 * directly. */
struct log_magazine {
    log_handful *loaded;
    log_handful *spare;
    bool registered;
    bool closed;
};

static thread_local log_magazine t_magazine;

/* Handfuls with blocks, the blocks they hold, and empty handfuls. */
static pthread_mutex_t log_depot_lock = PTHREAD_MUTEX_INITIALIZER;
static log_handful *log_depot_full;
static int log_depot_blocks;
static log_handful *log_depot_empty;

static pthread_key_t log_magazine_key;
static pthread_once_t log_magazine_once = PTHREAD_ONCE_INIT;
static bool log_magazine_key_ok;

static void log_handful_free_blocks(log_handful *h)
{
    while (h->count > 0)
        free(h->blocks[--h->count]);
}

/* Takes h's blocks into the depot, or frees them when it is full, and
 * returns an empty handful for the caller: one from the depot, h itself,
 * or NULL when h went in and none was to be had. */
static log_handful *log_depot_exchange(log_handful *h)
{
    int max = MAX(__atomic_load_n(&qorb_log_queue_size, __ATOMIC_RELAXED), LOG_DEPOT_KEEP);
    log_handful *empty = NULL;
    bool taken = false;
    pthread_mutex_lock(&log_depot_lock);
    if (log_depot_blocks + h->count <= max) {
        h->next = log_depot_full;
        log_depot_full = h;
        log_depot_blocks += h->count;
        taken = true;
        empty = log_depot_empty;
        if (empty)
            log_depot_empty = empty->next;
    }
    pthread_mutex_unlock(&log_depot_lock);
    if (!taken) {
        log_handful_free_blocks(h);
        return h;
    }
    if (!empty)
        empty = (log_handful *)calloc(1, sizeof(log_handful));
    return empty;
}

/* A handful with blocks from the depot in exchange for the empty one, or
 * NULL (the empty one kept) when the depot has none. */
static log_handful *log_depot_take(log_handful *empty)
{
    pthread_mutex_lock(&log_depot_lock);
    log_handful *full = log_depot_full;
    if (full) {
        log_depot_full = full->next;
        log_depot_blocks -= full->count;
        empty->next = log_depot_empty;
        log_depot_empty = empty;
    }
    pthread_mutex_unlock(&log_depot_lock);
    return full;
}

static void log_magazine_give_back(log_handful *h)
{
    if (!h)
        return;
    if (h->count > 0)
        h = log_depot_exchange(h);
    free(h);
}

static void log_magazine_close(void *arg)
{
    log_magazine *m = (log_magazine *)arg;
    log_magazine_give_back(m->loaded);
    log_magazine_give_back(m->spare);
    m->loaded = m->spare = NULL;
    m->closed = true;
}

static void log_magazine_key_create(void)
{
    log_magazine_key_ok = pthread_key_create(&log_magazine_key, log_magazine_close) == 0;
}

/* The calling thread's magazine with its two handfuls, NULL once it is
 * closed, when its blocks could not be handed back at the thread's end, or
 * when memory is short. */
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
    if (!m->loaded)
        m->loaded = (log_handful *)calloc(1, sizeof(log_handful));
    if (!m->spare)
        m->spare = (log_handful *)calloc(1, sizeof(log_handful));
    return m->loaded && m->spare ? m : NULL;
}

static void log_magazine_swap(log_magazine *m)
{
    log_handful *h = m->loaded;
    m->loaded = m->spare;
    m->spare = h;
}

static log_block *log_magazine_take(log_magazine *m)
{
    if (m->loaded->count == 0) {
        if (m->spare->count > 0) {
            log_magazine_swap(m);
        } else {
            log_handful *full = log_depot_take(m->loaded);
            if (!full)
                return NULL;
            m->loaded = full;
        }
    }
    return m->loaded->blocks[--m->loaded->count];
}

/* False when b could not be kept (the caller frees it). */
static bool log_magazine_put(log_magazine *m, log_block *b)
{
    if (m->loaded->count == LOG_HANDFUL) {
        if (m->spare->count < LOG_HANDFUL) {
            log_magazine_swap(m);
        } else {
            log_handful *empty = log_depot_exchange(m->loaded);
            m->loaded = empty;
            if (!empty)
                return false;   /* a handful is allocated again on the next use */
        }
    }
    m->loaded->blocks[m->loaded->count++] = b;
    return true;
}

void *qorb_log_block_alloc(size_t size)
{
    log_block *b = NULL;
    if (size <= qorb_log_block_payload) {
        log_magazine *m = log_magazine_get();
        if (m)
            b = log_magazine_take(m);
        if (b)
            return b + 1;   /* pooled already */
        b = (log_block *)malloc(LOG_BLOCK_BYTES);
        if (b)
            b->pooled = 1;
    } else {
        b = (log_block *)malloc(sizeof(log_block) + size);
        if (b)
            b->pooled = 0;
    }
    return b ? b + 1 : NULL;
}

void qorb_log_block_free(void *payload)
{
    if (!payload)
        return;
    log_block *b = (log_block *)payload - 1;
    log_magazine *m = b->pooled ? log_magazine_get() : NULL;
    if (!m || !log_magazine_put(m, b))
        free(b);
}

void qorb_log_block_trim(void)
{
    log_handful *extra = NULL;
    pthread_mutex_lock(&log_depot_lock);
    while (log_depot_full && log_depot_blocks > LOG_DEPOT_KEEP) {
        log_handful *h = log_depot_full;
        log_depot_full = h->next;
        log_depot_blocks -= h->count;
        h->next = extra;
        extra = h;
    }
    pthread_mutex_unlock(&log_depot_lock);
    while (extra) {
        log_handful *h = extra;
        extra = h->next;
        log_handful_free_blocks(h);
        free(h);
    }
}
