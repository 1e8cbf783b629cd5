/* Code-unit access shared by the toolkit's files (not exported).  A unit is
 * one byte in encoding 0 and a 16-bit value in the encoding's byte order in
 * encodings 1 and 2; only 0 and 1 are tested, every other value is big-endian. */
#ifndef BT_UNIT_H
#define BT_UNIT_H

#include "bt_text.h"

static inline uint32_t bt_unit_size(bt_encoding enc)
{
    return enc == BT_ENC_UTF8 ? 1u : 2u;
}

/* Byte lengths of UTF-16 buffers count whole units only. */
static inline uint32_t bt_whole_units(uint32_t len, bt_encoding enc)
{
    return enc == BT_ENC_UTF8 ? len : (len & ~1u);
}

static inline uint32_t bt_read_unit(const uint8_t *p, bt_encoding enc)
{
    if (enc == BT_ENC_UTF8)
        return p[0];
    if (enc == BT_ENC_UTF16LE)
        return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
    return ((uint32_t)p[0] << 8) | (uint32_t)p[1];
}

/* Writes the low 8 or 16 bits of v; the caller checked the room. */
static inline void bt_write_unit(uint8_t *p, uint32_t v, bt_encoding enc)
{
    if (enc == BT_ENC_UTF8) {
        p[0] = (uint8_t)v;
    } else if (enc == BT_ENC_UTF16LE) {
        p[0] = (uint8_t)v;
        p[1] = (uint8_t)(v >> 8);
    } else {
        p[0] = (uint8_t)(v >> 8);
        p[1] = (uint8_t)v;
    }
}

static inline int bt_is_hex_digit(uint32_t u)
{
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

static inline uint32_t bt_hex_value(uint32_t u)
{
    if (u <= '9')
        return u - '0';
    return (u | 0x20u) - 'a' + 10u;
}

/* The character a numeric reference's value stands for: past U+10FFFF no
 * character exists, and it reads as U+FFFD as a browser reads it. */
static inline uint32_t bt_reference_char(uint32_t value)
{
    return value > 0x10FFFFu ? 0xFFFDu : value;
}

/* 1 when p starts a code point that the end of the buffer cuts off: a UTF-8
 * lead byte followed by valid continuation bytes up to the end, or a high
 * surrogate as the last UTF-16 unit.  Streaming decoders leave such a tail
 * for the next buffer instead of reading it as invalid bytes. */
__attribute__((visibility("hidden")))
int bt_value_cut_off(const uint8_t *p, uint32_t len, bt_encoding enc);

#endif /* BT_UNIT_H */
