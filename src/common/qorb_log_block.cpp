/* Storage of log messages.  Lines are made on many threads and freed on
 * the log thread: blocks of one standard size come from a recycling cache
 * (qorb_block_cache.h) whose depot holds as many blocks as the queue may
 * hold lines, so that a burst that fills the queue is served from it; the
 * log thread trims it back to a few once a second.  Larger messages take
 * malloc's road. */
#include <cstddef>
#include <cstdlib>

#include "qorb_block_cache.h"
#include "qorb_log_int.h"

/* Before every block; the payload follows, aligned as malloc aligns. */
struct log_block {
    size_t pooled;         /* 1: a standard block, recycled */
    size_t unused;
};
static_assert(sizeof(log_block) % alignof(max_align_t) == 0, "payload alignment");

#define LOG_BLOCK_BYTES 640                 /* header and payload of a standard block */
#define LOG_DEPOT_KEEP 512                  /* free blocks kept for all threads at rest */

const size_t qorb_log_block_payload = LOG_BLOCK_BYTES - sizeof(log_block);

static qorb_block_cache log_blocks =
    QORB_BLOCK_CACHE_INIT(LOG_BLOCK_BYTES, LOG_DEPOT_KEEP, &qorb_log_queue_size, QORB_BLOCK_CACHE_LOG);

void *qorb_log_block_alloc(size_t size)
{
    bool pooled = size <= qorb_log_block_payload;
    log_block *b = (log_block *)(pooled ? qorb_block_cache_alloc(&log_blocks)
                                        : malloc(sizeof(log_block) + size));
    if (!b)
        return NULL;
    b->pooled = pooled;
    return b + 1;
}

void qorb_log_block_free(void *payload)
{
    if (!payload)
        return;
    log_block *b = (log_block *)payload - 1;
    if (b->pooled)
        qorb_block_cache_free(&log_blocks, b);
    else
        free(b);
}

void qorb_log_block_trim(void)
{
    qorb_block_cache_trim(&log_blocks);
}
