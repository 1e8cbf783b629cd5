/* Recycled blocks of one size for records that are made on one thread and
 * freed on another (log messages, event records).  With malloc such a
 * pair takes the producer's arena lock for nearly every record, since the
 * producer's own cache never gets the blocks back.  Here each thread keeps
 * two handfuls of free blocks, and whole handfuls move between threads
 * through a depot under one lock.  A handful is an array of block
 * pointers, so moving one touches neither its blocks nor their cache
 * lines, which the thread that freed them still holds.  Inside the
 * library only. */
#ifndef QORB_BLOCK_CACHE_H
#define QORB_BLOCK_CACHE_H

#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>

struct qorb_handful;

typedef struct qorb_block_cache {
    size_t size;               /* bytes of every block, a multiple of 16 */
    int keep;                  /* blocks the depot keeps at rest (qorb_block_cache_trim) */
    const int *bound;          /* setting that bounds the depot when above keep; or NULL */
    int slot;                  /* the cache's magazine in every thread, below QORB_BLOCK_CACHES */
    pthread_mutex_t lock;      /* guards the depot: */
    struct qorb_handful *full; /* handfuls with blocks */
    struct qorb_handful *empty;
    int blocks;                /* blocks in full */
    int key_made;              /* atomic: key_ok is set */
    pthread_key_t key;         /* hands a thread's blocks back when it ends */
    bool key_ok;
} qorb_block_cache;

/* The caches of the library, one magazine slot each. */
enum { QORB_BLOCK_CACHE_LOG = 0, QORB_BLOCK_CACHE_EVENT = 1, QORB_BLOCK_CACHES = 2 };

#define QORB_BLOCK_CACHE_INIT(size, keep, bound, slot)                                        \
    {(size), (keep), (bound), (slot), PTHREAD_MUTEX_INITIALIZER, NULL, NULL, 0, 0, 0, false}

/* A block of c->size bytes, aligned as malloc aligns, not cleared; NULL
 * when memory is short. */
void *qorb_block_cache_alloc(qorb_block_cache *c);
/* Takes back a block of qorb_block_cache_alloc; NULL is ignored. */
void qorb_block_cache_free(qorb_block_cache *c, void *block);
/* Frees the depot's blocks beyond c->keep. */
void qorb_block_cache_trim(qorb_block_cache *c);

#endif /* QORB_BLOCK_CACHE_H */
