/* What the handlers share: unit-aligned searches, the feeding of a child
 * context with its trace lines, and the look-up of a context's streams. */
#include <string.h>

#include "scan_handlers_int.h"

const scan_feed_kind scan_feed_html = {
    pre_scan_html_decode, scan_html_buf_for_active_content, "scan_html_buf_for_active_content",
    "scan_html_buf_for_active_content"
};
const scan_feed_kind scan_feed_uri = {
    pre_scan_html_decode, scan_uri_buf_for_active_content, "scan_uri_buf_for_active_content",
    "scan_uri_buf_for_active_content"
};
const scan_feed_kind scan_feed_meta = {
    pre_scan_html_decode, scan_meta_content_buf_for_active_content, "scan_meta_content_buf_for_active_content",
    "scan_meta_content_buf_for_active_content"
};
const scan_feed_kind scan_feed_style = {
    pre_scan_css, scan_css_buf_for_active_content, "scan_css_buf_for_active_content",
    "scan_css_buf_for_active_content"
};
const scan_feed_kind scan_feed_attr_value = {
    pre_scan_html_decode, scan_attr_value_buf_for_active_content, "scan_attr_value_buf_for_active_content",
    "scan_attr_value_buf_for_active_content"
};

/* ---- searches ---- */

const uint8_t *scan_find_char(const scan_input *in, const uint8_t *p, uint32_t c)
{
    /* Byte of a UTF-16 unit that holds an ASCII character's value. */
    size_t low = in->enc == BT_ENC_UTF16LE ? 0 : 1;
    const uint8_t *s;

    if (in->unit == 1) {
        const uint8_t *hit = memchr(p, (int)c, scan_left(in, p));
        return hit != NULL ? hit : in->end;
    }
    for (s = p + low; s < in->end;) {
        const uint8_t *hit = memchr(s, (int)c, (size_t)(in->end - s));
        if (hit == NULL)
            break;
        if ((size_t)((hit - p) & 1) != low) {
            s = hit + 1;   /* the other byte of a unit: not this character */
            continue;
        }
        if (hit[low == 0 ? 1 : -1] == 0)
            return hit - low;
        s = hit + 2;
    }
    return in->end;
}

const uint8_t *scan_find_class(const scan_input *in, const uint8_t *p, const uint16_t *chars, uint16_t mask)
{
    return p + bt_chars_find(chars, mask, p, scan_left(in, p), in->enc);
}

const uint8_t *scan_skip_class(const scan_input *in, const uint8_t *p, const uint16_t *chars, uint16_t mask)
{
    return p + bt_chars_skip(chars, mask, p, scan_left(in, p), in->enc);
}

int scan_keyword_at(const scan_input *in, const uint8_t *p, const bt_str *str, const char *name)
{
    int matched;
    int r = scan_match_str(in, str, p, &matched);

    SCAN_TRACE(in->ctx, p, "bt_str_match(%s[%d]) = %d,%d", name, in->enc, matched, r);
    if (r != 0)
        return -1;
    return matched ? 1 : 0;
}

/* ---- children ---- */

void scan_drop_child(scan_ctx *ctx)
{
    scan_free_ctx(ctx->child);
    ctx->child = NULL;
}

void scan_renew_child(scan_ctx *ctx)
{
    /* Freed first, so that a context limit reached counts it out. */
    scan_drop_child(ctx);
    ctx->child = scan_new_ctx(ctx, SCAN_CHILD_SIZE, 0);
}

/* A final feed that left the child nothing to scan: its handler is called
 * once without bytes, to hand the end on to the child's own child. */
static void finish_child(scan_ctx *child, const scan_feed_kind *kind, int enc, int *result)
{
    const uint8_t *cursor = child->data_end;
    int r = kind->handler(child, child->hist, child->data_end, 0, &cursor, enc < 0 ? BT_ENC_UTF8 : enc);

    if (r > 0)
        *result = r;
}

uint32_t scan_feed_child(scan_ctx *ctx, scan_ctx *child, const scan_feed_kind *kind, const uint8_t *src,
                         uint32_t n, int src_enc, int enc, int arg, int *result)
{
    uint64_t fed_before = child != NULL ? child->total : 0;
    int used;
    uint32_t consumed;

    SCAN_TRACE(ctx, src, "scan_next_buf(%s,%d) doing:", kind->name, src_enc);
    used = scan_next_buf(child, kind->transform, kind->handler, src, (int)n, src_enc, enc, arg, result);
    consumed = used > 0 ? (uint32_t)used : 0;
    if (child == NULL) {
        consumed = n;
    } else if (*result <= 0 && ((arg & SCAN_ARG_FINAL) || scan_is_final(child)) && child->total == fed_before &&
               child->data_end == child->data) {
        finish_child(child, kind, enc, result);
    }
    if (consumed > n)
        consumed = n;
    SCAN_TRACE(ctx, src + consumed, "scan_next_buf(%s,%d) done: %d(%d/%d)", kind->done_name, src_enc, *result,
               (int)consumed, (int)n);
    return consumed;
}

/* ---- streams ---- */

scan_fork *scan_find_stream(const scan_ctx *ctx, int type)
{
    for (scan_fork *f = ctx->forks; f != NULL; f = f->next)
        if (f->ctx->type == type)
            return f;
    return NULL;
}

void scan_end_stream(const scan_ctx *ctx, int type)
{
    scan_fork *f = scan_find_stream(ctx, type);

    if (f != NULL)
        f->ctx->mask |= SCAN_STUCK;
}
