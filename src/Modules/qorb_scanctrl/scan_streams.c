/* The fork handler: the root handler of the text and binary scans and the
 * handler of every alternative stream but the server-script one.  Each call
 * runs the HTML state machine over the context's bytes, then feeds each of
 * the context's streams exactly the bytes the machine consumed, evaluates
 * and destroys the streams that ended, and creates the stream the machine
 * asked for.  A stream follows its parent one call behind; the bytes it was
 * offered but did not take wait in pending and are offered again from the
 * parent's history. */
#include <string.h>

#include "scan_handlers_int.h"

/* How each stream type reads, what it copies from its parent, and the
 * parent's bit while it lives. */
struct stream_kind {
    const char *created;          /* text of the creation line */
    scan_transform transform;
    scan_handler handler;
    int copy_state;
    uint64_t has_bit;
};

static const struct stream_kind stream_kinds[] = {
    [SCAN_STREAM_SERVER_SCRIPT] = { "Forked server script stream", pre_scan_copy, scan_asp_script, 0,
                                    SCAN_HAS_SERVER_SCRIPT },
    [SCAN_STREAM_IE_MODE] = { "Forked IE mode stream", pre_scan_strip_nul, scan_bin_buf_for_active_content, 1,
                              SCAN_HAS_IE_MODE },
    [SCAN_STREAM_COND_HIDDEN] = { "Forked cond hidden stream", pre_scan_strip_nul,
                                  scan_bin_buf_for_active_content, 0, 0 },
    [SCAN_STREAM_COND_REVEAL] = { "Forked cond reveal stream", pre_scan_strip_nul,
                                  scan_bin_buf_for_active_content, 0, 0 },
    [SCAN_STREAM_OPEN_COMMENT] = { "Forked open ml comment stream", pre_scan_strip_nul,
                                   scan_bin_buf_for_active_content, 0, SCAN_HAS_OPEN_COMMENT },
    [SCAN_STREAM_UTF7] = { "Forked utf7 stream", pre_scan_utf7_decode, scan_bin_buf_for_active_content, 1,
                           SCAN_HAS_UTF7 },
    [SCAN_STREAM_RAW_COMMENT] = { "Forked pcdata comment stream", pre_scan_copy, scan_bin_buf_for_active_content,
                                  1, SCAN_HAS_RAW_COMMENT },
    [SCAN_STREAM_IGNORED_BLOCK] = { "Forked ignored block", pre_scan_strip_nul, scan_bin_buf_for_active_content,
                                    0, SCAN_HAS_IGNORED_BLOCK },
    [SCAN_STREAM_OPEN_QUOTE] = { "Forked open quote", pre_scan_strip_nul, scan_bin_buf_for_active_content, 0,
                                 SCAN_HAS_OPEN_QUOTE },
};

static const struct stream_kind *kind_of(int type)
{
    if (type < SCAN_STREAM_SERVER_SCRIPT || type > SCAN_STREAM_OPEN_QUOTE)
        return NULL;
    return &stream_kinds[type];
}

/* ---- destroying ---- */

static void destroy_stream(scan_ctx *parent, scan_fork *s, int last, const uint8_t *at)
{
    const struct stream_kind *kind = kind_of(s->ctx->type);

    QORB_LOG(QORB_LOG_NOTICE, "[%d:%d]:Destroy ctx(%d,%d) = %d @%jd/%jd", parent->type, parent->depth, s->ctx->type,
             s->ctx->depth, last, scan_offset(parent, at), (intmax_t)parent->total);
    if (kind != NULL)
        parent->mask &= ~kind->has_bit;   /* the next construct of its kind asks again */
    if (s->prev != NULL)
        s->prev->next = s->next;
    else
        parent->forks = s->next;
    if (s->next != NULL)
        s->next->prev = s->prev;
    scan_free_fork(s);
}

/* ---- feeding ---- */

/* A finding of the open-comment or open-quote reading counts only if the
 * comment or quote is never closed: it waits in the parent's matched[]. */
static int deferred_slot(int type)
{
    return type == SCAN_STREAM_OPEN_COMMENT ? 0 : type == SCAN_STREAM_OPEN_QUOTE ? 1 : -1;
}

/* Feeds every stream of parent the bytes from p to end that its machine
 * consumed; the first finding of a stream that counts at once, or 0. */
static int feed_streams(scan_ctx *parent, const uint8_t *hist, const uint8_t *p, const uint8_t *end, int all_taken,
                        int enc)
{
    scan_fork *s, *next;

    for (s = parent->forks; s != NULL; s = next) {
        scan_ctx *c = s->ctx;
        const uint8_t *start = p;
        int result = 0, consumed, slot;

        next = s->next;
        if (c->type < SCAN_STREAM_SERVER_SCRIPT)
            continue;   /* a sniffed-encoding fork of the driver */
        if (c->mask & SCAN_STUCK) {
            destroy_stream(parent, s, 0, p);
            continue;
        }
        if ((parent->mask & SCAN_FINAL) && all_taken)
            c->mask |= SCAN_FINAL;
        if (s->pending > 0) {
            if (hist == NULL || hist > p || (size_t)(p - hist) < (size_t)s->pending) {
                QORB_LOG(QORB_LOG_NOTICE, "[%d:%d]: scan_righ ctx(%d,%d): can't backward(%d) @%jd/%jd", parent->type,
                         parent->depth, c->type, c->depth, s->pending, scan_offset(parent, p),
                         (intmax_t)parent->total);
                c->mask |= SCAN_STUCK;
                continue;
            }
            start = p - s->pending;
        }
        if (start == end && !(c->mask & SCAN_FINAL))
            continue;
        consumed = scan_next_buf(c, s->transform, s->handler, start, (int)(end - start), enc, enc, 0, &result);
        s->pending = consumed >= 0 && consumed < (int)(end - start) ? (int)(end - start) - consumed : 0;
        if (result > 0) {
            slot = deferred_slot(c->type);
            if (slot < 0)
                return result;
            c->mask |= SCAN_STUCK;
            if (parent->matched[slot] == 0)
                parent->matched[slot] = result;
            destroy_stream(parent, s, result, end);
        } else if (c->mask & SCAN_STUCK) {
            destroy_stream(parent, s, result, end);
        }
    }
    return 0;
}

/* ---- creating ---- */

/* An IE-mode stream re-reads the construct in front of the cursor: a tail
 * of the last bytes before it (at most its 64 bytes of data room) is
 * copied into its data, and its state set to read them. */
static void back_fill(scan_ctx *s, const uint8_t *hist, const uint8_t *cursor, int enc)
{
    uint32_t unit = bt_unit_size(enc);
    uint32_t w, d, n = 0;
    uint16_t mask;
    const uint8_t *win;

    if (hist == NULL || cursor <= hist)
        return;
    w = (uint32_t)(cursor - hist);
    w = bt_whole_units(w < SCAN_HIST_SIZE ? w : SCAN_HIST_SIZE, enc);
    win = cursor - w;
    switch (s->state) {
    case HTML_STATE_TAG_NAME:
    case HTML_STATE_PCDATA:
        /* The tag again from its '<'. */
        d = bt_chars_rfind(bt_chars_html_chars, HC_LT, win, w, enc);
        if (d > w)
            return;
        n = d;
        if (s->state == HTML_STATE_TAG_NAME) {
            s->state = HTML_STATE_DATA;
            s->elem_id = 0;
            s->mask &= ~HTML_TAG_BITS;
        }
        break;
    case HTML_STATE_ATTR_NAME:
        /* The name read so far, from state 2. */
        d = bt_chars_rfind(bt_chars_html_chars, HC_SPACE | HC_SQUOTE | HC_DQUOTE | HC_SLASH, win, w, enc);
        if (d > w)
            return;
        n = d - unit;
        s->state = HTML_STATE_ELEM;
        s->mask &= ~HTML_ATTR_BITS;
        break;
    case HTML_STATE_ATTR_VALUE:
        /* The value read so far. */
        mask = (s->mask & HTML_SQUOTE) ? HC_SQUOTE : (s->mask & HTML_DQUOTE) ? HC_DQUOTE : HC_SPACE | HC_EQUAL;
        d = bt_chars_rfind(bt_chars_html_chars, mask, win, w, enc);
        if (d > w)
            return;
        n = d - unit;
        break;
    case HTML_STATE_ML_COMMENT:
        /* A "-->" or "--!>" across the fork point. */
        if (w >= 3 * unit)
            n = 3 * unit;
        break;
    default:
        return;
    }
    memcpy(s->data_end, cursor - n, n);
    s->data_end += n;
    s->total += n;
}

/* Sets a reading's start as a stream of its type begins: s is either a new
 * fork of parent or, when no fork could be made, parent itself taking the
 * reading over (then nothing is read again from before the cursor). */
static void start_reading(scan_ctx *s, int asker_elem, const uint8_t *hist, const uint8_t *cursor, int type,
                          int enc)
{
    switch (type) {
    case SCAN_STREAM_SERVER_SCRIPT:
        s->state = 0;
        break;
    case SCAN_STREAM_IE_MODE:
        s->mask |= SCAN_IE_MODE;
        back_fill(s, hist, cursor, enc);
        break;
    case SCAN_STREAM_COND_HIDDEN:
        s->mask |= SCAN_IE_MODE | HTML_COND_HIDDEN;
        s->state = HTML_STATE_SL_COMMENT;
        break;
    case SCAN_STREAM_COND_REVEAL:
        s->mask |= SCAN_IE_MODE | HTML_COND_REVEAL;
        s->state = HTML_STATE_SL_COMMENT;
        break;
    case SCAN_STREAM_OPEN_COMMENT:
        s->mask |= SCAN_IE_MODE;
        s->state = HTML_STATE_SL_COMMENT;
        break;
    case SCAN_STREAM_UTF7:
        s->mask |= SCAN_UTF7_STREAM;
        break;
    case SCAN_STREAM_IGNORED_BLOCK:
        s->mask |= SCAN_IE_MODE | SCAN_IGNORED_BLOCK;
        s->state = HTML_STATE_DATA;
        s->elem_id = 0;
        s->ignored_id = asker_elem;
        break;
    case SCAN_STREAM_OPEN_QUOTE:
        s->mask |= SCAN_IE_MODE;
        s->state = HTML_STATE_DATA;
        break;
    default:
        break;
    }
}

/* The fork record through which ctx is fed, when ctx is a stream of the
 * fork handler. */
static scan_fork *own_fork(const scan_ctx *ctx)
{
    if (ctx->parent == NULL || ctx->type <= SCAN_STREAM_SERVER_SCRIPT || ctx->type > SCAN_STREAM_OPEN_QUOTE)
        return NULL;
    for (scan_fork *f = ctx->parent->forks; f != NULL; f = f->next)
        if (f->ctx == ctx)
            return f;
    return NULL;
}

/* No fork can be made: a stream that asks for another reading takes that
 * reading over itself from the cursor on.  Its own reading from here is
 * the one given up: the newer reading is the one that holds what an
 * unclosed construct hides, and each construct more costs the scan no
 * context and no second pass over the bytes.  The server-script reading
 * runs another handler and is never taken over; the reading of a revealed
 * conditional that is false skips its content up to "<![endif]>", so it
 * never replaces a reading of that content: the asker goes on as itself.
 * 0 when taken over. */
static int take_reading_over(scan_ctx *ctx, const uint8_t *hist, const uint8_t *cursor, int type, int enc)
{
    const struct stream_kind *kind = kind_of(type);
    const struct stream_kind *was = kind_of(ctx->type);
    scan_fork *own = own_fork(ctx);
    int elem = ctx->elem_id;

    if (own == NULL || kind == NULL || was == NULL || kind->handler != own->handler ||
        type == SCAN_STREAM_COND_REVEAL)
        return -1;
    QORB_LOG(QORB_LOG_NOTICE, "[%d:%d]:no context left for a new reading: ctx(%d,%d) reads as %s from @%jd/%jd",
             ctx->type, ctx->depth, ctx->type, ctx->depth, kind->created, scan_offset(ctx, cursor),
             (intmax_t)ctx->total);
    ctx->parent->mask = (ctx->parent->mask & ~was->has_bit) | kind->has_bit;
    if (!kind->copy_state) {
        /* A fresh reading: the stream bits and the end still describe
         * this context's own forks and input. */
        ctx->mask &= SCAN_INHERITED_MASK | SCAN_HAS_STREAM_BITS | SCAN_FINAL;
        ctx->state = 0;
        ctx->num_value = 0;
        ctx->elem_id = 0;
        scan_drop_child(ctx);
    }
    ctx->type = (uint8_t)type;
    own->transform = kind->transform;
    start_reading(ctx, elem, NULL, cursor, type, enc);
    ctx->mask |= kind->has_bit;
    return 0;
}

/* The oldest stream of ctx that holds no reading of its own, retired to
 * make room for a newer one: what it read so far was read, and a finding
 * it kept for the end stays with ctx.  0 when one was retired. */
static int retire_oldest_leaf(scan_ctx *ctx, const uint8_t *at)
{
    scan_fork *s, *leaf = NULL;

    for (s = ctx->forks; s != NULL; s = s->next)
        if (s->ctx->type >= SCAN_STREAM_SERVER_SCRIPT && s->ctx->forks == NULL && s->ctx->child == NULL)
            leaf = s;
    if (leaf == NULL)
        return -1;
    for (int i = 0; i < 2; i++)
        if (ctx->matched[i] == 0)
            ctx->matched[i] = leaf->ctx->matched[i];
    destroy_stream(ctx, leaf, 0, at);
    return 0;
}

/* fork_scan_right_ctx: the stream of a type the machine asked for, pushed
 * at the head of parent's list.  With every context of the scan in use,
 * the oldest of parent's own streams makes room, else a stream that asks
 * takes the reading over; a root or plain child that cannot have it goes
 * on as if it had, and says so, rather than asking again at the same byte. */
static void fork_scan_right_ctx(scan_ctx *parent, const uint8_t *hist, const uint8_t *cursor, int type, int enc)
{
    const struct stream_kind *kind = kind_of(type);
    scan_fork *f;
    scan_ctx *s;

    if (kind == NULL)
        return;
    f = scan_new_fork(parent, kind->copy_state ? SCAN_COPY_STATE : 0, kind->transform, kind->handler);
    if (f == NULL && retire_oldest_leaf(parent, cursor) == 0)
        f = scan_new_fork(parent, kind->copy_state ? SCAN_COPY_STATE : 0, kind->transform, kind->handler);
    if (f == NULL) {
        if (take_reading_over(parent, hist, cursor, type, enc) == 0)
            return;
        QORB_LOG(QORB_LOG_ERR, "[%d:%d]:%s not made: no context left @%jd/%jd", parent->type, parent->depth,
                 kind->created, scan_offset(parent, cursor), (intmax_t)parent->total);
        parent->mask |= kind->has_bit;
        return;
    }
    s = f->ctx;
    s->type = (uint8_t)type;
    /* The parent's stream bits, its stuck mark and its end describe the
     * parent's own streams and input, not the new reading. */
    s->mask &= ~(SCAN_HAS_STREAM_BITS | SCAN_STUCK | SCAN_FINAL);
    start_reading(s, parent->elem_id, hist, cursor, type, enc);
    parent->mask |= kind->has_bit;
    QORB_LOG(QORB_LOG_NOTICE, "[%d:%d]:%s - ctx(%d,%d) @%jd/%jd", parent->type, parent->depth, kind->created, s->type,
             s->depth, scan_offset(parent, cursor), (intmax_t)parent->total);
    f->next = parent->forks;
    if (parent->forks != NULL)
        parent->forks->prev = f;
    parent->forks = f;
}

int scan_bin_buf_for_active_content(SCAN_HANDLER_ARGS)
{
    scan_input in = scan_input_of(ctx, hist, pos, len, cursor, enc);
    const uint8_t *taken;
    int r, found;

    r = scan_html_buf_for_active_content(ctx, hist, pos, len, cursor, enc);
    if (r > 0)
        return r;
    if (*cursor < in.pos || *cursor > in.end)
        *cursor = *cursor < in.pos ? in.pos : in.end;
    taken = in.pos + bt_whole_units((uint32_t)(*cursor - in.pos), in.enc);
    found = feed_streams(ctx, hist, in.pos, taken, *cursor == in.end, in.enc);
    if (found > 0)
        return found;
    if (r <= -SCAN_STREAM_SERVER_SCRIPT && r >= -SCAN_STREAM_OPEN_QUOTE)
        fork_scan_right_ctx(ctx, hist, *cursor, -r, in.enc);
    return r;
}
