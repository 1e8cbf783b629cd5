/* Small readers of attribute values and pattern class letters. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "zvc.h"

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

uint32_t get_state(const char *text)
{
    return (uint32_t)strtoul(text, nullptr, 0); /* a state name reads as 0 */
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

uint32_t intattr(const char *text) { return (uint32_t)strtoul(text, nullptr, 0); }

/* The value's text in a message: a hostile one may be huge. */
#define ZVC_VALUE_SHOWN 64

int zvc_int_attr(zvc_pinfo *ps, const char *attr, const char *value, int64_t min, int64_t max, int64_t *out)
{
    const char *p = value;
    while (zvc_is_blank(*p))
        p++;
    int negative = min < 0 && *p == '-';
    p += negative;
    /* strtoull itself would take a sign (and a blank after it), or wrap a
     * long number. */
    int ok = *p >= '0' && *p <= '9';
    char *end = nullptr;
    unsigned long long v = 0;
    if (ok) {
        errno = 0;
        v = strtoull(p, &end, 0);
        ok = errno == 0 && end != p && v <= (unsigned long long)INT64_MAX;
        while (ok && zvc_is_blank(*end))
            end++;
        ok = ok && *end == '\0';
    }
    int64_t n = negative ? -(int64_t)v : (int64_t)v;
    if (!ok || n < min || n > max) {
        errf(ps, "%s=\"%.*s%s\": not a number from %lld to %lld", attr, ZVC_VALUE_SHOWN, value,
             strlen(value) > ZVC_VALUE_SHOWN ? "..." : "", (long long)min, (long long)max);
        return -1;
    }
    *out = n;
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
        if (strcmp(f->name, attr) == 0)
            return zvc_uint_attr(ps, attr, value, f->max, out) == 0 ? 1 : -1;
    return 0;
}

int getFirstItemFromIdList(const char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    if (*text == '\0' || *text == ',')
        return -1;
    return (int)strtol(text, nullptr, 0);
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
