/* Scan entry points: each runs one scan_file with its root handler. */
#include <string.h>

#include "sapscan.h"
#include "sapscan_handlers.h"

/* Text is read as HTML along its alternative streams, like other files. */
static int scan_text_buf_for_active_content(scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len,
                                            const uint8_t **cursor, int enc)
{
    return scan_bin_buf_for_active_content(ctx, hist, pos, len, cursor, enc);
}

int sapscan_scan_text(KXIOPlugIn *io, const char *path, int max_len, int enc)
{
    return scan_file(io, path, max_len, enc, scan_text_buf_for_active_content);
}

int sapscan_scan_bin(KXIOPlugIn *io, const char *path, int max_len, int enc)
{
    return scan_file(io, path, max_len, enc, scan_bin_buf_for_active_content);
}

int sapscan_scan_gifar(KXIOPlugIn *io, const char *path, int max_len, int enc)
{
    return scan_file(io, path, max_len, enc, scan_gifar);
}

int sapscan_scan_gifar_jar(KXIOPlugIn *io, const char *path, int enc)
{
    /* The JAR scan reads only up to its own fixed length, whatever length a caller might want. */
    return scan_file(io, path, SAPSCAN_GIFAR_JAR_MAX_LEN, enc, scan_gifar_jar);
}

int sapscan_scan_pdf(KXIOPlugIn *io, const char *path, int max_len, int enc)
{
    return scan_file(io, path, max_len, enc, scan_pdf_data);
}

/* Up to n bytes from the start of the file, over short reads; 0 on any
 * failure before the first byte. */
static uint32_t read_head(KXIOPlugIn *io, uint8_t *buf, uint32_t n)
{
    /* pos starts at -1, so a seek that reports success but writes no position still fails the pos
       != 0 test. */
    int64_t pos = -1;
    uint32_t have = 0;

    if (io->cf_Seek(io->handle, 0, &pos, 0) != 0 || pos != 0)
        return 0;
    while (have < n) {
        uint32_t got = 0;
        /* A zero-byte read ends the loop so it always terminates, and a count above what was asked
           would overrun buf, so it is treated as the end. */
        if (io->cf_Read(io->handle, buf + have, n - have, &got) != 0 || got == 0 || got > n - have)
            break;
        have += got;
    }
    return have;
}

int sapscan_get_encoding(KXIOPlugIn *io, int *enc)
{
    uint8_t head[SCAN_SNIFF_BYTES];
    int unused;
    uint32_t n;

    /* A NULL enc is pointed at a local, so callers can use the return value alone. */
    if (enc == NULL)
        enc = &unused;
    *enc = BT_ENC_UTF8;
    if (io == NULL)
        return BT_ENC_UTF8;
    n = read_head(io, head, sizeof(head));
    if (n == 0)
        return BT_ENC_UTF8;
    if (n >= 3 && memcmp(head, "\xEF\xBB\xBF", 3) == 0)
        return BT_ENC_UTF8;
    if (n >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
        *enc = BT_ENC_UTF16LE;
        return BT_ENC_UTF16LE;
    }
    if (n >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
        *enc = BT_ENC_UTF16BE;
        return BT_ENC_UTF16BE;
    }
    *enc = sniff_encoding(head, (int)n, 1);
    return BT_ENC_UTF8;
}
