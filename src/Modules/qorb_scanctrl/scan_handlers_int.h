/* What the scanner's handlers share (not exported): the mask bits of the
 * HTML state machine and its sub-scanners, the alternative-stream types, a
 * handler's view of its input in whole units, the searches every state
 * starts with, the level-5 trace lines and the feeding of a child context. */
#ifndef SCAN_HANDLERS_INT_H
#define SCAN_HANDLERS_INT_H

#include <inttypes.h>
#include <stdio.h>

#include "bt_unit.h"
#include "qorb_log.h"
#include "sapscan_handlers.h"
#include "sapscan_tables.h"
#include "scan_internal.h"

/* ---- mask bits of the HTML state machine ---- */

#define HTML_SQUOTE             (1ULL << 0)    /* the value ends at a single quote */
#define HTML_DQUOTE             (1ULL << 1)    /* the value ends at a double quote */
#define HTML_IFRAME             (1ULL << 2)    /* an iframe start tag: srcdoc is HTML */
#define HTML_XML_STYLESHEET     (1ULL << 3)    /* "<?xml-stylesheet": its URI is recorded */
#define HTML_VALUE_HTML         (1ULL << 4)    /* the value is scanned as HTML */
#define HTML_VALUE_URI          (1ULL << 5)    /* the value is scanned as a URI */
#define HTML_XSL_ELEMENT        (1ULL << 6)    /* "<xsl:element": its name is tested */
#define HTML_XSL_ATTRIBUTE      (1ULL << 7)    /* "<xsl:attribute": its name is tested, its text scanned */
#define HTML_VALUE_XSL_NAME     (1ULL << 8)    /* the value names the generated element or attribute */
#define HTML_XSL_SRCDOC         (1ULL << 9)    /* the generated attribute is srcdoc */
#define HTML_XSL_URI            (1ULL << 10)   /* the generated attribute holds a URI */
#define HTML_XSL_CONTENT        (1ULL << 11)   /* reading an xsl:attribute element's text */
#define HTML_RAW_TEXT           (1ULL << 12)   /* raw text follows the tag */
#define HTML_META               (1ULL << 13)   /* "<meta": its charset is tested */
#define HTML_VALUE_META_CONTENT (1ULL << 14)   /* the value is a meta content */
#define HTML_VALUE_STYLE        (1ULL << 15)   /* the value is CSS */
#define HTML_STYLE_CONTENT      (1ULL << 16)   /* a style element: its raw text is CSS */
#define HTML_COND_HIDDEN        (1ULL << 17)   /* marks a hidden-conditional stream */
#define HTML_COND_REVEAL        (1ULL << 18)   /* a revealed-conditional stream: state 8 goes on in 10 */
#define HTML_CHARSET_UTF7       (1ULL << 19)   /* the page declared UTF-7 */
#define HTML_RAW_COMMENT        (1ULL << 20)   /* inside "<!--" in raw text */
#define HTML_BQUOTE             (1ULL << 21)   /* the value ends at a backtick (IE mode) */
#define HTML_VALUE_META_CHARSET (1ULL << 22)   /* the value is a meta charset */
#define SCAN_UTF7_STREAM        (1ULL << 36)   /* a UTF-7 stream: no further UTF-7 request */
#define HTML_RECORD_HREF        (1ULL << 38)   /* the decoded URI is recorded for the XSLT step */
#define SCAN_HAS_SERVER_SCRIPT  (1ULL << 40)
#define SCAN_HAS_IE_MODE        (1ULL << 41)
#define SCAN_HAS_OPEN_COMMENT   (1ULL << 42)
#define SCAN_HAS_UTF7           (1ULL << 43)
#define SCAN_HAS_RAW_COMMENT    (1ULL << 44)
#define SCAN_HAS_IGNORED_BLOCK  (1ULL << 45)
#define SCAN_HAS_OPEN_QUOTE     (1ULL << 46)
#define SCAN_STYLESHEET_URI     (1ULL << 47)   /* the URI scanner reports http and https */

/* What belongs to one tag, to one attribute, and the streams a context has. */
#define HTML_TAG_BITS                                                                                       \
    (HTML_SQUOTE | HTML_DQUOTE | HTML_IFRAME | HTML_XML_STYLESHEET | HTML_VALUE_HTML | HTML_VALUE_URI |      \
     HTML_XSL_ELEMENT | HTML_XSL_ATTRIBUTE | HTML_VALUE_XSL_NAME | HTML_META | HTML_VALUE_META_CONTENT |    \
     HTML_VALUE_STYLE | HTML_STYLE_CONTENT | HTML_BQUOTE | HTML_VALUE_META_CHARSET | HTML_RECORD_HREF)
#define HTML_ATTR_BITS                                                                                      \
    (HTML_SQUOTE | HTML_DQUOTE | HTML_VALUE_HTML | HTML_VALUE_URI | HTML_VALUE_XSL_NAME |                   \
     HTML_VALUE_META_CONTENT | HTML_VALUE_STYLE | HTML_BQUOTE | HTML_VALUE_META_CHARSET | HTML_RECORD_HREF)
#define HTML_VALUE_KINDS                                                                                    \
    (HTML_VALUE_HTML | HTML_VALUE_URI | HTML_VALUE_XSL_NAME | HTML_VALUE_META_CONTENT | HTML_VALUE_STYLE |  \
     HTML_VALUE_META_CHARSET)
#define HTML_XSL_BITS (HTML_XSL_SRCDOC | HTML_XSL_URI | HTML_XSL_CONTENT)
#define SCAN_HAS_STREAM_BITS                                                                                \
    (SCAN_HAS_SERVER_SCRIPT | SCAN_HAS_IE_MODE | SCAN_HAS_OPEN_COMMENT | SCAN_HAS_UTF7 |                    \
     SCAN_HAS_RAW_COMMENT | SCAN_HAS_IGNORED_BLOCK | SCAN_HAS_OPEN_QUOTE)

/* States of the HTML state machine. */
enum {
    HTML_STATE_DATA = 0,
    HTML_STATE_TAG_NAME = 1,
    HTML_STATE_ELEM = 2,
    HTML_STATE_ATTR_NAME = 3,
    HTML_STATE_ATTR_SPACE_EQUAL = 4,
    HTML_STATE_ATTR_EQUAL_SPACE = 5,
    HTML_STATE_ATTR_VALUE = 6,
    HTML_STATE_ML_COMMENT = 7,
    HTML_STATE_SL_COMMENT = 8,
    HTML_STATE_PCDATA = 9,
    HTML_STATE_EXCLUDING_COND_REVEAL = 10
};

/* Alternative streams: the context type of each, and the result (negated)
 * with which the HTML machine asks for one. */
enum {
    SCAN_STREAM_SERVER_SCRIPT = 2,
    SCAN_STREAM_IE_MODE = 3,
    SCAN_STREAM_COND_HIDDEN = 4,
    SCAN_STREAM_COND_REVEAL = 5,
    SCAN_STREAM_OPEN_COMMENT = 6,
    SCAN_STREAM_UTF7 = 7,
    SCAN_STREAM_RAW_COMMENT = 8,
    SCAN_STREAM_IGNORED_BLOCK = 9,
    SCAN_STREAM_OPEN_QUOTE = 10
};

/* What raw text reports for a "-->" that ends a comment inside it. */
#define HTML_PCDATA_COMMENT_END 46

/* A handler result that asks to be called again at once. */
#define SCAN_AGAIN (-1)

/* Classes of bt_chars_html_chars. */
#define HC_GT     0x001   /* '>' */
#define HC_SPACE  0x002   /* space, TAB, CR, LF, FF */
#define HC_SQUOTE 0x004
#define HC_DQUOTE 0x008
#define HC_EQUAL  0x010
#define HC_SLASH  0x020
#define HC_NUL_VT 0x040
#define HC_NUL    0x080
#define HC_LT     0x100
#define HC_BQUOTE 0x200

/* ---- a handler's input ---- */

/* The bytes a handler was given, cut to whole units, and where it stands. */
typedef struct scan_input {
    scan_ctx *ctx;
    const uint8_t *hist;     /* first history byte, or NULL */
    const uint8_t *pos;      /* first unconsumed byte */
    const uint8_t *end;      /* end of the whole units */
    const uint8_t **cursor;  /* in/out: what was consumed ends here */
    int enc;
    int form;                /* index of the three-form tables */
    uint32_t unit;           /* bytes of one unit */
} scan_input;

/* The table form of an encoding: every value other than 0 and 1 reads as
 * big-endian, so no table is indexed with an unchecked number. */
static inline int scan_form(int enc)
{
    return enc == BT_ENC_UTF8 ? 0 : enc == BT_ENC_UTF16LE ? 1 : 2;
}

static inline scan_input scan_input_of(scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len,
                                       const uint8_t **cursor, int enc)
{
    int form = scan_form(enc);
    uint32_t n = bt_whole_units(len > 0 ? (uint32_t)len : 0, form);
    scan_input in = { ctx, hist, pos, pos + n, cursor, form, form, bt_unit_size(form) };
    return in;
}

/* Whole units from p to the end. */
static inline uint32_t scan_left(const scan_input *in, const uint8_t *p)
{
    return (uint32_t)(in->end - p);
}

/* Whether a whole unit starts at p. */
static inline int scan_has_unit(const scan_input *in, const uint8_t *p)
{
    return p + in->unit <= in->end;
}

/* The unit at p; the caller checked that one is there. */
static inline uint32_t scan_unit(const scan_input *in, const uint8_t *p)
{
    return bt_read_unit(p, in->enc);
}

static inline int scan_is_final(const scan_ctx *ctx)
{
    return (ctx->mask & SCAN_FINAL) != 0;
}

static inline int scan_is_space(uint32_t u)
{
    return u == ' ' || u == '\t' || u == '\r' || u == '\n' || u == '\f';
}

static inline int scan_is_ascii_letter(uint32_t u)
{
    return (u | 0x20u) >= 'a' && (u | 0x20u) <= 'z';
}

static inline int scan_is_ascii_digit(uint32_t u)
{
    return u >= '0' && u <= '9';
}

/* Consumes up to p and returns r. */
static inline int scan_move(const scan_input *in, const uint8_t *p, int r)
{
    *in->cursor = p;
    return r;
}

/* Moves to p, goes to state and returns r. */
static inline int scan_goto(const scan_input *in, const uint8_t *p, uint32_t state, int r)
{
    in->ctx->state = state;
    *in->cursor = p;
    return r;
}

/* The first unit from p on that equals c; the end when none. */
SCAN_HIDDEN const uint8_t *scan_find_char(const scan_input *in, const uint8_t *p, uint32_t c);
/* The first unit from p on in the classes of mask; the end when none. */
SCAN_HIDDEN const uint8_t *scan_find_class(const scan_input *in, const uint8_t *p, const uint16_t *chars,
                                           uint16_t mask);
/* The first unit from p on not in the classes of mask; the end when none. */
SCAN_HIDDEN const uint8_t *scan_skip_class(const scan_input *in, const uint8_t *p, const uint16_t *chars,
                                           uint16_t mask);

/* Matches a group at p with the context's SCAN_FINAL as keep flag: 0 with
 * *item matched, 0 with NULL undecided, 1 nothing can match. */
static inline int scan_match_group(const scan_input *in, const bt_gstrs *group, const uint8_t *p,
                                   const bt_str **item)
{
    *item = NULL;
    return bt_gstrs_match(group, p, scan_left(in, p), scan_is_final(in->ctx), item);
}

/* Matches a pattern at p: 0 with *matched 1 match, 1 mismatch, 0 with
 * *matched 0 undecided. */
static inline int scan_match_str(const scan_input *in, const bt_str *str, const uint8_t *p, int *matched)
{
    *matched = 0;
    return bt_str_match(str, p, scan_left(in, p), matched);
}

/* A keyword pattern at p, traced under name: 1 matched, 0 undecided,
 * -1 mismatch. */
SCAN_HIDDEN int scan_keyword_at(const scan_input *in, const uint8_t *p, const bt_str *str, const char *name);

/* ---- trace lines ---- */

/* The stream offset of p in ctx: what was fed before the bytes after it. */
static inline intmax_t scan_offset(const scan_ctx *ctx, const uint8_t *p)
{
    return (intmax_t)ctx->total - (intmax_t)(ctx->data_end - p);
}

#define SCAN_TRACE_TEXT_MAX 192

/* A level-5 line "[type:depth]:" text " @offset/total", formatted only when
 * level 5 is on. */
#define SCAN_TRACE(ctx, at, ...)                                                                            \
    do {                                                                                                    \
        if (QORB_LOG_ENABLED(QORB_LOG_NOTICE)) {                                                            \
            char trace_text_[SCAN_TRACE_TEXT_MAX];                                                          \
            snprintf(trace_text_, sizeof(trace_text_), __VA_ARGS__);                                        \
            QORB_LOG(QORB_LOG_NOTICE, "[%d:%d]:%s @%jd/%jd", (ctx)->type, (ctx)->depth, trace_text_,         \
                     scan_offset((ctx), (at)), (intmax_t)(ctx)->total);                                     \
        }                                                                                                   \
    } while (0)

/* The item id of a group match for the trace lines. */
static inline int scan_item_id(const bt_str *item)
{
    return item != NULL ? item->id : 0;
}

/* ---- feeding a child ---- */

/* How a child reads what it is fed. */
typedef struct scan_feed_kind {
    scan_transform transform;
    scan_handler handler;
    const char *name;        /* the handler in the "doing" trace line */
    const char *done_name;   /* and in the "done" one */
} scan_feed_kind;

/* Feeds n bytes at src to child through its transform and handler, between
 * two trace lines of ctx.  Returns the bytes consumed; the child's result
 * goes to *result.  A child that could not be created passes the text over
 * (it is unscanned either way), so its creator never holds it.  A final
 * feed that leaves the child nothing to scan calls its handler once without
 * bytes, so that the end of the input still reaches its own child. */
SCAN_HIDDEN uint32_t scan_feed_child(scan_ctx *ctx, scan_ctx *child, const scan_feed_kind *kind,
                                     const uint8_t *src, uint32_t n, int src_enc, int enc, int arg,
                                     int *result);

/* Replaces ctx's child by a new, empty one (or none when it cannot be made). */
SCAN_HIDDEN void scan_renew_child(scan_ctx *ctx);
SCAN_HIDDEN void scan_drop_child(scan_ctx *ctx);

/* The feed kinds of the HTML machine and its sub-scanners. */
SCAN_HIDDEN extern const scan_feed_kind scan_feed_html;       /* HTML-decoded, read as HTML */
SCAN_HIDDEN extern const scan_feed_kind scan_feed_uri;        /* HTML-decoded, read as a URI */
SCAN_HIDDEN extern const scan_feed_kind scan_feed_meta;       /* HTML-decoded meta content */
SCAN_HIDDEN extern const scan_feed_kind scan_feed_style;      /* CSS-decoded, read as CSS */
SCAN_HIDDEN extern const scan_feed_kind scan_feed_attr_value; /* HTML-decoded XSL name or charset */

/* ---- the HTML machine's parts ---- */

/* The tag close step: the '>' ending a tag was consumed up to p. */
SCAN_HIDDEN int scan_html_tag_close(const scan_input *in, const uint8_t *p);

/* The attribute states 2 to 6. */
SCAN_HIDDEN int scan_html_elem(const scan_input *in);
SCAN_HIDDEN int scan_html_attr_name(const scan_input *in);
SCAN_HIDDEN int scan_html_attr_space_equal(const scan_input *in);
SCAN_HIDDEN int scan_html_attr_equal_space(const scan_input *in);
SCAN_HIDDEN int scan_html_attr_value(const scan_input *in);

/* The XSLT step at a tag: 1 when the transformation's output holds active
 * content, else 0. */
SCAN_HIDDEN int scan_html_xslt(scan_ctx *ctx, int enc);

/* Whether ctx reads as Internet Explorer does, or has a stream that does. */
static inline int scan_ie_mode(const scan_ctx *ctx)
{
    return (ctx->mask & SCAN_IE_MODE) != 0;
}

static inline int scan_has_ie_mode(const scan_ctx *ctx)
{
    return (ctx->mask & SCAN_HAS_IE_MODE) != 0;
}

/* The first of ctx's streams of a type, or NULL. */
SCAN_HIDDEN scan_fork *scan_find_stream(const scan_ctx *ctx, int type);
/* Ends ctx's stream of a type, if it has one: it is destroyed at the next
 * call of the fork handler. */
SCAN_HIDDEN void scan_end_stream(const scan_ctx *ctx, int type);

#endif /* SCAN_HANDLERS_INT_H */
