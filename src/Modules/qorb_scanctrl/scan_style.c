/* The CSS scanner, run in a child context over a style attribute or the
 * text of a style element, comments already removed by its transform: it
 * reports expression( and passes every url( value to the URI scanner. */
#include "scan_handlers_int.h"

/* Child bits of the CSS scanner. */
#define CSS_URL_DQUOTE (1ULL << 0)   /* the url value opened with a double quote */
#define CSS_URL_SQUOTE (1ULL << 1)   /* with a single quote */

/* Classes of bt_chars_css_chars. */
#define CC_UE     0x01   /* 'u', 'e' in either case */
#define CC_SPACE  0x02
#define CC_SQUOTE 0x04
#define CC_DQUOTE 0x08
#define CC_PAREN  0x10   /* ')' */

enum {
    CSS_DATA = 0,
    CSS_URL = 1,
    CSS_URL_CONTENT = 2
};

static int css_data(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const uint8_t *p = scan_find_class(in, in->pos, bt_chars_css_chars, CC_UE);
    const bt_str *item;
    int r;

    if (p == in->end) {
        SCAN_TRACE(ctx, p, "bt_chars_find(0x%x,%d) = not found", CC_UE, in->enc);
        return scan_move(in, in->end, 0);
    }
    SCAN_TRACE(ctx, p, "bt_chars_find(0x%x,%d) = %x", CC_UE, in->enc, scan_unit(in, p));
    r = scan_match_group(in, &bt_gstrs_css_tags[in->form], p, &item);
    SCAN_TRACE(ctx, p, "bt_gstrs_match(bt_gstrs_css_tags[%d],%x) = %d,%d", in->enc, (unsigned)scan_is_final(ctx),
               scan_item_id(item), r);
    if (r == 0 && item == NULL)
        return scan_move(in, p, 0);
    if (item == NULL)
        return scan_move(in, p + in->unit, SCAN_AGAIN);
    if (item->id == SAPSCAN_TAG_CSS_EXPRESSION)
        return SAPSCAN_TAG_CSS_EXPRESSION;
    return scan_goto(in, p + item->size, CSS_URL, SCAN_AGAIN);
}

static int css_url(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const uint8_t *p = scan_skip_class(in, in->pos, bt_chars_css_chars, CC_SPACE);
    uint32_t u;

    if (p == in->end) {
        SCAN_TRACE(ctx, p, "bt_chars_skip(0x%x,%d) = not end", CC_SPACE, in->enc);
        return scan_move(in, in->end, 0);
    }
    u = scan_unit(in, p);
    SCAN_TRACE(ctx, p, "bt_chars_skip(0x%x,%d) = %x", CC_SPACE, in->enc, u);
    if (u == '"') {
        ctx->mask |= CSS_URL_DQUOTE;
        p += in->unit;
    } else if (u == '\'') {
        ctx->mask |= CSS_URL_SQUOTE;
        p += in->unit;
    }
    scan_renew_child(ctx);
    return scan_goto(in, p, CSS_URL_CONTENT, SCAN_AGAIN);
}

/* The url value, read by the URI scanner.  Its transform's output is 8-bit
 * text in every encoding, so the child reads it as such. */
static int css_url_content(const scan_input *in)
{
    static const scan_feed_kind url = {
        pre_scan_url_decode, scan_uri_buf_for_active_content, "scan_uri_buf_for_active_content",
        "scan_html_buf_for_active_content"
    };
    scan_ctx *ctx = in->ctx;
    uint16_t mask = (ctx->mask & CSS_URL_DQUOTE)   ? CC_DQUOTE
                    : (ctx->mask & CSS_URL_SQUOTE) ? CC_SQUOTE
                                                   : CC_SPACE | CC_PAREN;
    const uint8_t *p = scan_find_class(in, in->pos, bt_chars_css_chars, mask);
    uint32_t n = (uint32_t)(p - in->pos), consumed;
    /* A value cut off by the end of the style text ends with it. */
    int complete = p < in->end || scan_is_final(ctx);
    int result = 0;

    if (p < in->end)
        SCAN_TRACE(ctx, p, "bt_chars_find(0x%x,%d) = %x", mask, in->enc, scan_unit(in, p));
    else
        SCAN_TRACE(ctx, p, "bt_chars_find(0x%x,%d) = not found", mask, in->enc);
    if (complete && ctx->child != NULL)
        ctx->child->mask |= SCAN_FINAL;
    consumed = scan_feed_child(ctx, ctx->child, &url, in->pos, n, in->enc, BT_ENC_UTF8,
                               complete ? SCAN_ARG_FINAL : 0, &result);
    if (result > 0)
        return result;
    if (p == in->end)
        return scan_move(in, consumed < n ? in->pos + consumed : in->end, 0);
    ctx->mask &= ~(CSS_URL_DQUOTE | CSS_URL_SQUOTE);
    return scan_goto(in, p, CSS_DATA, SCAN_AGAIN);   /* state 0 reads the terminating unit as text */
}

int scan_css_buf_for_active_content(SCAN_HANDLER_ARGS)
{
    scan_input in = scan_input_of(ctx, hist, pos, len, cursor, enc);

    switch (ctx->state) {
    case CSS_DATA:
        return css_data(&in);
    case CSS_URL:
        return css_url(&in);
    case CSS_URL_CONTENT:
        return css_url_content(&in);
    default:
        return scan_move(&in, in.end, 0);
    }
}
