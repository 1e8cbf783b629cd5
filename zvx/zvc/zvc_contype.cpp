/* conType and sslConfig: the port records of application types, their
 * dynamic ports, sorting, and the merging of types with equal records. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "zvc.h"

// High bit of a ctype_dir entry: set once the type's first element has recorded its direction. The
// low bits keep CT_IN and the accumulated TCP/UDP bits.
#define DIR_KNOWN 0x80u

// Attributes of one conType or sslConfig element. rec is the port record being built. first/last
// hold the parsed range, and the has_ flags tell which optional attributes appeared.
struct contype_attrs {
    uint8_t rec[ZVX_CONTYPE_SIZE] = {};
    int more = 0;
    int ssl = 0;
    int has_ctype = 0;
    int mgmt = 0;
    int has_zvm_id = 0;
    uint32_t zvm_id = 0;
    int has_port = 0;
    int has_specific_ip = 0;
    uint32_t first = 0, last = 0;
    const char *dynamic_port = nullptr;
};

/* One decimal port at p, blanks before it: the position after it, or null. */
static const char *port_at(const char *p, uint32_t *port)
{
    while (zvc_is_blank(*p))
        p++;
    uint64_t v;
    const char *end;
    // Blanks are skipped first. A value above 65535 or no digits makes zvc_read_digits fail, and
    // that gives null.
    if (zvc_read_digits(p, 10, 65535, &v, &end) != 0)
        return nullptr;
    *port = (uint32_t)v;
    return end;
}

/* "port" or "first-last", each from 0 to 65535, blanks around the numbers. */
static int parse_port(const char *value, uint32_t *first, uint32_t *last)
{
    uint32_t a, b;
    const char *p = port_at(value, &a);
    if (!p)
        return -1;
    while (zvc_is_blank(*p))
        p++;
    b = a;
    // "80" leaves b equal to a, so first=last=80. " 80 - 90 " gives 80 and 90. Order isn't checked
    // here: "90-80" parses, and the caller rejects last < first.
    if (*p == '-' && !(p = port_at(p + 1, &b)))
        return -1;
    while (zvc_is_blank(*p))
        p++;
    // Anything left after the numbers, e.g. "80x" or "80,81", rejects the whole value, and
    // first/last stay as they were.
    if (*p != '\0')
        return -1;
    *first = a;
    *last = b;
    return 0;
}

/* One exact IPv4 address, in host order. */
static void specific_ip(zvc_pinfo *ps, uint8_t *rec, const char *value)
{
    uint32_t addr, mask;
    const char *end = parseIpv4(ps, value, &addr, &mask);
    // The whole value must be consumed and the mask must be full. A wildcard form parses with a
    // narrower mask and is rejected.
    if (!end || *end != '\0')
        errf(ps, "unexpected ip format, expected xx.xx.xx.xx or xx.xx.xx.*");
    else if (mask != 0xFFFFFFFFu)
        errf(ps, "mask not allowed, exact ip address is required");
    else
        zvx_put32(rec + CT_IP, addr);
}

/* inbound, udp and tcp give their lowest bit. */
static const zvc_numfield contype_numbers[] = {
    {"inbound", ZVC_U32_MAX}, {"id", ZVC_U32_MAX},      {"interfaces", 0, 1}, {"icmp_type", ZVC_U16_MAX},
    {"ctype", ZVC_ID_MAX},    {"zvm_id", ZVC_U32_MAX}, {"udp", ZVC_U32_MAX},        {"tcp", ZVC_U32_MAX},
    {nullptr, 0},
};

static void read_attrs(zvc_pinfo *ps, contype_attrs *c, const char **attrs)
{
    uint8_t *rec = c->rec;
    for (int i = 0; attrs[i]; i += 2) {
        const char *attr = attrs[i], *value = attrs[i + 1];
        uint32_t v = 0;
        // An attribute that fails its numeric check is skipped completely, so none of the branches
        // below sees it.
        if (zvc_uint_field(ps, contype_numbers, attr, value, &v) < 0)
            continue;
        if (strcmp(attr, "inbound") == 0) {
            // Only the value's lowest bit is kept, shifted to bit 1: inbound=3 sets it and
            // inbound=2 clears it. udp and tcp below do the same into bits 3 and 2.
            rec[CT_FLAGS] = (uint8_t)((rec[CT_FLAGS] & ~CT_IN) | ((v & 1) << 1));
        } else if (strcmp(attr, "more") == 0) {
            c->more = boolattr(value);
        } else if (strcmp(attr, "sslUmKey") == 0) {
            rec[CT_FLAGS] = (uint8_t)((rec[CT_FLAGS] & ~CT_UMKEY) | (boolattr(value) ? CT_UMKEY : 0));
        } else if (strcmp(attr, "id") == 0) {
            zvx_put32(rec + CT_ID, v);
        } else if (strcmp(attr, "interfaces") == 0) {
            zvx_put32(rec + CT_IFACES, v);
        } else if (strcasecmp(attr, "specificIP") == 0) {
            c->has_specific_ip = 1;
            specific_ip(ps, rec, value);
        } else if (strcmp(attr, "icmp_type") == 0) {
            rec[CT_FLAGS] |= CT_ICMPF;
            zvx_put16(rec + CT_ICMP, (uint16_t)v);
        } else if (strcmp(attr, "ctype") == 0) {
            c->has_ctype = 1;
            c->mgmt = (int)v;
        } else if (strcmp(attr, "zvm_id") == 0) {
            c->has_zvm_id = 1;
            c->zvm_id = v;
        } else if (strcmp(attr, "name") == 0) {
            // The name string is added, and its offset goes into operand a of the most recently
            // emitted op, when there is one.
            int off = addstr_nt(ps, value);
            if (ps->ops.count > 0)
                zvx_put32(zvc_at(&ps->ops, ps->ops.count - 1, ZVX_OP_SIZE) + 4, (uint32_t)off);
            ps->apptype_name = value;
            ps->has_apptype_name = 1;
            if (strcmp(value, "http wqs") == 0)
                rec[CT_FLAGS2] |= CT2_HTTPWQS;
        } else if (strcmp(attr, "udp") == 0) {
            rec[CT_FLAGS] = (uint8_t)((rec[CT_FLAGS] & ~CT_UDP) | ((v & 1) << 3));
        } else if (strcmp(attr, "tcp") == 0) {
            rec[CT_FLAGS] = (uint8_t)((rec[CT_FLAGS] & ~CT_TCP) | ((v & 1) << 2));
        } else if (strcmp(attr, "dynamic_port") == 0) {
            c->dynamic_port = value;
        } else if (strcmp(attr, "port") == 0) {
            c->has_port = 1;
            // parse_port writes nothing on failure, so first/last keep their earlier values (0
            // initially) after the error.
            if (parse_port(value, &c->first, &c->last) != 0)
                errf(ps, "port=\"%.64s%s\": error parsing port/port range, not a port or a range of ports from 0 to 65535",
                     value, strlen(value) > 64 ? "..." : "");
        }
    }
}

/* All elements of one type face one way. */
static void check_direction(zvc_pinfo *ps, int type, const uint8_t *rec)
{
    // The first element of a type fixes its direction; any later element with the other direction
    // is an error. TCP/UDP bits accumulate over all elements.
    uint8_t dir = rec[CT_FLAGS] & CT_IN;
    uint8_t *d = &ps->ctype_dir[type];
    if (!(*d & DIR_KNOWN))
        *d = (uint8_t)(DIR_KNOWN | dir);
    else if ((*d & CT_IN) != dir)
        errf(ps, "not all conType with same ctype are in the same direction");
    *d |= rec[CT_FLAGS] & (CT_TCP | CT_UDP);
}

/* The virtual port of a dynamic port, 0 when the element carries none. */
static uint32_t dynamic_port(zvc_pinfo *ps, int type, contype_attrs *c)
{
    const char *name = c->dynamic_port;
    // A name referenced before its definition already has a virtual port reserved, which is taken
    // out of the referenced map and reused. Otherwise the next one is allocated.
    int referenced = smap_del(&ps->dport_referenced, name);
    uint32_t vport = referenced >= 0 ? (uint32_t)referenced : ps->next_vport++;
    int rc = smap_add(&ps->dport_defined, name, (int)vport);
    // -1 means the name is already defined. That is an error only when its port differs from this
    // type's. Either way vport becomes 0, and a (zvm_id, 0) pair is still pushed below.
    if (rc == -1) {
        if ((uint32_t)smap_find(&ps->dport_defined, name) != ps->ctype_vport[type])
            errf(ps, "duplicate dynamic port definition");
        vport = 0;
    } else if (rc == -2) {
        errf(ps, "out of memory");
        vport = 0;
    } else {
        ps->ctype_vport[type] = vport;
    }
    if (!c->has_zvm_id)
        errf(ps, "dynamic port but no dport_id defined");
    uint8_t *pair = zvc_push(&ps->dynamic_ports, 8);
    zvx_put32(pair, c->zvm_id);
    zvx_put32(pair + 4, vport);
    imap_add(&ps->vport_ids, (int)vport, (int)c->zvm_id);
    return vport;
}

static void append_record(zvc_pinfo *ps, const uint8_t *rec, uint32_t first, uint32_t last)
{
    // Works on a copy, so the caller's rec keeps its own range and can be appended again with
    // another one (the virtual port record).
    uint8_t r[ZVX_CONTYPE_SIZE];
    memcpy(r, rec, sizeof r);
    zvx_put32(r + CT_FIRST, first);
    zvx_put32(r + CT_LAST, last);
    add_ctype(&ps->port_records, r);
}

/* An element without ctype extends the preloaded types. */
static void extend_preloaded(zvc_pinfo *ps, contype_attrs *c)
{
    // Extension needs at least two types already counted. The first record is copied before
    // anything is dropped, because its type, HTTPWQS flag and the 8 bytes at CT_FWD are inherited.
    if (ps->ctype_count < 2) {
        errf(ps, "no ctype specified");
        return;
    }
    zvc_array *recs = &ps->port_records;
    uint8_t first[ZVX_CONTYPE_SIZE] = {};
    if (recs->capacity > 0)
        memcpy(first, recs->data, ZVX_CONTYPE_SIZE);
    // Only the first extending element drops all existing records and their equality runs. Later
    // ones append after it.
    if (!ps->extend_dropped) {
        ps->extend_dropped = 1;
        recs->count = 0;
        ps->contypes.clear(); /* its runs named the dropped records */
        ps->type_first_rec = 0;
    }
    uint8_t *rec = c->rec;
    memcpy(rec + CT_TYPE, first + CT_TYPE, 2);
    rec[CT_FLAGS2] = (uint8_t)((rec[CT_FLAGS2] & ~CT2_HTTPWQS) | (first[CT_FLAGS2] & CT2_HTTPWQS));
    memcpy(rec + CT_FWD, first + CT_FWD, 8);
    append_record(ps, rec, c->first, c->last);
    // The next type's run starts after this record, so the extension never joins a later type's
    // run.
    ps->type_first_rec = recs->count;
}

static void sort_type_records(zvc_pinfo *ps, int from)
{
    zvc_array *recs = &ps->port_records;
    int n = recs->count - from;
    if (n < 2)
        return;
    // The type's records are copied out and stable-sorted by port range, so equal ranges keep
    // their order of definition. They are then written back in place.
    std::vector<std::vector<uint8_t>> tmp;
    for (int i = from; i < recs->count; i++) {
        const uint8_t *r = zvc_at(recs, i, ZVX_CONTYPE_SIZE);
        tmp.emplace_back(r, r + ZVX_CONTYPE_SIZE);
    }
    std::stable_sort(tmp.begin(), tmp.end(), [](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
        return cmp_contype_rule(a.data(), b.data()) < 0;
    });
    for (int i = 0; i < n; i++)
        memcpy(zvc_at(recs, from + i, ZVX_CONTYPE_SIZE), tmp[(size_t)i].data(), ZVX_CONTYPE_SIZE);
}

static void forget_type(zvc_pinfo *ps, int type)
{
    // Clears the port count and direction of a type whose records were merged away, so that slot
    // number can be reused by the next type.
    ps->ctype_port_count[type] = 0;
    ps->ctype_dir[type] = 0;
}

/* A management type number names one type: a second definition of it is
 * an error naming both lines (the later one would be unreachable). */
static int claim_ctype(zvc_pinfo *ps, int mgmt)
{
    int earlier;
    // True on the first definition of this management number; otherwise earlier receives the line
    // of the first one.
    if (zvc_first_definition(ps, "conType", mgmt, &earlier))
        return 0;
    errf(ps, "duplicate or out of order contype definitions: ctype %d is defined at line %d", mgmt,
         earlier);
    return -1;
}

/* The type is complete: its records sorted and marked wide when it has many
 * ports; a type equal to an earlier one drops its records and takes that
 * type's number, any other gets the next number. */
static void finish_type(zvc_pinfo *ps, contype_attrs *c, int type)
{
    int from = ps->type_first_rec, n = ps->port_records.count - from;
    if (type > 0 && type < ZVC_MAX_TYPES && ps->parser)
        ps->ctype_line[type] = (int)XML_GetCurrentLineNumber(ps->parser);
    // For an SSL element the short-circuit skips claim_ctype entirely, and it counts as claimed.
    int claimed = c->ssl || claim_ctype(ps, c->mgmt) == 0;
    sort_type_records(ps, from);
    // Types covering more than 10000 ports get CT2_WIDE on every record of their run.
    if (ps->ctype_port_count[type] > 10000)
        for (int i = from; i < ps->port_records.count; i++)
            zvc_at(&ps->port_records, i, ZVX_CONTYPE_SIZE)[CT_FLAGS2] |= CT2_WIDE;
    // ctmap_add gives back an earlier equal run, or null when this run is new.
    const zvc_run *same = n > 0 ? ctmap_add(&ps->contypes, from, n) : nullptr;
    if (same) {
        int earlier = zvx_get16(zvc_at(&ps->port_records, same->first, ZVX_CONTYPE_SIZE) + CT_TYPE);
        // The duplicate's records are truncated away and its management number maps to the earlier
        // type. ctype_count does not advance, so the next type reuses this number.
        ps->port_records.count = from;
        if (claimed)
            imap_add(&ps->mgmt_types, c->mgmt, earlier);
        if (zvc_statsfp)
            fprintf(zvc_statsfp, "compressing zvm_ctype %d to equivalent ctype %d (internal)\n", c->mgmt, earlier);
        forget_type(ps, type);
        return;
    }
    // The payload table entry for this type, 4 bytes per type, holds the index of its first
    // record.
    zvx_put32(ps->payload + ZVX_PL_CTYPE_FIRST_PORT + 4 * (uint32_t)type, (uint32_t)from);
    ps->type_first_rec = ps->port_records.count;
    if (c->ssl)
        return;
    if (zvc_statsfp)
        fprintf(zvc_statsfp, "mapping zvm_ctype %d to internal ctype %d (internal)\n", c->mgmt, type);
    // A management number mapped twice is reported even though claim_ctype accepted it.
    if (claimed && imap_add(&ps->mgmt_types, c->mgmt, type) != 0)
        errf(ps, "duplicate or out of order contype definitions");
    // Once the table is full, ctype_count stops growing, and the element's type stays clamped to
    // the last slot.
    if (ps->ctype_count + 1 >= ZVC_MAX_TYPES)
        errf(ps, "too many application types"); /* the last slot is reused, the compile fails */
    else
        ps->ctype_count++;
}

void zvc_parse_contype(zvc_pinfo *ps, const char *name, const char **attrs)
{
    contype_attrs c;
    // Interfaces default to all bits set; an interfaces attribute replaces this.
    zvx_put32(c.rec + CT_IFACES, 0xFFFFFFFFu);
    c.ssl = strcmp(name, "sslConfig") == 0;
    read_attrs(ps, &c, attrs);
    // SSL elements are always inbound TCP, whatever their attributes said.
    if (c.ssl)
        c.rec[CT_FLAGS] |= CT_SSL | CT_IN | CT_TCP;
    // Nesting depth lives in the masked bits of ctx_flags and wraps within 16 bits.
    // zvc_end_contype undoes it.
    ps->ctx_flags = (ps->ctx_flags & ~ZVC_CTX_NEST_MASK) | (((ps->ctx_flags & ZVC_CTX_NEST_MASK) + 1) & 0xFFFF);
    ps->state = ZVC_ST_CONTYPE;

    // ctype_count advances only in finish_type, so elements chained with more=1 all get the same
    // type number.
    int type = c.has_ctype ? ps->ctype_count : 0;
    if (ps->ctype_count >= ZVC_MAX_TYPES)
        type = ZVC_MAX_TYPES - 1;
    if (c.has_ctype)
        zvx_put16(c.rec + CT_TYPE, (uint16_t)type);
    ps->cur_type = type;
    if (!c.ssl && c.has_ctype)
        check_direction(ps, type, c.rec);
    uint32_t vport = c.dynamic_port ? dynamic_port(ps, type, &c) : 0;

    uint8_t flags = c.rec[CT_FLAGS];
    // A port range needs TCP or UDP and must not be ICMP.
    if (c.has_port && (!(flags & (CT_TCP | CT_UDP)) || (flags & CT_ICMPF)))
        errf(ps, "tcp or udp required for port range");
    // Non-ICMP elements need a port whose last is not below first; e.g. port="90-80" fails here.
    if (!(flags & CT_ICMPF) && (!c.has_port || c.last < c.first))
        errf(ps, "invalid port range");
    if (c.ssl && c.has_specific_ip) {
        if (c.first != c.last)
            errf(ps, "port range not supported for ssl config with specificip");
        if (zvx_get32(c.rec + CT_ID) == 0)
            errf(ps, "ssl config id cannot be 0");
        if (c.has_ctype)
            errf(ps, "ssl config ctype should not be specified");
    }
    // Elements with neither ctype nor SSL extend the preloaded types and never reach finish_type.
    if (!c.has_ctype && !c.ssl) {
        extend_preloaded(ps, &c);
        return;
    }

    // A dynamic port over the full range 0-65535 becomes one record covering only the virtual
    // port. Otherwise the real range is kept and counted (80-90 adds 11), and a virtual-port
    // record follows it.
    if (vport && c.first == 0 && c.last == 65535) {
        append_record(ps, c.rec, vport, vport);
    } else {
        append_record(ps, c.rec, c.first, c.last);
        if (c.last >= c.first)
            ps->ctype_port_count[type] += c.last - c.first + 1;
        if (vport)
            append_record(ps, c.rec, vport, vport);
    }
    // more=1 leaves the type open, so the next element's records join the same run before sorting
    // and merging.
    if (!c.more)
        finish_type(ps, &c, type);
}

void zvc_end_contype(zvc_pinfo *ps)
{
    uint32_t n = ps->ctx_flags & ZVC_CTX_NEST_MASK;
    // Decrements the nesting depth, never below zero, then returns to the top-level state.
    ps->ctx_flags = (ps->ctx_flags & ~ZVC_CTX_NEST_MASK) | (n ? n - 1 : 0);
    ps->state = ZVC_ST_TOP;
    ps->has_apptype_name = 0;
}
