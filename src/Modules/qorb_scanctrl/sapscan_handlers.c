/* Placeholder bodies of the root handlers: each passes over its input and
 * finds nothing, so that every entry point runs end to end until the real
 * state machines take their place. */
#include "sapscan_handlers.h"

static int pass_over(const uint8_t *pos, int len, const uint8_t **cursor)
{
    *cursor = pos + (len > 0 ? len : 0);
    return 0;
}

int scan_bin_buf_for_active_content(scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len,
                                    const uint8_t **cursor, int enc)
{
    return pass_over(pos, len, cursor);
}

int scan_html_buf_for_active_content(scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len,
                                     const uint8_t **cursor, int enc)
{
    return pass_over(pos, len, cursor);
}

int scan_pdf_data(scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len, const uint8_t **cursor,
                  int enc)
{
    return pass_over(pos, len, cursor);
}

int scan_gifar(scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len, const uint8_t **cursor,
               int enc)
{
    return pass_over(pos, len, cursor);
}

int scan_gifar_jar(scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len, const uint8_t **cursor,
                   int enc)
{
    return pass_over(pos, len, cursor);
}
