/* Two stages after parsing: the micro tables, bit maps of the simplest
 * bypass rules that the driver consults before its rule table, and the
 * check that no port belongs to too many application types. */
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "zvc.h"

/* ---- micro tables ---- */

static const uint8_t *endpoint_of(const uint8_t *rule, uint32_t at) { return rule + at; }

static int has_addresses(const uint8_t *ep)
{
    return zvx_get32(ep + EP_IPS + 4) != 0 || zvx_get32(ep + EP_IPS + 12) != 0;
}

static uint32_t port_count(const uint8_t *ep) { return zvx_get32(ep + EP_PORTS + 4); }

/* The endpoint whose ports a simple bypass rule names, or NULL when the
 * rule needs the ordinary rule table. */
static const uint8_t *simple_bypass(const uint8_t *r)
{
    const uint8_t *src = endpoint_of(r, PF_SRC), *dst = endpoint_of(r, PF_DST);
    if (zvx_get16(r + PF_FRAME) != 0x0800 || zvx_get32(r + PF_SCHEDULE) != 0)
        return nullptr;
    if (r[PF_FLAGS] & (PF_FLAG_PROTONOT | PF_FLAG_FRAMENOT | PF_FLAG_NOT) || zvx_get16(r + PF_TCP_FLAGS) != 0)
        return nullptr;
    for (const uint8_t *ep : {src, dst})
        if (has_addresses(ep) || (ep[EP_FLAGS] & (EP_IP_NOT | EP_MAC_NOT)) || zvx_get32(ep + EP_MACS + 4) != 0)
            return nullptr;
    int incoming = (r[PF_FLAGS] & PF_FLAG_IN) != 0;
    const uint8_t *used = incoming ? dst : src, *other = incoming ? src : dst;
    if (port_count(other) != 0 || (used[EP_FLAGS] & EP_PORT_NOT))
        return nullptr;
    return used;
}

static uint8_t *micro_entry(zvc_pinfo *ps, int incoming, uint32_t entry)
{
    return ps->micro[incoming ? 0 : 1] + (size_t)entry * ZVX_MICRO_TABLE_SIZE;
}

/* The entry of interface k, assigned on first use; both directions share
 * the assignment. */
static uint32_t interface_entry(zvc_pinfo *ps, int k)
{
    uint8_t *slot = ps->cfg->header + ZVX_HDR_MICRO_SLOT + 4 * (uint32_t)k;
    uint32_t entry = zvx_get32(slot);
    if (entry == 0) {
        entry = zvx_get32(ps->micro_count);
        zvx_put32(slot, entry);
        zvx_put32(ps->micro_count, entry + 1);
    }
    return entry;
}

/* Bit n of a map is bit n mod 8 of byte n / 8. */
static void set_bit(uint8_t *map, uint32_t n) { map[n / 8] |= (uint8_t)(1u << (n % 8)); }

static void ip_bypass(zvc_pinfo *ps, const uint8_t *r, int incoming)
{
    uint32_t proto = zvx_get16(r + PF_PROTO) & 0xFF, proto2 = zvx_get16(r + PF_PROTO2) & 0xFF;
    if (proto == 0)
        return;
    if (zvc_stdout)
        fprintf(stderr, "bypass rule %d will be handled by micro packet filter as ip bypass\n",
                (int)zvx_get32(r + PF_ID));
    uint32_t ifmask = zvx_get32(r + PF_IFMASK);
    std::vector<uint32_t> entries;
    if (ifmask == 0xFFFFFFFFu)
        entries.push_back(0);
    else
        for (int k = 1; k < 32; k++)
            if (ifmask & (1u << k))
                entries.push_back(interface_entry(ps, k));
    for (uint32_t entry : entries) {
        uint8_t *e = micro_entry(ps, incoming, entry);
        set_bit(e + ZVX_MT_PROTO_MAP, proto);
        set_bit(e + ZVX_MT_PROTO_MAP, proto2);
    }
}

static uint32_t port_map(uint32_t proto)
{
    return proto == 6 ? ZVX_MT_TCP_MAP : proto == 17 ? ZVX_MT_UDP_MAP : 0;
}

static void port_bypass(zvc_pinfo *ps, const uint8_t *r, const uint8_t *ep, int incoming)
{
    uint32_t proto = zvx_get16(r + PF_PROTO), proto2 = zvx_get16(r + PF_PROTO2);
    if (proto != 6 && proto != 17)
        return;
    if (zvc_stdout)
        fprintf(stderr, "note: bypass rule %d will be handled by micro packet filter as port bypass\n",
                (int)zvx_get32(r + PF_ID));
    uint32_t first_map = port_map(proto), second_map = port_map(proto2) ? port_map(proto2) : first_map;
    uint32_t ifmask = zvx_get32(r + PF_IFMASK);
    uint64_t first = zvx_get32(ep + EP_PORTS), count = port_count(ep);
    if (first + count > (uint64_t)ps->port_ranges.count)
        return;
    for (uint64_t i = first; i < first + count; i++) {
        const uint8_t *range = zvc_at(&ps->port_ranges, (int)i, ZVX_PORTRANGE_SIZE);
        /* A range whose first port is above its last sets nothing. */
        uint32_t lo = zvx_get16(range), hi = zvx_get16(range + 2);
        if (lo > hi)
            continue;
        if (ifmask == 0xFFFFFFFFu) {
            uint8_t *e = micro_entry(ps, incoming, 0);
            for (uint32_t p = lo; p <= hi; p++) {
                set_bit(e + first_map, p);
                set_bit(e + second_map, p);
            }
            continue;
        }
        /* An interface-specific rule sets one map: TCP when either
         * protocol is TCP. */
        uint32_t map = proto == 6 || proto2 == 6 ? ZVX_MT_TCP_MAP : ZVX_MT_UDP_MAP;
        for (int k = 1; k < 32; k++) {
            if (!(ifmask & (1u << k)))
                continue;
            uint8_t *e = micro_entry(ps, incoming, interface_entry(ps, k));
            for (uint32_t p = lo; p <= hi; p++)
                set_bit(e + map, p);
        }
    }
}

int build_microtables(zvc_pinfo *ps)
{
    for (int i = 0; i < ps->pfrules.count; i++) {
        const uint8_t *r = zvc_at(&ps->pfrules, i, ZVX_PFRULE_SIZE);
        if (zvx_get16(r + PF_PRIORITY) != 4 || zvx_get32(r + PF_ACTION) != 4)
            break;
        const uint8_t *ep = simple_bypass(r);
        if (!ep)
            continue;
        int incoming = (r[PF_FLAGS] & PF_FLAG_IN) != 0;
        if (port_count(ep) == 0)
            ip_bypass(ps, r, incoming);
        else
            port_bypass(ps, r, ep, incoming);
    }
    /* What bypasses on all interfaces bypasses on each. */
    uint32_t entries = zvx_get32(ps->micro_count);
    for (uint8_t *table : ps->micro)
        for (uint32_t e = 1; e < entries && e < ZVX_MICRO_TABLES; e++) {
            uint8_t *dst = table + (size_t)e * ZVX_MICRO_TABLE_SIZE;
            for (uint32_t b = 0; b < ZVX_MICRO_TABLE_SIZE; b++)
                dst[b] |= table[b];
        }
    return 0;
}

/* ---- application types per port ---- */

/* Counts of the records covering a port, by direction (0 out, 1 in). */
struct port_counts {
    long covering = 0;
    long tcp[2] = {}, udp[2] = {}, ssl[2] = {};
};

static void count_record(port_counts *c, const uint8_t *rec, int sign)
{
    uint8_t f = rec[CT_FLAGS];
    c->covering += sign;
    if ((f & CT_SSL) && zvx_get32(rec + CT_IP) != 0)
        return; /* an SSL configuration of one address claims no port */
    int in = (f & CT_IN) != 0;
    if (f & CT_TCP)
        c->tcp[in] += sign;
    if (f & CT_UDP)
        c->udp[in] += sign;
    if (f & CT_SSL)
        c->ssl[in] += sign;
}

/* The records of a non-zero type that cover a port, in table order, and
 * each record whose type repeats the one before it there. */
struct typed_cover {
    const zvc_array *recs;
    std::set<int> active;
    std::set<int> repeats;

    int type_of(int i) const { return zvx_get16(zvc_at(recs, i, ZVX_CONTYPE_SIZE) + CT_TYPE); }
    void check(int a, int b)
    {
        if (type_of(a) == type_of(b))
            repeats.insert(b);
        else
            repeats.erase(b);
    }
    void add(int i)
    {
        auto it = active.insert(i).first;
        auto next = std::next(it);
        if (next != active.end())
            check(i, *next);
        if (it != active.begin())
            check(*std::prev(it), i);
    }
    void remove(int i)
    {
        auto it = active.find(i);
        auto next = std::next(it);
        repeats.erase(i);
        if (next != active.end()) {
            if (it != active.begin())
                check(*std::prev(it), *next);
            else
                repeats.erase(*next);
        }
        active.erase(it);
    }
};

/* The line of the last element of an application type, 0 when it came
 * from the preloaded blob. */
static int type_line(const zvc_pinfo *ps, int type)
{
    return type > 0 && type < ZVC_MAX_TYPES ? ps->ctype_line[type] : 0;
}

/* The line of the latest application type among those covering a port. */
static int latest_line(const zvc_pinfo *ps, const typed_cover &cover)
{
    int line = 0;
    for (int i : cover.active)
        line = std::max(line, type_line(ps, cover.type_of(i)));
    return line;
}

/* Errors about a port name line, that of the latest application type on
 * it, not the document's last line. */
static void port_report(zvc_pinfo *ps, uint32_t port, const port_counts &c, const typed_cover &cover, int line)
{
    for (int i : cover.repeats) {
        ps->report_line = type_line(ps, cover.type_of(i));
        errf(ps, "application type %d has duplicate ports or overlapping port ranges for port %d", cover.type_of(i),
             (int)port);
    }
    ps->report_line = line;
    if (c.covering > 1 && zvc_statsfp) {
        fprintf(zvc_statsfp, "port %d IN has ctypes  %ld (tcp) %ld (udp) %ld (ssl)\n", (int)port, c.tcp[1], c.udp[1],
                c.ssl[1]);
        fprintf(zvc_statsfp, "port %d OUT has ctypes  %ld (tcp) %ld (udp) %ld (ssl)\n", (int)port, c.tcp[0], c.udp[0],
                c.ssl[0]);
    }
    if (c.tcp[0] > 16 || c.tcp[1] > 16 || c.udp[0] > 16 || c.udp[1] > 16)
        errf(ps, "too many application types apply to port %d", (int)port);
    if (c.ssl[0] > 1 || c.ssl[1] > 1)
        errf(ps, "ambiguous ssl config, multiple apply to %d", (int)port);
    ps->report_line = 0;
}

static int port_quiet(const port_counts &c, const typed_cover &cover)
{
    return cover.repeats.empty() && (c.covering <= 1 || !zvc_statsfp) && c.tcp[0] <= 16 && c.tcp[1] <= 16 &&
           c.udp[0] <= 16 && c.udp[1] <= 16 && c.ssl[0] <= 1 && c.ssl[1] <= 1;
}

/* Every port from 0 to 65534 against the records that cover it.  The
 * covering set changes only where a range begins or ends, so the sweep
 * walks those points and reports port by port only where there is
 * something to say. */
int analyze_contypes(zvc_pinfo *ps)
{
    const uint32_t last_port = 65534;
    const zvc_array *recs = &ps->port_records;
    std::map<uint32_t, std::vector<std::pair<int, int>>> events; /* point -> {record, +1 begins / -1 ends} */
    for (int i = 0; i < recs->count; i++) {
        const uint8_t *rec = zvc_at(recs, i, ZVX_CONTYPE_SIZE);
        uint32_t first = zvx_get32(rec + CT_FIRST), last = zvx_get32(rec + CT_LAST);
        if (first > last || first > last_port)
            continue;
        events[first].push_back({i, 1});
        events[std::min(last, last_port) + 1].push_back({i, -1});
    }
    port_counts c;
    typed_cover cover{recs, {}, {}};
    for (auto it = events.begin(); it != events.end(); ++it) {
        for (const auto &e : it->second) {
            const uint8_t *rec = zvc_at(recs, e.first, ZVX_CONTYPE_SIZE);
            count_record(&c, rec, e.second);
            if (cover.type_of(e.first) == 0)
                continue;
            if (e.second > 0)
                cover.add(e.first);
            else
                cover.remove(e.first);
        }
        uint32_t from = it->first;
        auto next = std::next(it);
        uint32_t to = next == events.end() ? last_port + 1 : next->first;
        if (from > last_port || port_quiet(c, cover))
            continue;
        /* the covering set is the same for every port of the stretch */
        int line = latest_line(ps, cover);
        for (uint32_t p = from; p < to; p++)
            port_report(ps, p, c, cover, line);
    }
    return 0;
}
