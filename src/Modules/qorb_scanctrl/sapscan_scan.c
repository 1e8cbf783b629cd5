/* The scan driver: the loop that runs a handler over a context's bytes and
 * keeps the unconsumed tail and a short history, the file reader of a scan,
 * the feeder that passes bytes from a context into a child or fork through a
 * pre-scan transform, and the transforms themselves. */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "bt_unit.h"
#include "qorb_log.h"
#include "qorb_shown.h"
#include "sapscan_scan.h"
#include "scan_internal.h"

/* Longest decoder stop worth stripping a numeric reference for: a shorter
 * tail may still complete as an ordinary reference. */
#define SCAN_STRIP_MIN_TAIL 13

static uint32_t free_space(const scan_ctx *ctx)
{
    return (uint32_t)(ctx->buf_end - ctx->data_end);
}

static intmax_t stream_offset(const scan_ctx *ctx, const uint8_t *pos)
{
    return (intmax_t)ctx->total - (intmax_t)(ctx->data_end - pos);
}

/* ---- the driver loop ---- */

/* Keeps up to 64 bytes before the cursor as history in front of data and
 * moves the unconsumed bytes to the start of the data area. */
static void keep_history_and_compact(scan_ctx *ctx, const uint8_t *cursor)
{
    ptrdiff_t k = cursor - ctx->hist;
    size_t rest = (size_t)(ctx->data_end - cursor);

    if (k >= SCAN_HIST_SIZE) {
        memmove(ctx->hist_area, cursor - SCAN_HIST_SIZE, SCAN_HIST_SIZE);
        ctx->hist = ctx->hist_area;
    } else {
        memmove(ctx->data - k, ctx->hist, (size_t)k);
        ctx->hist = ctx->data - k;
    }
    memmove(ctx->data, cursor, rest);
    ctx->data_end = ctx->data + rest;
}

int scan_buf(scan_ctx *ctx, scan_handler handler, int enc)
{
    const uint8_t *pos = ctx->data;

    while (pos < ctx->data_end) {
        const uint8_t *cursor = pos;
        uint32_t state = ctx->state;
        uint64_t mask = ctx->mask;
        int rc;

        /* Two lines per handler call: a large page would flood the log at
         * any level above debug. */
        QORB_LOG(QORB_LOG_DEBUG,
                 "[%d:%d]:active_content_text_buf(%ld,%ld) doing: state=%d,mask=%jx @%jd/%jd",
                 ctx->type, ctx->depth, (long)(pos - ctx->data), (long)(ctx->data_end - ctx->data),
                 (int)ctx->state, (uintmax_t)ctx->mask, stream_offset(ctx, pos), (intmax_t)ctx->total);
        rc = handler(ctx, ctx->hist, pos, (int)(ctx->data_end - pos), &cursor, enc);
        /* A cursor outside the bytes it was given would corrupt the buffer. */
        if (cursor < pos)
            cursor = pos;
        if (cursor > ctx->data_end)
            cursor = ctx->data_end;
        QORB_LOG(QORB_LOG_DEBUG,
                 "[%d:%d]:active_content_text_buf(%ld,%ld) done: rc=%d,state=%d,mask=%jx @%jd/%jd",
                 ctx->type, ctx->depth, (long)(cursor - ctx->data), (long)(ctx->data_end - ctx->data), rc,
                 (int)ctx->state, (uintmax_t)ctx->mask, stream_offset(ctx, cursor), (intmax_t)ctx->total);

        if (rc > 0)
            return rc;
        if (rc == 0 || cursor == ctx->data_end) {
            keep_history_and_compact(ctx, cursor);
            return rc;
        }
        if (ctx->state == state && ctx->mask == mask && cursor == pos) {
            QORB_LOG(QORB_LOG_ERR,
                     "[%d:%d]:scan html content failed (get stuck): state=%d,mask=%jx @%jd/%jd",
                     ctx->type, ctx->depth, (int)ctx->state, (uintmax_t)ctx->mask,
                     stream_offset(ctx, cursor), (intmax_t)ctx->total);
            ctx->mask |= SCAN_STUCK;
            return rc;
        }
        pos = cursor;
    }
    return 0;
}

/* ---- the file reader ---- */

int scan_eval_ctx(scan_ctx *root)
{
    const scan_fork *fork;

    for (int i = 0; i < 2; i++) {
        if (root->matched[i] > 0) {
            QORB_LOG(QORB_LOG_NOTICE, "scan_eval_ctx(): matched[%d]=%d of ctx(%d,%d)", i, root->matched[i],
                     root->type, root->depth);
            return root->matched[i];
        }
    }
    for (fork = root->forks; fork != NULL; fork = fork->next) {
        const scan_ctx *c = fork->ctx;
        for (int i = 0; i < 2; i++) {
            if (c->matched[i] > 0) {
                QORB_LOG(QORB_LOG_NOTICE, "scan_eval_ctx(): matched[%d]=%d of ctx(%d,%d)", i, c->matched[i],
                         c->type, c->depth);
                return c->matched[i];
            }
        }
    }
    return 0;
}

static uint32_t read_request(const scan_ctx *root)
{
    uint32_t room = free_space(root);
    int unit = sctrl_debug_read_unit;

    if (unit >= 1 && (uint32_t)unit < room)
        return (uint32_t)unit;
    return room;
}

/* Bytes a file may grow by while it is read, as the engine allows: past
 * them it changed, and a pseudo-file that reports one size and reads on
 * cannot hold the scan. */
#define SCAN_GROWTH_MARGIN (1024 * 1024)

/* The most this scan reads: the size the plug-in reports (its size query,
 * else its end) and the margin; UINT64_MAX when neither answers. */
static uint64_t read_limit(KXIOPlugIn *io)
{
    int32_t size = 0;
    int64_t end = -1;

    if (io->cf_GetSize != NULL && io->cf_GetSize(io->handle, &size) == 0 && size >= 0)
        return (uint64_t)size + SCAN_GROWTH_MARGIN;
    if (io->cf_Seek(io->handle, 0, &end, 2) == 0 && end >= 0)
        return (uint64_t)end + SCAN_GROWTH_MARGIN;
    return UINT64_MAX;
}

/* At the limit: whether one more byte can be read, that is whether the
 * file grew past it. */
static int grew_past(KXIOPlugIn *io, const scan_ctx *root)
{
    uint8_t probe;
    uint32_t got = 0;
    char shown[2 * 4096 + 1];

    if (io->cf_Read(io->handle, &probe, 1, &got) != 0 || got == 0)
        return 0;
    QORB_LOG(QORB_LOG_NOTICE, "%s: more than its measured size (%" PRIu64 " bytes read): the file changed, the "
             "reading stops", qorb_shown_into(root->path != NULL ? root->path : "file", shown, sizeof shown),
             root->total);
    return 1;
}

/* Reads and scans until a finding, the maximum length, the end of the file,
 * the read limit or a read failure; the result of the last scan_buf. */
static int read_and_scan(KXIOPlugIn *io, scan_ctx *root, int max_len, uint64_t limit, int enc,
                         scan_handler handler, int *found)
{
    int result = 0;

    for (;;) {
        uint32_t want, got = 0;
        int rc = 0;

        if (result > 0) {
            QORB_LOG(QORB_LOG_NOTICE, "scna_file() EOF: found = %d", result);
            *found = 1;
            return result;
        }
        if (max_len > 0 && root->total >= (uint64_t)max_len)
            return result;
        if (root->total >= limit) {
            grew_past(io, root);
            return result;
        }
        want = read_request(root);
        if ((uint64_t)want > limit - root->total)
            want = (uint32_t)(limit - root->total);
        /* A full buffer reads nothing: the same end as an empty read. */
        if (want > 0)
            rc = io->cf_Read(io->handle, root->data_end, want, &got);
        if (rc != 0 || got == 0 || got > want) {
            QORB_LOG(QORB_LOG_DEBUG, "kxioplugin->cf_Read(%ld) = %d failed: %d", (long)free_space(root),
                     (int)got, rc);
            return result;
        }
        root->data_end += got;
        root->total += got;
        result = scan_buf(root, handler, enc);
    }
}

int scan_file(KXIOPlugIn *io, const char *path, int max_len, int enc, scan_handler handler)
{
    int size = max_len >= 1 && max_len <= SCAN_ROOT_SIZE - SCAN_HIST_SIZE - 1 ? max_len + SCAN_HIST_SIZE
                                                                           : SCAN_ROOT_SIZE;
    scan_ctx *root;
    int64_t pos = -1;
    uint64_t limit;
    int result = 0, found = 0, rc;

    if (io == NULL || handler == NULL)
        return 0;
    root = scan_new_ctx(NULL, size, 0);
    if (root == NULL) {
        QORB_LOG(QORB_LOG_ERR, "scan_new_ctx() failed");
        return 0;
    }
    root->path = path;

    limit = read_limit(io);
    rc = io->cf_Seek(io->handle, 0, &pos, 0);
    if (rc != 0 || pos != 0)
        QORB_LOG(QORB_LOG_ERR, "kxioplugin->cf_Seek() = %d failed: %d", (int)pos, rc);
    else
        result = read_and_scan(io, root, max_len, limit, enc, handler, &found);

    if (!found) {
        root->mask |= SCAN_FINAL;
        result = scan_buf(root, handler, enc);
        QORB_LOG(QORB_LOG_NOTICE, "scna_file() EOF: scan_buf() = %d", result);
        if (result <= 0) {
            int matched = scan_eval_ctx(root);
            if (matched > 0)
                result = matched;
            QORB_LOG(QORB_LOG_NOTICE, "scna_file() EOF: scan_eval_ctx() = %d", matched);
        }
    }
    scan_free_ctx(root);
    return result;
}

/* ---- feeding children and forks ---- */

/* What a feed reports as consumed: everything once a finding is made. */
static int fed(uint32_t consumed, uint32_t src_len, const int *result)
{
    return (int)(*result > 0 ? src_len : consumed);
}

/* Appends a child's new output to its parent's value buffer, kept
 * NUL-terminated; nothing when the value would pass its limit. */
static void record_value(scan_ctx *parent, const uint8_t *bytes, uint32_t n)
{
    uint32_t len = parent->value_len + n;
    uint8_t *buf;

    if (len > SCAN_VALUE_MAX)
        return;
    buf = realloc(parent->value_buf, (size_t)len + 1);
    if (buf == NULL)
        return;
    memcpy(buf + parent->value_len, bytes, n);
    buf[len] = 0;
    parent->value_buf = buf;
    parent->value_len = len;
}

static scan_fork *first_utf16_fork(const scan_ctx *ctx)
{
    for (scan_fork *f = ctx->forks; f != NULL; f = f->next)
        if (f->ctx->type == SCAN_TYPE_UTF16_FORK)
            return f;
    return NULL;
}

/* Feeds a sniffed UTF-16 fork the stream bytes from start to the context's
 * data_end.  An odd byte the fork could not take as a whole unit waits in
 * pending and is offered again in front of the next output, so the fork
 * never loses its unit alignment. */
static void feed_utf16_fork(scan_ctx *ctx, scan_fork *fork, const uint8_t *start, scan_handler handler,
                            int final, int *result)
{
    int guess = ctx->enc_guess;
    uint32_t pending = (uint32_t)fork->pending;
    uint32_t len;
    int consumed;

    if (pending > (uint32_t)(start - ctx->hist))
        pending = 0;   /* no longer in this context's history */
    start -= pending;
    len = (uint32_t)(ctx->data_end - start);
    if (final)
        fork->ctx->mask |= SCAN_FINAL;
    consumed = scan_next_buf(fork->ctx, pre_scan_copy, handler, start, (int)len, guess, guess, 0, result);
    fork->pending = consumed >= 0 && (uint32_t)consumed < len ? (int)(len - (uint32_t)consumed) : 0;
}

/* The first sniff that finds UTF-16 forks a stream that reads the buffered
 * bytes as such; the context itself goes on as 8-bit text. */
static void fork_sniffed_stream(scan_ctx *ctx, scan_handler handler, int final, int *result)
{
    scan_fork *fork = scan_new_fork(ctx, 0, pre_scan_copy, handler);

    if (fork == NULL)
        return;
    fork->ctx->type = SCAN_TYPE_UTF16_FORK;
    QORB_LOG(QORB_LOG_NOTICE, "[%d:%d]:Forked sniffed encoding stream - ctx(%d,%d) @%jd/%jd", ctx->type,
             ctx->depth, fork->ctx->type, fork->ctx->depth, stream_offset(ctx, ctx->data),
             (intmax_t)ctx->total);
    fork->next = ctx->forks;
    if (ctx->forks != NULL)
        ctx->forks->prev = fork;
    ctx->forks = fork;
    feed_utf16_fork(ctx, fork, ctx->data, handler, final, result);
}

static int grow_for(scan_ctx *ctx, uint32_t need)
{
    uint32_t room = free_space(ctx);
    int amount, rc;

    if (room >= need)
        return 0;
    amount = (int)(need - room);
    rc = scan_increase_buf(ctx, amount);
    if (rc != 0) {
        QORB_LOG(QORB_LOG_NOTICE, "[%d:%d]:scan_increase_buf(%d) failed: %d", ctx->type, ctx->depth, amount,
                 rc);
        return rc;
    }
    QORB_LOG(QORB_LOG_NOTICE, "[%d:%d]:scan_increase_buf(%d) done: %ld/%d", ctx->type, ctx->depth, amount,
             (long)free_space(ctx), ctx->buf_size);
    return 0;
}

int scan_next_buf(scan_ctx *ctx, scan_transform transform, scan_handler handler, const uint8_t *src, int len,
                  int src_enc, int enc, int arg, int *result)
{
    static const uint8_t no_bytes[1];
    uint32_t src_len = len > 0 ? (uint32_t)len : 0;
    uint32_t consumed, produced = 0;
    ptrdiff_t out_off;
    int final;

    src_len = bt_whole_units(src_len, src_enc);
    if (src == NULL)
        src = no_bytes, src_len = 0;
    if (ctx == NULL) {
        QORB_LOG(QORB_LOG_NOTICE, "[NULL]:invalid context");
        return fed(0, src_len, result);
    }
    if (grow_for(ctx, src_len) != 0)
        return (int)src_len;   /* the input is dropped; the creator goes on */

    out_off = ctx->data_end - ctx->buf;   /* the transform may move the buffer */
    consumed = transform(ctx, src, src_len, &produced, src_enc, arg);
    if (consumed > src_len)
        consumed = src_len;
    final = (arg & SCAN_ARG_FINAL) || (ctx->mask & SCAN_FINAL);

    /* The last feed of a stream scans what it holds, undecided tail and
     * unsniffed output included, even when it produced nothing new. */
    if (produced == 0 && !(final && ctx->data_end > ctx->data))
        return fed(consumed, src_len, result);

    ctx->total += produced;
    if (produced > 0 && (ctx->mask & SCAN_RECORD_VALUE) && ctx->parent != NULL)
        record_value(ctx->parent, ctx->buf + out_off, produced);

    if (enc == -1 && ctx->enc_guess == -1) {
        ctx->enc_guess = sniff_encoding(ctx->data, (int)(ctx->data_end - ctx->data), final);
        if (ctx->enc_guess == -1)
            return fed(consumed, src_len, result);   /* waits unscanned for more */
        if (ctx->enc_guess == BT_ENC_UTF16LE || ctx->enc_guess == BT_ENC_UTF16BE)
            fork_sniffed_stream(ctx, handler, final, result);
    } else if (ctx->enc_guess == BT_ENC_UTF16LE || ctx->enc_guess == BT_ENC_UTF16BE) {
        scan_fork *fork = first_utf16_fork(ctx);
        if (fork != NULL)
            feed_utf16_fork(ctx, fork, ctx->buf + out_off, handler, final, result);
    }
    if (*result > 0)
        return (int)src_len;
    *result = scan_buf(ctx, handler, enc == -1 ? BT_ENC_UTF8 : enc);
    return fed(consumed, src_len, result);
}

/* ---- pre-scan transforms ---- */

/* Takes the n bytes a decoder wrote at data_end into the data. */
static void take_output(scan_ctx *ctx, uint32_t n, uint32_t *out)
{
    ctx->data_end += n;
    *out = n;
}

uint32_t pre_scan_copy(scan_ctx *ctx, const uint8_t *src, uint32_t len, uint32_t *out, int src_enc, int arg)
{
    uint32_t n = len < free_space(ctx) ? len : free_space(ctx);

    memcpy(ctx->data_end, src, n);
    take_output(ctx, n, out);
    return n;
}

uint32_t pre_scan_url_decode(scan_ctx *ctx, const uint8_t *src, uint32_t len, uint32_t *out, int src_enc,
                             int arg)
{
    uint32_t n = free_space(ctx);
    uint32_t used = bt_url_decode(src, len, ctx->data_end, &n, src_enc);

    QORB_LOG(QORB_LOG_NOTICE, "[%d:%d]:bt_url_decode(%d,%x) = in[%d/%d],out[%d]{%.*s}", ctx->type, ctx->depth,
             src_enc, (unsigned)arg, (int)used, (int)len, (int)n, (int)n, (const char *)ctx->data_end);
    take_output(ctx, n, out);
    return used;
}

uint32_t pre_scan_base64_decode(scan_ctx *ctx, const uint8_t *src, uint32_t len, uint32_t *out, int src_enc,
                                int arg)
{
    uint32_t n = free_space(ctx);
    uint32_t used = bt_base64_decode(src, len, ctx->data_end, &n, src_enc, arg);

    QORB_LOG(QORB_LOG_NOTICE, "[%d:%d]:bt_base64_decode(%d,%x) = in[%d/%d][%d]{%.*s}", ctx->type, ctx->depth,
             src_enc, (unsigned)arg, (int)used, (int)len, (int)n, (int)n, (const char *)ctx->data_end);
    take_output(ctx, n, out);
    return used;
}

uint32_t pre_scan_utf7_decode(scan_ctx *ctx, const uint8_t *src, uint32_t len, uint32_t *out, int src_enc,
                              int arg)
{
    uint32_t n = free_space(ctx);
    int state = arg | ((ctx->mask & SCAN_UTF7_RUN) ? BT_UTF7_IN_RUN : 0);
    uint32_t used = bt_utf7_decode(src, len, ctx->data_end, &n, src_enc, &state);

    if (state & BT_UTF7_IN_RUN)
        ctx->mask |= SCAN_UTF7_RUN;
    else
        ctx->mask &= ~SCAN_UTF7_RUN;
    QORB_LOG(QORB_LOG_NOTICE, "[%d:%d]:bt_utf7_decode(%d,%x) = in[%d/%d],out[%d]{%.*s}", ctx->type, ctx->depth,
             src_enc, (unsigned)state, (int)used, (int)len, (int)n, (int)n, (const char *)ctx->data_end);
    take_output(ctx, n, out);
    return used;
}

uint32_t pre_scan_strip_nul(scan_ctx *ctx, const uint8_t *src, uint32_t len, uint32_t *out, int src_enc,
                            int arg)
{
    uint32_t unit = bt_unit_size(src_enc);
    uint32_t room = bt_whole_units(free_space(ctx), src_enc);
    uint32_t ip = 0, op = 0;

    len = bt_whole_units(len, src_enc);
    while (ip < len) {
        uint32_t run = len, take;
        if (src_enc == BT_ENC_UTF8) {
            const uint8_t *nul = memchr(src + ip, 0, len - ip);
            if (nul != NULL)
                run = (uint32_t)(nul - src);
        } else {
            for (run = ip; run < len && bt_read_unit(src + run, src_enc) != 0; run += unit)
                ;
        }
        take = run - ip < room - op ? run - ip : room - op;   /* whole units: both are */
        memcpy(ctx->data_end + op, src + ip, take);
        op += take;
        ip += take;
        if (ip < run)
            break;   /* out of room */
        while (ip < len && bt_read_unit(src + ip, src_enc) == 0)
            ip += unit;
    }
    take_output(ctx, op, out);
    return ip;
}

/* Writes one code point at data_end, making room when the buffer is full: a
 * reference's value is never lost for want of four bytes. */
static void put_code_point(scan_ctx *ctx, uint32_t cp, int enc)
{
    uint32_t n = bt_put_value(ctx->data_end, free_space(ctx), cp, enc);

    if (n == 0 && grow_for(ctx, 4) == 0)
        n = bt_put_value(ctx->data_end, free_space(ctx), cp, enc);
    ctx->data_end += n;
}

static int is_html_ctrl(uint32_t cp)
{
    return cp == '\t' || cp == '\r' || cp == '\n';
}

/* Ends the numeric reference being stripped with the value gathered. */
static void finish_stripped_reference(scan_ctx *ctx, int enc, int drop_whitespace)
{
    if (!(drop_whitespace && is_html_ctrl(ctx->num_value)))
        put_code_point(ctx, bt_reference_char(ctx->num_value), enc);
    ctx->mask &= ~(SCAN_STRIP_HEX_REF | SCAN_STRIP_DEC_REF);
    ctx->num_value = 0;
}

uint32_t strip_invalid_encoding(scan_ctx *ctx, const uint8_t *src, uint32_t len, int enc, int hex,
                                int drop_whitespace)
{
    uint32_t unit = bt_unit_size(enc);
    uint32_t value = ctx->num_value;
    uint32_t n;

    len = bt_whole_units(len, enc);
    n = bt_decode_number(src, len, &value, enc, hex);
    QORB_LOG(QORB_LOG_NOTICE, "[%d:%d]:bt_decode_number(%ld,%d,%d) = 0x%x,%d", ctx->type, ctx->depth, (long)len,
             enc, hex, value, (int)n);
    ctx->num_value = value;
    if (n == len)
        return len;   /* the digits may go on in the next buffer */
    if (bt_read_unit(src + n, enc) == ';')
        n += unit;
    finish_stripped_reference(ctx, enc, drop_whitespace);
    return n;
}

static void log_continue_stripping(const scan_ctx *ctx)
{
    QORB_LOG(QORB_LOG_NOTICE, "[%d:%d]:continue stripping invalid encoding ...", ctx->type, ctx->depth);
}

/* HTML-decodes src at data_end, leaving reserve bytes free.  A numeric
 * reference that would make the decoder wait with a long tail (a run of
 * leading zeros can be any length) is stripped: its digits are gathered
 * across buffers and only its value is written. */
static uint32_t html_decode_into(scan_ctx *ctx, const uint8_t *src, uint32_t len, int enc, int arg,
                                 uint32_t reserve)
{
    uint32_t unit = bt_unit_size(enc);
    int drop = (arg & SCAN_ARG_DROP_CTRL) != 0;
    int final = (arg & SCAN_ARG_FINAL) != 0;
    uint32_t ip = 0, n, used;
    int type;

    len = bt_whole_units(len, enc);
    if (ctx->mask & (SCAN_STRIP_HEX_REF | SCAN_STRIP_DEC_REF)) {
        ip = strip_invalid_encoding(ctx, src, len, enc, (ctx->mask & SCAN_STRIP_HEX_REF) != 0, drop);
        if (ip == len) {
            /* No more input: the digits gathered are the whole reference. */
            if (final && (ctx->mask & (SCAN_STRIP_HEX_REF | SCAN_STRIP_DEC_REF)))
                finish_stripped_reference(ctx, enc, drop);
            log_continue_stripping(ctx);
            return ip;
        }
    }
    n = free_space(ctx) > reserve ? free_space(ctx) - reserve : 0;
    used = bt_html_decode(src + ip, len - ip, ctx->data_end, &n, enc, arg & (SCAN_ARG_FINAL | SCAN_ARG_DROP_CTRL));
    QORB_LOG(QORB_LOG_NOTICE, "[%d:%d]:bt_html_decode(%d,%x) done: in[%d/%d],out[%d]{%.*s}", ctx->type,
             ctx->depth, enc, (unsigned)arg, (int)used, (int)(len - ip), (int)n, (int)n,
             (const char *)ctx->data_end);
    ctx->data_end += n;
    ip += used;

    if (len - ip <= SCAN_STRIP_MIN_TAIL)
        return ip;
    type = bt_html_decode_get_type(src + ip, len - ip, enc);
    if (type != BT_HTML_ENTITY_HEX && type != BT_HTML_ENTITY_DEC)
        return ip;
    ctx->mask |= type == BT_HTML_ENTITY_HEX ? SCAN_STRIP_HEX_REF : SCAN_STRIP_DEC_REF;
    ip += (type == BT_HTML_ENTITY_HEX ? 3 : 2) * unit;
    ip += strip_invalid_encoding(ctx, src + ip, len - ip, enc, type == BT_HTML_ENTITY_HEX, drop);
    if (ip == len) {
        if (final && (ctx->mask & (SCAN_STRIP_HEX_REF | SCAN_STRIP_DEC_REF)))
            finish_stripped_reference(ctx, enc, drop);
        log_continue_stripping(ctx);
    }
    return ip;
}

uint32_t pre_scan_html_decode(scan_ctx *ctx, const uint8_t *src, uint32_t len, uint32_t *out, int src_enc,
                              int arg)
{
    ptrdiff_t start = ctx->data_end - ctx->buf;
    uint32_t used = html_decode_into(ctx, src, len, src_enc, arg, 0);

    *out = (uint32_t)((ctx->data_end - ctx->buf) - start);
    return used;
}

uint32_t pre_scan_css(scan_ctx *ctx, const uint8_t *src, uint32_t len, uint32_t *out, int src_enc, int arg)
{
    uint32_t unit = bt_unit_size(src_enc);
    uint32_t reserve = 0, used, kept;
    ptrdiff_t start;
    uint8_t *output;

    if (ctx->mask & SCAN_CSS_SLASH) {
        /* Room to put back the slash held from the last buffer. */
        reserve = unit;
        grow_for(ctx, bt_whole_units(len, src_enc) + unit);
    }
    start = ctx->data_end - ctx->buf;
    used = html_decode_into(ctx, src, len, src_enc, arg, reserve);
    output = ctx->buf + start;
    kept = scan_css_strip_comments(&ctx->mask, output, (uint32_t)(ctx->data_end - output),
                                   free_space(ctx), src_enc, arg & SCAN_ARG_FINAL);
    ctx->data_end = output + kept;
    QORB_LOG(QORB_LOG_NOTICE, "[%d:%d][%d]:pre_scan_css(%d,%x) = in[%d/%d],out[%d]{%.*s}", ctx->type,
             ctx->depth, (int)ctx->state, src_enc, (unsigned)arg, (int)used, (int)len, (int)kept, (int)kept,
             (const char *)output);
    *out = kept;
    return used;
}
