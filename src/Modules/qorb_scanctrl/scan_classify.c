/* Text classifiers of the file-type re-classification, run under scan_file
 * like any handler: a SWIFT message framed by SOH and ETX, an MT940
 * statement as plain text, and the keywords that tell JavaScript from
 * VBScript.  Their progress is the context's state and the low bits of its
 * mask. */
#include "sapscan_dtype.h"
#include "scan_handlers_int.h"

/* ---- SWIFT message ---- */

#define SWIFT_SOH 0x01
#define SWIFT_ETX 0x03

/* Classes of bt_chars_swift_chars. */
#define SC_BLANK 0x01   /* space, TAB */
#define SC_LF    0x02
#define SC_BRACE 0x04   /* '{', '}' */

/* Mask bits 0 to 4: blocks 1 to 5 seen. */
#define SWIFT_BLOCK(n)   (1ULL << ((n) - 1))
#define SWIFT_BLOCKS     0x1FULL

enum {
    SWIFT_BEFORE_SOH = 0,
    SWIFT_BLOCK_START = 1,
    SWIFT_TEXT_BLOCK = 2,     /* block 4, over several lines */
    SWIFT_IN_BLOCK = 3,
    SWIFT_BEFORE_ETX = 4
};

/* Whether block n may start after the blocks seen. */
static int swift_block_allowed(int n, uint64_t seen)
{
    switch (n) {
    case 1:
        return seen == 0;
    case 2:
        return seen == SWIFT_BLOCK(1);
    case 3:
        return seen == (SWIFT_BLOCK(1) | SWIFT_BLOCK(2));
    case 4:
        return (seen & (SWIFT_BLOCK(1) | SWIFT_BLOCK(2))) == (SWIFT_BLOCK(1) | SWIFT_BLOCK(2)) &&
               !(seen & SWIFT_BLOCK(4));
    case 5:
        return (seen & (SWIFT_BLOCK(1) | SWIFT_BLOCK(2) | SWIFT_BLOCK(4))) ==
                   (SWIFT_BLOCK(1) | SWIFT_BLOCK(2) | SWIFT_BLOCK(4)) &&
               !(seen & SWIFT_BLOCK(5));
    default:
        return 0;
    }
}

static int swift_block_start(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const bt_str *item;
    const uint8_t *after, *text;
    int rc = scan_match_group(in, &bt_gstrs_swift_tags[in->form], in->pos, &item);
    int n;

    SCAN_TRACE(ctx, in->pos, "bt_gstrs_match(bt_gstrs_swift_tags[%d],%d) = %d,%d", in->form, scan_is_final(ctx),
               scan_item_id(item), rc);
    if (item == NULL)
        return scan_move(in, in->pos, 0);   /* the same place is tried again */
    n = item->id - SAPSCAN_TAG_SWIFT_BLOCK1 + 1;
    after = in->pos + item->size;
    if (!swift_block_allowed(n, ctx->mask & SWIFT_BLOCKS))
        return scan_move(in, after, 0);
    if (n != 4) {
        ctx->mask |= SWIFT_BLOCK(n);
        return scan_goto(in, after, SWIFT_IN_BLOCK, SCAN_AGAIN);
    }
    /* The text block starts on the next line: LF or CR LF right after its tag. */
    text = after;
    if (scan_has_unit(in, text) && scan_unit(in, text) == '\r')
        text += in->unit;
    if (!scan_has_unit(in, text))
        return scan_move(in, scan_is_final(ctx) ? after : in->pos, 0);
    if (scan_unit(in, text) != '\n')
        return scan_move(in, after, 0);
    ctx->mask |= SWIFT_BLOCK(4);
    return scan_goto(in, text + in->unit, SWIFT_TEXT_BLOCK, SCAN_AGAIN);
}

/* Inside a block: braces nest; the closing brace at depth 0 ends it. */
static int swift_in_block(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    uint16_t mask = ctx->state == SWIFT_IN_BLOCK ? (SC_BRACE | SC_LF) : SC_BRACE;
    const uint8_t *p = in->pos;
    int depth = 0;

    for (;;) {
        uint32_t u;
        p = scan_find_class(in, p, bt_chars_swift_chars, mask);
        if (p == in->end)
            return scan_move(in, in->end, 0);
        u = scan_unit(in, p);
        p += in->unit;
        if (u == '\n')
            return scan_move(in, p, 0);
        if (u == '{') {
            depth++;
        } else if (depth > 0) {
            depth--;
        } else {
            uint32_t next = SWIFT_BLOCK_START;
            if (ctx->mask & (SWIFT_BLOCK(4) | SWIFT_BLOCK(5))) {
                /* What follows the last block decides: wait for it rather
                 * than let a read boundary decide. */
                if (!scan_has_unit(in, p) && !scan_is_final(ctx))
                    return scan_move(in, p - in->unit, 0);
                if (scan_has_unit(in, p) && scan_unit(in, p) != '{')
                    next = SWIFT_BEFORE_ETX;
            }
            return scan_goto(in, p, next, SCAN_AGAIN);
        }
    }
}

int scan_swift_heading(SCAN_HANDLER_ARGS)
{
    scan_input in = scan_input_of(ctx, hist, pos, len, cursor, enc);
    const uint8_t *p;
    uint32_t u;

    switch (ctx->state) {
    case SWIFT_BEFORE_SOH:
        p = scan_skip_class(&in, in.pos, bt_chars_swift_chars, SC_BLANK);
        if (p == in.end)
            return scan_move(&in, in.end, 0);
        if (scan_unit(&in, p) == SWIFT_SOH)
            return scan_goto(&in, p + in.unit, SWIFT_BLOCK_START, SCAN_AGAIN);
        return scan_move(&in, p + in.unit, 0);   /* each later call looks at the next unit */
    case SWIFT_BLOCK_START:
        return swift_block_start(&in);
    case SWIFT_TEXT_BLOCK:
    case SWIFT_IN_BLOCK:
        return swift_in_block(&in);
    case SWIFT_BEFORE_ETX:
        if (!scan_has_unit(&in, in.pos))
            return 0;
        u = scan_unit(&in, in.pos);
        scan_move(&in, in.pos + in.unit, 0);
        return u == SWIFT_ETX ? SAPSCAN_CLASS_SWIFT : 0;
    default:
        return scan_move(&in, in.end, 0);
    }
}

/* ---- MT940 statement ---- */

/* Mask bits 0 to 4: the field groups :20:, :25:, :28C:, :60x: and :62x: seen. */
#define MT940_GROUPS 0x1FULL

/* The group bit of a field tag; 0 for ":86:", whose text may go on over lines. */
static uint64_t mt940_group(int id)
{
    static const uint8_t groups[] = { 1, 2, 2, 3, 4, 4, 5, 5, 0 };
    int i = id - SAPSCAN_TAG_MT940_FIELD_20;

    if (i < 0 || i >= (int)sizeof(groups) || groups[i] == 0)
        return 0;
    return 1ULL << (groups[i] - 1);
}

#define MT940_FIELD_86 (SAPSCAN_TAG_MT940_FIELD_20 + 8)
#define MT940_DECIDED  1   /* state once the statement was judged: the rest is passed over */

/* 1: the lines from pos read as a statement with all five groups; 0: not;
 * the groups seen go to the mask. */
static int mt940_walk(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const uint8_t *p = in->pos;
    int first_line = 1, continues_86 = 0;

    while (scan_left(in, p) > 3 * in->unit) {
        const bt_str *item;
        const uint8_t *rest = p, *lf;

        scan_match_group(in, &bt_gstrs_swift_mt940_tags[in->form], p, &item);
        if (item != NULL) {
            ctx->mask |= mt940_group(item->id);
            continues_86 = item->id == MT940_FIELD_86;
            rest = p + item->size;
        } else if (!continues_86) {
            if (scan_unit(in, p) != ':')
                return 0;   /* neither a field nor the text of a ":86:" field */
        }
        if (scan_has_unit(in, rest) && scan_unit(in, rest) == '\n')
            return 0;
        lf = scan_find_char(in, rest, '\n');
        if (lf == in->end) {
            if (first_line)
                return 0;
            break;
        }
        p = lf + in->unit;
        first_line = 0;
    }
    return (ctx->mask & MT940_GROUPS) == MT940_GROUPS;
}

int scan_text_buf_for_swift_mt940(SCAN_HANDLER_ARGS)
{
    scan_input in = scan_input_of(ctx, hist, pos, len, cursor, enc);
    int matched;

    if (ctx->state == MT940_DECIDED)
        return scan_move(&in, in.end, 0);
    SCAN_TRACE(ctx, in.pos, "scan_text_buf_for_swift_mt940(%ld,%ld) doing:", (long)(in.pos - ctx->data), (long)len);
    ctx->mask &= ~MT940_GROUPS;
    matched = mt940_walk(&in);
    scan_goto(&in, in.end, MT940_DECIDED, 0);
    SCAN_TRACE(ctx, in.end, "scan_text_buf_for_swift_mt940(%ld,%ld) done: %s", (long)(in.pos - ctx->data),
               (long)len, matched ? "matched" : "not matched");
    return matched ? SAPSCAN_CLASS_SWIFT : 0;
}

/* ---- JavaScript and VBScript keywords ---- */

/* Classes of bt_chars_js_chars. */
#define JC_KEYWORD 0x01   /* first letters of the keywords */
#define JC_NAME    0x02   /* letters, digits, '$', '_' */
#define JC_BLANK   0x04   /* TAB, VT, FF, space */
#define JC_LINE    0x08   /* CR, LF */
#define JC_WHITE   (JC_BLANK | JC_LINE)

/* Mask bits: what was seen. */
#define JS_VAR           0x1ULL   /* a JavaScript "var" */
#define JS_FUNCTION_BODY 0x2ULL   /* a JavaScript function body */
#define VBS_DIM          0x4ULL   /* a VBScript "dim" */
#define VBS_BLOCK_END    0x8ULL   /* a VBScript block end */

enum {
    JSK_SEARCH = 0,
    JSK_AFTER_FUNCTION = 1,
    JSK_FUNCTION_NAME = 2,
    JSK_AFTER_NAME = 3,
    JSK_PARAMETERS = 4,
    JSK_AFTER_PARAMETERS = 5,
    JSK_AFTER_END = 6
};

static int js_white(uint32_t u)
{
    return u == '\t' || u == ' ' || u == '\r' || u == '\n' || u == '\f' || u == '\v';
}

static int js_name_char(uint32_t u)
{
    return u < 256 && (bt_chars_js_chars[u] & JC_NAME) != 0;
}

/* Sets a mask bit past p: the verdict once both bits of a language are set. */
static int js_seen(const scan_input *in, const uint8_t *p, uint32_t state, uint64_t bit)
{
    uint64_t m = in->ctx->mask |= bit;

    scan_goto(in, p, state, SCAN_AGAIN);
    if ((m & (JS_VAR | JS_FUNCTION_BODY)) == (JS_VAR | JS_FUNCTION_BODY))
        return SAPSCAN_CLASS_JAVASCRIPT;
    if ((m & (VBS_DIM | VBS_BLOCK_END)) == (VBS_DIM | VBS_BLOCK_END))
        return SAPSCAN_CLASS_VBSCRIPT;
    return SCAN_AGAIN;
}

/* Whether the unit before p, where still held, leaves p at a word start. */
static int at_word_start(const scan_input *in, const uint8_t *p)
{
    uint32_t before;

    if (in->hist == NULL || p - in->unit < in->hist)
        return 1;
    before = scan_unit(in, p - in->unit);
    return !(scan_is_ascii_letter(before) || scan_is_ascii_digit(before));
}

static int js_search(const scan_input *in)
{
    scan_ctx *ctx = in->ctx;
    const uint8_t *p = scan_find_class(in, in->pos, bt_chars_js_chars, JC_KEYWORD);
    const bt_str *str;
    const char *name;
    const uint8_t *after;
    uint64_t bit;
    uint32_t first, next;
    int k;

    if (p == in->end)
        return scan_move(in, in->end, 0);
    first = scan_unit(in, p) | 0x20u;
    if (first == 'v') {
        str = &bt_str_js_var[in->form], name = "bt_str_js_var", bit = JS_VAR;
    } else if (first == 'd') {
        str = &bt_str_vbs_dim[in->form], name = "bt_str_vbs_dim", bit = VBS_DIM;
    } else if (first == 'e') {
        str = &bt_str_vbs_end[in->form], name = "bt_str_vbs_end", bit = VBS_BLOCK_END;
    } else {
        str = &bt_str_js_function[in->form], name = "bt_str_js_function", bit = JS_FUNCTION_BODY;
    }
    if ((ctx->mask & bit) || !at_word_start(in, p))
        return scan_move(in, p + in->unit, SCAN_AGAIN);
    k = scan_keyword_at(in, p, str, name);
    if (k < 0)
        return scan_move(in, p + in->unit, SCAN_AGAIN);
    after = p + str->size;
    if (k == 0 || !scan_has_unit(in, after))
        return scan_move(in, p, 0);   /* decided once more text is there */
    next = scan_unit(in, after);
    if (first == 'f') {
        if (next == '(')
            return scan_goto(in, after + in->unit, JSK_PARAMETERS, SCAN_AGAIN);
        if (js_white(next))
            return scan_goto(in, after + in->unit, JSK_AFTER_FUNCTION, SCAN_AGAIN);
        return scan_move(in, after, SCAN_AGAIN);
    }
    if (!js_white(next))
        return scan_move(in, after, SCAN_AGAIN);
    if (first == 'e')
        return scan_goto(in, after + in->unit, JSK_AFTER_END, SCAN_AGAIN);
    if (first == 'd')
        return js_seen(in, after, JSK_SEARCH, VBS_DIM);
    return js_seen(in, after + in->unit, JSK_SEARCH, JS_VAR);
}

/* After "end" and its blank: "sub" or "if" then white space ends a block. */
static int js_after_end(const scan_input *in)
{
    const uint8_t *p = scan_skip_class(in, in->pos, bt_chars_js_chars, JC_BLANK);
    const uint8_t *after;
    const bt_str *item;
    int rc;

    if (p == in->end)
        return scan_move(in, in->end, 0);
    rc = scan_match_group(in, &bt_gstrs_vbs_tags[in->form], p, &item);
    SCAN_TRACE(in->ctx, p, "bt_gstrs_match(bt_gstrs_vbs_tags[%d],%d) = %d,%d", in->form, scan_is_final(in->ctx),
               scan_item_id(item), rc);
    if (item == NULL)
        return rc == 0 ? scan_move(in, p, 0) : scan_goto(in, p, JSK_SEARCH, SCAN_AGAIN);
    after = p + item->size;
    if (!scan_has_unit(in, after))
        return scan_is_final(in->ctx) ? scan_goto(in, after, JSK_SEARCH, SCAN_AGAIN) : scan_move(in, p, 0);
    if (js_white(scan_unit(in, after)))
        return js_seen(in, after, JSK_SEARCH, VBS_BLOCK_END);
    return scan_goto(in, after, JSK_SEARCH, SCAN_AGAIN);
}

/* The states between "function" and its body: a state reading units of
 * the skip classes, then acting on the unit after them. */
static int js_function(const scan_input *in)
{
    uint32_t state = in->ctx->state;
    uint16_t skip = state == JSK_FUNCTION_NAME        ? JC_NAME
                    : state == JSK_PARAMETERS         ? (JC_NAME | JC_WHITE)
                    : state == JSK_AFTER_PARAMETERS   ? JC_BLANK
                                                      : JC_WHITE;
    const uint8_t *p = scan_skip_class(in, in->pos, bt_chars_js_chars, skip);
    const uint8_t *next;
    uint32_t u;

    if (p == in->end)
        return scan_move(in, in->end, 0);
    u = scan_unit(in, p);
    next = p + in->unit;
    switch (state) {
    case JSK_AFTER_FUNCTION:
        if (u == '(')
            return scan_goto(in, next, JSK_PARAMETERS, SCAN_AGAIN);
        return scan_goto(in, next, js_name_char(u) ? JSK_FUNCTION_NAME : JSK_SEARCH, SCAN_AGAIN);
    case JSK_FUNCTION_NAME:
        if (u == '(')
            return scan_goto(in, next, JSK_PARAMETERS, SCAN_AGAIN);
        return scan_goto(in, next, js_white(u) ? JSK_AFTER_NAME : JSK_SEARCH, SCAN_AGAIN);
    case JSK_AFTER_NAME:
        return scan_goto(in, next, u == '(' ? JSK_PARAMETERS : JSK_SEARCH, SCAN_AGAIN);
    case JSK_PARAMETERS:
        if (u == ',')
            return scan_move(in, next, SCAN_AGAIN);
        return scan_goto(in, next, u == ')' ? JSK_AFTER_PARAMETERS : JSK_SEARCH, SCAN_AGAIN);
    default:   /* after the parameters */
        if (u == '{')
            return js_seen(in, next, JSK_SEARCH, JS_FUNCTION_BODY);
        if (u == '\r' || u == '\n')
            return js_seen(in, next, JSK_AFTER_PARAMETERS, VBS_BLOCK_END);
        return scan_goto(in, next, JSK_SEARCH, SCAN_AGAIN);
    }
}

int scan_js_keyword(SCAN_HANDLER_ARGS)
{
    scan_input in = scan_input_of(ctx, hist, pos, len, cursor, enc);

    if (!scan_has_unit(&in, in.pos))
        return scan_move(&in, in.end, 0);
    switch (ctx->state) {
    case JSK_SEARCH:
        return js_search(&in);
    case JSK_AFTER_FUNCTION:
    case JSK_FUNCTION_NAME:
    case JSK_AFTER_NAME:
    case JSK_PARAMETERS:
    case JSK_AFTER_PARAMETERS:
        return js_function(&in);
    case JSK_AFTER_END:
        return js_after_end(&in);
    default:
        return scan_move(&in, in.end, 0);
    }
}
