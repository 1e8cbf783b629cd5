/* The PDF handler, root of the PDF scan: it reports the name /JS (also
 * written with PDF name escapes) when a string, a hexadecimal string, an
 * object reference or a /SCRIPT name follows.  Its tables are 8-bit only,
 * the encoding the PDF entry point is given. */
#include "scan_handlers_int.h"

#define PC_SPACE 0x01   /* white space of bt_chars_pdf_chars, VT included */

enum {
    PDF_DATA = 0,
    PDF_JS_SPACE = 1,
    PDF_JS_DATA = 2
};

static int pdf_data(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const uint8_t *slash = scan_find_char(in, in->pos, '/');
    const uint8_t *after;
    const bt_str *item = NULL;
    uint32_t u;
    int r;

    SCAN_TRACE(ctx, slash, "bt_char_find('/',%d) = %s", in->enc, slash < in->end ? "found" : "not found");
    if (slash == in->end)
        return scan_move(in, in->end, 0);
    r = bt_gstrs_match(&bt_gstrs_pdf_js, slash, scan_left(in, slash), 1, &item);
    SCAN_TRACE(ctx, slash, "bt_str_match(bt_gstrs_pdf_js[%d]) = %d,%d", in->enc, scan_item_id(item), r);
    if (r == 0 && item == NULL)
        return scan_move(in, slash, 0);
    if (item == NULL)
        return scan_move(in, slash + in->unit, SCAN_AGAIN);
    after = slash + item->size;
    if (!scan_has_unit(in, after))
        return scan_move(in, slash, 0);
    u = scan_unit(in, after);
    if (u <= 0xFF && (bt_chars_pdf_chars[u] & PC_SPACE))
        return scan_goto(in, after, PDF_JS_SPACE, SCAN_AGAIN);
    if (u == '<' || u == '(')
        return scan_goto(in, after, PDF_JS_SPACE, SCAN_AGAIN);
    return scan_move(in, slash + in->unit, SCAN_AGAIN);   /* a longer name */
}

static int pdf_js_space(const scan_input *in)
{
    const uint8_t *p = scan_skip_class(in, in->pos, bt_chars_pdf_chars, PC_SPACE);

    if (p == in->end) {
        SCAN_TRACE(in->ctx, p, "bt_chars_skip(0x%x,%d) = not found", PC_SPACE, in->enc);
        return scan_move(in, in->end, 0);
    }
    return scan_goto(in, p, PDF_JS_DATA, SCAN_AGAIN);
}

/* What follows /JS is not a script: the search goes on from here, so that
 * a later /JS is still seen. */
static int not_a_script(const scan_input *in)
{
    return scan_goto(in, in->pos, PDF_DATA, SCAN_AGAIN);
}

static int pdf_js_data(const scan_input *in)
{
    const uint8_t *p = in->pos;
    uint32_t u;
    int k;

    if (!scan_has_unit(in, p))
        return 0;
    u = scan_unit(in, p);
    SCAN_TRACE(in->ctx, p, "bt_get_char(%d) = %x", in->enc, u);
    if (scan_is_ascii_digit(u) || u == '(')
        return 1;   /* an object reference or a literal string */
    if (u == '<') {
        if (!scan_has_unit(in, p + in->unit))
            return 0;
        if (bt_is_hex_digit(scan_unit(in, p + in->unit)))
            return 1;   /* a hexadecimal string */
        return not_a_script(in);
    }
    if (u != '/')
        return not_a_script(in);
    k = scan_keyword_at(in, p, &bt_str_pdf_script, "bt_str_pdf_script");
    if (k > 0)
        return 1;
    if (k == 0)
        return 0;
    return not_a_script(in);
}

int scan_pdf_data(SCAN_HANDLER_ARGS)
{
    scan_input in = scan_input_of(ctx, hist, pos, len, cursor, enc);

    switch (ctx->state) {
    case PDF_DATA:
        return pdf_data(&in);
    case PDF_JS_SPACE:
        return pdf_js_space(&in);
    case PDF_JS_DATA:
        return pdf_js_data(&in);
    default:
        return scan_move(&in, in.end, 0);
    }
}
