/* Recycled blocks of one size: per-thread magazines and a depot. */
#include "qorb_block_cache.h"

#include <cstdlib>

/* A free block is poisoned while it waits in a cache, so that
 * AddressSanitizer still reports a use after release. */
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QORB_BLOCK_IDLE(c, p) ASAN_POISON_MEMORY_REGION((p), (c)->size)
#define QORB_BLOCK_BUSY(c, p) ASAN_UNPOISON_MEMORY_REGION((p), (c)->size)
#else
#define QORB_BLOCK_IDLE(c, p) ((void)(c), (void)(p))
#define QORB_BLOCK_BUSY(c, p) ((void)(c), (void)(p))
#endif

#define QORB_HANDFUL 32   /* blocks moved to or from the depot at once */

struct qorb_handful {
    qorb_handful *next;   /* in one of the depot's lists */
    int count;
    void *blocks[QORB_HANDFUL];
};

/* A thread's free blocks of one cache: it takes from and gives to loaded,
 * and swaps in spare before it goes to the depot.  Plain data, so that it
 * stays usable while the thread's other destructors run; closed once the
 * thread has handed its blocks back, after which the thread allocates and
 * frees directly. */
struct qorb_magazine {
    qorb_block_cache *cache;
    qorb_handful *loaded;
    qorb_handful *spare;
    bool registered;
    bool closed;
};

static thread_local qorb_magazine t_magazines[QORB_BLOCK_CACHES];

static void qorb_handful_free_blocks(qorb_block_cache *c, qorb_handful *h)
{
    while (h->count > 0) {
        void *block = h->blocks[--h->count];
        QORB_BLOCK_BUSY(c, block);
        free(block);
    }
}

static int qorb_depot_max(const qorb_block_cache *c)
{
    int bound = c->bound ? __atomic_load_n(c->bound, __ATOMIC_RELAXED) : 0;
    return bound > c->keep ? bound : c->keep;
}

/* Takes h's blocks into the depot, or frees them when it is full, and
 * returns an empty handful for the caller: one from the depot, h itself,
 * a new one, or NULL when h went in and memory is short. */
static qorb_handful *qorb_depot_exchange(qorb_block_cache *c, qorb_handful *h)
{
    int max = qorb_depot_max(c);
    qorb_handful *empty = NULL;
    bool taken = false;
    pthread_mutex_lock(&c->lock);
    if (c->blocks + h->count <= max) {
        h->next = c->full;
        c->full = h;
        c->blocks += h->count;
        taken = true;
        empty = c->empty;
        if (empty)
            c->empty = empty->next;
    }
    pthread_mutex_unlock(&c->lock);
    if (!taken) {
        qorb_handful_free_blocks(c, h);
        return h;
    }
    if (!empty)
        empty = (qorb_handful *)calloc(1, sizeof(qorb_handful));
    return empty;
}

/* A handful with blocks from the depot in exchange for the empty one, or
 * NULL (the empty one kept) when the depot has none. */
static qorb_handful *qorb_depot_take(qorb_block_cache *c, qorb_handful *empty)
{
    pthread_mutex_lock(&c->lock);
    qorb_handful *full = c->full;
    if (full) {
        c->full = full->next;
        c->blocks -= full->count;
        empty->next = c->empty;
        c->empty = empty;
    }
    pthread_mutex_unlock(&c->lock);
    return full;
}

static void qorb_magazine_give_back(qorb_block_cache *c, qorb_handful *h)
{
    if (!h)
        return;
    if (h->count > 0)
        h = qorb_depot_exchange(c, h);
    free(h);
}

static void qorb_magazine_close(void *arg)
{
    qorb_magazine *m = (qorb_magazine *)arg;
    qorb_magazine_give_back(m->cache, m->loaded);
    qorb_magazine_give_back(m->cache, m->spare);
    m->loaded = m->spare = NULL;
    m->closed = true;
}

/* The key whose destructor closes a thread's magazine of c, made on the
 * first thread's first use. */
static bool qorb_block_cache_key(qorb_block_cache *c)
{
    if (!__atomic_load_n(&c->key_made, __ATOMIC_ACQUIRE)) {
        pthread_mutex_lock(&c->lock);
        if (!c->key_made) {
            c->key_ok = pthread_key_create(&c->key, qorb_magazine_close) == 0;
            __atomic_store_n(&c->key_made, 1, __ATOMIC_RELEASE);
        }
        pthread_mutex_unlock(&c->lock);
    }
    return c->key_ok;
}

/* The calling thread's magazine of c with its two handfuls; NULL once it
 * is closed, when it could not be registered for the thread's end, or
 * when memory is short. */
static qorb_magazine *qorb_magazine_get(qorb_block_cache *c)
{
    qorb_magazine *m = &t_magazines[c->slot];
    if (m->closed)
        return NULL;
    if (!m->registered) {
        m->cache = c;
        if (!qorb_block_cache_key(c) || pthread_setspecific(c->key, m) != 0)
            return NULL;
        m->registered = true;
    }
    if (!m->loaded)
        m->loaded = (qorb_handful *)calloc(1, sizeof(qorb_handful));
    if (!m->spare)
        m->spare = (qorb_handful *)calloc(1, sizeof(qorb_handful));
    return m->loaded && m->spare ? m : NULL;
}

static void qorb_magazine_swap(qorb_magazine *m)
{
    qorb_handful *h = m->loaded;
    m->loaded = m->spare;
    m->spare = h;
}

void *qorb_block_cache_alloc(qorb_block_cache *c)
{
    qorb_magazine *m = qorb_magazine_get(c);
    if (m) {
        if (m->loaded->count == 0) {
            if (m->spare->count > 0) {
                qorb_magazine_swap(m);
            } else {
                qorb_handful *full = qorb_depot_take(c, m->loaded);
                if (full)
                    m->loaded = full;
            }
        }
        if (m->loaded->count > 0) {
            void *block = m->loaded->blocks[--m->loaded->count];
            QORB_BLOCK_BUSY(c, block);
            return block;
        }
    }
    return malloc(c->size);
}

void qorb_block_cache_free(qorb_block_cache *c, void *block)
{
    if (!block)
        return;
    qorb_magazine *m = qorb_magazine_get(c);
    if (!m) {
        free(block);
        return;
    }
    if (m->loaded->count == QORB_HANDFUL) {
        if (m->spare->count < QORB_HANDFUL) {
            qorb_magazine_swap(m);
        } else {
            m->loaded = qorb_depot_exchange(c, m->loaded);
            if (!m->loaded) {   /* a handful is allocated again on the next use */
                free(block);
                return;
            }
        }
    }
    QORB_BLOCK_IDLE(c, block);
    m->loaded->blocks[m->loaded->count++] = block;
}

void qorb_block_cache_trim(qorb_block_cache *c)
{
    qorb_handful *extra = NULL;
    pthread_mutex_lock(&c->lock);
    while (c->full && c->blocks > c->keep) {
        qorb_handful *h = c->full;
        c->full = h->next;
        c->blocks -= h->count;
        h->next = extra;
        extra = h;
    }
    pthread_mutex_unlock(&c->lock);
    while (extra) {
        qorb_handful *h = extra;
        extra = h->next;
        qorb_handful_free_blocks(c, h);
        free(h);
    }
}
