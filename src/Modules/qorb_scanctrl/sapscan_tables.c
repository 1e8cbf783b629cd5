/* Building and freeing the scanner's tables.  They are built once when the
 * scan control module initialises, then only read by every scan until the
 * module is destroyed. */
#include <string.h>

#include "bt_codec.h"
#include "qorb_log.h"
#include "sapscan_tables.h"
#include "sapscan_xslt.h"

/* Counts elements by sizeof, so it only works on real arrays; a pointer argument would give a
   wrong count with no error. */
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* Definitions of the tables declared in sapscan_tables.h; they are filled by sapscan_scan_init
   from the defs below and freed by sapscan_scan_fini. */
bt_gstrs bt_gstrs_file_type_tags;
bt_gstrs bt_gstrs_pdf_js;
/* Each three-element array is indexed by form: 0 is 8-bit, 1 is UTF-16LE and 2 is UTF-16BE,
   matching form_flags. */
bt_gstrs bt_gstrs_html_script_tags[3];
bt_gstrs bt_gstrs_html_xsl_script_tags[3];
bt_gstrs bt_gstrs_html_event_tags[3];
bt_gstrs bt_gstrs_html_attr_tags[3];
bt_gstrs bt_gstrs_html_pcdata_end_tags[3];
bt_gstrs bt_gstrs_html_file_tags[3];
bt_gstrs bt_gstrs_html_file_leading_tags[3];
bt_gstrs bt_gstrs_vbs_tags[3];
bt_gstrs bt_gstrs_uri_scheme_tags[3];
bt_gstrs bt_gstrs_uri_charset_tags[3];
bt_gstrs bt_gstrs_asp_tags[3];
bt_gstrs bt_gstrs_css_tags[3];
bt_gstrs bt_gstrs_swift_tags[3];
bt_gstrs bt_gstrs_swift_mt940_tags[3];

bt_str bt_str_pkzip;
bt_str bt_str_pdf_script;
bt_str bt_str_gif_89;
bt_str bt_str_gif_87;
bt_str bt_str_html_comment_end[3];
bt_str bt_str_html_comment_excl_end[3];
bt_str bt_str_html_style_end[3];
bt_str bt_str_html_cond_reveal_end[3];
bt_str bt_str_uri_charset[3];
bt_str bt_str_uri_base64[3];
bt_str bt_str_meta_content_url[3];
bt_str bt_str_meta_content_charset[3];
bt_str bt_str_meta_content_utf7[3];
bt_str bt_str_js_var[3];
bt_str bt_str_js_function[3];
bt_str bt_str_vbs_dim[3];
bt_str bt_str_vbs_end[3];
bt_str bt_str_asp_rem[3];
bt_str bt_str_asp_comment[3];
bt_str bt_str_asp_comment_end[3];
bt_str bt_str_asp_php[3];

/* Each class table holds one entry per byte value, with one mask bit per class the byte belongs
   to, so a byte in several classes carries all their bits. */
bt_chars bt_chars_html_chars;
bt_chars bt_chars_uri_chars;
bt_chars bt_chars_meta_content_chars;
bt_chars bt_chars_js_chars;
bt_chars bt_chars_asp_chars;
bt_chars bt_chars_css_chars;
bt_chars bt_chars_pdf_chars;
bt_chars bt_chars_swift_chars;

/* ---- what is built, in building order ---- */

/* A group built from rows, or a single pattern built from a text; the
 * object is one, or an array of three indexed by encoding. */
struct table_def {
    /* Exactly one of group and str is non-NULL, and build_table and free_table pick the kind by
       testing group. */
    const char *name;
    bt_gstrs *group;
    const bt_row *rows;
    bt_str *str;
    const char *text;
    uint32_t count;      /* rows of a group, bytes of a text */
};

/* GROUP passes an array name, which decays to its first element, while GROUP1 takes the address of
   a single object, so build_table can index d->group[form] either way. STR counts sizeof(text) - 1
   bytes, so a literal with embedded NULs keeps its full length, and text must be a literal, not a
   pointer. */
#define GROUP(name, rows) { #name, name, rows, NULL, NULL, (uint32_t)COUNT(rows) }
#define GROUP1(name, rows) { #name, &name, rows, NULL, NULL, (uint32_t)COUNT(rows) }
#define STR(name, text) { #name, NULL, NULL, name, text, (uint32_t)(sizeof(text) - 1) }
#define STR1(name, text) { #name, NULL, NULL, &name, text, (uint32_t)(sizeof(text) - 1) }

/* Built only in form 0 with flags 0, which makes these patterns 8-bit and case-sensitive. */
static const struct table_def one_form_defs[] = {
    GROUP1(bt_gstrs_file_type_tags, utf8_file_type_tags),
    STR1(bt_str_pkzip, "\x50\x4B\x03\x04"),
    GROUP1(bt_gstrs_pdf_js, utf8_pdf_js_tags),
    STR1(bt_str_pdf_script, "/SCRIPT"),
    STR1(bt_str_gif_89, "GIF89a"),
    STR1(bt_str_gif_87, "GIF87a"),
};

/* Each entry is built three times, once per form with that form's flags, which gives 31 entries
   and 93 builds. */
static const struct table_def three_form_defs[] = {
    GROUP(bt_gstrs_html_script_tags, utf8_html_script_tags),
    GROUP(bt_gstrs_html_xsl_script_tags, utf8_html_xsl_script_tags),
    GROUP(bt_gstrs_html_event_tags, utf8_html_event_tags),
    GROUP(bt_gstrs_html_attr_tags, utf8_html_attr_tags),
    GROUP(bt_gstrs_html_pcdata_end_tags, utf8_html_pcdata_end_tags),
    GROUP(bt_gstrs_html_file_tags, utf8_html_file_tags),
    GROUP(bt_gstrs_html_file_leading_tags, utf8_html_file_leading_tags),
    GROUP(bt_gstrs_vbs_tags, utf8_vbs_tags),
    GROUP(bt_gstrs_uri_scheme_tags, utf8_uri_scheme_tags),
    GROUP(bt_gstrs_uri_charset_tags, utf8_uri_charset_tags),
    GROUP(bt_gstrs_asp_tags, utf8_asp_tags),
    GROUP(bt_gstrs_css_tags, utf8_css_tags),
    GROUP(bt_gstrs_swift_tags, utf8_swift_tags),
    GROUP(bt_gstrs_swift_mt940_tags, utf8_swift_mt940_tags),
    STR(bt_str_html_comment_end, "-->"),
    STR(bt_str_html_comment_excl_end, "--!>"),
    STR(bt_str_html_style_end, "</style"),
    STR(bt_str_html_cond_reveal_end, "<![endif]>"),
    STR(bt_str_uri_charset, "charset"),
    STR(bt_str_uri_base64, "base64"),
    STR(bt_str_meta_content_url, "url"),
    STR(bt_str_meta_content_charset, "charset"),
    STR(bt_str_meta_content_utf7, "utf-7"),
    STR(bt_str_js_var, "var"),
    STR(bt_str_js_function, "function"),
    STR(bt_str_vbs_dim, "dim"),
    STR(bt_str_vbs_end, "end"),
    STR(bt_str_asp_rem, "rem"),
    STR(bt_str_asp_comment, "<%--"),
    STR(bt_str_asp_comment_end, "--%>"),
    STR(bt_str_asp_php, "<?php"),
};

/* Build flags of the three forms: case-insensitive, in each encoding. */
static const uint32_t form_flags[3] = {
    BT_NOCASE, BT_NOCASE | BT_BUILD_UTF16LE, BT_NOCASE | BT_BUILD_UTF16BE
};

/* ---- character classes ---- */

struct class_def {
    /* Table that the mask bit is ORed into. */
    uint16_t *chars;
    /* Bytes that receive the mask; count comes from the literal's size, so "\0\v" adds two bytes. */
    const char *bytes;   /* explicit count: some hold NUL */
    int count;
    uint16_t mask;
};

/* The count uses sizeof on the literal, so embedded NULs are counted, just as in STR. */
#define CLASS(table, bytes, mask) { table, bytes, (int)(sizeof(bytes) - 1), mask }
#define WHITESPACE " \t\r\n\f"
#define WHITESPACE_VT " \t\r\n\v\f"
#define LETTERS "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
#define DIGITS "0123456789"

/* Within one table each class has its own bit, so a byte may gather several bits; for example '\0'
   in the HTML table ends up with 0x040 | 0x080 = 0x0C0. */
static const struct class_def class_defs[] = {
    CLASS(bt_chars_html_chars, ">", 0x001),
    CLASS(bt_chars_html_chars, WHITESPACE, 0x002),
    CLASS(bt_chars_html_chars, "'", 0x004),
    CLASS(bt_chars_html_chars, "\"", 0x008),
    CLASS(bt_chars_html_chars, "=", 0x010),
    CLASS(bt_chars_html_chars, "/", 0x020),
    CLASS(bt_chars_html_chars, "\0\v", 0x040),
    CLASS(bt_chars_html_chars, "\0", 0x080),
    CLASS(bt_chars_html_chars, "<", 0x100),
    CLASS(bt_chars_html_chars, "`", 0x200),

    CLASS(bt_chars_uri_chars, "jJ", 0x01),
    CLASS(bt_chars_uri_chars, "dD", 0x02),
    CLASS(bt_chars_uri_chars, WHITESPACE_VT, 0x04),
    CLASS(bt_chars_uri_chars, ",;", 0x08),
    CLASS(bt_chars_uri_chars, "`", 0x10),

    CLASS(bt_chars_meta_content_chars, WHITESPACE_VT, 0x01),
    CLASS(bt_chars_meta_content_chars, ";,", 0x02),

    CLASS(bt_chars_js_chars, "vdDeEfF", 0x01),
    CLASS(bt_chars_js_chars, LETTERS DIGITS "$_", 0x02),
    CLASS(bt_chars_js_chars, "\t\v\f ", 0x04),
    CLASS(bt_chars_js_chars, "\n\r", 0x08),
    CLASS(bt_chars_js_chars, "(){", 0x10),

    CLASS(bt_chars_asp_chars, "\v\f", 0x001),
    CLASS(bt_chars_asp_chars, "'/Rr\"<%\\", 0x002),
    CLASS(bt_chars_asp_chars, "\n", 0x004),
    CLASS(bt_chars_asp_chars, "*", 0x008),
    CLASS(bt_chars_asp_chars, "-", 0x010),
    CLASS(bt_chars_asp_chars, "\"", 0x020),
    CLASS(bt_chars_asp_chars, "<", 0x040),
    CLASS(bt_chars_asp_chars, "%", 0x080),
    CLASS(bt_chars_asp_chars, "\\", 0x100),

    CLASS(bt_chars_css_chars, "ueUE", 0x01),
    CLASS(bt_chars_css_chars, WHITESPACE, 0x02),
    CLASS(bt_chars_css_chars, "'", 0x04),
    CLASS(bt_chars_css_chars, "\"", 0x08),
    CLASS(bt_chars_css_chars, ")", 0x10),
    CLASS(bt_chars_css_chars, "/", 0x20),

    CLASS(bt_chars_pdf_chars, WHITESPACE_VT, 0x01),

    CLASS(bt_chars_swift_chars, " \t", 0x01),
    CLASS(bt_chars_swift_chars, "\n", 0x02),
    CLASS(bt_chars_swift_chars, "{}", 0x04),
};

/* Classes of byte ranges. */
struct class_range {
    uint16_t *chars;
    /* Inclusive bounds: both first and last are marked. */
    uint8_t first, last;
    uint16_t mask;
};

/* Together with "\v\f" from class_defs, class 0x001 of the ASP table covers bytes 0x01 to 0x1F
   except TAB, LF and CR, plus 0x7F to 0xFF; 0x00 stays unmarked. The URI range marks 32 bytes,
   0x01 to 0x20. */
static const struct class_range class_ranges[] = {
    { bt_chars_uri_chars, 0x01, 0x20, 0x10 },
    { bt_chars_asp_chars, 0x01, 0x08, 0x001 },
    { bt_chars_asp_chars, 0x0E, 0x1F, 0x001 },
    { bt_chars_asp_chars, 0x7F, 0xFF, 0x001 },
};

/* Every table named in class_defs or class_ranges must be listed here, so that it goes through
   bt_chars_init before bits are ORed in on each initialisation. */
static uint16_t *const class_tables[] = {
    bt_chars_html_chars, bt_chars_uri_chars, bt_chars_meta_content_chars, bt_chars_js_chars,
    bt_chars_asp_chars,  bt_chars_css_chars, bt_chars_pdf_chars,          bt_chars_swift_chars,
};

/* Bits are only ever ORed in, so the init pass must come first. The range loop counts in an
   unsigned int rather than uint8_t, so a last of 0xFF ends the loop instead of wrapping. */
static void fill_classes(void)
{
    for (size_t i = 0; i < COUNT(class_tables); i++)
        bt_chars_init(class_tables[i]);
    for (size_t i = 0; i < COUNT(class_defs); i++)
        bt_chars_add(class_defs[i].chars, class_defs[i].bytes, class_defs[i].count, class_defs[i].mask);
    for (size_t i = 0; i < COUNT(class_ranges); i++)
        for (unsigned b = class_ranges[i].first; b <= class_ranges[i].last; b++)
            class_ranges[i].chars[b] |= class_ranges[i].mask;
}

/* ---- init and fini ---- */

static int build_table(const struct table_def *d, int form, uint32_t flags)
{
    int rc;

    /* form selects the element, and one-form objects are only ever passed form 0. */
    if (d->group != NULL) {
        rc = bt_gstrs_init(&d->group[form], d->rows, d->count, flags);
        if (rc != 0)
            QORB_LOG(QORB_LOG_ERR, "bt_gstrs_init(%s[%d]) failed: %d", d->name, form, rc);
    } else {
        rc = bt_str_init(&d->str[form], d->text, d->count, flags);
        if (rc != 0)
            QORB_LOG(QORB_LOG_ERR, "bt_str_init(%s[%d]) failed: %d", d->name, form, rc);
    }
    /* A nonzero result is passed back after logging, so the caller can go on building the other
       tables. */
    return rc;
}

static void free_table(const struct table_def *d, int form)
{
    if (d->group != NULL)
        bt_gstrs_fini(&d->group[form]);
    else
        bt_str_fini(&d->str[form]);
}

/* Frees the same objects, in the same order, as the building loops in sapscan_scan_init. */
static void free_tables(void)
{
    for (size_t i = 0; i < COUNT(one_form_defs); i++)
        free_table(&one_form_defs[i], 0);
    for (int form = 0; form < 3; form++)
        for (size_t i = 0; i < COUNT(three_form_defs); i++)
            free_table(&three_form_defs[i], form);
}

/* Failures are collected, not returned early. An xslt_init failure is only logged as a warning and
   does not affect the result. A bt_decode_init failure sets failed, yet the tables are still
   built, and every one of the 99 builds is tried even after one fails, with any failure giving -1. */
int sapscan_scan_init(void)
{
    int failed = 0;
    int rc = xslt_init();

    if (rc != 0)
        QORB_LOG(QORB_LOG_WARNING, "xslt_init() failed: %d", rc);
    else
        QORB_LOG(QORB_LOG_WARNING, "xslt_init() done");

    rc = bt_decode_init();
    if (rc != 0) {
        QORB_LOG(QORB_LOG_ERR, "bt_decode_init() failed: %d", rc);
        failed = 1;
    }
    free_tables();   /* a second initialisation rebuilds instead of leaking */

    for (size_t i = 0; i < COUNT(one_form_defs); i++)
        failed |= build_table(&one_form_defs[i], 0, 0) != 0;
    for (int form = 0; form < 3; form++)
        for (size_t i = 0; i < COUNT(three_form_defs); i++)
            failed |= build_table(&three_form_defs[i], form, form_flags[form]) != 0;
    /* Runs even when builds failed, so the character classes are always filled. */
    fill_classes();
    return failed ? -1 : 0;
}

/* Releases in reverse order of sapscan_scan_init: the tables, then the decoders, then XSLT. */
void sapscan_scan_fini(void)
{
    free_tables();
    bt_decode_fini();
    xslt_fini();
}
