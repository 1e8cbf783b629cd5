/* Encodings, code points and numbers of the text toolkit. */
#include "bt_unit.h"

/* A byte such as 0xC0 reads as U+DCC0. put_utf8 writes such values as three bytes led by 0xED, and
   get_utf8 reads those back to the same value. */
#define BT_INVALID_BASE 0xDC00u   /* an invalid byte b reads as U+DC00 + b */
#define BT_MAX_CP 0x10FFFFu

static int is_cont(uint8_t c)
{
    return (c & 0xC0u) == 0x80u;
}

/* Length of the UTF-8 sequence that lead byte b starts (0: never a lead)
 * and the range its first continuation byte must fall in. */
static uint32_t utf8_shape(uint8_t b, uint8_t *lo, uint8_t *hi)
{
    *lo = 0x80;
    *hi = 0xBF;
    /* 0xC0 and 0xC1 could only start over-long two-byte forms, and 0xF5..0xFF lie above U+10FFFF,
       so all of them return 0. 0xED keeps the full range, so three-byte surrogate forms decode. */
    if (b >= 0xC2 && b <= 0xDF)
        return 2;
    if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0)
            *lo = 0xA0;   /* no over-long three-byte forms */
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0)
            *lo = 0x90;   /* no over-long four-byte forms */
        else if (b == 0xF4)
            *hi = 0x8F;   /* nothing above U+10FFFF */
        return 4;
    }
    return 0;
}

/* Number of leading bytes of p[0..avail) that fit the sequence's shape. */
static uint32_t utf8_valid_prefix(const uint8_t *p, uint32_t avail, uint8_t lo, uint8_t hi)
{
    /* Returns 1 when the first continuation byte falls outside lo..hi. Later bytes are only
       checked to be continuations, so F0 90 80 41 with avail 4 gives 3. */
    uint32_t i = 1;

    if (avail > 1 && p[1] >= lo && p[1] <= hi)
        for (i = 2; i < avail && is_cont(p[i]); i++)
            ;
    return i;
}

/* One UTF-8 sequence; any failed check makes the lead byte invalid so that
 * every byte string decodes without losing position. */
static uint32_t get_utf8(const uint8_t *p, uint32_t len, uint32_t *cp)
{
    uint8_t b = p[0], lo, hi;
    uint32_t need = utf8_shape(b, &lo, &hi);

    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    /* A sequence cut off by the end of len also lands here and advances one byte. bt_value_cut_off
       tells that case apart. */
    if (need == 0 || len < need || utf8_valid_prefix(p, need, lo, hi) != need) {
        *cp = BT_INVALID_BASE + b;
        return 1;
    }
    if (need == 2)
        *cp = ((uint32_t)(b & 0x1F) << 6) | (p[1] & 0x3Fu);
    else if (need == 3)
        *cp = ((uint32_t)(b & 0x0F) << 12) | ((uint32_t)(p[1] & 0x3F) << 6) | (p[2] & 0x3Fu);
    else
        *cp = ((uint32_t)(b & 0x07) << 18) | ((uint32_t)(p[1] & 0x3F) << 12) |
              ((uint32_t)(p[2] & 0x3F) << 6) | (p[3] & 0x3Fu);
    return need;
}

int bt_value_cut_off(const uint8_t *p, uint32_t len, bt_encoding enc)
{
    uint8_t lo, hi;
    uint32_t need;

    /* In UTF-16 the value is cut off only when exactly one whole unit is present and it is a high
       surrogate. */
    if (enc != BT_ENC_UTF8) {
        uint32_t u;
        if (bt_whole_units(len, enc) != 2)
            return 0;
        u = bt_read_unit(p, enc);
        return u >= 0xD800 && u <= 0xDBFF;
    }
    if (len == 0)
        return 0;
    need = utf8_shape(p[0], &lo, &hi);
    /* E2 82 with len 2 gives need 3, which is more than 2, and both bytes fit the shape, so the
       result is 1. An ASCII byte or 0xC0 gives need 0 and the result is 0. */
    return need > len && utf8_valid_prefix(p, len, lo, hi) == len;
}

static uint32_t get_utf16(const uint8_t *p, uint32_t len, uint32_t *cp, bt_encoding enc)
{
    uint32_t hi = bt_read_unit(p, enc);

    /* D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A high surrogate at the buffer's
       end, or before a unit that is not a low surrogate, is returned alone with 2. */
    if (hi >= 0xD800 && hi <= 0xDBFF && len >= 4) {
        uint32_t lo = bt_read_unit(p + 2, enc);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
            *cp = 0x10000u + ((hi - 0xD800u) << 10) + (lo - 0xDC00u);
            return 4;
        }
    }
    *cp = hi;   /* unpaired surrogates pass unchanged */
    return 2;
}

uint32_t bt_get_value(const void *buf, uint32_t len, uint32_t *cp, bt_encoding enc)
{
    const uint8_t *p = (const uint8_t *)buf;

    /* A trailing odd UTF-16 byte is never read. Returning 0 with cp 0 means no whole unit was
       left, and callers stop on it. */
    len = bt_whole_units(len, enc);
    if (len == 0) {
        *cp = 0;
        return 0;
    }
    if (enc == BT_ENC_UTF8)
        return get_utf8(p, len, cp);
    return get_utf16(p, len, cp, enc);
}

static uint32_t put_utf8(uint8_t *p, uint32_t cap, uint32_t cp)
{
    /* Room is checked before any byte is written, so a value is written whole or the call returns
       0. U+00E9 gives C3 A9. */
    if (cp <= 0x7F) {
        if (cap < 1)
            return 0;
        p[0] = (uint8_t)cp;
        return 1;
    }
    if (cp <= 0x7FF) {
        if (cap < 2)
            return 0;
        p[0] = (uint8_t)(0xC0 | (cp >> 6));
        p[1] = (uint8_t)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp <= 0xFFFF) {   /* surrogates too: decoded invalid bytes come back as three bytes */
        if (cap < 3)
            return 0;
        p[0] = (uint8_t)(0xE0 | (cp >> 12));
        p[1] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
        p[2] = (uint8_t)(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cap < 4)
        return 0;
    /* Values above U+10FFFF are clamped rather than rejected, and still take four bytes. */
    if (cp > BT_MAX_CP)
        cp = BT_MAX_CP;
    p[0] = (uint8_t)(0xF0 | (cp >> 18));
    p[1] = (uint8_t)(0x80 | ((cp >> 12) & 0x3F));
    p[2] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
    p[3] = (uint8_t)(0x80 | (cp & 0x3F));
    return 4;
}

static uint32_t put_utf16(uint8_t *p, uint32_t cap, uint32_t cp, bt_encoding enc)
{
    if (cp <= 0xFFFF) {
        if (cap < 2)
            return 0;
        bt_write_unit(p, cp, enc);
        return 2;
    }
    if (cap < 4)
        return 0;
    if (cp > BT_MAX_CP)
        cp = BT_MAX_CP;
    /* U+1F600 minus 0x10000 is 0xF600, which gives the units D83D and DE00. */
    cp -= 0x10000u;
    bt_write_unit(p, 0xD800u + (cp >> 10), enc);
    bt_write_unit(p + 2, 0xDC00u + (cp & 0x3FFu), enc);
    return 4;
}

uint32_t bt_put_value(void *buf, uint32_t cap, uint32_t cp, bt_encoding enc)
{
    uint8_t *p = (uint8_t *)buf;

    if (enc == BT_ENC_UTF8)
        return put_utf8(p, cap, cp);
    return put_utf16(p, cap, cp, enc);
}

uint32_t bt_convert(const void *in, uint32_t in_len, bt_encoding in_enc,
                    void *out, uint32_t *out_len, bt_encoding out_enc)
{
    const uint8_t *src = (const uint8_t *)in;
    uint8_t *dst = (uint8_t *)out;
    uint32_t cap = bt_whole_units(*out_len, out_enc);
    uint32_t unit = bt_unit_size(out_enc);
    uint32_t ip = 0, op = 0;

    in_len = bt_whole_units(in_len, in_enc);
    /* Room for one output unit is checked before each read, so the returned ip marks the first
       input byte not converted. */
    while (ip < in_len && op + unit <= cap) {
        uint32_t cp;
        uint32_t n = bt_get_value(src + ip, in_len - ip, &cp, in_enc);
        if (n == 0)
            break;
        bt_write_unit(dst + op, cp, out_enc);   /* one unit: low 8 or 16 bits */
        ip += n;
        op += unit;
    }
    *out_len = op;
    return ip;
}

/* Shared loop of the number parsers; base 10 or 16, wrapping in 64 bits,
 * which equals 32-bit wrapping once truncated. */
static uint64_t parse_digits(const char *s, uint64_t max, int base, const char **end)
{
    uint64_t v = 0;
    uint64_t i = 0;

    /* Stops at the first byte that is not a digit of base, or after max bytes. With max 0 it
       returns 0 and sets *end to s. "1f;" in base 16 gives 0x1F with *end at ';'. */
    for (; i < max; i++) {
        uint32_t c = (uint8_t)s[i];
        if (base == 10 ? (c < '0' || c > '9') : !bt_is_hex_digit(c))
            break;
        v = v * (uint64_t)base + bt_hex_value(c);
    }
    if (end)
        *end = s + i;
    return v;
}

static uint64_t count_of(int max)
{
    /* A negative or zero max reads no digits. */
    return max > 0 ? (uint64_t)max : 0;
}

uint32_t bt_dec32(const char *s, int max, const char **end)
{
    return (uint32_t)parse_digits(s, count_of(max), 10, end);
}

uint64_t bt_dec64(const char *s, int max, const char **end)
{
    return parse_digits(s, count_of(max), 10, end);
}

uint32_t bt_hex32(const char *s, int max, const char **end)
{
    return (uint32_t)parse_digits(s, count_of(max), 16, end);
}

uint64_t bt_hex64(const char *s, int max, const char **end)
{
    return parse_digits(s, count_of(max), 16, end);
}

uint64_t bt_dec(const char *s, unsigned max, const char **end)
{
    /* At most nine decimal digits make 999,999,999, which fits in 32 bits, so the 32-bit parser
       gives the same value. */
    if (max < 10)
        return bt_dec32(s, (int)max, end);
    return parse_digits(s, max, 10, end);
}

uint64_t bt_hex(const char *s, unsigned max, const char **end)
{
    /* At most eight hex digits make 0xFFFFFFFF, which fits in 32 bits. */
    if (max < 9)
        return bt_hex32(s, (int)max, end);
    return parse_digits(s, max, 16, end);
}

int unit_is_letter(const void *p, bt_encoding enc)
{
    uint32_t u = bt_read_unit((const uint8_t *)p, enc);
    /* OR 0x20 maps 'A'..'Z' onto 'a'..'z'. A UTF-16 unit above 0xFF stays outside the range, for
       example 0x141 | 0x20 = 0x161. */
    return ((u | 0x20u) >= 'a' && (u | 0x20u) <= 'z') ? 1 : 0;
}

int unit_is_char(const void *p, int c, bt_encoding enc)
{
    /* c is taken as a byte, so a negative char such as (char)0xE9 matches unit 0xE9. A UTF-16 unit
       above 0xFF matches no c. */
    return bt_read_unit((const uint8_t *)p, enc) == (uint32_t)(uint8_t)c ? 1 : 0;
}
