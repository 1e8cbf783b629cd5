/* The meta content scanner, run in a child context over a content
 * attribute (a meta refresh or content type): it reports a javascript: URL,
 * reads a data: URL with the URI scanner in a child of its own, and notes a
 * declared charset of utf-7 on the HTML context that owns it. */
#include "scan_handlers_int.h"

/* Child bits of the meta content scanner. */
#define META_URL_SQUOTE (1ULL << 0)   /* the url opened with a single quote */
#define META_URL_DQUOTE (1ULL << 1)   /* with a double quote */
#define META_AFTER_URL  (1ULL << 2)   /* after the keyword url */
#define META_AFTER_CHARSET (1ULL << 3) /* after the keyword charset */

/* Classes of bt_chars_meta_content_chars. */
#define MC_SPACE 0x01
#define MC_DELIM 0x02   /* ';' and ',' */

enum {
    META_KEYWORD = 0,
    META_CONTENT = 1,
    META_KEYWORD_SPACE = 2,
    META_EQUAL_SPACE = 3,
    META_URI = 4
};

static const uint8_t *skip_space(const scan_input *in)
{
    const uint8_t *p = scan_skip_class(in, in->pos, bt_chars_meta_content_chars, MC_SPACE);

    if (p == in->end)
        SCAN_TRACE(in->ctx, p, "bt_chars_skip(0x%x,%d) = not end", MC_SPACE, in->enc);
    else
        SCAN_TRACE(in->ctx, p, "bt_chars_skip(0x%x,%d) = %x", MC_SPACE, in->enc, scan_unit(in, p));
    return p;
}

/* A keyword at p: matched, it is consumed, bit is set and state follows;
 * otherwise the unit is passed over up to the next delimiter. */
static int keyword(const scan_input *in, const uint8_t *p, const bt_str *str, const char *name, uint64_t bit,
                   uint32_t state)
{
    int k = scan_keyword_at(in, p, str, name);

    if (k == 0)
        return scan_move(in, p, 0);
    if (k < 0)
        return scan_goto(in, p + in->unit, META_CONTENT, SCAN_AGAIN);
    in->ctx->mask |= bit;
    return scan_goto(in, p + str->size, state, SCAN_AGAIN);
}

/* A URL at p: data: is read by the URI scanner from its scheme on,
 * javascript: is reported. */
static int url_at(const scan_input *in, const uint8_t *p)
{
    scan_ctx *ctx = in->ctx;
    const bt_str *item;
    int r = scan_match_group(in, &bt_gstrs_uri_scheme_tags[in->form], p, &item);

    SCAN_TRACE(ctx, p, "bt_gstrs_match(bt_gstrs_uri_scheme_tags[%d],%x) = %d,%d", in->enc,
               (unsigned)scan_is_final(ctx), scan_item_id(item), r);
    if (r == 0 && item == NULL)
        return scan_move(in, p, 0);
    if (item == NULL)
        return scan_goto(in, p + in->unit, META_CONTENT, SCAN_AGAIN);
    if (item->id != SAPSCAN_TAG_DATA_URI)
        return item->id;
    scan_renew_child(ctx);
    return scan_goto(in, p, META_URI, SCAN_AGAIN);
}

static int is_url_start(uint32_t u)
{
    return u == 'd' || u == 'D' || u == 'j' || u == 'J';
}

static int meta_keyword(const scan_input *in)
{
    const uint8_t *p = skip_space(in);
    uint32_t u;

    if (p == in->end)
        return scan_move(in, in->end, 0);
    u = scan_unit(in, p);
    if (is_url_start(u))
        return url_at(in, p);
    if (u == 'u' || u == 'U')
        return keyword(in, p, &bt_str_meta_content_url[in->form], "\"url\"", META_AFTER_URL, META_KEYWORD_SPACE);
    if (u == 'c' || u == 'C')
        return keyword(in, p, &bt_str_meta_content_charset[in->form], "\"charset\"", META_AFTER_CHARSET,
                       META_KEYWORD_SPACE);
    return scan_goto(in, p + in->unit, META_CONTENT, SCAN_AGAIN);
}

static int meta_content(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const uint8_t *p = scan_find_class(in, in->pos, bt_chars_meta_content_chars, MC_DELIM);

    SCAN_TRACE(ctx, p, "bt_chars_find(meta_content_delimiter,%d) = %s", in->enc,
               p < in->end ? "found" : "not found");
    if (p == in->end)
        return scan_move(in, in->end, 0);
    ctx->mask &= ~(META_AFTER_URL | META_AFTER_CHARSET);
    return scan_goto(in, p + in->unit, META_KEYWORD, SCAN_AGAIN);
}

static int meta_keyword_space(const scan_input *in)
{
    const uint8_t *p = skip_space(in);

    if (p == in->end)
        return scan_move(in, in->end, 0);
    return scan_goto(in, p + in->unit, scan_unit(in, p) == '=' ? META_EQUAL_SPACE : META_CONTENT, SCAN_AGAIN);
}

static int meta_equal_space(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const uint8_t *p = skip_space(in);
    uint32_t u;

    if (p == in->end)
        return scan_move(in, in->end, 0);
    u = scan_unit(in, p);
    if ((u == 'u' || u == 'U') && (ctx->mask & META_AFTER_CHARSET)) {
        const bt_str *utf7 = &bt_str_meta_content_utf7[in->form];
        int k = scan_keyword_at(in, p, utf7, "\"utf-7\"");
        if (k == 0)
            return scan_move(in, p, 0);
        if (k < 0)
            return scan_goto(in, p + in->unit, META_CONTENT, SCAN_AGAIN);
        if (ctx->parent != NULL)
            ctx->parent->mask |= HTML_CHARSET_UTF7;
        return scan_goto(in, p + utf7->size, META_CONTENT, SCAN_AGAIN);
    }
    if (is_url_start(u) && (ctx->mask & META_AFTER_URL))
        return url_at(in, p);
    if (u == '\'') {
        ctx->mask |= META_URL_SQUOTE;
        return scan_move(in, p + in->unit, SCAN_AGAIN);
    }
    if (u == '"') {
        ctx->mask |= META_URL_DQUOTE;
        return scan_move(in, p + in->unit, SCAN_AGAIN);
    }
    return scan_goto(in, p + in->unit, META_CONTENT, SCAN_AGAIN);
}

/* The data: URL, up to its closing quote or, unquoted, to the end of the
 * value, read by the URI scanner. */
static int meta_uri(const scan_input *in)
{
    static const scan_feed_kind url = {
        pre_scan_copy, scan_uri_buf_for_active_content, "scan_uri_buf_for_active_content",
        "scan_uri_buf_for_active_content"
    };
    scan_ctx *ctx = in->ctx;
    const uint8_t *p = in->end;
    uint32_t consumed;
    int complete, result = 0;

    if (ctx->mask & (META_URL_SQUOTE | META_URL_DQUOTE)) {
        char quote = (ctx->mask & META_URL_SQUOTE) ? '\'' : '"';
        p = scan_find_char(in, in->pos, (uint32_t)quote);
        SCAN_TRACE(ctx, p, "bt_char_find('%c',%d) = %s", quote, in->enc, p < in->end ? "found" : "not found");
    }
    /* The end of the value ends the URL too. */
    complete = p < in->end || scan_is_final(ctx);
    if (complete && ctx->child != NULL)
        ctx->child->mask |= SCAN_FINAL;
    consumed = scan_feed_child(ctx, ctx->child, &url, in->pos, (uint32_t)(p - in->pos), in->enc, in->enc,
                               complete ? SCAN_ARG_FINAL : 0, &result);
    *in->cursor = in->pos + consumed;
    if (p == in->end || result > 0)
        return result > 0 ? result : 0;
    return scan_goto(in, in->pos + consumed, META_CONTENT, SCAN_AGAIN);
}

int scan_meta_content_buf_for_active_content(SCAN_HANDLER_ARGS)
{
    scan_input in = scan_input_of(ctx, hist, pos, len, cursor, enc);

    switch (ctx->state) {
    case META_KEYWORD:
        return meta_keyword(&in);
    case META_CONTENT:
        return meta_content(&in);
    case META_KEYWORD_SPACE:
        return meta_keyword_space(&in);
    case META_EQUAL_SPACE:
        return meta_equal_space(&in);
    case META_URI:
        return meta_uri(&in);
    default:
        return scan_move(&in, in.end, 0);
    }
}
