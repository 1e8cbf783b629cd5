/* Error and note reports, growth helpers, string pools, maps, comparators
 * and the small readers every part of the compiler uses. */
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "zvc.h"

int zvc_error_limit = ZVC_ERROR_LIMIT;
int zvc_exit_on_errors = 1;

static int line_of(const zvc_pinfo *ps)
{
    return ps && ps->parser ? (int)XML_GetCurrentLineNumber(ps->parser) : 0;
}

void errf(zvc_pinfo *ps, const char *fmt, ...)
{
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    ps->errors++;
    if (zvc_stdout) {
        int line = line_of(ps);
        if (ps->has_filter_name)
            fprintf(stderr, "%d: error: filter=\"%s\" rule=%d: %s\n", line, ps->filter_name.c_str(),
                    ps->rule_number, msg);
        else if (ps->has_apptype_name)
            fprintf(stderr, "%d: error: apptype=\"%s\": %s\n", line, ps->apptype_name.c_str(), msg);
        else if (ps->has_context_name)
            fprintf(stderr, "%d: error: context=\"%s\": %s\n", line, ps->context_name.c_str(), msg);
        else
            fprintf(stderr, "%d: error: %s\n", line, msg);
    }
    if (ps->errors > zvc_error_limit) {
        fprintf(stderr, "exit after %d errs\n", ps->errors);
        exit(1);
    }
}

void notef(zvc_pinfo *ps, const char *fmt, ...)
{
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (!zvc_stdout)
        return;
    int line = line_of(ps);
    if (ps->has_filter_name)
        fprintf(stderr, "%d: note: filter=\"%s\" rule=%d: %s\n", line, ps->filter_name.c_str(), ps->rule_number,
                msg);
    else if (ps->has_apptype_name)
        fprintf(stderr, "%d: note: apptype=\"%s\": %s\n", line, ps->apptype_name.c_str(), msg);
    else
        fprintf(stderr, "%d: note: %s\n", line, msg);
}

void zvc_unsupported(zvc_pinfo *ps, const char *what, const char *name)
{
    errf(ps, "%s '%s' is not supported by this compiler", what, name);
}

void vq_panic(void)
{
    fputs("internal error...exiting", stderr);
    exit(1);
}

void vq_warn(const char *fmt, ...)
{
    if (!fmt)
        return;
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

void VQ_Fingerprint_Debug(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
}

void produce_output(void *ignored, const void *data, size_t length, int enabled)
{
    if (!enabled)
        return;
    fwrite(data, 1, length, stdout);
    fflush(stdout);
}

/* ---- memory ---- */

void *xrealloc(void *mem, size_t size)
{
    void *p = realloc(mem, size ? size : 1);
    if (!p) {
        fputs("memory allocation failur\n", stderr);
        exit(1);
    }
    return p;
}

void grow(uint8_t **array, int *capacity, int *count, size_t elsize)
{
    if (*count < *capacity)
        return;
    int newcap = *capacity ? *capacity * 2 : 4;
    if (newcap <= *capacity || (size_t)newcap > SIZE_MAX / elsize)
        xrealloc(NULL, SIZE_MAX); /* cannot grow: reported as exhaustion */
    *array = (uint8_t *)xrealloc(*array, (size_t)newcap * elsize);
    memset(*array + (size_t)*capacity * elsize, 0, (size_t)(newcap - *capacity) * elsize);
    *capacity = newcap;
}

uint8_t *zvc_push(zvc_array *a, size_t elsize)
{
    grow(&a->data, &a->capacity, &a->count, elsize);
    uint8_t *e = a->data + (size_t)a->count * elsize;
    memset(e, 0, elsize);
    a->count++;
    return e;
}

uint8_t *zvc_at(const zvc_array *a, int index, size_t elsize)
{
    return a->data + (size_t)index * elsize;
}

void zvc_array_free(zvc_array *a)
{
    free(a->data);
    a->data = nullptr;
    a->capacity = a->count = 0;
}

uint8_t *growops(zvc_pinfo *ps)
{
    zvc_array *a = &ps->ops;
    if (a->count + 8 >= a->capacity) {
        int newcap = a->capacity ? a->capacity + a->capacity / 2 : 8;
        if (newcap < a->count + 9)
            newcap = a->count + 9;
        a->data = (uint8_t *)xrealloc(a->data, (size_t)newcap * ZVX_OP_SIZE);
        memset(a->data + (size_t)a->capacity * ZVX_OP_SIZE, 0, (size_t)(newcap - a->capacity) * ZVX_OP_SIZE);
        a->capacity = newcap;
    }
    uint8_t *op = a->data + (size_t)a->count * ZVX_OP_SIZE;
    memset(op, 0, ZVX_OP_SIZE);
    return op;
}

uint8_t *zvc_emit(zvc_pinfo *ps, int opcode, uint32_t a, uint32_t b)
{
    uint8_t *op = growops(ps);
    zvx_put16(op, (uint16_t)opcode);
    zvx_put32(op + 4, a);
    zvx_put32(op + 8, b);
    ps->ops.count++;
    return op;
}

/* ---- string pools ---- */

int addstrn(uint8_t **pool, int *length, const void *bytes, int n)
{
    int at = *length;
    *pool = (uint8_t *)xrealloc(*pool, (size_t)at + (size_t)n);
    memcpy(*pool + at, bytes, (size_t)n);
    *length = at + n;
    return at;
}

int addstr_nt(zvc_pinfo *ps, const char *text)
{
    return addstrn(&ps->pl_pool, &ps->pl_pool_len, text, (int)strlen(text) + 1);
}

int addpktstrn(uint8_t **pool, uint32_t *length, const void *bytes, int n)
{
    int len = (int)*length;
    int at = addstrn(pool, &len, bytes, n);
    *length = (uint32_t)len;
    return at;
}

int add_ctype(zvc_array *records, const uint8_t *record)
{
    uint8_t *r = zvc_push(records, ZVX_CONTYPE_SIZE);
    memcpy(r, record, ZVX_CONTYPE_SIZE);
    return records->count - 1;
}

/* ---- maps ---- */

int smap_add(smap *m, const char *text, int value)
{
    try {
        return m->emplace(text, value).second ? 0 : -1;
    } catch (const std::bad_alloc &) {
        return -2;
    }
}

int smap_find(const smap *m, const char *text)
{
    auto it = m->find(text);
    return it == m->end() ? -1 : it->second;
}

int smap_del(smap *m, const char *text)
{
    auto it = m->find(text);
    if (it == m->end())
        return -1;
    int v = it->second;
    m->erase(it);
    return v;
}

int imap_add(imap *m, int key, int value)
{
    try {
        return m->emplace(key, value).second ? 0 : -1;
    } catch (const std::bad_alloc &) {
        fputs("malloc error", stderr);
        return -1;
    }
}

int imap_find(const imap *m, int key)
{
    auto it = m->find(key);
    return it == m->end() ? -1 : it->second;
}

int fltmap_add(fltmap *m, int type, int number, const char *name)
{
    try {
        return m->emplace(std::make_pair(type, number), name).second ? 0 : -1;
    } catch (const std::bad_alloc &) {
        return -2;
    }
}

const char *fltmap_find(const fltmap *m, int type, int number)
{
    auto it = m->find(std::make_pair(type, number));
    return it == m->end() ? nullptr : it->second;
}

static int cmpu(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int cmp_contype(const zvc_pinfo *ps, const zvc_run &a, const zvc_run &b)
{
    if (a.count != b.count)
        return a.count < b.count ? -1 : 1;
    for (int i = 0; i < a.count; i++) {
        const uint8_t *ra = zvc_at(&ps->port_records, a.first + i, ZVX_CONTYPE_SIZE);
        const uint8_t *rb = zvc_at(&ps->port_records, b.first + i, ZVX_CONTYPE_SIZE);
        int c;
        if ((c = cmpu(ra[CT_FLAGS] & CT_ICMPF, rb[CT_FLAGS] & CT_ICMPF)) != 0)
            return c;
        if (((ra[CT_FLAGS] | rb[CT_FLAGS]) & CT_SSL) && a.first != b.first)
            return a.first < b.first ? -1 : 1; /* an SSL configuration is never shared */
        if ((c = cmpu(ra[CT_FLAGS] & CT_TCP, rb[CT_FLAGS] & CT_TCP)) != 0 ||
            (c = cmpu(ra[CT_FLAGS] & CT_UDP, rb[CT_FLAGS] & CT_UDP)) != 0 ||
            (c = cmpu(ra[CT_FLAGS] & CT_IN, rb[CT_FLAGS] & CT_IN)) != 0 ||
            (c = cmpu(zvx_get32(ra + CT_FIRST), zvx_get32(rb + CT_FIRST))) != 0 ||
            (c = cmpu(zvx_get32(ra + CT_LAST), zvx_get32(rb + CT_LAST))) != 0)
            return c;
    }
    return 0;
}

const zvc_run *ctmap_add(ctmap *m, int first, int count)
{
    auto res = m->insert(zvc_run{first, count});
    return res.second ? nullptr : &*res.first;
}

int cmp_contype_rule(const void *a, const void *b)
{
    const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
    int c = cmpu(zvx_get32(x + CT_FIRST), zvx_get32(y + CT_FIRST));
    return c ? c : cmpu(zvx_get32(x + CT_LAST), zvx_get32(y + CT_LAST));
}

int cmpfltdef(const void *a, const void *b)
{
    const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
    int c = cmpu(zvx_get16(x + FD_TYPE), zvx_get16(y + FD_TYPE));
    return c ? c : cmpu(zvx_get16(x + FD_NUMBER), zvx_get16(y + FD_NUMBER));
}

int cmp_eventrule(const void *a, const void *b)
{
    const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
    int c = cmpu(zvx_get32(x + 4), zvx_get32(y + 4));
    return c ? c : cmpu(zvx_get32(x + 8), zvx_get32(y + 8));
}

int cmp_pfrule(const void *a, const void *b)
{
    const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
    int16_t px = (int16_t)zvx_get16(x + PF_PRIORITY), py = (int16_t)zvx_get16(y + PF_PRIORITY);
    if (px != py)
        return px > py ? -1 : 1;
    return -cmpu(zvx_get32(x + PF_ACTION), zvx_get32(y + PF_ACTION));
}

int cmp_logrule(const void *a, const void *b)
{
    const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
    return -cmpu(zvx_get16(x + 2), zvx_get16(y + 2));
}

/* ---- small readers ---- */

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

int getFirstItemFromIdList(const char *text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    if (*text == '\0' || *text == ',')
        return -1;
    return (int)strtol(text, nullptr, 0);
}

uint32_t zvc_setting(const zvc_pinfo *ps, int index)
{
    return zvx_get32(ps->settings + 4 * (size_t)(index + 1));
}

void zvc_set_setting(zvc_pinfo *ps, int index, uint32_t value)
{
    zvx_put32(ps->settings + 4 * (size_t)(index + 1), value);
}

/* Does the packet rule already let every listed port through?  Only an
 * allowing TCP rule of the generated rules' priority counts. */
int ruleFilters3bPortList(zvc_pinfo *ps, const uint8_t *rule, const uint8_t *part, const char *ports)
{
    const char *p = ports;
    while (*p) {
        char *endp;
        unsigned long port = strtoul(p, &endp, 0);
        if (*endp != ',' && *endp != '\0') {
            errf(ps, "error in agent port list");
            endp += strcspn(endp, ",");
        }
        int16_t prio = (int16_t)zvx_get16(rule + PF_PRIORITY);
        uint32_t action = zvx_get32(rule + PF_ACTION);
        int tcp = zvx_get16(rule + PF_PROTO) == 6 || zvx_get16(rule + PF_PROTO2) == 6;
        if (prio != 4 || (action != 2 && action != 4) || !tcp || (rule[PF_FLAGS] & PF_FLAG_PROTONOT))
            return 0;
        uint32_t first = zvx_get32(part + EP_PORTS), count = zvx_get32(part + EP_PORTS + 4);
        int match = 0;
        for (uint32_t i = 0; i < count && (int64_t)first + i < ps->port_ranges.count; i++)
            if (zvx_get16(zvc_at(&ps->port_ranges, (int)(first + i), ZVX_PORTRANGE_SIZE)) == port)
                match = 1;
        if (part[EP_FLAGS] & EP_PORT_NOT)
            match = !match;
        if (match)
            return 1;
        p = *endp == ',' ? endp + 1 : endp;
    }
    return 0;
}
