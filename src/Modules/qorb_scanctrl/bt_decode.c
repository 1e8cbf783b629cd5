/* Streaming decoders: HTML character references, base64, URL escapes and
 * UTF-7.  Each leaves an incomplete construct at the end of its input
 * unconsumed unless told the input is final, and never writes past the
 * output capacity it is given. */
#include <stdint.h>
#include <string.h>

#include "bt_codec.h"
#include "bt_unit.h"

static int is_digit_unit(uint32_t u, int hex)
{
    return hex ? bt_is_hex_digit(u) : (u >= '0' && u <= '9');
}

/* A hex digit's value plus one by byte, 0 for the rest: an escape costs two
 * loads, where bt_is_hex_digit and bt_hex_value branch on digits and letters
 * that mix unpredictably in escaped text. */
static const uint8_t url_hex[256] = {
    ['0'] = 1, ['1'] = 2, ['2'] = 3, ['3'] = 4, ['4'] = 5, ['5'] = 6, ['6'] = 7, ['7'] = 8, ['8'] = 9, ['9'] = 10,
    ['A'] = 11, ['B'] = 12, ['C'] = 13, ['D'] = 14, ['E'] = 15, ['F'] = 16,
    ['a'] = 11, ['b'] = 12, ['c'] = 13, ['d'] = 14, ['e'] = 15, ['f'] = 16,
};

/* The escape "%XX" whose digits are units u1 and u2: its byte, or -1 when
 * they are not both hex digits.  Base64 and URL text read escapes alike. */
static int url_escape_byte(uint32_t u1, uint32_t u2)
{
    if (u1 > 0xff || u2 > 0xff || !url_hex[u1] || !url_hex[u2])
        return -1;
    return (url_hex[u1] - 1) << 4 | (url_hex[u2] - 1);
}

uint32_t bt_decode_number(const void *buf, uint32_t len, uint32_t *value, bt_encoding enc, int hex)
{
    const uint8_t *p = (const uint8_t *)buf;
    uint32_t unit = bt_unit_size(enc);
    uint32_t v = *value;   /* a number may continue across buffers */
    uint32_t i = 0;

    len = bt_whole_units(len, enc);
    while (i < len) {
        uint32_t u = bt_read_unit(p + i, enc);
        if (!is_digit_unit(u, hex))
            break;
        /* A number too large stays too large instead of wrapping round to
         * a real character ("&#4294967402;" is no 'j'). */
        uint32_t base = hex ? 16u : 10u, digit = bt_hex_value(u);
        v = v > (UINT32_MAX - digit) / base ? UINT32_MAX : v * base + digit;
        i += unit;
    }
    *value = v;
    return i;
}

uint32_t bt_decode_hex(const void *buf, uint32_t len, uint32_t *value, bt_encoding enc)
{
    return bt_decode_number(buf, len, value, enc, 1);
}

uint32_t bt_decode_dec(const void *buf, uint32_t len, uint32_t *value, bt_encoding enc)
{
    return bt_decode_number(buf, len, value, enc, 0);
}

/* ---- HTML character references ---- */

enum ref_result { REF_STOP = -1, REF_ORDINARY = 0, REF_DECODED = 1 };

static const bt_gstrs *entity_group(bt_encoding enc)
{
    return &bt_html_entities[enc == BT_ENC_UTF8 ? 0 : enc == BT_ENC_UTF16LE ? 1 : 2];
}

static int is_html_ctrl(uint32_t u)
{
    return u == '\t' || u == '\r' || u == '\n';
}

/* After a numeric prefix of prefix bytes: digits, then an optional ';'.
 * Digits running to the end of non-final input may still continue. */
static int numeric_reference(const uint8_t *p, uint32_t len, uint32_t prefix, bt_encoding enc,
                             int final, int hex, uint32_t *cp, uint32_t *used)
{
    uint32_t unit = bt_unit_size(enc);
    uint32_t value = 0;
    uint32_t n = prefix + bt_decode_number(p + prefix, len - prefix, &value, enc, hex);

    if (n == len && !final)
        return REF_STOP;
    if (n + unit <= len && bt_read_unit(p + n, enc) == ';')
        n += unit;
    *cp = bt_reference_char(value);
    *used = n;
    return REF_DECODED;
}

/* The reference that starts at the '&' at p. */
static int html_reference(const uint8_t *p, uint32_t len, bt_encoding enc, int final,
                          uint32_t *cp, uint32_t *used)
{
    uint32_t unit = bt_unit_size(enc);
    const bt_str *item = NULL;
    int r = bt_gstrs_match(entity_group(enc), p, len, final, &item);
    uint32_t n;

    if (item != NULL) {
        if (item->id == BT_HTML_ENTITY_HEX || item->id == BT_HTML_ENTITY_DEC)
            return numeric_reference(p, len, item->size, enc, final,
                                     item->id == BT_HTML_ENTITY_HEX, cp, used);
        n = item->size;
        if (n == len && !final)
            return REF_STOP;   /* a ';' may still follow */
        if (n + unit <= len && bt_read_unit(p + n, enc) == ';')
            n += unit;
        *cp = bt_html_special_chars[item->id];
        *used = n;
        return REF_DECODED;
    }
    if (r == 1 || final)
        return REF_ORDINARY;
    return REF_STOP;
}

uint32_t bt_html_decode(const void *in, uint32_t len, void *out, uint32_t *out_len,
                        bt_encoding enc, int flags)
{
    const uint8_t *src = (const uint8_t *)in;
    uint8_t *dst = (uint8_t *)out;
    uint32_t unit = bt_unit_size(enc);
    uint32_t cap = bt_whole_units(*out_len, enc);
    int final = (flags & BT_DECODE_FINAL) != 0;
    int drop = (flags & BT_HTML_DROP_CTRL) != 0;
    uint32_t ip = 0, op = 0;

    len = bt_whole_units(len, enc);
    while (ip < len && op < cap) {
        uint32_t u = bt_read_unit(src + ip, enc);
        uint32_t cp, used, w;
        int r = REF_ORDINARY;

        if (u == '&')
            r = html_reference(src + ip, len - ip, enc, final, &cp, &used);
        if (r == REF_STOP)
            break;
        if (r == REF_ORDINARY) {
            if (!(drop && is_html_ctrl(u))) {
                memcpy(dst + op, src + ip, unit);
                op += unit;
            }
            ip += unit;
            continue;
        }
        if (drop && is_html_ctrl(cp)) {
            ip += used;
            continue;
        }
        w = bt_put_value(dst + op, cap - op, cp, enc);
        if (w == 0)
            break;   /* no room: the reference waits */
        op += w;
        ip += used;
    }
    *out_len = op;
    return ip;
}

int bt_html_decode_get_type(const void *buf, uint32_t len, bt_encoding enc)
{
    const bt_str *item = NULL;

    len = bt_whole_units(len, enc);
    if (len == 0 || bt_read_unit((const uint8_t *)buf, enc) != '&')
        return -1;
    bt_gstrs_match(entity_group(enc), buf, len, 1, &item);
    return item != NULL ? item->id : -1;
}

/* ---- base64 ---- */

enum quantum_result { Q_FULL, Q_SHORT, Q_BAD };

static int is_base64_char(uint32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
}

static int is_b64_space(uint32_t c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

/* 6-bit values of the base64 alphabet, 0x80 for every other byte: lets the
 * 8-bit fast path test four characters with one OR. */
static const uint8_t base64_fast[256] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x3e, 0x80, 0x80, 0x80, 0x3f,
    0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x3b, 0x3c, 0x3d, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e,
    0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f, 0x30, 0x31, 0x32, 0x33, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
};

/* Whole quanta of four alphabet characters in 8-bit text, the common case;
 * anything else is left to read_quantum. */
static void base64_fast_path(const uint8_t *src, uint32_t len, uint32_t *ip, uint8_t *dst,
                             uint32_t cap, uint32_t *op)
{
    while (len - *ip >= 4 && cap - *op >= 3) {
        const uint8_t *p = src + *ip;
        uint32_t a = base64_fast[p[0]], b = base64_fast[p[1]];
        uint32_t c = base64_fast[p[2]], d = base64_fast[p[3]];
        uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
        if ((a | b | c | d) & 0x80)
            return;
        dst[*op] = (uint8_t)(bits >> 16);
        dst[*op + 1] = (uint8_t)(bits >> 8);
        dst[*op + 2] = (uint8_t)bits;
        *op += 3;
        *ip += 4;
    }
}

struct quantum {
    uint32_t bits;    /* four 6-bit values, padding as zeros */
    uint32_t bytes;   /* 3, or 1 or 2 with padding */
};

/* Reads one quantum of four characters from *ip on; Q_SHORT when the input
 * ends first, Q_BAD where decoding must end. */
static int read_quantum(const uint8_t *src, uint32_t len, uint32_t *ip, bt_encoding enc,
                        int flags, struct quantum *q)
{
    uint32_t unit = bt_unit_size(enc);
    uint32_t n = 0;
    int padded = 0;

    q->bits = 0;
    q->bytes = 3;
    while (n < 4) {
        uint32_t c, adv = unit;
        if (*ip >= len)
            return Q_SHORT;
        c = bt_read_unit(src + *ip, enc);
        if (c == '%') {
            int e;
            if (flags & BT_BASE64_NO_ESCAPES)
                return Q_BAD;
            if (len - *ip < 3 * unit)
                return Q_SHORT;   /* the escape may be cut off */
            e = url_escape_byte(bt_read_unit(src + *ip + unit, enc), bt_read_unit(src + *ip + 2 * unit, enc));
            if (e < 0)
                return Q_BAD;
            c = (uint32_t)e;
            adv = 3 * unit;
        }
        if (is_b64_space(c)) {
            if (flags & BT_BASE64_NO_SPACE)
                return Q_BAD;
        } else if (is_base64_char(c)) {
            if (padded)
                return Q_BAD;
            q->bits = (q->bits << 6) | bt_base64_values[c];
            n++;
        } else if (c == '=') {
            if (n < 2)
                return Q_BAD;
            if (!padded)
                q->bytes = n - 1;   /* third character: 1 byte, fourth: 2 */
            padded = 1;
            q->bits <<= 6;
            n++;
        } else {
            return Q_BAD;
        }
        *ip += adv;
    }
    return Q_FULL;
}

uint32_t bt_base64_decode(const void *in, uint32_t len, void *out, uint32_t *out_len,
                          bt_encoding enc, int flags)
{
    const uint8_t *src = (const uint8_t *)in;
    uint8_t *dst = (uint8_t *)out;
    uint32_t cap = *out_len;   /* raw bytes, whatever the input encoding */
    uint32_t ip = 0, op = 0;

    len = bt_whole_units(len, enc);
    if (len == 0 || cap == 0) {
        *out_len = 0;
        return 0;
    }
    for (;;) {
        struct quantum q;
        uint32_t start;
        int r;

        if (enc == BT_ENC_UTF8)
            base64_fast_path(src, len, &ip, dst, cap, &op);
        start = ip;
        r = read_quantum(src, len, &ip, enc, flags, &q);

        if (r == Q_SHORT) {
            ip = (flags & BT_DECODE_FINAL) ? len : start;
            break;
        }
        if (r == Q_BAD) {
            ip = len;   /* the rest is discarded */
            break;
        }
        if (cap - op < q.bytes) {
            ip = start;
            break;
        }
        for (uint32_t i = 0; i < q.bytes; i++)
            dst[op++] = (uint8_t)(q.bits >> (16 - 8 * i));
    }
    *out_len = op;
    return ip;
}

/* ---- URL escapes ---- */

#define URL_ONES 0x0101010101010101ull
#define URL_HIGHS 0x8080808080808080ull

/* Writes the first n (below 8) bytes of the word x read from memory. */
static void url_put_low_bytes(uint8_t *d, uint64_t x, int n)
{
    if (n & 4) {
        uint32_t w = (uint32_t)x;
        memcpy(d, &w, 4);
        d += 4;
        x >>= 32;
    }
    if (n & 2) {
        uint16_t w = (uint16_t)x;
        memcpy(d, &w, 2);
        d += 2;
        x >>= 16;
    }
    if (n & 1)
        *d = (uint8_t)x;
}

/* Decodes 8-bit input eight bytes at a time while eight bytes of input and
 * of output are left: plain bytes are copied a word at a time, escapes with
 * two hex digits decoded.  It stops before a byte above 0x7f, a '%' that is
 * not such an escape, or the last eight bytes, which the caller decodes one
 * character at a time. */
static void url_decode_words(const uint8_t *src, uint32_t len, uint32_t *ip_io, uint8_t *dst, uint32_t cap,
                             uint32_t *op_io)
{
    uint32_t ip = *ip_io, op = *op_io;
    /* Output wholly outside the input never meets unread input. */
    int out_clear = (uintptr_t)(dst + cap) <= (uintptr_t)src || (uintptr_t)dst >= (uintptr_t)(src + len);
    while (len - ip >= 8 && cap - op >= 8) {
        uint64_t x, pct, stop;
        int b;
        memcpy(&x, src + ip, 8);
        pct = x ^ (URL_ONES * '%');   /* a zero byte where '%' was */
        /* The lowest flagged byte is the first byte that is not plain: the
         * zero-byte test is exact up to its first hit. */
        stop = (x | ((pct - URL_ONES) & ~pct)) & URL_HIGHS;
        if (stop == 0) {
            memcpy(dst + op, &x, 8);
            ip += 8;
            op += 8;
            continue;
        }
        /* The whole word where it lands clear of the input not yet read
         * (bytes past the stop are within the capacity and rewritten or not
         * counted); only the bytes before the stop when the output overlaps
         * that input, as when decoding in place. */
        b = __builtin_ctzll(stop) >> 3;
        if (out_clear || (uintptr_t)(dst + op + 8) <= (uintptr_t)(src + ip + b))
            memcpy(dst + op, &x, 8);
        else
            url_put_low_bytes(dst + op, x, b);
        ip += (uint32_t)b;
        op += (uint32_t)b;
        if (src[ip] != '%' || len - ip < 3)
            break;
        b = url_escape_byte(src[ip + 1], src[ip + 2]);
        if (b < 0)
            break;
        dst[op++] = (uint8_t)b;
        ip += 3;
    }
    *ip_io = ip;
    *op_io = op;
}

uint32_t bt_url_decode(const void *in, uint32_t len, void *out, uint32_t *out_len, bt_encoding enc)
{
    const uint8_t *src = (const uint8_t *)in;
    uint8_t *dst = (uint8_t *)out;
    uint32_t unit = bt_unit_size(enc);
    uint32_t cap = *out_len;   /* the output is 8-bit text */
    uint32_t ip = 0, op = 0;

    len = bt_whole_units(len, enc);
    while (ip < len && op < cap) {
        uint32_t cp, w, n;
        if (enc == BT_ENC_UTF8) {
            url_decode_words(src, len, &ip, dst, cap, &op);   /* ASCII and escapes: the common case */
            if (ip == len || op == cap)
                break;
            if (src[ip] < 0x80 && src[ip] != '%') {
                dst[op++] = src[ip++];
                continue;
            }
        }
        if (bt_read_unit(src + ip, enc) == '%') {
            int b;
            if (len - ip < 3 * unit)
                break;   /* the escape may be cut off: wait for more */
            b = url_escape_byte(bt_read_unit(src + ip + unit, enc), bt_read_unit(src + ip + 2 * unit, enc));
            if (b >= 0) {
                dst[op++] = (uint8_t)b;
                ip += 3 * unit;
            } else {
                dst[op++] = '%';
                ip += unit;
            }
            continue;
        }
        n = bt_get_value(src + ip, len - ip, &cp, enc);
        if (n == 0 || bt_value_cut_off(src + ip, len - ip, enc))
            break;   /* a character cut off by the end waits for more, like an escape */
        w = bt_put_value(dst + op, cap - op, cp, BT_ENC_UTF8);
        if (w == 0)
            break;
        op += w;
        ip += n;
    }
    *out_len = op;
    return ip;
}

/* ---- UTF-7 ---- */

#define UTF7_GROUP 8   /* eight characters carry exactly three units */

struct utf7_cursor {
    const uint8_t *src;
    uint32_t len, ip;
    uint8_t *dst;
    uint32_t cap, op;
    bt_encoding enc;
    int final;
    int in_run;
};

/* Outside a run: one unit copied, or a '+' handled. */
static void utf7_direct_step(struct utf7_cursor *c)
{
    uint32_t unit = bt_unit_size(c->enc);
    uint32_t u = bt_read_unit(c->src + c->ip, c->enc);

    if (u != '+') {
        memcpy(c->dst + c->op, c->src + c->ip, unit);
        c->op += unit;
        c->ip += unit;
        return;
    }
    if (c->ip + unit >= c->len) {
        if (!c->final)
            return;   /* "+-" or a run may follow */
        bt_write_unit(c->dst + c->op, '+', c->enc);
        c->op += unit;
        c->ip += unit;
        return;
    }
    if (bt_read_unit(c->src + c->ip + unit, c->enc) == '-') {
        bt_write_unit(c->dst + c->op, '+', c->enc);
        c->op += unit;
        c->ip += 2 * unit;
        return;
    }
    c->in_run = 1;
    c->ip += unit;
}

/* 16-bit units carried by k characters of 6 bits: eight give three, six or
 * seven two, three to five one; one or two give one from the top bits. */
static uint32_t utf7_units(const uint32_t *vals, uint32_t k, uint32_t *units)
{
    uint64_t acc = 0;
    uint32_t bits = 6 * k;
    uint32_t count;

    for (uint32_t i = 0; i < k; i++)
        acc = (acc << 6) | vals[i];
    if (k == 0)
        return 0;
    if (bits < 16) {
        units[0] = (uint32_t)(acc << (16 - bits)) & 0xFFFFu;
        return 1;
    }
    count = bits / 16;
    for (uint32_t i = 0; i < count; i++)
        units[i] = (uint32_t)(acc >> (bits - 16 * (i + 1))) & 0xFFFFu;
    return count;
}

/* Inside a run: up to eight characters, written as one group or not at all. */
static void utf7_run_step(struct utf7_cursor *c)
{
    uint32_t unit = bt_unit_size(c->enc);
    uint32_t vals[UTF7_GROUP], units[3];
    uint8_t tmp[3 * 3];
    uint32_t k = 0, j = c->ip, n, w = 0;
    int closed = 0;

    while (k < UTF7_GROUP && j < c->len) {
        uint32_t u = bt_read_unit(c->src + j, c->enc);
        if (u >= 128 || !is_base64_char(u)) {
            closed = 1;
            break;
        }
        vals[k++] = bt_base64_values[u];
        j += unit;
    }
    if (k < UTF7_GROUP && !closed && !c->final)
        return;   /* the group may continue in the next buffer */

    n = utf7_units(vals, k, units);
    for (uint32_t i = 0; i < n; i++)
        w += bt_put_value(tmp + w, sizeof(tmp) - w, units[i], c->enc);
    if (w > c->cap - c->op)
        return;   /* the group waits for room */
    memcpy(c->dst + c->op, tmp, w);
    c->op += w;
    c->ip = j;
    if (closed) {
        c->in_run = 0;
        if (bt_read_unit(c->src + j, c->enc) == '-')
            c->ip += unit;
    }
}

uint32_t bt_utf7_decode(const void *in, uint32_t len, void *out, uint32_t *out_len,
                        bt_encoding enc, int *state)
{
    struct utf7_cursor c;

    c.src = (const uint8_t *)in;
    c.len = bt_whole_units(len, enc);
    c.ip = 0;
    c.dst = (uint8_t *)out;
    c.cap = bt_whole_units(*out_len, enc);
    c.op = 0;
    c.enc = enc;
    c.final = (*state & BT_UTF7_FINAL) != 0;
    c.in_run = (*state & BT_UTF7_IN_RUN) != 0;

    while (c.ip < c.len && c.op < c.cap) {
        uint32_t ip = c.ip, op = c.op;
        if (c.in_run)
            utf7_run_step(&c);
        else
            utf7_direct_step(&c);
        if (c.ip == ip && c.op == op)
            break;   /* nothing moved: the caller offers the rest again */
    }
    if (c.in_run)
        *state |= BT_UTF7_IN_RUN;
    else
        *state &= ~BT_UTF7_IN_RUN;
    *out_len = c.op;
    return c.ip;
}
