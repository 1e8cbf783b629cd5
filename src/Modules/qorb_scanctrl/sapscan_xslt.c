/* XSLT hook: the processor interface (inert) and the two callbacks that feed
 * a transformation's output to the HTML state machine in a child context. */
#include <inttypes.h>

#include "qorb_log.h"
#include "sapscan_handlers.h"
#include "sapscan_xslt.h"

/* Pieces of at most the root's data area, as a file is read. */
#define XSLT_PIECE (SCAN_ROOT_SIZE - SCAN_HIST_SIZE)

/* Needs no setup and always reports success with 0. */
int xslt_init(void)
{
    return 0;
}

/* Returns 0 whatever it is given, NULL paths and callbacks included. */
int xslt_transform(const char *doc_path, const char *stylesheet, void *hook, xslt_chunk_callback chunk,
                   xslt_final_callback final)
{
    (void)doc_path;
    (void)stylesheet;
    (void)hook;
    (void)chunk;
    (void)final;
    return 0;
}

void xslt_fini(void)
{
}

/* Always returns len, so the producer counts every chunk as taken even when it is skipped or only
   partly scanned; the hook's one encoding is passed as both encodings. */
int scan_html_xslt_result(const char *text, int len, void *hook)
{
    scan_xslt_hook *h = (scan_xslt_hook *)hook;
    int off = 0;

    /* Once the context has SCAN_XSLT_FOUND, later chunks are not scanned at all. */
    if (h == NULL || h->ctx == NULL || text == NULL || len <= 0 || (h->ctx->mask & SCAN_XSLT_FOUND))
        return len;
    QORB_LOG(QORB_LOG_NOTICE, "scan_html_xslt_result(): [%d]: %.*s", len, len, text);
    while (off < len) {
        /* With len of 2.5 times XSLT_PIECE and every piece fully used, the offsets run 0,
           XSLT_PIECE, then 2 XSLT_PIECE, and the last piece is half one. */
        int piece = len - off < XSLT_PIECE ? len - off : XSLT_PIECE;
        int result = 0, used;

        QORB_LOG(QORB_LOG_NOTICE, "scan_next_buf(%d): doing @%jd/%jd", piece, (intmax_t)off, (intmax_t)len);
        used = scan_next_buf(h->ctx, pre_scan_copy, scan_html_buf_for_active_content, (const uint8_t *)text + off,
                             piece, h->enc, h->enc, 0, &result);
        QORB_LOG(QORB_LOG_NOTICE, "scan_next_buf() = %d: done @%jd/%jd", result, (intmax_t)(off + used),
                 (intmax_t)len);
        if (result > 0) {
            h->ctx->mask |= SCAN_XSLT_FOUND;
            break;
        }
        /* A call that takes nothing would otherwise repeat the same offset forever. */
        if (used <= 0)
            break;
        off += used;
    }
    return len;
}

void scan_html_xslt_result_final(void *hook)
{
    scan_xslt_hook *h = (scan_xslt_hook *)hook;
    int result = 0;

    if (h == NULL || h->ctx == NULL || (h->ctx->mask & SCAN_XSLT_FOUND))
        return;
    /* An empty call marked SCAN_ARG_FINAL ends the output, so that what the scanner still holds is
       decided. */
    scan_next_buf(h->ctx, pre_scan_copy, scan_html_buf_for_active_content, NULL, 0, h->enc, h->enc,
                  SCAN_ARG_FINAL, &result);
    QORB_LOG(QORB_LOG_NOTICE, "scan_next_buf() final: %d", result);
    if (result > 0)
        h->ctx->mask |= SCAN_XSLT_FOUND;
}
