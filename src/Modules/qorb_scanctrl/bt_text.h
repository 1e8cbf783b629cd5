/* Text toolkit of the active-content scanner: reading and writing text by
 * code point in the scanner's three encodings, code-unit conversion for
 * building patterns, and ASCII number parsers.
 *
 * Everything here is pure over its arguments: no logging, no allocation, no
 * global state, safe on any number of scan threads. */
#ifndef BT_TEXT_H
#define BT_TEXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BT_API __attribute__((visibility("default")))

/* 0: 8-bit text read as UTF-8; 1: UTF-16LE; 2 (any other non-zero): UTF-16BE. */
typedef int bt_encoding;

enum {
    BT_ENC_UTF8 = 0,
    BT_ENC_UTF16LE = 1,
    BT_ENC_UTF16BE = 2
};

/* Pattern-building flags (see bt_match.h).  With both UTF-16 flags set,
 * little-endian wins; with neither the pattern stays 8-bit. */
#define BT_NOCASE        0x08u
#define BT_BUILD_UTF16LE 0x10u
#define BT_BUILD_UTF16BE 0x20u

/* Decodes one code point from buf.  Returns the bytes consumed (1 to 4), or
 * 0 with *cp = 0 when buf holds no whole unit.  A byte that does not start a
 * valid UTF-8 sequence reads as U+DC00 + byte and consumes one byte. */
BT_API uint32_t bt_get_value(const void *buf, uint32_t len, uint32_t *cp, bt_encoding enc);

/* Encodes one code point into buf.  Returns the bytes written (1 to 4), or 0
 * when cap is too small (nothing is written).  Code points above U+10FFFF are
 * written as U+10FFFF. */
BT_API uint32_t bt_put_value(void *buf, uint32_t cap, uint32_t cp, bt_encoding enc);

/* Converts code point by code point, each code point becoming exactly one
 * output unit (its low 8 or 16 bits).  *out_len is the capacity in and the
 * bytes written out; returns the input bytes consumed. */
BT_API uint32_t bt_convert(const void *in, uint32_t in_len, bt_encoding in_enc,
                           void *out, uint32_t *out_len, bt_encoding out_enc);

/* ASCII number parsers: read at most max digits, stop at the first other
 * byte and store the stop position in *end when end is not NULL.  Overflow
 * wraps silently. */
BT_API uint32_t bt_dec32(const char *s, int max, const char **end);
BT_API uint64_t bt_dec64(const char *s, int max, const char **end);
BT_API uint32_t bt_hex32(const char *s, int max, const char **end);
BT_API uint64_t bt_hex64(const char *s, int max, const char **end);
BT_API uint64_t bt_dec(const char *s, unsigned max, const char **end);
BT_API uint64_t bt_hex(const char *s, unsigned max, const char **end);

/* Tests of the unit at p; the caller makes sure a whole unit is there. */
BT_API int unit_is_letter(const void *p, bt_encoding enc);
BT_API int unit_is_char(const void *p, int c, bt_encoding enc);

#ifdef __cplusplus
}
#endif

#endif /* BT_TEXT_H */
