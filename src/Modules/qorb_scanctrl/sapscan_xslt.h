/* The hook through which the output of an XSLT transformation would be
 * scanned.  No XSLT processor is part of this system: the transformation
 * succeeds at once without output, so the callbacks are never called by it;
 * a processor put behind this interface delivers its output through the
 * chunk callback, then calls the final callback. */
#ifndef SAPSCAN_XSLT_H
#define SAPSCAN_XSLT_H

#include "sapscan_scan.h"

#ifdef __cplusplus
extern "C" {
#endif

/* User data of a transformation: the context that scans its output. */
typedef struct scan_xslt_hook {
    scan_ctx *ctx;
    int enc;
} scan_xslt_hook;

/* Chunk callback: returns the length passed in. */
typedef int (*xslt_chunk_callback)(const char *text, int len, void *hook);
typedef void (*xslt_final_callback)(void *hook);

BT_API int xslt_init(void);
/* 0 for success. */
BT_API int xslt_transform(const char *doc_path, const char *stylesheet, void *hook, xslt_chunk_callback chunk,
                          xslt_final_callback final);
BT_API void xslt_fini(void);

BT_API int scan_html_xslt_result(const char *text, int len, void *hook);
BT_API void scan_html_xslt_result_final(void *hook);

#ifdef __cplusplus
}
#endif

#endif /* SAPSCAN_XSLT_H */
