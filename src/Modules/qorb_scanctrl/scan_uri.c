/* The URI scanner, run in a child context over a URI value as it streams
 * in: it reports javascript: and vbscript: URIs, an http or https
 * stylesheet reference, and reads the decoded payload of a data: URI as
 * HTML in a child of its own, honouring the base64 flag and the charset. */
#include "scan_handlers_int.h"

/* Child bits of the URI scanner. */
#define URI_BASE64   (1ULL << 0)
/* Charset bits set by the charset value of a data: URI; uri_data_payload checks them in the order
   UTF16LE, UTF16BE, UTF8, so when more than one is set the earliest in that order wins. */
#define URI_UTF8     (1ULL << 1)
#define URI_UTF16LE  (1ULL << 2)
#define URI_UTF16BE  (1ULL << 3)

/* Classes of bt_chars_uri_chars. */
#define UC_SPACE   0x04   /* space, TAB, CR, LF, VT, FF */
/* Ends the media type or a parameter in uri_data_attr: ',' opens the payload, ';' the next
   parameter. */
#define UC_DELIM   0x08   /* ',' and ';' */
/* Skipped with white space before the scheme is matched, so leading control bytes or backticks do
   not keep a scheme from being seen. */
#define UC_CONTROL 0x10   /* backtick and every byte from 1 to 32 */

/* A data: URI is read in the order of these states: media type, parameters (with the charset's
   space and value), then the payload from its first non-space unit. */
enum {
    URI_KEYWORD = 0,
    URI_DATA_MIME_TYPE = 1,
    URI_DATA_ATTR = 2,
    URI_DATA_ATTR_SPACE = 3,
    URI_DATA_ATTR_CHARSET_SPACE = 4,
    URI_DATA_ATTR_CHARSET_VALUE = 5,
    URI_DATA_CONTENT = 6,
    URI_DATA_PAYLOAD = 7,
    URI_PASS_OVER = 8   /* the scheme was decided harmless: the rest of the value is passed over */
};

/* Skips a class; traced as every skip of this scanner. */
static const uint8_t *skip(const scan_input *in, uint16_t mask)
{
    const uint8_t *p = scan_skip_class(in, in->pos, bt_chars_uri_chars, mask);

    /* Every unit up to the end is in the class: the caller waits at the end for more input. */
    if (p == in->end)
        SCAN_TRACE(in->ctx, p, "bt_chars_skip(0x%x,%d) = not end", mask, in->enc);
    else
        SCAN_TRACE(in->ctx, p, "bt_chars_skip(0x%x,%d) = %x", mask, in->enc, scan_unit(in, p));
    return p;
}

/* Matches the scheme after any leading space and control bytes; a match that cannot be decided yet
   stops at p with result 0, so the next piece retries from the scheme's first unit. */
static int uri_keyword(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const uint8_t *p = skip(in, UC_SPACE | UC_CONTROL);
    const bt_str *item;
    int r;

    if (p == in->end)
        return scan_move(in, in->end, 0);
    r = scan_match_group(in, &bt_gstrs_uri_scheme_tags[in->form], p, &item);
    SCAN_TRACE(ctx, p, "bt_gstrs_match(bt_gstrs_uri_scheme_tags[%d],%x) = %d,%d", in->enc,
               (unsigned)scan_is_final(ctx), scan_item_id(item), r);
    if (r == 0 && item == NULL)
        return scan_move(in, p, 0);
    /* An unknown scheme, or a remote URI outside a stylesheet reference, moves the whole value to
       URI_PASS_OVER, which the dispatcher handles in its default branch by moving to the end of
       each later piece. */
    if (item == NULL || (item->id == SAPSCAN_TAG_REMOTE_URI && !(ctx->mask & SCAN_STYLESHEET_URI))) {
        /* Decided on the value's first units, whatever piece follows. */
        return scan_goto(in, in->end, URI_PASS_OVER, 0);
    }
    if (item->id == SAPSCAN_TAG_DATA_URI)
        return scan_goto(in, p + item->size, URI_DATA_MIME_TYPE, SCAN_AGAIN);
    /* javascript:, vbscript: or a stylesheet's remote URI: the tag id is the finding. */
    return item->id;
}

/* The media type itself is never checked; only leading space is skipped before looking for its
   delimiter. */
static int uri_data_mime_type(const scan_input *in)
{
    const uint8_t *p = skip(in, UC_SPACE);

    if (p == in->end)
        return scan_move(in, in->end, 0);
    return scan_goto(in, p, URI_DATA_ATTR, SCAN_AGAIN);
}

/* Parameters are not named here: after ';' uri_data_attr_space decides which one starts. */
static int uri_data_attr(const scan_input *in)
{
    const uint8_t *p = scan_find_class(in, in->pos, bt_chars_uri_chars, UC_DELIM);

    if (p == in->end) {
        SCAN_TRACE(in->ctx, p, "bt_chars_find(0x%x,%d) = not found", UC_DELIM, in->enc);
        return scan_move(in, in->end, 0);
    }
    SCAN_TRACE(in->ctx, p, "bt_chars_find(0x%x,%d) = %x", UC_DELIM, in->enc, scan_unit(in, p));
    if (scan_unit(in, p) == ',')
        return scan_goto(in, p + in->unit, URI_DATA_CONTENT, SCAN_AGAIN);
    return scan_goto(in, p + in->unit, URI_DATA_ATTR_SPACE, SCAN_AGAIN);
}

/* A parameter keyword at p: matched, it is consumed, bit is set and state
 * follows; otherwise its first unit belongs to some other parameter. */
static int data_param(const scan_input *in, const uint8_t *p, const bt_str *str, const char *name, uint32_t state,
                      uint64_t bit)
{
    int k = scan_keyword_at(in, p, str, name);

    /* Undecided for now: wait at p for more input. */
    if (k == 0)
        return scan_move(in, p, 0);
    /* Not this keyword: pass one unit and look for the next delimiter, so the rest of this
       parameter is ignored. */
    if (k < 0)
        return scan_goto(in, p + in->unit, URI_DATA_ATTR, SCAN_AGAIN);
    in->ctx->mask |= bit;
    return scan_goto(in, p + str->size, state, SCAN_AGAIN);
}

static int uri_data_attr_space(const scan_input *in)
{
    const uint8_t *p = skip(in, UC_SPACE);
    uint32_t u;

    if (p == in->end)
        return scan_move(in, in->end, 0);
    u = scan_unit(in, p);
    if (u == ',')
        return scan_goto(in, p + in->unit, URI_DATA_CONTENT, SCAN_AGAIN);
    if (u == ';')
        return scan_move(in, p + in->unit, SCAN_AGAIN);
    /* base64 sets its bit and returns to URI_DATA_ATTR, so anything after the keyword up to the
       next delimiter is passed over; charset sets no bit, only moves to its '=' check. */
    if (u == 'b' || u == 'B')
        return data_param(in, p, &bt_str_uri_base64[in->form], "bt_str_uri_base64", URI_DATA_ATTR, URI_BASE64);
    if (u == 'c' || u == 'C')
        return data_param(in, p, &bt_str_uri_charset[in->form], "bt_str_uri_chraset", URI_DATA_ATTR_CHARSET_SPACE,
                          0);
    return scan_goto(in, p + in->unit, URI_DATA_ATTR, SCAN_AGAIN);
}

static int uri_data_attr_charset_space(const scan_input *in)
{
    const uint8_t *p = skip(in, UC_SPACE);
    uint32_t u;

    if (p == in->end)
        return scan_move(in, in->end, 0);
    u = scan_unit(in, p);
    /* Without '=' after charset, the unit is passed and parameter reading resumes; ',' still opens
       the payload. */
    if (u == '=')
        return scan_goto(in, p + in->unit, URI_DATA_ATTR_CHARSET_VALUE, SCAN_AGAIN);
    if (u == ',')
        return scan_goto(in, p + in->unit, URI_DATA_CONTENT, SCAN_AGAIN);
    return scan_goto(in, p + in->unit, URI_DATA_ATTR_SPACE, SCAN_AGAIN);
}

static int uri_data_attr_charset_value(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const uint8_t *p = skip(in, UC_SPACE);
    const bt_str *item;
    uint32_t u;
    int r;

    if (p == in->end)
        return scan_move(in, in->end, 0);
    u = scan_unit(in, p);
    if (u == ',')
        return scan_goto(in, p + in->unit, URI_DATA_CONTENT, SCAN_AGAIN);
    if (u == ';')
        return scan_goto(in, p + in->unit, URI_DATA_ATTR_SPACE, SCAN_AGAIN);
    /* A charset outside the group is passed one unit at a time until the next parameter; a
       recognised one sets its bit and continues after the name. */
    r = scan_match_group(in, &bt_gstrs_uri_charset_tags[in->form], p, &item);
    SCAN_TRACE(ctx, p, "bt_gstrs_match(bt_gstrs_uri_charset_tags[%d],%x) = %d,%d", in->enc,
               (unsigned)scan_is_final(ctx), scan_item_id(item), r);
    if (r == 0 && item == NULL)
        return scan_move(in, p, 0);
    if (item == NULL)
        return scan_goto(in, p + in->unit, URI_DATA_ATTR_SPACE, SCAN_AGAIN);
    if (item->id == SAPSCAN_TAG_CHARSET_UTF8)
        ctx->mask |= URI_UTF8;
    else if (item->id == SAPSCAN_TAG_CHARSET_UTF16LE)
        ctx->mask |= URI_UTF16LE;
    else if (item->id == SAPSCAN_TAG_CHARSET_UTF16BE)
        ctx->mask |= URI_UTF16BE;
    return scan_goto(in, p + item->size, URI_DATA_ATTR_SPACE, SCAN_AGAIN);
}

static int uri_data_content(const scan_input *in)
{
    const uint8_t *p = skip(in, UC_SPACE);

    if (p == in->end)
        return scan_move(in, in->end, 0);
    /* The HTML child starts afresh for each payload. */
    scan_renew_child(in->ctx);
    return scan_goto(in, p, URI_DATA_PAYLOAD, SCAN_AGAIN);
}

/* The payload, decoded, read as HTML in its declared or sniffed encoding. */
static int uri_data_payload(const scan_input *in)
{
    static const scan_feed_kind base64 = {
        pre_scan_base64_decode, scan_html_buf_for_active_content, "scan_html_buf_for_active_content",
        "scan_html_buf_for_active_content"
    };
    static const scan_feed_kind percent = {
        pre_scan_url_decode, scan_html_buf_for_active_content, "scan_html_buf_for_active_content",
        "scan_html_buf_for_active_content"
    };
    scan_ctx *ctx = in->ctx;
    int enc = -1, result = 0;
    uint32_t consumed;

    /* With no charset bit set, enc stays -1 and is handed to the child as the output encoding. */
    if (ctx->mask & URI_UTF16LE)
        enc = BT_ENC_UTF16LE;
    else if (ctx->mask & URI_UTF16BE)
        enc = BT_ENC_UTF16BE;
    else if (ctx->mask & URI_UTF8)
        enc = BT_ENC_UTF8;
    /* The end of this value ends the payload too, so the HTML child can settle what it holds. */
    if (ctx->child != NULL && scan_is_final(ctx))
        ctx->child->mask |= SCAN_FINAL;
    /* The whole remaining input is offered; the base64 flag chooses the decoding transform, and
       the input is read in this context's encoding. */
    consumed = scan_feed_child(ctx, ctx->child, (ctx->mask & URI_BASE64) ? &base64 : &percent, in->pos,
                               scan_left(in, in->pos), in->enc, enc, 0, &result);
    /* The state stays URI_DATA_PAYLOAD: bytes the child did not take are offered again with the
       next piece. */
    return scan_move(in, in->pos + consumed, result > 0 ? result : 0);
}

/* Dispatches on the saved state; any state without a case, URI_PASS_OVER among them, consumes the
   piece with no finding. */
int scan_uri_buf_for_active_content(SCAN_HANDLER_ARGS)
{
    scan_input in = scan_input_of(ctx, hist, pos, len, cursor, enc);

    switch (ctx->state) {
    case URI_KEYWORD:
        return uri_keyword(&in);
    case URI_DATA_MIME_TYPE:
        return uri_data_mime_type(&in);
    case URI_DATA_ATTR:
        return uri_data_attr(&in);
    case URI_DATA_ATTR_SPACE:
        return uri_data_attr_space(&in);
    case URI_DATA_ATTR_CHARSET_SPACE:
        return uri_data_attr_charset_space(&in);
    case URI_DATA_ATTR_CHARSET_VALUE:
        return uri_data_attr_charset_value(&in);
    case URI_DATA_CONTENT:
        return uri_data_content(&in);
    case URI_DATA_PAYLOAD:
        return uri_data_payload(&in);
    default:
        return scan_move(&in, in.end, 0);
    }
}
