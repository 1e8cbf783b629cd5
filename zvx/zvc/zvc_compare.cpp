/* Orders over record bytes, for sorting tables and for finding equal
 * application types. */
#include "zvc.h"

// Three-way unsigned comparison giving -1, 0 or 1, so uint32 values near the top of the range
// compare correctly where a subtraction would wrap.
static int cmpu(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Orders two runs of port records. The shorter run sorts first. Runs of equal length are compared
// record by record, on the ICMP flag, then TCP, UDP and inbound, then first and last port. ID, IP,
// interfaces and type bytes are never looked at, so runs differing only there compare equal.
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
        // When either record is SSL and the runs start at different records, their start index
        // decides, so two distinct runs holding SSL records never compare equal; a run compared
        // with itself still can.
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

// Order for a single record: first port, then last port. sort_type_records uses it to order one
// type's ranges.
int cmp_contype_rule(const void *a, const void *b)
{
    const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
    int c = cmpu(zvx_get32(x + CT_FIRST), zvx_get32(y + CT_FIRST));
    return c ? c : cmpu(zvx_get32(x + CT_LAST), zvx_get32(y + CT_LAST));
}

// Filter definitions by 16-bit type, then 16-bit number.
int cmpfltdef(const void *a, const void *b)
{
    const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
    int c = cmpu(zvx_get16(x + FD_TYPE), zvx_get16(y + FD_TYPE));
    return c ? c : cmpu(zvx_get16(x + FD_NUMBER), zvx_get16(y + FD_NUMBER));
}

// Event rules by the 32-bit word at offset 4, then the one at offset 8.
int cmp_eventrule(const void *a, const void *b)
{
    const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
    int c = cmpu(zvx_get32(x + 4), zvx_get32(y + 4));
    return c ? c : cmpu(zvx_get32(x + 8), zvx_get32(y + 8));
}

// Descending order: the higher signed priority comes first, e.g. 5 before -1 and 0 before -3. On
// equal priority the larger action value comes first, through the negated cmpu.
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
    // Descending on the 16-bit field at offset 2.
    return -cmpu(zvx_get16(x + 2), zvx_get16(y + 2));
}
