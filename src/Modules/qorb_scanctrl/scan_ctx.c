/* Scan contexts and forks: allocation, release and buffer growth.  A
 * context's buffer is a 64-byte history area followed by the data area; a
 * root counts the live contexts under it so that nesting stays bounded. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "sapscan_scan.h"

/* The layout is shared with handlers and tools that read contexts. */
#if UINTPTR_MAX == UINT64_MAX
_Static_assert(offsetof(scan_ctx, mask) == 0, "scan_ctx.mask");
/* Each offset is checked on 64-bit targets only, so a change to the field order breaks the build
   there. */
_Static_assert(offsetof(scan_ctx, state) == 8, "scan_ctx.state");
_Static_assert(offsetof(scan_ctx, matched) == 24, "scan_ctx.matched");
_Static_assert(offsetof(scan_ctx, enc_guess) == 32, "scan_ctx.enc_guess");
_Static_assert(offsetof(scan_ctx, depth) == 36, "scan_ctx.depth");
_Static_assert(offsetof(scan_ctx, type) == 37, "scan_ctx.type");
_Static_assert(offsetof(scan_ctx, live) == 38, "scan_ctx.live");
_Static_assert(offsetof(scan_ctx, total) == 40, "scan_ctx.total");
#endif

/* The processing state a fork that reads "as its parent" starts from. */
static void copy_state(scan_ctx *to, const scan_ctx *from)
{
    to->mask = from->mask;
    to->state = from->state;
    to->num_value = from->num_value;
    to->elem_id = from->elem_id;
    to->ignored_id = from->ignored_id;
}

/* The history and the data both start empty: hist and data_end both point at the data start, which
   lies SCAN_HIST_SIZE bytes into buf. */
static void set_empty_buffer(scan_ctx *ctx, uint8_t *buf, int size)
{
    ctx->buf = buf;
    ctx->buf_size = size;
    ctx->hist_area = buf;
    ctx->data = buf + SCAN_HIST_SIZE;
    ctx->hist = ctx->data;
    ctx->data_end = ctx->data;
    ctx->buf_end = buf + size;
}

scan_ctx *scan_new_ctx(scan_ctx *parent, int size, int flags)
{
    scan_ctx *ctx;
    uint8_t *buf;

    /* A size of SCAN_HIST_SIZE or less would leave no data area. */
    if (size <= SCAN_HIST_SIZE)
        return NULL;
    /* The limit is counted at the root, so all contexts under one root share it; a new root is
       never refused for it. */
    if (parent != NULL && parent->root->live >= SCAN_MAX_CONTEXTS)
        return NULL;
    ctx = calloc(1, sizeof(*ctx));
    buf = malloc((size_t)size);
    /* A failure of either allocation frees both; calloc leaves every field not set below at zero. */
    if (ctx == NULL || buf == NULL) {
        free(ctx);
        free(buf);
        return NULL;
    }
    set_empty_buffer(ctx, buf, size);
    ctx->enc_guess = -1;
    if (parent == NULL) {
        ctx->root = ctx;
        /* A root counts itself in live. */
        ctx->live = 1;
        return ctx;
    }
    ctx->parent = parent;
    ctx->root = parent->root;
    ctx->root->live++;
    ctx->depth = (uint8_t)(parent->depth + 1);
    ctx->mask = parent->mask & SCAN_INHERITED_MASK;
    ctx->ignored_id = parent->ignored_id;

    /* copy_state then overwrites the inherited mask with the parent's whole mask, and a parent's
       child gets a counterpart of SCAN_CHILD_SIZE in the same state. */
    if (flags & SCAN_COPY_STATE) {
        copy_state(ctx, parent);
        if (parent->child != NULL) {
            ctx->child = scan_new_ctx(ctx, SCAN_CHILD_SIZE, 0);
            if (ctx->child == NULL) {
                /* Freeing here also undoes the live increment made above. */
                scan_free_ctx(ctx);
                return NULL;
            }
            copy_state(ctx->child, parent->child);
        }
    }
    return ctx;
}

void scan_free_ctx(scan_ctx *ctx)
{
    scan_fork *fork, *next;

    if (ctx == NULL)
        return;
    /* The count drops before the recursion, so each nested child and fork context lowers the same
       root count once. */
    ctx->root->live--;
    scan_free_ctx(ctx->child);
    for (fork = ctx->forks; fork != NULL; fork = next) {
        next = fork->next;
        scan_free_fork(fork);
    }
    free(ctx->buf);
    free(ctx->value_buf);
    free(ctx);
}

scan_fork *scan_new_fork(scan_ctx *parent, int flags, scan_transform transform, scan_handler handler)
{
    scan_fork *fork = calloc(1, sizeof(*fork));

    if (fork == NULL)
        return NULL;
    /* This fails when the root already holds SCAN_MAX_CONTEXTS live contexts. */
    fork->ctx = scan_new_ctx(parent, SCAN_CHILD_SIZE, flags);
    if (fork->ctx == NULL) {
        free(fork);
        return NULL;
    }
    fork->transform = transform;
    fork->handler = handler;
    return fork;
}

void scan_free_fork(scan_fork *fork)
{
    if (fork == NULL)
        return;
    scan_free_ctx(fork->ctx);
    free(fork);
}

int scan_increase_buf(scan_ctx *ctx, int extra)
{
    ptrdiff_t hist_off, end_off;
    uint8_t *buf;
    int size;

    if (extra < 0)
        return -22;
    /* Checking before adding keeps buf_size + extra within int. */
    if (ctx->buf_size > INT_MAX - extra)
        return -12;
    size = ctx->buf_size + extra;
    /* Offsets are taken before realloc because the block may move. For example, with buf_size 256
       and extra 128, buf_end becomes buf + 384, while hist and data_end keep their old offsets. */
    hist_off = ctx->hist - ctx->buf;
    end_off = ctx->data_end - ctx->buf;
    buf = realloc(ctx->buf, (size_t)size);
    /* On failure the old buffer and the context stay as they were. */
    if (buf == NULL)
        return -12;
    set_empty_buffer(ctx, buf, size);
    ctx->hist = buf + hist_off;
    ctx->data_end = buf + end_off;
    return 0;
}
