/* Decoders and encoders of the text toolkit: HTML character references,
 * base64, URL percent-escapes and UTF-7.
 *
 * Streaming conventions: lengths are bytes, rounded down to whole units for
 * UTF-16 input; *out_len is the capacity in and the bytes written out; the
 * result is the input bytes consumed.  An incomplete construct at the end of
 * the input stays unconsumed unless the final flag says no more data comes,
 * so the caller offers it again with more.  An empty input or output gives
 * 0 and 0.  bt_decode_init must have run before the HTML, base64-decoding
 * and UTF-7 functions are used; afterwards everything here is reentrant. */
#ifndef BT_CODEC_H
#define BT_CODEC_H

#include "bt_match.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decoder flags. */
#define BT_DECODE_FINAL        0x01   /* no more input follows */
#define BT_HTML_DROP_CTRL      0x02   /* bt_html_decode: drop TAB, CR and LF */
#define BT_BASE64_NO_ESCAPES   0x02   /* bt_base64_decode: a percent-escape ends decoding */
#define BT_BASE64_NO_SPACE     0x04   /* bt_base64_decode: white space ends decoding */
/* bt_html_encode flags. */
#define BT_HTML_ENCODE_HEX     0x04   /* other characters as "&#x%x;" */
#define BT_HTML_ENCODE_DEC     0x08   /* other characters as "&#%u;" (hex wins) */
/* bt_utf7_decode state word. */
#define BT_UTF7_FINAL          0x01
#define BT_UTF7_IN_RUN         0x02   /* a base64 run is open (in and out) */
/* bt_utf7_encode flags: classes of bt_utf7_classes to encode, plus BT_UTF7_RUN_OPEN. */
#define BT_UTF7_DIRECT         0x10   /* the directly encoded set */
#define BT_UTF7_OPTIONAL       0x20   /* the optionally direct set */
#define BT_UTF7_OTHER          0x08   /* every other byte; always encoded */
#define BT_UTF7_RUN_OPEN       0x04   /* a base64 run is already open */

#define BT_HTML_SPECIAL_COUNT 20
#define BT_HTML_ENTITY_ROWS   28
#define BT_HTML_ENTITY_HEX    20      /* "&#x" or "&#X" */
#define BT_HTML_ENTITY_DEC    21      /* "&#" */

/* Tables built by bt_decode_init, read-only afterwards. */
BT_API extern uint8_t bt_html_special_chars[BT_HTML_SPECIAL_COUNT];
BT_API extern uint8_t bt_html_special_index[256];   /* 1 + position, 0 for others */
BT_API extern bt_gstrs bt_html_entities[3];         /* by encoding, case-sensitive */
BT_API extern const bt_row bt_html_entity_rows[BT_HTML_ENTITY_ROWS + 1];   /* closed by a zero row */
BT_API extern const bt_row bt_html_encode_rows[BT_HTML_SPECIAL_COUNT];
BT_API extern uint8_t bt_base64_values[256];
BT_API extern uint8_t bt_utf7_classes[256];

/* Builds the tables once; 0, or -12 when memory runs out (nothing is kept). */
BT_API int bt_decode_init(void);
BT_API void bt_decode_fini(void);

BT_API uint32_t bt_decode_number(const void *buf, uint32_t len, uint32_t *value,
                                 bt_encoding enc, int hex);
BT_API uint32_t bt_decode_hex(const void *buf, uint32_t len, uint32_t *value, bt_encoding enc);
BT_API uint32_t bt_decode_dec(const void *buf, uint32_t len, uint32_t *value, bt_encoding enc);

BT_API uint32_t bt_html_decode(const void *in, uint32_t len, void *out, uint32_t *out_len,
                               bt_encoding enc, int flags);
BT_API int bt_html_decode_get_type(const void *buf, uint32_t len, bt_encoding enc);
BT_API uint32_t bt_html_encode(const void *in, uint32_t len, void *out, uint32_t *out_len,
                               bt_encoding enc, int flags);

/* Output is raw bytes whatever the input encoding. */
BT_API uint32_t bt_base64_decode(const void *in, uint32_t len, void *out, uint32_t *out_len,
                                 bt_encoding enc, int flags);
/* Encodes 1 to 3 bytes as four characters (room for four units needed). */
BT_API uint32_t base64_encode(const void *in, uint32_t count, void *out, bt_encoding enc);
BT_API uint32_t bt_base64_encode(const void *in, uint32_t len, void *out, uint32_t *out_len,
                                 bt_encoding enc);

/* Output is 8-bit text (UTF-8) whatever the input encoding. */
BT_API uint32_t bt_url_decode(const void *in, uint32_t len, void *out, uint32_t *out_len,
                              bt_encoding enc);

BT_API uint32_t bt_utf7_decode(const void *in, uint32_t len, void *out, uint32_t *out_len,
                               bt_encoding enc, int *state);
BT_API uint32_t bt_utf7_encode(const void *in, uint32_t len, void *out, uint32_t *out_len,
                               bt_encoding enc, int flags);

#ifdef __cplusplus
}
#endif

#endif /* BT_CODEC_H */
