/* Encoders: HTML character references, base64 and UTF-7.  A replacement is
 * written whole or not at all, so the caller can resume where it stopped. */
#include <stdio.h>
#include <string.h>

#include "bt_codec.h"
#include "bt_unit.h"

/* The standard base64 alphabet. Both base64_encode and the modified base64 of UTF-7 groups index
   it with 6-bit values from 0 to 63. */
static const char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* Writes ASCII text as units of enc when it fits whole; returns the bytes
 * written, 0 when it does not fit. */
static uint32_t put_ascii(uint8_t *dst, uint32_t room, const char *text, uint32_t n, bt_encoding enc)
{
    uint32_t unit = bt_unit_size(enc);

    /* Every unit must fit before any is written, so a reference is never cut in two. For example,
       "&lt;" in UTF-16 needs 8 bytes, so 7 bytes of room give 0. */
    if (n * unit > room)
        return 0;
    for (uint32_t i = 0; i < n; i++)
        bt_write_unit(dst + i * unit, (uint8_t)text[i], enc);
    return n * unit;
}

uint32_t bt_html_encode(const void *in, uint32_t len, void *out, uint32_t *out_len,
                        bt_encoding enc, int flags)
{
    const uint8_t *src = (const uint8_t *)in;
    uint8_t *dst = (uint8_t *)out;
    /* Room and input are both cut to whole units, so a trailing odd byte of UTF-16 is neither read
       nor half-written. */
    uint32_t cap = bt_whole_units(*out_len, enc);
    uint32_t ip = 0, op = 0;

    len = bt_whole_units(len, enc);
    while (ip < len && op < cap) {
        uint32_t cp, w;
        uint32_t n = bt_get_value(src + ip, len - ip, &cp, enc);
        /* A special character takes its named reference whatever the flags are. The index is
           1-based, so 0 means not special, and values above 255 are never special. */
        uint32_t special = cp < 256 ? bt_html_special_index[cp] : 0;
        char ref[16];

        /* n is 0 only when no whole unit is left. The loop then stops with ip short of len. */
        if (n == 0)
            break;
        if (special != 0) {
            const bt_row *row = &bt_html_encode_rows[special - 1];
            w = put_ascii(dst + op, cap - op, row->text, row->len, enc);
        } else if (flags & (BT_HTML_ENCODE_HEX | BT_HTML_ENCODE_DEC)) {
            /* Any other value, plain ASCII included, becomes a numeric reference when a flag asks
               for one, and HEX wins when both are set. 0xE9 gives "&#xe9;", six characters, which
               is 12 bytes in UTF-16. */
            int r = snprintf(ref, sizeof(ref), (flags & BT_HTML_ENCODE_HEX) ? "&#x%x;" : "&#%u;", cp);
            w = put_ascii(dst + op, cap - op, ref, (uint32_t)r, enc);
        } else {
            w = bt_put_value(dst + op, cap - op, cp, enc);
        }
        /* Input is counted only after its whole replacement was written, so the returned ip is
           where a later call resumes, with *out_len bytes already done. */
        if (w == 0)
            break;
        op += w;
        ip += n;
    }
    *out_len = op;
    return ip;
}

/* Encodes one group of up to three bytes as four units and returns the bytes consumed. "Ma" (0x4D
   0x61) gives bits 0x4D6100, which read as 19, 22 and 4, so "TWE" plus one '=' pad, and it returns
   2. */
uint32_t base64_encode(const void *in, uint32_t count, void *out, bt_encoding enc)
{
    const uint8_t *b = (const uint8_t *)in;
    uint8_t *dst = (uint8_t *)out;
    uint32_t unit = bt_unit_size(enc);
    uint32_t bits;
    char q[4];

    if (count == 0)
        return 0;
    if (count > 3)
        count = 3;
    bits = (uint32_t)b[0] << 16;
    if (count > 1)
        bits |= (uint32_t)b[1] << 8;
    if (count > 2)
        bits |= b[2];
    q[0] = base64_alphabet[(bits >> 18) & 63];
    q[1] = base64_alphabet[(bits >> 12) & 63];
    q[2] = count > 1 ? base64_alphabet[(bits >> 6) & 63] : '=';
    q[3] = count > 2 ? base64_alphabet[bits & 63] : '=';
    for (int i = 0; i < 4; i++)
        bt_write_unit(dst + i * unit, (uint8_t)q[i], enc);
    return count;
}

uint32_t bt_base64_encode(const void *in, uint32_t len, void *out, uint32_t *out_len, bt_encoding enc)
{
    const uint8_t *src = (const uint8_t *)in;
    uint8_t *dst = (uint8_t *)out;
    uint32_t quad = 4 * bt_unit_size(enc);
    uint32_t cap = bt_whole_units(*out_len, enc);
    uint32_t ip = 0, op = 0;

    /* Each group consumes up to three bytes and always writes four units, so only the last group
       of the input can carry padding. Five bytes with 8 units of room give two groups and return
       5. */
    while (ip < len && cap - op >= quad) {
        ip += base64_encode(src + ip, len - ip, dst + op, enc);
        op += quad;
    }
    *out_len = op;
    return ip;
}

/* ---- UTF-7 ---- */

static int utf7_encoded(uint32_t cp, int classes)
{
    /* Values above 255 are always encoded. A byte is encoded when its class is among those asked
       for. */
    return cp > 255 || (bt_utf7_classes[cp] & classes) != 0;
}

/* Gathers up to three 16-bit units of code points to be encoded, from ip on;
 * a code point above U+FFFF gives a surrogate pair and is taken whole or not. */
static uint32_t utf7_gather(const uint8_t *src, uint32_t len, uint32_t ip, bt_encoding enc,
                            int classes, uint32_t *units, uint32_t *count)
{
    uint32_t n = 0;

    while (ip < len && n < 3) {
        uint32_t cp;
        uint32_t used = bt_get_value(src + ip, len - ip, &cp, enc);
        if (used == 0 || !utf7_encoded(cp, classes))
            break;
        if (cp > 0xFFFF) {
            /* A pair needs two of the three slots. With two units already gathered, this code
               point is left whole for the next group. */
            if (n + 2 > 3)
                break;
            if (cp > 0x10FFFF)
                cp = 0x10FFFF;
            cp -= 0x10000;
            units[n++] = 0xD800 + (cp >> 10);
            units[n++] = 0xDC00 + (cp & 0x3FF);
        } else {
            units[n++] = cp;
        }
        ip += used;
    }
    *count = n;
    return ip;
}

/* Modified base64 of n units: 3, 6 or 8 characters, the last zero-padded. */
static uint32_t utf7_chars(const uint32_t *units, uint32_t n, char *chars)
{
    static const uint32_t char_count[4] = { 0, 3, 6, 8 };
    uint32_t k = char_count[n];
    uint64_t acc = 0;

    for (uint32_t i = 0; i < n; i++)
        acc = (acc << 16) | (units[i] & 0xFFFFu);
    /* Left-aligns the bits to a multiple of six: one unit shifts by 2 (18 bits), two units by 4,
       and three by 0. U+00E9 gives 0x3A4, which reads as 0, 14 and 36, so "AOk". */
    acc <<= 6 * k - 16 * n;
    for (uint32_t i = 0; i < k; i++)
        chars[i] = base64_alphabet[(acc >> (6 * (k - 1 - i))) & 63];
    return k;
}

uint32_t bt_utf7_encode(const void *in, uint32_t len, void *out, uint32_t *out_len,
                        bt_encoding enc, int flags)
{
    const uint8_t *src = (const uint8_t *)in;
    uint8_t *dst = (uint8_t *)out;
    uint32_t unit = bt_unit_size(enc);
    uint32_t cap = bt_whole_units(*out_len, enc);
    /* OTHER is always encoded, whatever the flags. DIRECT and OPTIONAL add their classes to it. */
    int classes = (flags & (BT_UTF7_OTHER | BT_UTF7_DIRECT | BT_UTF7_OPTIONAL)) | BT_UTF7_OTHER;
    /* RUN_OPEN continues a run left open by an earlier call, so no '+' goes before the first
       group. */
    int open = (flags & BT_UTF7_RUN_OPEN) != 0;
    uint32_t ip = 0, op = 0;

    len = bt_whole_units(len, enc);
    /* With no room at all, nothing is consumed and 0 is returned. */
    if (cap == 0)
        len = 0;
    while (ip < len) {
        char text[1 + 8 + 1];   /* '+', a group, '-' */
        uint32_t t = 0, cp, units[3], n, next, w;
        uint32_t used = bt_get_value(src + ip, len - ip, &cp, enc);
        uint8_t tmp[4];

        if (used == 0)
            break;
        if (utf7_encoded(cp, classes)) {
            next = utf7_gather(src, len, ip, enc, classes, units, &n);
            if (!open)
                text[t++] = '+';
            t += utf7_chars(units, n, text + t);
            if (next >= len)
                text[t++] = '-';   /* the input ends: close the run with it */
            if (put_ascii(dst + op, cap - op, text, t, enc) == 0)
                break;
            op += t * unit;
            /* Inside the input the run stays open. A following group then writes no '+', and the
               next direct character writes '-' first. */
            open = next < len;
            ip = next;
            continue;
        }
        if (open)
            text[t++] = '-';
        /* A literal '+' is written as "+-". Inside an open run this becomes "-+-". */
        if (cp == '+') {
            text[t++] = '+';
            text[t++] = '-';
            w = 0;
        } else {
            w = bt_put_value(tmp, sizeof(tmp), cp, enc);
        }
        /* The closing '-', the escape and the character are checked against the room together, so
           a direct character is written whole or not at all. */
        if (t * unit + w > cap - op)
            break;
        put_ascii(dst + op, cap - op, text, t, enc);
        op += t * unit;
        memcpy(dst + op, tmp, w);
        op += w;
        open = 0;
        ip += used;
    }
    *out_len = op;
    return ip;
}
