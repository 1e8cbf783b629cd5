/* The active-content scanner's vocabulary: the row tables its pattern groups
 * are built from, the groups, single patterns and character classes built
 * by sapscan_scan_init, and the tag ids the rows carry.  A three-form object
 * is an array of three indexed by encoding (0 8-bit, 1 UTF-16LE, 2
 * UTF-16BE), built case-insensitive; a one-form object is a single 8-bit,
 * case-sensitive one.  Built once, then only read by every scan. */
#ifndef SAPSCAN_TABLES_H
#define SAPSCAN_TABLES_H

#include "bt_match.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Tag ids (sapscan_tag_id): a positive scan result names what was found. */
enum {
    SAPSCAN_TAG_SCRIPT = 1,
    SAPSCAN_TAG_APPLET = 2,
    SAPSCAN_TAG_OBJECT = 3,
    SAPSCAN_TAG_EMBED = 4,
    SAPSCAN_TAG_SERVER_SCRIPT = 5,
    SAPSCAN_TAG_PHP = 6,
    SAPSCAN_TAG_PDF_JS = 7,
    SAPSCAN_TAG_EVENT = 10,
    SAPSCAN_TAG_XML_STYLESHEET = 11,
    SAPSCAN_TAG_COMMENT = 12,
    SAPSCAN_TAG_COND_HIDDEN = 13,
    SAPSCAN_TAG_COND_REVEAL = 14,
    SAPSCAN_TAG_COND_END = 15,
    SAPSCAN_TAG_IFRAME = 16,
    SAPSCAN_TAG_SRCDOC = 17,
    SAPSCAN_TAG_URI_ATTR = 18,
    SAPSCAN_TAG_DATA_URI = 19,
    SAPSCAN_TAG_REMOTE_URI = 20,
    SAPSCAN_TAG_JAVASCRIPT_URI = 21,
    SAPSCAN_TAG_VBSCRIPT_URI = 22,
    SAPSCAN_TAG_CHARSET_UTF8 = 23,
    SAPSCAN_TAG_CHARSET_UTF16LE = 24,
    SAPSCAN_TAG_CHARSET_UTF16BE = 25,
    SAPSCAN_TAG_XSL_ELEMENT = 26,
    SAPSCAN_TAG_XSL_ATTRIBUTE = 27,
    SAPSCAN_TAG_NAME = 28,
    SAPSCAN_TAG_TITLE = 29,
    SAPSCAN_TAG_STYLE = 30,
    SAPSCAN_TAG_TEXTAREA = 31,
    SAPSCAN_TAG_NOFRAMES = 32,
    SAPSCAN_TAG_NOSCRIPT = 33,
    SAPSCAN_TAG_META = 34,
    SAPSCAN_TAG_CONTENT = 35,
    SAPSCAN_TAG_CHARSET = 36,
    SAPSCAN_TAG_SERVER_COMMENT = 37,
    SAPSCAN_TAG_XSL_SERVER_SCRIPT = 38,
    SAPSCAN_TAG_XSL_PHP = 39,
    SAPSCAN_TAG_STYLE_ATTR = 40,
    SAPSCAN_TAG_CSS_URL = 41,
    SAPSCAN_TAG_CSS_EXPRESSION = 42,
    SAPSCAN_TAG_IFRAME_END = 43,
    SAPSCAN_TAG_NOFRAMES_END = 44,
    SAPSCAN_TAG_NOSCRIPT_END = 45,
    SAPSCAN_TAG_XSL_ATTRIBUTE_END = 47,
    SAPSCAN_TAG_XSL_VALUE_OF = 48,
    SAPSCAN_TAG_XSL_TEXT = 49,
    SAPSCAN_TAG_SWIFT_BLOCK1 = 50,     /* to 54 for blocks 1 to 5 */
    SAPSCAN_TAG_MT940_FIELD_20 = 55,   /* to 63 for the nine field tags */
    SAPSCAN_TAG_VBS_KEYWORD = 128
};
typedef uint16_t sapscan_tag_id;

/* Row tables the groups are built from, texts in UTF-8 with explicit
 * lengths (some rows hold NUL). */
BT_API extern const bt_row utf8_file_type_tags[9];
BT_API extern const bt_row utf8_pdf_js_tags[6];
BT_API extern const bt_row utf8_html_script_tags[26];
BT_API extern const bt_row utf8_html_xsl_script_tags[6];
BT_API extern const bt_row utf8_html_event_tags[130];
BT_API extern const bt_row utf8_html_attr_tags[22];
BT_API extern const bt_row utf8_html_pcdata_end_tags[8];
BT_API extern const bt_row utf8_html_file_tags[14];
BT_API extern const bt_row utf8_html_file_leading_tags[34];
BT_API extern const bt_row utf8_vbs_tags[2];
BT_API extern const bt_row utf8_uri_scheme_tags[5];
BT_API extern const bt_row utf8_uri_charset_tags[4];
BT_API extern const bt_row utf8_asp_tags[3];
BT_API extern const bt_row utf8_css_tags[2];
BT_API extern const bt_row utf8_swift_tags[5];
BT_API extern const bt_row utf8_swift_mt940_tags[9];

/* One-form groups. */
BT_API extern bt_gstrs bt_gstrs_file_type_tags;
BT_API extern bt_gstrs bt_gstrs_pdf_js;

/* Three-form groups. */
BT_API extern bt_gstrs bt_gstrs_html_script_tags[3];
BT_API extern bt_gstrs bt_gstrs_html_xsl_script_tags[3];
BT_API extern bt_gstrs bt_gstrs_html_event_tags[3];
BT_API extern bt_gstrs bt_gstrs_html_attr_tags[3];
BT_API extern bt_gstrs bt_gstrs_html_pcdata_end_tags[3];
BT_API extern bt_gstrs bt_gstrs_html_file_tags[3];
BT_API extern bt_gstrs bt_gstrs_html_file_leading_tags[3];
BT_API extern bt_gstrs bt_gstrs_vbs_tags[3];
BT_API extern bt_gstrs bt_gstrs_uri_scheme_tags[3];
BT_API extern bt_gstrs bt_gstrs_uri_charset_tags[3];
BT_API extern bt_gstrs bt_gstrs_asp_tags[3];
BT_API extern bt_gstrs bt_gstrs_css_tags[3];
BT_API extern bt_gstrs bt_gstrs_swift_tags[3];
BT_API extern bt_gstrs bt_gstrs_swift_mt940_tags[3];

/* One-form patterns. */
BT_API extern bt_str bt_str_pkzip;
BT_API extern bt_str bt_str_pdf_script;
BT_API extern bt_str bt_str_gif_89;
BT_API extern bt_str bt_str_gif_87;

/* Three-form patterns. */
BT_API extern bt_str bt_str_html_comment_end[3];
BT_API extern bt_str bt_str_html_comment_excl_end[3];
BT_API extern bt_str bt_str_html_style_end[3];
BT_API extern bt_str bt_str_html_cond_reveal_end[3];
BT_API extern bt_str bt_str_uri_charset[3];
BT_API extern bt_str bt_str_uri_base64[3];
BT_API extern bt_str bt_str_meta_content_url[3];
BT_API extern bt_str bt_str_meta_content_charset[3];
BT_API extern bt_str bt_str_meta_content_utf7[3];
BT_API extern bt_str bt_str_js_var[3];
BT_API extern bt_str bt_str_js_function[3];
BT_API extern bt_str bt_str_vbs_dim[3];
BT_API extern bt_str bt_str_vbs_end[3];
BT_API extern bt_str bt_str_asp_rem[3];
BT_API extern bt_str bt_str_asp_comment[3];
BT_API extern bt_str bt_str_asp_comment_end[3];
BT_API extern bt_str bt_str_asp_php[3];

/* Character classes. */
BT_API extern bt_chars bt_chars_html_chars;
BT_API extern bt_chars bt_chars_uri_chars;
BT_API extern bt_chars bt_chars_meta_content_chars;
BT_API extern bt_chars bt_chars_js_chars;
BT_API extern bt_chars bt_chars_asp_chars;
BT_API extern bt_chars bt_chars_css_chars;
BT_API extern bt_chars bt_chars_pdf_chars;
BT_API extern bt_chars bt_chars_swift_chars;

/* Builds every table (and the decoders' tables).  0 when all were built;
 * -1 when some failed, each logged: a table that failed matches nothing. */
BT_API int sapscan_scan_init(void);
BT_API void sapscan_scan_fini(void);

#ifdef __cplusplus
}
#endif

#endif /* SAPSCAN_TABLES_H */
