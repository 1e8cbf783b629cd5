/* Root handlers of the active-content scanner (the handler contract of
 * sapscan_scan.h): the fork handler that reads HTML along its alternative
 * streams, the HTML state machine, and the PDF, GIF and JAR handlers. */
#ifndef SAPSCAN_HANDLERS_H
#define SAPSCAN_HANDLERS_H

#include "sapscan_scan.h"

#ifdef __cplusplus
extern "C" {
#endif

BT_API int scan_bin_buf_for_active_content(scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len,
                                           const uint8_t **cursor, int enc);
BT_API int scan_html_buf_for_active_content(scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len,
                                            const uint8_t **cursor, int enc);
BT_API int scan_pdf_data(scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len,
                         const uint8_t **cursor, int enc);
BT_API int scan_gifar(scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len,
                      const uint8_t **cursor, int enc);
BT_API int scan_gifar_jar(scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len,
                          const uint8_t **cursor, int enc);

#ifdef __cplusplus
}
#endif

#endif /* SAPSCAN_HANDLERS_H */
