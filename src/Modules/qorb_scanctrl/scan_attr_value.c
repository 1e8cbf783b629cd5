/* The value scanner, run in a child context over the name given to
 * xsl:element (an active element name), the name given to xsl:attribute (an
 * event handler, srcdoc, a URI attribute, style) and a meta charset
 * (utf-7).  The HTML machine sets the state before each piece of the value:
 * 1, 2 or 3 selects the check; 0 passes the rest of the value over. */
#include "scan_handlers_int.h"

enum {
    VALUE_PASS_OVER = 0,
    VALUE_XSL_ELEM = 1,
    VALUE_XSL_ATTR = 2,
    VALUE_META_CHARSET = 3
};

static int value_xsl_elem(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const bt_str *item;
    int r = scan_match_group(in, &bt_gstrs_html_xsl_script_tags[in->form], in->pos, &item);

    SCAN_TRACE(ctx, in->pos, "bt_gstrs_match(bt_gstrs_html_xsl_script_tags[%d],%x) = %d,%d", in->enc,
               (unsigned)scan_is_final(ctx), scan_item_id(item), r);
    if (item != NULL)
        return item->id;   /* what follows the name is not looked at */
    if (r == 0)
        return 0;
    return scan_goto(in, in->pos, VALUE_PASS_OVER, SCAN_AGAIN);
}

/* Whether the name matched up to p is the whole name. */
static int name_complete(const scan_input *in, const uint8_t *p, int *wait)
{
    uint32_t u;

    *wait = 0;
    if (p == in->end) {
        *wait = !scan_is_final(in->ctx);
        return 1;
    }
    u = scan_unit(in, p);
    return !scan_is_ascii_letter(u) && !scan_is_ascii_digit(u);
}

static int value_xsl_attr(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    int event = scan_has_unit(in, in->pos) && (scan_unit(in, in->pos) | 0x20u) == 'o';
    const bt_gstrs *group = event ? &bt_gstrs_html_event_tags[in->form] : &bt_gstrs_html_attr_tags[in->form];
    const bt_str *item;
    const uint8_t *p;
    int r = scan_match_group(in, group, in->pos, &item);
    int wait;

    SCAN_TRACE(ctx, in->pos, "bt_gstrs_match(%s[%d],%x) = %d,%d",
               event ? "bt_gstrs_html_event_tags" : "bt_gstrs_html_attr_tags", in->enc,
               (unsigned)scan_is_final(ctx), scan_item_id(item), r);
    if (r == 0 && item == NULL)
        return 0;
    if (item == NULL)
        return scan_goto(in, in->pos + in->unit, VALUE_PASS_OVER, SCAN_AGAIN);
    p = in->pos + item->size;
    if (!name_complete(in, p, &wait))
        return scan_goto(in, p, VALUE_PASS_OVER, SCAN_AGAIN);   /* a longer, ordinary name */
    if (wait)
        return 0;
    switch (item->id) {
    case SAPSCAN_TAG_SRCDOC:
        ctx->mask |= HTML_XSL_SRCDOC;
        return scan_move(in, p, SCAN_AGAIN);
    case SAPSCAN_TAG_URI_ATTR:
        ctx->mask |= HTML_XSL_URI;
        return scan_move(in, p, SCAN_AGAIN);
    case SAPSCAN_TAG_NAME:
        return scan_goto(in, p, VALUE_PASS_OVER, SCAN_AGAIN);
    default:
        return item->id;
    }
}

static int value_meta_charset(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    int k = scan_keyword_at(in, in->pos, &bt_str_meta_content_utf7[in->form], "\"utf-7\"");

    if (k == 0)
        return 0;
    if (k < 0)
        return scan_goto(in, in->pos + in->unit, VALUE_PASS_OVER, SCAN_AGAIN);
    if (ctx->parent != NULL)
        ctx->parent->mask |= HTML_CHARSET_UTF7;
    return scan_goto(in, in->pos, VALUE_PASS_OVER, SCAN_AGAIN);
}

int scan_attr_value_buf_for_active_content(SCAN_HANDLER_ARGS)
{
    scan_input in = scan_input_of(ctx, hist, pos, len, cursor, enc);

    switch (ctx->state) {
    case VALUE_XSL_ELEM:
        return value_xsl_elem(&in);
    case VALUE_XSL_ATTR:
        return value_xsl_attr(&in);
    case VALUE_META_CHARSET:
        return value_meta_charset(&in);
    default:
        return scan_move(&in, in.end, 0);
    }
}
