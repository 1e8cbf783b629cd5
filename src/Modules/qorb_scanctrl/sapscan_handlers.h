/* Handlers of the active-content scanner (the handler contract of
 * sapscan_scan.h: a tag id above 0 for a finding, 0 for more data, a
 * negative value to be called again from the cursor).
 *
 * scan_bin_buf_for_active_content is the root handler of the text and
 * binary scans: it runs the HTML state machine and the alternative streams
 * that read the same bytes the ways other browsers do.  The HTML machine
 * runs its sub-scanners over attribute values and element content in child
 * contexts.  The server-script handler reads the server-script stream; the
 * PDF, GIF and JAR handlers are the roots of their own scans. */
#ifndef SAPSCAN_HANDLERS_H
#define SAPSCAN_HANDLERS_H

#include "sapscan_scan.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SCAN_HANDLER_ARGS                                                                                   \
    scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len, const uint8_t **cursor, int enc

BT_API int scan_bin_buf_for_active_content(SCAN_HANDLER_ARGS);
BT_API int scan_html_buf_for_active_content(SCAN_HANDLER_ARGS);

/* Sub-scanners of attribute values and element content. */
BT_API int scan_uri_buf_for_active_content(SCAN_HANDLER_ARGS);
BT_API int scan_css_buf_for_active_content(SCAN_HANDLER_ARGS);
BT_API int scan_attr_value_buf_for_active_content(SCAN_HANDLER_ARGS);
BT_API int scan_meta_content_buf_for_active_content(SCAN_HANDLER_ARGS);

BT_API int scan_asp_script(SCAN_HANDLER_ARGS);
BT_API int scan_pdf_data(SCAN_HANDLER_ARGS);
BT_API int scan_gifar(SCAN_HANDLER_ARGS);
BT_API int scan_gifar_jar(SCAN_HANDLER_ARGS);

/* Text classifiers of the file-type re-classification, run under scan_file
 * over a file's first 4096 bytes: 0x200 for a SWIFT message or an MT940
 * statement, 0x40 for JavaScript, 0x80 for VBScript. */
BT_API int scan_swift_heading(SCAN_HANDLER_ARGS);
BT_API int scan_text_buf_for_swift_mt940(SCAN_HANDLER_ARGS);
BT_API int scan_js_keyword(SCAN_HANDLER_ARGS);

#ifdef __cplusplus
}
#endif

#endif /* SAPSCAN_HANDLERS_H */
