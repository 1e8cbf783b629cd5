/* The attribute states of the HTML state machine (2 to 6): they read the
 * attributes of a tag, report an event-handler attribute, classify the
 * others by name and pass each interesting value, as it streams in, to a
 * sub-scanner in a child context.  Where Internet Explorer reads the
 * attribute syntax differently (NUL, VT, an '=' starting a name, backtick
 * quotes) they ask for an IE-mode stream; a quoted value opening asks for
 * a stream that reads its inside as markup. */
#include "scan_handlers_int.h"

/* Units that end an attribute name matched as a whole. */
static int ends_attr_name(uint32_t u)
{
    return scan_is_space(u) || u == '/' || u == '=' || u == '>' || u == '\v' || u == 0;
}

static int is_nul_vt(uint32_t u)
{
    return u == 0 || u == '\v';
}

/* The attribute ends at p: back between attributes, without a value. */
static int attr_end(const scan_input *in, const uint8_t *p)
{
    in->ctx->mask &= ~HTML_ATTR_BITS;
    scan_drop_child(in->ctx);
    return scan_goto(in, p, HTML_STATE_ELEM, SCAN_AGAIN);
}

/* Skips white space, and NUL and VT in IE mode; traced as states 4 and 5 do. */
static const uint8_t *skip_space(const scan_input *in)
{
    uint16_t mask = HC_SPACE | (scan_ie_mode(in->ctx) ? HC_NUL_VT : 0);
    const uint8_t *p = scan_skip_class(in, in->pos, bt_chars_html_chars, mask);

    if (p == in->end)
        SCAN_TRACE(in->ctx, p, "bt_chars_skip(0x%x,%d) = not end", mask, in->enc);
    else
        SCAN_TRACE(in->ctx, p, "bt_chars_skip(0x%x,%d) = %x", mask, in->enc, scan_unit(in, p));
    return p;
}

/* ---- state 2: between attributes ---- */

/* What a known attribute name makes of its value. */
static void accept_attr(scan_ctx *ctx, int id)
{
    switch (id) {
    case SAPSCAN_TAG_SRCDOC:
        if (ctx->mask & HTML_IFRAME)
            ctx->mask |= HTML_VALUE_HTML;
        break;
    case SAPSCAN_TAG_URI_ATTR:
        ctx->mask |= HTML_VALUE_URI;
        if ((ctx->mask & HTML_XML_STYLESHEET) && ctx->value_buf == NULL)
            ctx->mask |= HTML_RECORD_HREF;
        break;
    case SAPSCAN_TAG_NAME:
        if (ctx->mask & (HTML_XSL_ELEMENT | HTML_XSL_ATTRIBUTE))
            ctx->mask |= HTML_VALUE_XSL_NAME;
        break;
    case SAPSCAN_TAG_CONTENT:
        ctx->mask |= HTML_VALUE_META_CONTENT;
        break;
    case SAPSCAN_TAG_CHARSET:
        if (ctx->mask & HTML_META)
            ctx->mask |= HTML_VALUE_META_CHARSET;
        break;
    case SAPSCAN_TAG_STYLE_ATTR:
        ctx->mask |= HTML_VALUE_STYLE;
        break;
    default:
        break;
    }
}

/* An attribute name at p matched against a group: an event handler is
 * reported, a known name classifies its value.  A name that goes on past
 * the item is an ordinary one. */
static int attr_name_at(const scan_input *in, const uint8_t *p, const bt_gstrs *group, const char *name)
{
    scan_ctx *ctx = in->ctx;
    const bt_str *item;
    const uint8_t *after;
    int r = scan_match_group(in, group, p, &item);

    SCAN_TRACE(ctx, p, "bt_gstrs_match(%s[%d],%x) = %d,%d", name, in->enc, (unsigned)scan_is_final(ctx),
               scan_item_id(item), r);
    if (r == 0 && item == NULL)
        return scan_move(in, p, 0);
    if (item == NULL)
        return scan_goto(in, p + in->unit, HTML_STATE_ATTR_NAME, SCAN_AGAIN);
    after = p + item->size;
    if (!scan_has_unit(in, after))
        return scan_move(in, p, 0);
    if (!ends_attr_name(scan_unit(in, after)))
        return scan_goto(in, p + in->unit, HTML_STATE_ATTR_NAME, SCAN_AGAIN);
    if (item->id == SAPSCAN_TAG_EVENT)
        return scan_goto(in, after, HTML_STATE_ATTR_NAME, SAPSCAN_TAG_EVENT);
    accept_attr(ctx, item->id);
    return scan_goto(in, after, HTML_STATE_ATTR_NAME, SCAN_AGAIN);
}

int scan_html_elem(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    int ie = scan_ie_mode(ctx);
    uint16_t mask = HC_SPACE | HC_SLASH | (ie ? HC_NUL_VT : 0);
    const uint8_t *p = scan_skip_class(in, in->pos, bt_chars_html_chars, mask);
    uint32_t u;

    if (p == in->end) {
        SCAN_TRACE(ctx, p, "bt_chars_skip(0x%x,%d) = not found", mask, in->enc);
        return scan_move(in, in->end, 0);
    }
    u = scan_unit(in, p);
    SCAN_TRACE(ctx, p, "bt_chars_skip(0x%x,%d) = %x", mask, in->enc, u);
    if (u == 'o' || u == 'O')
        return attr_name_at(in, p, &bt_gstrs_html_event_tags[in->form], "bt_gstrs_html_event_tags");
    if (u == '=') {
        if (ie)
            return scan_goto(in, p + in->unit, HTML_STATE_ATTR_EQUAL_SPACE, SCAN_AGAIN);
        if (scan_has_ie_mode(ctx))
            return scan_goto(in, p + in->unit, HTML_STATE_ATTR_NAME, SCAN_AGAIN);   /* the '=' begins a name */
        return scan_move(in, p, -SCAN_STREAM_IE_MODE);
    }
    if (u == '>')
        return scan_html_tag_close(in, p + in->unit);
    if (is_nul_vt(u) && !scan_has_ie_mode(ctx))
        return scan_move(in, p, -SCAN_STREAM_IE_MODE);
    return attr_name_at(in, p, &bt_gstrs_html_attr_tags[in->form], "bt_gstrs_html_attr_tags");
}

/* ---- state 3: attribute name ---- */

int scan_html_attr_name(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const uint16_t mask = HC_GT | HC_SPACE | HC_EQUAL | HC_SLASH | HC_NUL_VT;
    const uint8_t *p = scan_find_class(in, in->pos, bt_chars_html_chars, mask);
    uint32_t u;

    if (p == in->end) {
        SCAN_TRACE(ctx, p, "bt_chars_find(0x%x,%d) = not found", mask, in->enc);
        return scan_move(in, in->end, 0);
    }
    u = scan_unit(in, p);
    SCAN_TRACE(ctx, p, "bt_chars_find(0x%x,%d) = %x", mask, in->enc, u);
    if (u == '=')
        return scan_goto(in, p + in->unit, HTML_STATE_ATTR_EQUAL_SPACE, SCAN_AGAIN);
    if (u == '>')
        return scan_html_tag_close(in, p + in->unit);
    if (u == '/')
        return attr_end(in, p + in->unit);
    if (is_nul_vt(u) && !scan_ie_mode(ctx)) {
        if (scan_has_ie_mode(ctx))
            return scan_move(in, scan_skip_class(in, p, bt_chars_html_chars, HC_NUL_VT), SCAN_AGAIN);
        return scan_move(in, p, -SCAN_STREAM_IE_MODE);
    }
    return scan_goto(in, p + in->unit, HTML_STATE_ATTR_SPACE_EQUAL, SCAN_AGAIN);
}

/* ---- state 4: after a name, before '=' ---- */

int scan_html_attr_space_equal(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const uint8_t *p = skip_space(in);
    uint32_t u;

    if (p == in->end)
        return scan_move(in, in->end, 0);
    u = scan_unit(in, p);
    if (u == '=')
        return scan_goto(in, p + in->unit, HTML_STATE_ATTR_EQUAL_SPACE, SCAN_AGAIN);
    if (u == '>')
        return scan_html_tag_close(in, p + in->unit);
    if (u == '/')
        return attr_end(in, p + in->unit);
    if (is_nul_vt(u) && !scan_has_ie_mode(ctx))
        return scan_move(in, p, -SCAN_STREAM_IE_MODE);
    return attr_end(in, p);   /* the next attribute's name, read by state 2 */
}

/* ---- state 5: after '=', before the value ---- */

/* A value starts at p: a value worth scanning gets a new child. */
static int value_start(const scan_input *in, const uint8_t *p, uint64_t quote, int r)
{
    scan_ctx *ctx = in->ctx;

    ctx->mask |= quote;
    if (ctx->mask & HTML_VALUE_KINDS)
        scan_renew_child(ctx);
    return scan_goto(in, p, HTML_STATE_ATTR_VALUE, r);
}

/* A quote opens the value at p: its inside may be read as markup. */
static int quoted_value_start(const scan_input *in, const uint8_t *p, uint64_t quote)
{
    int r = (in->ctx->mask & SCAN_HAS_OPEN_QUOTE) ? SCAN_AGAIN : -SCAN_STREAM_OPEN_QUOTE;

    return value_start(in, p + in->unit, quote, r);
}

int scan_html_attr_equal_space(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const uint8_t *p = skip_space(in);
    uint32_t u;

    if (p == in->end)
        return scan_move(in, in->end, 0);
    u = scan_unit(in, p);
    if (u == '\'')
        return quoted_value_start(in, p, HTML_SQUOTE);
    if (u == '"')
        return quoted_value_start(in, p, HTML_DQUOTE);
    if (u == '`') {
        if (scan_ie_mode(ctx))
            return quoted_value_start(in, p, HTML_BQUOTE);
        if (!scan_has_ie_mode(ctx))
            return scan_move(in, p, -SCAN_STREAM_IE_MODE);
        return value_start(in, p, 0, SCAN_AGAIN);   /* an unquoted value starting with a backtick */
    }
    if (u == '>')
        return scan_html_tag_close(in, p + in->unit);
    if (is_nul_vt(u) && !scan_has_ie_mode(ctx))
        return scan_move(in, p, -SCAN_STREAM_IE_MODE);
    return value_start(in, p, 0, SCAN_AGAIN);
}

/* ---- state 6: the value ---- */

/* The classes that end the value being read. */
static uint16_t value_end_classes(const scan_ctx *ctx)
{
    uint16_t nul = scan_has_ie_mode(ctx) ? 0 : HC_NUL;

    if (ctx->mask & HTML_SQUOTE)
        return HC_SQUOTE | nul;
    if (ctx->mask & HTML_DQUOTE)
        return HC_DQUOTE | nul;
    if (ctx->mask & HTML_BQUOTE)
        return HC_BQUOTE | nul;
    if (scan_ie_mode(ctx) || !scan_has_ie_mode(ctx))
        return HC_GT | HC_SPACE | HC_NUL_VT;
    return HC_GT | HC_SPACE;
}

/* How a value of each kind is scanned: the child's state before each
 * piece (-1 unchanged) and the transform argument when it is complete or
 * not. */
struct value_scan {
    const scan_feed_kind *kind;
    int child_state;
    int arg_complete, arg_partial;
};

static int pick_value_scan(uint64_t mask, struct value_scan *vs)
{
    static const struct value_scan html = { &scan_feed_html, -1, 1, 0 };
    static const struct value_scan uri = { &scan_feed_uri, -1, 3, 2 };
    static const struct value_scan meta = { &scan_feed_meta, -1, 3, 2 };
    static const struct value_scan style = { &scan_feed_style, -1, 3, 2 };
    static const struct value_scan xsl_element = { &scan_feed_attr_value, 1, 1, 0 };
    static const struct value_scan xsl_attribute = { &scan_feed_attr_value, 2, 1, 0 };
    static const struct value_scan meta_charset = { &scan_feed_attr_value, 3, 1, 0 };

    if (mask & HTML_VALUE_HTML)
        *vs = html;
    else if (mask & HTML_VALUE_URI)
        *vs = uri;
    else if (mask & HTML_VALUE_META_CONTENT)
        *vs = meta;
    else if (mask & HTML_VALUE_STYLE)
        *vs = style;
    else if ((mask & HTML_VALUE_XSL_NAME) && (mask & HTML_XSL_ELEMENT))
        *vs = xsl_element;
    else if ((mask & HTML_VALUE_XSL_NAME) && (mask & HTML_XSL_ATTRIBUTE))
        *vs = xsl_attribute;
    else if (mask & HTML_VALUE_META_CHARSET)
        *vs = meta_charset;
    else
        return 0;
    return 1;
}

/* Feeds the n bytes of value text at the cursor to the value's sub-scan;
 * *consumed gets what it took (everything when there is none). */
static int value_sub_scan(const scan_input *in, uint32_t n, int complete, uint32_t *consumed)
{
    scan_ctx *ctx = in->ctx;
    scan_ctx *child = ctx->child;
    struct value_scan vs;
    int result = 0;

    *consumed = n;
    if (!pick_value_scan(ctx->mask, &vs))
        return 0;
    if (child != NULL) {
        if (vs.child_state >= 0)
            child->state = (uint32_t)vs.child_state;
        if (complete)
            child->mask |= SCAN_FINAL;
        if (vs.kind == &scan_feed_uri) {
            if (ctx->mask & HTML_XML_STYLESHEET)
                child->mask |= SCAN_STYLESHEET_URI;
            if (ctx->mask & HTML_RECORD_HREF)
                child->mask |= SCAN_RECORD_VALUE;
        }
    }
    *consumed = scan_feed_child(ctx, child, vs.kind, in->pos, n, in->enc, in->enc,
                                complete ? vs.arg_complete : vs.arg_partial, &result);
    if (child != NULL && vs.child_state >= 0) {
        if (vs.child_state == 2)
            ctx->mask |= child->mask & (HTML_XSL_SRCDOC | HTML_XSL_URI);
        /* A decided name is not fed further. */
        if (child->state == 0)
            ctx->mask &= ~(vs.child_state == 3 ? HTML_VALUE_META_CHARSET : HTML_VALUE_XSL_NAME);
    }
    return result;
}

int scan_html_attr_value(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    uint16_t mask = value_end_classes(ctx);
    const uint8_t *p = scan_find_class(in, in->pos, bt_chars_html_chars, mask);
    int complete = p < in->end;
    uint32_t u = 0, consumed;
    int r;

    if (complete) {
        u = scan_unit(in, p);
        SCAN_TRACE(ctx, p, "bt_chars_find(0x%x,%d) = %x", mask, in->enc, u);
        if (is_nul_vt(u) && !scan_ie_mode(ctx) && !scan_has_ie_mode(ctx))
            return -SCAN_STREAM_IE_MODE;   /* the cursor stays where this call began */
        /* The quote is closed: a finding of the reading inside it is void. */
        if (ctx->mask & SCAN_HAS_OPEN_QUOTE)
            scan_end_stream(ctx, SCAN_STREAM_OPEN_QUOTE);
        ctx->matched[1] = 0;
    } else {
        SCAN_TRACE(ctx, p, "bt_chars_find(0x%x,%d) = not found", mask, in->enc);
    }
    r = value_sub_scan(in, (uint32_t)(p - in->pos), complete, &consumed);
    if (r > 0)
        return r;
    if (!complete)
        return scan_move(in, consumed < scan_left(in, in->pos) ? in->pos + consumed : in->end, 0);
    if (u == '>')
        return scan_html_tag_close(in, p + in->unit);
    return attr_end(in, p + in->unit);
}
