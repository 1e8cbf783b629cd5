/* The server-script handler, reading the server-script stream that every
 * text and binary scan opens at the file's first '<': it reports a complete
 * ASP block, from "<%" to "%>", and the opening of PHP code.  Comments and
 * strings inside a block are read through, so that a "%>" inside them does
 * not end it. */
#include "scan_handlers_int.h"

/* Classes of bt_chars_asp_chars. */
#define AC_NON_TEXT  0x001   /* control bytes other than TAB, LF, CR; 0x7F to 0xFF */
#define AC_BLOCK     0x002   /* single quote, '/', 'R', 'r', double quote, '<', '%', backslash */
#define AC_LF        0x004
#define AC_STAR      0x008
#define AC_DASH      0x010
#define AC_DQUOTE    0x020
#define AC_LT        0x040
#define AC_BACKSLASH 0x100

/* States kept in ctx->state between calls; scan_asp_script picks the reader from it. */
enum {
    ASP_DATA = 0,
    ASP_SCRIPT = 1,
    ASP_SL_COMMENT = 2,
    ASP_ML_COMMENT_SLASH = 3,
    ASP_ML_COMMENT_ASP = 4,
    ASP_DOUBLE_QUOTE = 5
};

/* The first unit of a class from the cursor on, traced. */
static const uint8_t *find(const scan_input *in, uint16_t mask)
{
    const uint8_t *p = scan_find_class(in, in->pos, bt_chars_asp_chars, mask);

    if (p == in->end)
        SCAN_TRACE(in->ctx, p, "bt_chars_find(0x%x,%d) = not found", mask, in->enc);
    else
        SCAN_TRACE(in->ctx, p, "bt_chars_find(0x%x,%d) = %x", mask, in->enc, scan_unit(in, p));
    return p;
}

/* Passes a backslash at p and the unit it escapes, which must be there. */
static int skip_escape(const scan_input *in, const uint8_t *p)
{
    /* When the escaped unit is not in the input yet, the backslash is read again once more text is
       there. */
    if (!scan_has_unit(in, p + in->unit))
        return scan_move(in, p, 0);
    return scan_move(in, p + 2 * in->unit, SCAN_AGAIN);
}

/* The unit after p, or -1 when it is not in the input yet. */
static int64_t next_unit(const scan_input *in, const uint8_t *p)
{
    return scan_has_unit(in, p + in->unit) ? (int64_t)scan_unit(in, p + in->unit) : -1;
}

/* Callers treat r of 0 with no item as a match still open, and wait at p; any other miss is no
   tag. */
static int match_tags(const scan_input *in, const uint8_t *p, const bt_str **item)
{
    int r = scan_match_group(in, &bt_gstrs_asp_tags[in->form], p, item);

    SCAN_TRACE(in->ctx, p, "bt_gstrs_match(bt_gstrs_asp_tags[%d],%x) = %d,%d", in->enc,
               (unsigned)scan_is_final(in->ctx), scan_item_id(*item), r);
    return r;
}

static int asp_data(const scan_input *in)
{
    const uint8_t *lt = scan_find_char(in, in->pos, '<');
    const bt_str *item;
    int r;

    SCAN_TRACE(in->ctx, lt, "bt_char_find('<',%d) = %s", in->enc, lt < in->end ? "found" : "not found");
    /* Without a '<' no tag can start, so all the input is passed. */
    if (lt == in->end)
        return scan_move(in, in->end, 0);
    r = match_tags(in, lt, &item);
    /* The '<' may start a tag cut off at the end of the input: it is looked at again with more
       text. */
    if (r == 0 && item == NULL)
        return scan_move(in, lt, 0);
    if (item == NULL)
        return scan_move(in, lt + in->unit, SCAN_AGAIN);
    /* A PHP opening is the verdict at once; the server comment tag enters the comment state, and
       every other tag opens a script block. */
    switch (item->id) {
    case SAPSCAN_TAG_PHP:
        return SAPSCAN_TAG_PHP;
    case SAPSCAN_TAG_SERVER_COMMENT:
        return scan_goto(in, lt + item->size, ASP_ML_COMMENT_ASP, SCAN_AGAIN);
    default:
        return scan_goto(in, lt + item->size, ASP_SCRIPT, SCAN_AGAIN);
    }
}

/* A '<' inside a block: PHP opens, an ASP comment starts, anything else is
 * script text. */
static int script_lt(const scan_input *in, const uint8_t *p)
{
    const bt_str *item;
    int r = match_tags(in, p, &item);

    if (r == 0 && item == NULL)
        return scan_move(in, p, 0);
    if (item != NULL && item->id == SAPSCAN_TAG_PHP)
        return SAPSCAN_TAG_PHP;
    if (item != NULL && item->id == SAPSCAN_TAG_SERVER_COMMENT)
        return scan_goto(in, p + item->size, ASP_ML_COMMENT_ASP, SCAN_AGAIN);
    return scan_move(in, p + in->unit, SCAN_AGAIN);
}

/* Only units that can change the state are stopped at; plain script text between them is passed in
   one step. */
static int asp_script(const scan_input *in)
{
    const uint8_t *p = find(in, AC_NON_TEXT | AC_BLOCK | AC_LT);
    int64_t next;
    uint32_t u;

    if (p == in->end)
        return scan_move(in, in->end, 0);
    u = scan_unit(in, p);
    switch (u) {
    case '"':
        return scan_goto(in, p + in->unit, ASP_DOUBLE_QUOTE, SCAN_AGAIN);
    /* A '%' at the end of the input waits for the next unit, since only "%>" ends the block. */
    case '%':
        next = next_unit(in, p);
        if (next < 0)
            return scan_move(in, p, 0);
        if (next == '>')
            return SAPSCAN_TAG_SERVER_SCRIPT;   /* the block is complete */
        return scan_move(in, p + in->unit, SCAN_AGAIN);
    case '\'':
        return scan_goto(in, p + in->unit, ASP_SL_COMMENT, SCAN_AGAIN);
    /* A '/' starts a comment only with a second '/' or a '*' after it; alone it is script text. */
    case '/':
        next = next_unit(in, p);
        if (next < 0)
            return scan_move(in, p, 0);
        if (next == '/')
            return scan_goto(in, p + 2 * in->unit, ASP_SL_COMMENT, SCAN_AGAIN);
        if (next == '*')
            return scan_goto(in, p + 2 * in->unit, ASP_ML_COMMENT_SLASH, SCAN_AGAIN);
        return scan_move(in, p + in->unit, SCAN_AGAIN);
    /* Inside a block only the PHP and comment tags count: other tags are script text. */
    case '<':
        return script_lt(in, p);
    /* The letter is looked at only as the start of the keyword in bt_str_asp_rem, which starts a
       line comment; a keyword cut off at the end waits, and a miss passes the one letter. */
    case 'r':
    case 'R': {
        const bt_str *rem = &bt_str_asp_rem[in->form];
        int k = scan_keyword_at(in, p, rem, "bt_str_asp_rem");
        if (k > 0)
            return scan_goto(in, p + rem->size, ASP_SL_COMMENT, SCAN_AGAIN);
        if (k == 0)
            return scan_move(in, p, 0);
        return scan_move(in, p + in->unit, SCAN_AGAIN);
    }
    case '\\':
        return skip_escape(in, p);
    default:
        /* A byte no script holds: the block is abandoned. */
        return scan_goto(in, p + in->unit, ASP_DATA, SCAN_AGAIN);
    }
}

/* The comment ends at the first LF not escaped by a backslash, back in the script. */
static int asp_sl_comment(const scan_input *in)
{
    const uint8_t *p = find(in, AC_LF | AC_BACKSLASH);

    if (p == in->end)
        return scan_move(in, in->end, 0);
    if (scan_unit(in, p) == '\\')
        return skip_escape(in, p);
    return scan_goto(in, p + in->unit, ASP_SCRIPT, SCAN_AGAIN);
}

/* A '*' ends the comment only with a '/' right after it; with nothing after it yet, it waits
   there. */
static int asp_ml_comment_slash(const scan_input *in)
{
    const uint8_t *p = find(in, AC_STAR | AC_BACKSLASH);
    int64_t next;

    if (p == in->end)
        return scan_move(in, in->end, 0);
    if (scan_unit(in, p) == '\\')
        return skip_escape(in, p);
    next = next_unit(in, p);
    if (next < 0)
        return scan_move(in, p, 0);
    if (next == '/')
        return scan_goto(in, p + 2 * in->unit, ASP_SCRIPT, SCAN_AGAIN);
    return scan_move(in, p + in->unit, SCAN_AGAIN);
}

/* The end string is tried only where a '-' is found; a backslash passes the unit it escapes, so an
   escaped '-' is never tried. */
static int asp_ml_comment_asp(const scan_input *in)
{
    const uint8_t *p = find(in, AC_DASH | AC_BACKSLASH);
    const bt_str *end = &bt_str_asp_comment_end[in->form];
    int k;

    if (p == in->end)
        return scan_move(in, in->end, 0);
    if (scan_unit(in, p) == '\\')
        return skip_escape(in, p);
    k = scan_keyword_at(in, p, end, "bt_str_asp_comment_end");
    if (k > 0)
        return scan_goto(in, p + end->size, ASP_SCRIPT, SCAN_AGAIN);
    if (k == 0)
        return scan_move(in, p, 0);
    return scan_move(in, p + in->unit, SCAN_AGAIN);
}

/* A "%>" in the string is not looked for, so it cannot end the block; a PHP opening in it is still
   the verdict. */
static int asp_double_quote(const scan_input *in)
{
    const uint8_t *p = find(in, AC_DQUOTE | AC_LT | AC_BACKSLASH);
    uint32_t u;
    int k;

    if (p == in->end)
        return scan_move(in, in->end, 0);
    u = scan_unit(in, p);
    if (u == '\\')
        return skip_escape(in, p);
    if (u == '"')
        return scan_goto(in, p + in->unit, ASP_SCRIPT, SCAN_AGAIN);
    /* Reached only at a '<', the one class left in the search. */
    k = scan_keyword_at(in, p, &bt_str_asp_php[in->form], "bt_str_asp_php");
    if (k > 0)
        return SAPSCAN_TAG_PHP;
    if (k == 0)
        return scan_move(in, p, 0);
    return scan_move(in, p + in->unit, SCAN_AGAIN);
}

/* Builds the view of the input and runs the reader of the current state; a state outside the enum
   passes all the input. */
int scan_asp_script(SCAN_HANDLER_ARGS)
{
    scan_input in = scan_input_of(ctx, hist, pos, len, cursor, enc);

    switch (ctx->state) {
    case ASP_DATA:
        return asp_data(&in);
    case ASP_SCRIPT:
        return asp_script(&in);
    case ASP_SL_COMMENT:
        return asp_sl_comment(&in);
    case ASP_ML_COMMENT_SLASH:
        return asp_ml_comment_slash(&in);
    case ASP_ML_COMMENT_ASP:
        return asp_ml_comment_asp(&in);
    case ASP_DOUBLE_QUOTE:
        return asp_double_quote(&in);
    default:
        return scan_move(&in, in.end, 0);
    }
}
