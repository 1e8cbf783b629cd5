/* Small readers of attribute values and pattern class letters. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "zvc.h"
#include "zvc_asm.h"

int getclass(int letter)
{
    switch (letter) {
    case 'a': return 1;
    case 'd': return 2;
    case 'w': return 3;
    case 's': return 4;
    case 'p': return 8;
    case 'c': return 16;
    case 'A': return 254;
    case 'D': return 253;
    case 'W': return 252;
    case 'S': return 251;
    case 'P': return 247;
    case 'C': return 239;
    case '.': return 255;
    default: return -1;
    }
}

uint32_t get_state(zvc_pinfo *ps, const char *text)
{
    if ((*text >= 'a' && *text <= 'z') || (*text >= 'A' && *text <= 'Z') || *text == '_')
        return 0; /* a state's name */
    uint32_t v = 0;
    zvc_i32_attr(ps, "operand", text, &v);
    return v;
}

/* An operand that begins as a number must be one, whole, that fits the
 * instruction's 32-bit field (a negative one as its two's complement);
 * other text (a name the mnemonic looks up) reads as 0. */
uint32_t intattr(zvc_pinfo *ps, const char *text)
{
    uint32_t v = 0;
    if (asm_numeric(text))
        zvc_i32_attr(ps, "operand", text, &v);
    return v;
}

int isIPv6(const char *text) { return strchr(text, ':') != nullptr; }

uint32_t vq_bitarray_set_bit(uint32_t *bits, unsigned n)
{
    uint32_t mask = 1u << (n % 32);
    uint32_t old = bits[n / 32] & mask;
    bits[n / 32] |= mask;
    return old;
}

int boolattr(const char *text)
{
    return !(strcasecmp(text, "false") == 0 || strcmp(text, "0") == 0);
}

/* The value's text in a message: a hostile one may be huge. */
#define ZVC_VALUE_SHOWN 64

int zvc_read_digits(const char *p, int base, uint64_t max, uint64_t *out, const char **end)
{
    /* strtoull itself would take a sign (and a blank after it), or wrap a
     * long number: only a digit of the base may lead. */
    int digit = base == 16 ? zvc_hexval(*p) >= 0 : *p >= '0' && *p <= '9';
    if (!digit)
        return -1;
    errno = 0;
    char *stop;
    unsigned long long v = strtoull(p, &stop, base);
    if (errno == ERANGE || v > max)
        return -2;
    *out = v;
    *end = stop;
    return 0;
}

/* A whole value: blanks, an optional '-' when minus is allowed, digits,
 * blanks.  0 with the magnitude and its sign, or -1. */
static int whole_number(const char *value, int minus, uint64_t *magnitude, int *negative)
{
    const char *p = value;
    while (zvc_is_blank(*p))
        p++;
    *negative = minus && *p == '-';
    p += *negative;
    const char *end;
    if (zvc_read_digits(p, 0, UINT64_MAX, magnitude, &end) != 0)
        return -1;
    while (zvc_is_blank(*end))
        end++;
    return *end == '\0' ? 0 : -1;
}

static void number_error(zvc_pinfo *ps, const char *attr, const char *value, const char *range)
{
    errf(ps, "%s=\"%.*s%s\": not a number %s", attr, ZVC_VALUE_SHOWN, value,
         strlen(value) > ZVC_VALUE_SHOWN ? "..." : "", range);
}

int zvc_int_attr(zvc_pinfo *ps, const char *attr, const char *value, int64_t min, int64_t max, int64_t *out)
{
    uint64_t v = 0;
    int negative = 0;
    int ok = whole_number(value, min < 0, &v, &negative) == 0 && v <= (uint64_t)INT64_MAX;
    int64_t n = negative ? -(int64_t)v : (int64_t)v;
    if (!ok || n < min || n > max) {
        char range[64];
        snprintf(range, sizeof range, "from %lld to %lld", (long long)min, (long long)max);
        number_error(ps, attr, value, range);
        return -1;
    }
    *out = n;
    return 0;
}

int zvc_u64_attr(zvc_pinfo *ps, const char *attr, const char *value, uint64_t max, uint64_t *out)
{
    uint64_t v = 0;
    int negative = 0;
    if (whole_number(value, 0, &v, &negative) != 0 || v > max) {
        char range[64];
        snprintf(range, sizeof range, "from 0 to %llu", (unsigned long long)max);
        number_error(ps, attr, value, range);
        return -1;
    }
    *out = v;
    return 0;
}

int zvc_i32_attr(zvc_pinfo *ps, const char *attr, const char *value, uint32_t *out)
{
    int64_t v;
    if (zvc_int_attr(ps, attr, value, INT32_MIN, UINT32_MAX, &v) != 0)
        return -1;
    *out = (uint32_t)v; /* a negative number as its two's complement */
    return 0;
}

int zvc_uint_attr(zvc_pinfo *ps, const char *attr, const char *value, uint32_t max, uint32_t *out)
{
    int64_t v;
    if (zvc_int_attr(ps, attr, value, 0, max, &v) != 0)
        return -1;
    *out = (uint32_t)v;
    return 0;
}

int zvc_uint_field(zvc_pinfo *ps, const zvc_numfield *fields, const char *attr, const char *value, uint32_t *out)
{
    for (const zvc_numfield *f = fields; f->name; f++)
        if (strcmp(f->name, attr) == 0) {
            int rc = f->i32 ? zvc_i32_attr(ps, attr, value, out) : zvc_uint_attr(ps, attr, value, f->max, out);
            return rc == 0 ? 1 : -1;
        }
    return 0;
}

/* An id list's first item; -1 when there is none or it is no id. */
int getFirstItemFromIdList(const char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    uint64_t v;
    const char *end;
    if (zvc_read_digits(text, 0, ZVC_ID_MAX, &v, &end) != 0)
        return -1;
    return (int)v;
}

int zvc_list_id(zvc_pinfo *ps, const char *attr, const char *value, int *id)
{
    uint32_t v;
    if (zvc_uint_attr(ps, attr, value, ZVC_ID_MAX, &v) != 0)
        return 0;
    *id = (int)v;
    return 1;
}

int zvc_state_attr(zvc_pinfo *ps, const char *attr, const char *value, uint32_t max, uint32_t *out)
{
    const char *p = value;
    while (zvc_is_blank(*p))
        p++;
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_') {
        *out = 0;
        return 0;
    }
    return zvc_uint_attr(ps, attr, value, max, out);
}
