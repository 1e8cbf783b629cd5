/* Scan contexts and the scan driver of the active-content scanner.
 *
 * A scan reads a file through the engine's I/O plug-in in chunks into a root
 * context and runs a handler, a resumable state machine, over the buffered
 * bytes.  Handlers open child contexts (an attribute value, a decoded stream)
 * and forks (other readings of the same bytes), which are fed through a
 * pre-scan transform by scan_next_buf.  Every scan owns its tree of contexts;
 * only the pattern tables (sapscan_tables.h) and the debug read unit are
 * shared, and both are only read while scans run. */
#ifndef SAPSCAN_SCAN_H
#define SAPSCAN_SCAN_H

#include <stddef.h>
#include <stdint.h>

#include "bt_codec.h"
#include "urvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Mask bits kept by the driver and the transforms.  The handlers own the
 * other bits. */
#define SCAN_STRIP_HEX_REF   (1ULL << 32)   /* a hexadecimal reference is stripped across buffers */
#define SCAN_STRIP_DEC_REF   (1ULL << 33)   /* a decimal reference is stripped across buffers */
#define SCAN_UTF7_RUN        (1ULL << 34)   /* a UTF-7 base64 run is open at the end of the last buffer */
#define SCAN_IE_MODE         (1ULL << 35)   /* inherited by every new child */
#define SCAN_IGNORED_BLOCK   (1ULL << 37)   /* inherited by every new child */
#define SCAN_CSS_SLASH       (1ULL << 48)   /* CSS: the last buffer ended with a '/' held back */
#define SCAN_CSS_STAR        (1ULL << 49)   /* CSS: the last buffer ended with a '*' inside a comment */
#define SCAN_CSS_COMMENT     (1ULL << 50)   /* CSS: inside a comment */
#define SCAN_CSS_DQUOTE      (1ULL << 51)   /* CSS: inside a double-quoted string */
#define SCAN_CSS_SQUOTE      (1ULL << 52)   /* CSS: inside a single-quoted string */
#define SCAN_STUCK           (1ULL << 56)   /* the handler made no progress */
#define SCAN_FINAL           (1ULL << 57)   /* no more input will follow */
#define SCAN_RECORD_VALUE    (1ULL << 59)   /* copy the decoded output into the parent's value buffer */
#define SCAN_XSLT_FOUND      (1ULL << 60)   /* the XSLT output scan found active content */

#define SCAN_INHERITED_MASK  (SCAN_IE_MODE | SCAN_IGNORED_BLOCK)

/* Context types: 0 root or plain child, 1 sniffed UTF-16 fork, 2 to 10 the
 * alternative streams of the fork handler. */
#define SCAN_TYPE_PLAIN      0
#define SCAN_TYPE_UTF16_FORK 1

#define SCAN_MAX_CONTEXTS    64     /* live contexts under one root, the root included */
#define SCAN_HIST_SIZE       64     /* history area in front of the data */
#define SCAN_ROOT_SIZE       4096   /* root buffer unless a small maximum length asks less */
#define SCAN_CHILD_SIZE      128    /* first buffer of children and forks */
#define SCAN_VALUE_MAX       4095   /* bytes a value buffer holds at most */
#define SCAN_SNIFF_BYTES     128    /* an undecided stream is sniffed on this much */

/* scan_transform argument bits. */
#define SCAN_ARG_FINAL       0x01   /* no more input will follow */
#define SCAN_ARG_DROP_CTRL   0x02   /* HTML-decoding transforms drop TAB, CR and LF */

/* scan_new_ctx flags. */
#define SCAN_COPY_STATE      0x01   /* copy the parent's processing state */

typedef struct scan_fork scan_fork;

typedef struct scan_ctx {
    uint64_t mask;
    uint32_t state;
    uint32_t num_value;          /* numeric reference being stripped across buffers */
    int elem_id;
    int ignored_id;              /* copied into every new child */
    int matched[2];              /* results evaluated at the end of the file */
    int enc_guess;               /* sniffed encoding of this stream, -1 until decided */
    uint8_t depth;               /* 0 for a root */
    uint8_t type;
    uint16_t live;               /* root only: live contexts under it, itself included */
    uint64_t total;              /* bytes fed into this context so far */
    int buf_size;
    uint8_t *buf;                /* owned */
    uint8_t *hist_area;          /* == buf: the 64-byte history area */
    uint8_t *data;               /* buf + 64 */
    uint8_t *buf_end;            /* buf + buf_size */
    uint8_t *hist;               /* first retained history byte; hist..data precede data */
    uint8_t *data_end;           /* end of the unconsumed data */
    struct scan_ctx *root;       /* itself for a root */
    struct scan_ctx *parent;
    struct scan_ctx *child;      /* owned */
    scan_fork *forks;            /* owned list, newest first */
    uint8_t *value_buf;          /* owned */
    uint32_t value_len;
    const char *path;            /* root only, not owned */
} scan_ctx;

/* Handler: called with the context, the first history byte, the first
 * unconsumed byte, the bytes from there to data_end, a cursor equal to pos on
 * entry and the encoding.  It moves the cursor over what it consumed and
 * returns a tag id above 0 for a finding, 0 for more data, or a negative
 * value to be called again at once from the cursor. */
typedef int (*scan_handler)(scan_ctx *ctx, const uint8_t *hist, const uint8_t *pos, int len,
                            const uint8_t **cursor, int enc);

/* Pre-scan transform: decodes from src into the context at data_end (never
 * past buf_end), advances data_end, stores the bytes produced in *out and
 * returns the source bytes consumed. */
typedef uint32_t (*scan_transform)(scan_ctx *ctx, const uint8_t *src, uint32_t len, uint32_t *out,
                                   int src_enc, int arg);

struct scan_fork {
    scan_ctx *ctx;               /* owned; a child of the forking context */
    scan_transform transform;
    scan_handler handler;
    scan_fork *prev;
    scan_fork *next;
    int pending;                 /* parent bytes offered but not yet taken */
};

/* Largest read of a scan: the scan control module's option debug_read_unit;
 * the default never limits. */
BT_API extern int sctrl_debug_read_unit;

BT_API scan_ctx *scan_new_ctx(scan_ctx *parent, int size, int flags);
BT_API void scan_free_ctx(scan_ctx *ctx);
BT_API scan_fork *scan_new_fork(scan_ctx *parent, int flags, scan_transform transform,
                                scan_handler handler);
BT_API void scan_free_fork(scan_fork *fork);
/* 0, or -12 with everything kept. */
BT_API int scan_increase_buf(scan_ctx *ctx, int extra);

BT_API int scan_buf(scan_ctx *ctx, scan_handler handler, int enc);
/* max_len 0 (or below) scans the whole file. */
BT_API int scan_file(KXIOPlugIn *io, const char *path, int max_len, int enc, scan_handler handler);
/* First positive matched[] of the root and of its forks, or 0. */
BT_API int scan_eval_ctx(scan_ctx *root);
BT_API int scan_next_buf(scan_ctx *ctx, scan_transform transform, scan_handler handler,
                         const uint8_t *src, int len, int src_enc, int enc, int arg, int *result);

/* -1 undecided, 0 8-bit, 1 UTF-16LE, 2 UTF-16BE. */
BT_API int sniff_encoding(const uint8_t *buf, int len, int final);

BT_API uint32_t pre_scan_copy(scan_ctx *ctx, const uint8_t *src, uint32_t len, uint32_t *out,
                              int src_enc, int arg);
BT_API uint32_t pre_scan_url_decode(scan_ctx *ctx, const uint8_t *src, uint32_t len, uint32_t *out,
                                    int src_enc, int arg);
BT_API uint32_t pre_scan_base64_decode(scan_ctx *ctx, const uint8_t *src, uint32_t len, uint32_t *out,
                                       int src_enc, int arg);
BT_API uint32_t pre_scan_utf7_decode(scan_ctx *ctx, const uint8_t *src, uint32_t len, uint32_t *out,
                                     int src_enc, int arg);
BT_API uint32_t pre_scan_html_decode(scan_ctx *ctx, const uint8_t *src, uint32_t len, uint32_t *out,
                                     int src_enc, int arg);
BT_API uint32_t pre_scan_strip_nul(scan_ctx *ctx, const uint8_t *src, uint32_t len, uint32_t *out,
                                   int src_enc, int arg);
BT_API uint32_t pre_scan_css(scan_ctx *ctx, const uint8_t *src, uint32_t len, uint32_t *out,
                             int src_enc, int arg);
/* Continues a numeric reference whose digits are being dropped: writes its
 * value at data_end once the digits end; returns the source bytes consumed. */
BT_API uint32_t strip_invalid_encoding(scan_ctx *ctx, const uint8_t *src, uint32_t len, int enc, int hex,
                                       int drop_whitespace);

#ifdef __cplusplus
}
#endif

#endif /* SAPSCAN_SCAN_H */
