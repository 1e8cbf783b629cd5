/* The HTML state machine: reads HTML, XHTML, XML and XSL text and reports
 * the first active construct it meets.  This file holds the dispatch on the
 * state, the text, tag-name, comment, declaration and raw-text states and
 * the tag close step; the attribute states are in scan_html_attr.c.  Where
 * Internet Explorer, an unclosed comment or quote, a declared UTF-7 charset
 * or server script would read the same bytes differently, the machine asks
 * the fork handler (scan_streams.c) for an alternative stream by returning
 * the stream's type negated, with the cursor where that stream starts. */
#include "scan_handlers_int.h"

/* The terminating units of a tag name. */
static int ends_tag_name(uint32_t u, int ie)
{
    return scan_is_space(u) || u == '/' || u == '>' || (ie && (u == 0 || u == '\v'));
}

int scan_html_tag_close(const scan_input *in, const uint8_t *p)
{
    scan_ctx *ctx = in->ctx;
    uint64_t mask = ctx->mask;

    *in->cursor = p;
    ctx->mask &= ~HTML_TAG_BITS;
    if (mask & HTML_STYLE_CONTENT) {
        ctx->state = HTML_STATE_PCDATA;
        scan_renew_child(ctx);   /* the CSS scan of the style text */
    } else if (mask & HTML_RAW_TEXT) {
        ctx->state = HTML_STATE_PCDATA;
        scan_drop_child(ctx);
    } else if (mask & HTML_XSL_ATTRIBUTE) {
        ctx->state = HTML_STATE_DATA;
        ctx->mask |= HTML_XSL_CONTENT;
        scan_renew_child(ctx);   /* the scan of the element's text */
    } else {
        ctx->state = HTML_STATE_DATA;
        scan_drop_child(ctx);
    }
    return SCAN_AGAIN;
}

/* ---- state 0: text ---- */

/* Whether the page's declared UTF-7 asks for a stream that decodes it. */
static int wants_utf7_stream(const scan_ctx *ctx)
{
    return (ctx->mask & HTML_CHARSET_UTF7) && !(ctx->mask & (SCAN_UTF7_STREAM | SCAN_HAS_UTF7)) &&
           (ctx->depth == 0 || (scan_ie_mode(ctx) && ctx->depth == 1));
}

/* Feeds the text of an xsl:attribute element that generates srcdoc or a
 * URI to the child; complete when a '<' ends it. */
static int feed_xsl_text(const scan_input *in, uint32_t n, int complete, uint32_t *consumed)
{
    scan_ctx *ctx = in->ctx;
    int srcdoc = (ctx->mask & HTML_XSL_SRCDOC) != 0;
    int arg = srcdoc ? (complete ? 1 : 0) : (complete ? 3 : 2);
    int result = 0;

    if (complete && ctx->child != NULL)
        ctx->child->mask |= SCAN_FINAL;
    *consumed = scan_feed_child(ctx, ctx->child, srcdoc ? &scan_feed_html : &scan_feed_uri, in->pos, n, in->enc,
                                in->enc, arg, &result);
    return result;
}

/* A '<' that starts no known tag. */
static int html_other_tag(const scan_input *in, const uint8_t *lt)
{
    scan_ctx *ctx = in->ctx;
    const uint8_t *next = lt + in->unit;
    uint32_t u;

    if (!scan_has_unit(in, next))
        return 0;
    u = scan_unit(in, next);
    if (scan_ie_mode(ctx)) {
        if (scan_is_ascii_letter(u) || u == '/' || u == '!' || u == '?')
            return scan_goto(in, next, HTML_STATE_TAG_NAME, SCAN_AGAIN);
        return scan_move(in, next, SCAN_AGAIN);
    }
    if (u == 0)
        return scan_has_ie_mode(ctx) ? scan_move(in, next, SCAN_AGAIN) : -SCAN_STREAM_IE_MODE;
    if (u == '/') {
        const uint8_t *after = next + in->unit;
        if (!scan_has_unit(in, after))
            return 0;
        if (scan_is_ascii_letter(scan_unit(in, after)))
            return scan_goto(in, next, HTML_STATE_TAG_NAME, SCAN_AGAIN);
        return scan_has_ie_mode(ctx) ? scan_goto(in, next, HTML_STATE_SL_COMMENT, SCAN_AGAIN)
                                     : -SCAN_STREAM_IE_MODE;
    }
    if (scan_is_ascii_letter(u))
        return scan_goto(in, next, HTML_STATE_TAG_NAME, SCAN_AGAIN);
    if (u == '!' || u == '?')
        return scan_has_ie_mode(ctx) ? scan_goto(in, next, HTML_STATE_SL_COMMENT, SCAN_AGAIN)
                                     : -SCAN_STREAM_IE_MODE;
    return scan_move(in, next, SCAN_AGAIN);   /* the '<' is text */
}

/* The element an end tag of the script-tag group closes. */
static int ignored_element_of(int end_tag)
{
    switch (end_tag) {
    case SAPSCAN_TAG_IFRAME_END:
        return SAPSCAN_TAG_IFRAME;
    case SAPSCAN_TAG_NOFRAMES_END:
        return SAPSCAN_TAG_NOFRAMES;
    default:
        return SAPSCAN_TAG_NOSCRIPT;
    }
}

/* A comment start "<!--". */
static int html_comment_tag(const scan_input *in, const uint8_t *lt, const uint8_t *after)
{
    scan_ctx *ctx = in->ctx;

    if (ctx->type == SCAN_STREAM_OPEN_COMMENT)
        return scan_goto(in, lt + in->unit, HTML_STATE_SL_COMMENT, SCAN_AGAIN);
    if (!(ctx->mask & SCAN_HAS_OPEN_COMMENT) && (ctx->depth == 0 || (scan_ie_mode(ctx) && ctx->depth == 1)))
        return -SCAN_STREAM_OPEN_COMMENT;
    return scan_goto(in, after, HTML_STATE_ML_COMMENT, SCAN_AGAIN);
}

/* Acts on a known tag of bt_gstrs_html_script_tags at lt. */
static int html_known_tag(const scan_input *in, const uint8_t *lt, const bt_str *item)
{
    scan_ctx *ctx = in->ctx;
    const uint8_t *after = lt + item->size;
    int ie = scan_ie_mode(ctx);
    int id = item->id;

    switch (id) {
    case SAPSCAN_TAG_SCRIPT:
        ctx->elem_id = SAPSCAN_TAG_SCRIPT;
        if (ctx->ignored_id == 0)
            return SAPSCAN_TAG_SCRIPT;
        ctx->mask |= HTML_RAW_TEXT;
        return scan_goto(in, after, HTML_STATE_ELEM, SCAN_AGAIN);
    case SAPSCAN_TAG_APPLET:
    case SAPSCAN_TAG_OBJECT:
    case SAPSCAN_TAG_EMBED:
        if (ctx->ignored_id == 0)
            return id;
        return scan_goto(in, after, HTML_STATE_TAG_NAME, SCAN_AGAIN);
    case SAPSCAN_TAG_XML_STYLESHEET:
        ctx->mask |= HTML_XML_STYLESHEET;
        return scan_goto(in, after, HTML_STATE_ELEM, SCAN_AGAIN);
    case SAPSCAN_TAG_COMMENT:
        return html_comment_tag(in, lt, after);
    case SAPSCAN_TAG_COND_HIDDEN:
        if (ie)
            return scan_goto(in, after, HTML_STATE_ML_COMMENT, -SCAN_STREAM_COND_HIDDEN);
        if (scan_has_ie_mode(ctx))
            return scan_goto(in, after, HTML_STATE_ML_COMMENT, SCAN_AGAIN);
        return -SCAN_STREAM_IE_MODE;
    case SAPSCAN_TAG_COND_REVEAL:
        if (ie)
            return scan_goto(in, after, HTML_STATE_TAG_NAME, -SCAN_STREAM_COND_REVEAL);
        if (scan_has_ie_mode(ctx))
            return scan_goto(in, after, HTML_STATE_SL_COMMENT, SCAN_AGAIN);
        return -SCAN_STREAM_IE_MODE;
    case SAPSCAN_TAG_COND_END:
        if (ctx->type == SCAN_STREAM_COND_HIDDEN) {
            /* A hidden conditional ends at its own end: otherwise every later
             * conditional of the page would fork once more from it. */
            ctx->mask |= SCAN_STUCK;
            return scan_goto(in, after, HTML_STATE_DATA, 0);
        }
        return scan_goto(in, after, HTML_STATE_DATA, SCAN_AGAIN);
    case SAPSCAN_TAG_IFRAME:
    case SAPSCAN_TAG_NOFRAMES:
    case SAPSCAN_TAG_NOSCRIPT:
        if (ctx->mask & SCAN_IGNORED_BLOCK) {
            if (ctx->ignored_id == 0)
                ctx->ignored_id = id;
        } else {
            ctx->mask |= HTML_RAW_TEXT | (id == SAPSCAN_TAG_IFRAME ? HTML_IFRAME : 0);
            ctx->elem_id = id;
        }
        return scan_goto(in, after, HTML_STATE_ELEM, SCAN_AGAIN);
    case SAPSCAN_TAG_XSL_ELEMENT:
        ctx->mask |= HTML_XSL_ELEMENT;
        return scan_goto(in, after, HTML_STATE_ELEM, SCAN_AGAIN);
    case SAPSCAN_TAG_XSL_ATTRIBUTE:
        ctx->mask |= HTML_XSL_ATTRIBUTE;
        return scan_goto(in, after, HTML_STATE_ELEM, SCAN_AGAIN);
    case SAPSCAN_TAG_TITLE:
    case SAPSCAN_TAG_TEXTAREA:
        ctx->mask |= HTML_RAW_TEXT;
        ctx->elem_id = id;
        return scan_goto(in, after, HTML_STATE_ELEM, SCAN_AGAIN);
    case SAPSCAN_TAG_STYLE:
        ctx->mask |= HTML_RAW_TEXT | HTML_STYLE_CONTENT;
        ctx->elem_id = SAPSCAN_TAG_STYLE;
        return scan_goto(in, after, HTML_STATE_ELEM, SCAN_AGAIN);
    case SAPSCAN_TAG_META:
        ctx->mask |= HTML_META;
        return scan_goto(in, after, HTML_STATE_ELEM, SCAN_AGAIN);
    case SAPSCAN_TAG_IFRAME_END:
    case SAPSCAN_TAG_NOFRAMES_END:
    case SAPSCAN_TAG_NOSCRIPT_END:
        if (ctx->ignored_id == ignored_element_of(id))
            ctx->ignored_id = 0;
        return scan_goto(in, after, HTML_STATE_ELEM, SCAN_AGAIN);
    case SAPSCAN_TAG_XSL_ATTRIBUTE_END:
    case SAPSCAN_TAG_XSL_VALUE_OF:
    case SAPSCAN_TAG_XSL_TEXT:
        return scan_goto(in, after, HTML_STATE_TAG_NAME, SCAN_AGAIN);
    default:
        return scan_move(in, lt + in->unit, SCAN_AGAIN);
    }
}

/* Whether the item matched at lt is a tag: 1 yes, 0 no, or a result to
 * return (0 waiting for the unit after it, -3 for an IE-mode stream). */
static int accept_tag(const scan_input *in, const uint8_t *lt, const bt_str *item, int *result)
{
    scan_ctx *ctx = in->ctx;
    const uint8_t *after = lt + item->size;
    uint32_t u;

    if (item->id >= SAPSCAN_TAG_COMMENT && item->id <= SAPSCAN_TAG_COND_END)
        return 1;   /* comments and conditionals need no terminating unit */
    SCAN_TRACE(ctx, lt, "forward(%d) doing:", (int)item->size);
    if (!scan_has_unit(in, after)) {
        *result = 0;
        return -1;
    }
    SCAN_TRACE(ctx, after, "forward(%d) done: %jd", (int)item->size, scan_offset(ctx, after));
    u = scan_unit(in, after);
    if (ends_tag_name(u, scan_ie_mode(ctx)))
        return 1;
    if ((u == 0 || u == '\v') && !scan_has_ie_mode(ctx)) {
        *result = -SCAN_STREAM_IE_MODE;
        return -1;
    }
    return 0;
}

/* A '<' at lt: the tag that starts there. */
static int html_tag_start(const scan_input *in, const uint8_t *lt)
{
    scan_ctx *ctx = in->ctx;
    const bt_str *item;
    int r = scan_match_group(in, &bt_gstrs_html_script_tags[in->form], lt, &item);
    int known = 0, result = 0;

    SCAN_TRACE(ctx, lt, "bt_gstrs_match(bt_gstrs_html_script_tags[%d],%x) = %d,%d", in->enc,
               (unsigned)scan_is_final(ctx), scan_item_id(item), r);
    if (r == 0 && item == NULL)
        return 0;
    if (item != NULL) {
        known = accept_tag(in, lt, item, &result);
        if (known < 0)
            return result;
    }
    if (ctx->mask & HTML_XSL_BITS) {
        int found = scan_html_xslt(ctx, in->enc);
        ctx->mask &= ~HTML_XSL_BITS;
        if (found > 0)
            return found;
    }
    return known ? html_known_tag(in, lt, item) : html_other_tag(in, lt);
}

static int html_data(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const uint8_t *lt;
    uint32_t text, consumed;
    int fed = 0;

    if (wants_utf7_stream(ctx))
        return -SCAN_STREAM_UTF7;
    lt = scan_find_char(in, in->pos, '<');
    SCAN_TRACE(ctx, lt, "bt_char_find('<',%d) = %s", in->enc, lt < in->end ? "found" : "not found");
    text = (uint32_t)(lt - in->pos);
    consumed = text;
    if ((ctx->mask & HTML_XSL_CONTENT) && (ctx->mask & (HTML_XSL_SRCDOC | HTML_XSL_URI))) {
        int r = feed_xsl_text(in, text, lt < in->end, &consumed);
        if (r > 0)
            return r;
        fed = 1;
    }
    if (lt == in->end)
        return scan_move(in, fed && consumed < text ? in->pos + consumed : in->end, 0);

    scan_drop_child(ctx);
    *in->cursor = lt;
    if (ctx->depth == 0 && !(ctx->mask & SCAN_HAS_SERVER_SCRIPT))
        return -SCAN_STREAM_SERVER_SCRIPT;
    return html_tag_start(in, lt);
}

/* ---- state 1: tag name ---- */

/* Past a run of NUL and VT units. */
static const uint8_t *skip_nul_vt(const scan_input *in, const uint8_t *p)
{
    return scan_skip_class(in, p, bt_chars_html_chars, HC_NUL_VT);
}

static int html_tag_name(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const uint16_t mask = HC_GT | HC_SPACE | HC_SLASH | HC_NUL_VT;
    const uint8_t *p = scan_find_class(in, in->pos, bt_chars_html_chars, mask);
    uint32_t u;

    if (p == in->end) {
        SCAN_TRACE(ctx, p, "bt_chars_find(0x%x,%d) = not found", mask, in->enc);
        return scan_move(in, in->end, 0);
    }
    u = scan_unit(in, p);
    SCAN_TRACE(ctx, p, "bt_chars_find(0x%x,%d) = %x", mask, in->enc, u);
    if (u == '>')
        return scan_html_tag_close(in, p + in->unit);
    if ((u == 0 || u == '\v') && !scan_ie_mode(ctx)) {
        if (scan_has_ie_mode(ctx))
            return scan_move(in, skip_nul_vt(in, p), SCAN_AGAIN);   /* the name goes on */
        return scan_move(in, p, -SCAN_STREAM_IE_MODE);
    }
    return scan_goto(in, p + in->unit, HTML_STATE_ELEM, SCAN_AGAIN);
}

/* ---- state 7: "<!--" comment ---- */

/* Whether the units before the '>' at gt, back to hist, end with a pattern
 * whose last unit is that '>'. */
static int ends_with(const scan_input *in, const bt_str *str, const char *name, const uint8_t *gt, uint32_t units)
{
    const uint8_t *from = gt - (units - 1) * in->unit;
    int matched = 0;
    int r = bt_str_match(str, from, units * in->unit, &matched);

    SCAN_TRACE(in->ctx, gt, "bt_str_match(%s[%d]) = %d,%d", name, in->enc, matched, r);
    return r == 0 && matched;
}

/* Whether at least n units precede p since hist. */
static int units_before(const scan_input *in, const uint8_t *p, uint32_t n)
{
    return in->hist != NULL && in->hist <= p && (uint32_t)(p - in->hist) >= n * in->unit;
}

static int html_ml_comment(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    int nul = !scan_ie_mode(ctx) && !scan_has_ie_mode(ctx);
    const uint8_t *gt, *next;

    if (nul) {
        gt = scan_find_class(in, in->pos, bt_chars_html_chars, HC_GT | HC_NUL);
        if (gt < in->end)
            SCAN_TRACE(ctx, gt, "bt_chars_find(0x%x,%d) = %x", HC_GT | HC_NUL, in->enc, scan_unit(in, gt));
        else
            SCAN_TRACE(ctx, gt, "bt_chars_find(0x%x,%d) = not found", HC_GT | HC_NUL, in->enc);
    } else {
        gt = scan_find_char(in, in->pos, '>');
        SCAN_TRACE(ctx, gt, "bt_char_find('>',%d) = %s", in->enc, gt < in->end ? "found" : "not found");
    }
    if (gt == in->end)
        return scan_move(in, in->end, 0);
    if (scan_unit(in, gt) == 0)
        return -SCAN_STREAM_IE_MODE;   /* the cursor stays where this call began */

    next = gt + in->unit;
    *in->cursor = gt;
    if (!units_before(in, gt, 3))
        return scan_move(in, next, SCAN_AGAIN);
    if (ends_with(in, &bt_str_html_comment_excl_end[in->form], "bt_str_html_comment_excl_end", gt, 4)) {
        if (scan_ie_mode(ctx))
            return scan_move(in, next, SCAN_AGAIN);
        if (scan_has_ie_mode(ctx))
            return scan_goto(in, next, HTML_STATE_DATA, SCAN_AGAIN);
        return -SCAN_STREAM_IE_MODE;   /* the cursor on the '>' */
    }
    if (ends_with(in, &bt_str_html_comment_end[in->form], "bt_str_html_comment_end", gt, 3)) {
        if (ctx->mask & SCAN_HAS_OPEN_COMMENT)
            scan_end_stream(ctx, SCAN_STREAM_OPEN_COMMENT);
        ctx->matched[0] = 0;   /* what the open-comment reading found is void now */
        return scan_goto(in, next, HTML_STATE_DATA, SCAN_AGAIN);
    }
    return scan_move(in, next, SCAN_AGAIN);
}

/* ---- state 8: declaration or bogus comment ---- */

static int html_sl_comment(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const uint8_t *gt = scan_find_char(in, in->pos, '>');

    SCAN_TRACE(ctx, gt, "bt_char_find('>',%d) = %s", in->enc, gt < in->end ? "found" : "not found");
    if (gt == in->end)
        return scan_move(in, in->end, 0);
    /* The '>' is read as text by state 0. */
    if (ctx->mask & HTML_COND_REVEAL) {
        ctx->mask &= ~HTML_COND_REVEAL;
        return scan_goto(in, gt, HTML_STATE_EXCLUDING_COND_REVEAL, SCAN_AGAIN);
    }
    return scan_goto(in, gt, HTML_STATE_DATA, SCAN_AGAIN);
}

/* ---- state 9: raw text ---- */

/* Whether raw text of iframe, noframes or noscript asks for a stream that
 * reads it as markup. */
static int wants_ignored_block(const scan_ctx *ctx)
{
    return (ctx->elem_id == SAPSCAN_TAG_IFRAME || ctx->elem_id == SAPSCAN_TAG_NOFRAMES ||
            ctx->elem_id == SAPSCAN_TAG_NOSCRIPT) &&
           !(ctx->mask & (SCAN_IGNORED_BLOCK | SCAN_HAS_IGNORED_BLOCK));
}

/* The end-tag candidate at the '<' at lt: r and the bytes n taken. */
static int pcdata_lt(const scan_input *in, const uint8_t *lt, uint32_t *n)
{
    scan_ctx *ctx = in->ctx;
    const bt_str *item;
    uint32_t upto = (uint32_t)(lt - in->pos);
    int r = scan_match_group(in, &bt_gstrs_html_pcdata_end_tags[in->form], lt, &item);

    SCAN_TRACE(ctx, lt, "bt_gstrs_match(bt_gstrs_html_pcdata_end_tags[%d],%x) = %d,%d", in->enc,
               (unsigned)scan_is_final(ctx), scan_item_id(item), r);
    if (r == 0 && item == NULL) {
        *n = upto;
        return 0;
    }
    if (item != NULL && item->id == ctx->elem_id) {
        if ((ctx->mask & HTML_RAW_COMMENT) && !(ctx->mask & SCAN_HAS_RAW_COMMENT) &&
            ctx->type != SCAN_STREAM_RAW_COMMENT) {
            *n = upto;
            return -SCAN_STREAM_RAW_COMMENT;
        }
        *n = upto + item->size;
        return item->id;
    }
    if (wants_ignored_block(ctx)) {
        *n = upto;
        return -SCAN_STREAM_IGNORED_BLOCK;
    }
    if (item == NULL) {
        *n = upto + in->unit;
        return SCAN_AGAIN;
    }
    *n = upto + item->size;
    return item->id;
}

/* find_pcdata_tag: the next thing raw text stops at, as a finding r and the
 * bytes n of text taken with it. */
static int find_pcdata_tag(const scan_input *in, uint32_t *n)
{
    scan_ctx *ctx = in->ctx;
    uint16_t mask = HC_LT;
    const uint8_t *p;
    uint32_t u;
    int r;

    if (!scan_ie_mode(ctx) && !scan_has_ie_mode(ctx))
        mask |= HC_NUL;
    if (ctx->mask & HTML_RAW_COMMENT)
        mask |= HC_GT;
    p = mask == HC_LT ? scan_find_char(in, in->pos, '<') : scan_find_class(in, in->pos, bt_chars_html_chars, mask);
    if (p == in->end) {
        SCAN_TRACE(ctx, p, "bt_chars_find(0x%x,%d) = not found", mask, in->enc);
        *n = scan_left(in, in->pos);
        r = 0;
    } else {
        u = scan_unit(in, p);
        SCAN_TRACE(ctx, p, "bt_chars_find(0x%x,%d) = %x", mask, in->enc, u);
        if (u == 0) {
            *n = (uint32_t)(p - in->pos);
            r = -SCAN_STREAM_IE_MODE;
        } else if (u == '>') {
            *n = (uint32_t)(p - in->pos) + in->unit;
            r = SCAN_AGAIN;
            if (units_before(in, p, 2) &&
                ends_with(in, &bt_str_html_comment_end[in->form], "bt_str_html_comment_end", p, 3))
                r = HTML_PCDATA_COMMENT_END;
        } else {
            r = pcdata_lt(in, p, n);
        }
    }
    SCAN_TRACE(ctx, in->pos + *n, "find_pcdata_tag(%d) = %d", in->enc, r);
    return r;
}

static int html_pcdata(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    uint32_t n;
    int r = find_pcdata_tag(in, &n);
    const uint8_t *taken = in->pos + n;

    if (ctx->elem_id == SAPSCAN_TAG_STYLE && ctx->child != NULL) {
        int result = 0;
        uint32_t consumed;
        if (r != 0)
            ctx->child->mask |= SCAN_FINAL;
        consumed = scan_feed_child(ctx, ctx->child, &scan_feed_style, in->pos, n, in->enc, in->enc,
                                   r != 0 ? SCAN_ARG_FINAL | SCAN_ARG_DROP_CTRL : SCAN_ARG_DROP_CTRL, &result);
        if (result > 0)
            return result;
        if (r == 0 && consumed < n)
            return scan_move(in, in->pos + consumed, 0);
    }
    if (r < 0)
        return scan_move(in, taken, r);
    if (r > 0 && r == ctx->elem_id) {
        if (ctx->type == SCAN_STREAM_RAW_COMMENT && (ctx->mask & HTML_RAW_COMMENT))
            return scan_move(in, taken, SCAN_AGAIN);   /* inside the comment the end tag is text */
        ctx->mask &= ~(HTML_RAW_TEXT | HTML_RAW_COMMENT);
        ctx->elem_id = 0;
        return scan_goto(in, taken, HTML_STATE_ELEM, SCAN_AGAIN);   /* the rest is read as a tag */
    }
    if (r == SAPSCAN_TAG_COMMENT) {
        ctx->mask |= HTML_RAW_COMMENT;
        return scan_move(in, taken, SCAN_AGAIN);
    }
    if (r == HTML_PCDATA_COMMENT_END) {
        ctx->mask &= ~HTML_RAW_COMMENT;
        return scan_move(in, taken, SCAN_AGAIN);
    }
    if (n == 0)
        return 0;
    return scan_move(in, taken, SCAN_AGAIN);   /* another end tag is text */
}

/* ---- state 10: skipped up to "<![endif]>" ---- */

static int html_excluding_cond_reveal(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const bt_str *end = &bt_str_html_cond_reveal_end[in->form];
    int matched = 0;
    uint32_t off = bt_str_search(end, in->pos, scan_left(in, in->pos), in->enc, &matched);
    const scan_ctx *parent = ctx->parent;

    SCAN_TRACE(ctx, in->pos + off, "bt_str_search('<![endif]>',%d) = %d", in->enc, matched);
    if (!matched)
        return scan_move(in, in->pos + off, 0);
    /* Back with a parent reading text outside any ignored element, this
     * reading has rejoined it. */
    if (parent != NULL && parent->state == HTML_STATE_DATA && parent->ignored_id == 0 && ctx->ignored_id == 0)
        ctx->mask |= SCAN_STUCK;
    ctx->mask &= ~HTML_RAW_TEXT;
    ctx->elem_id = 0;
    return scan_goto(in, in->pos + off + end->size, HTML_STATE_DATA, SCAN_AGAIN);
}

/* ---- the handler ---- */

int scan_html_buf_for_active_content(SCAN_HANDLER_ARGS)
{
    scan_input in = scan_input_of(ctx, hist, pos, len, cursor, enc);

    if (in.pos == in.end)
        return 0;
    switch (ctx->state) {
    case HTML_STATE_DATA:
        return html_data(&in);
    case HTML_STATE_TAG_NAME:
        return html_tag_name(&in);
    case HTML_STATE_ELEM:
        return scan_html_elem(&in);
    case HTML_STATE_ATTR_NAME:
        return scan_html_attr_name(&in);
    case HTML_STATE_ATTR_SPACE_EQUAL:
        return scan_html_attr_space_equal(&in);
    case HTML_STATE_ATTR_EQUAL_SPACE:
        return scan_html_attr_equal_space(&in);
    case HTML_STATE_ATTR_VALUE:
        return scan_html_attr_value(&in);
    case HTML_STATE_ML_COMMENT:
        return html_ml_comment(&in);
    case HTML_STATE_SL_COMMENT:
        return html_sl_comment(&in);
    case HTML_STATE_PCDATA:
        return html_pcdata(&in);
    case HTML_STATE_EXCLUDING_COND_REVEAL:
        return html_excluding_cond_reveal(&in);
    default:
        return scan_move(&in, in.end, 0);
    }
}
