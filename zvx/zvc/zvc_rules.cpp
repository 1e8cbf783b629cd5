/* The interface table and the firewall rules the pass generates so that
 * the agent, its manager and basic network services keep working. */
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "zvc.h"

// EtherType values written into each rule's frame field; DHCPv6 rules use the IPv6 one.
#define FRAME_IPV4 0x0800
#define FRAME_ARP 0x0806
#define FRAME_IPV6 0x86DD

/* The interface table: one record per interface number, each a copy of
 * record 0 unless given; strict posture forces stateful TCP on record 0. */
void zvc_build_interfaces(zvc_pinfo *ps)
{
    zvc_array table;
    // One record for each number from 0 to highest_iface, so a highest_iface of 3 gives four
    // records even when only 0 and 3 were given.
    int n = ps->highest_iface + 1;
    for (int i = 0; i < n; i++)
        zvc_push(&table, ZVX_INTERFACE_SIZE);
    int given0 = imap_find(&ps->iface_map, 0);
    uint8_t *rec0 = zvc_at(&table, 0, ZVX_INTERFACE_SIZE);
    if (given0 >= 0)
        memcpy(rec0, zvc_at(&ps->interfaces, given0, ZVX_INTERFACE_SIZE), ZVX_INTERFACE_SIZE);
    // A record 0 whose first word is 0 counts as not configured: it is replaced by a default, and
    // UDP is then treated as stateless, which decides whether the DNS rule in zvc_generate_rules
    // gets a mirror.
    if (zvx_get32(rec0) == 0) {
        notef(ps, "no global interface config provided, using default");
        memset(rec0, 0, ZVX_INTERFACE_SIZE);
        zvx_put32(rec0, 11);
        ps->udp_stateless = 1;
    }
    for (int i = 1; i < n; i++) {
        int given = imap_find(&ps->iface_map, i);
        const uint8_t *src = given >= 0 ? zvc_at(&ps->interfaces, given, ZVX_INTERFACE_SIZE) : rec0;
        memcpy(zvc_at(&table, i, ZVX_INTERFACE_SIZE), src, ZVX_INTERFACE_SIZE);
    }
    // Runs after records 1 and up were copied, so it changes only record 0.
    if (ps->security_posture == 1 && zvx_get32(rec0 + 4) == 0) {
        notef(ps, "overriding disabled global stateful configuration because of strict mode");
        zvx_put32(rec0 + 4, 1);
        zvx_put32(rec0 + 8, 1);
    }
    // The new table takes the place of the given records.
    zvc_array_free(&ps->interfaces);
    ps->interfaces = table;
}

static uint8_t *rule_at(zvc_pinfo *ps, int index) { return zvc_at(&ps->pfrules, index, ZVX_PFRULE_SIZE); }

// Returns the index, not a pointer, so callers look the rule up again with rule_at after later
// pushes into the same array. Every generated rule has priority 4, which ruleFilters3bPortList
// requires.
static int new_rule(zvc_pinfo *ps, int frame, int proto, int incoming, int any_flags)
{
    uint8_t *r = zvc_push(&ps->pfrules, ZVX_PFRULE_SIZE);
    zvx_put32(r + PF_TYPE, 1);
    zvx_put32(r + PF_IFMASK, 0xFFFFFFFFu);
    zvx_put16(r + PF_FRAME, (uint16_t)frame);
    zvx_put16(r + PF_PROTO, (uint16_t)proto);
    zvx_put32(r + PF_ACTION, 2);
    zvx_put16(r + PF_PRIORITY, 4);
    r[PF_FLAGS] = PF_FLAG_TYPE1 | (incoming ? PF_FLAG_IN : 0) | (any_flags ? PF_FLAG_ANY : 0);
    r[PF_LOGFLAGS] = PF_LOG_GENERATED;
    return ps->pfrules.count - 1;
}

// Each call adds a one-port range, so port 22 becomes the range 22-22, and points the endpoint at
// it with a count of 1. Duplicate ports get separate ranges.
static void set_port(zvc_pinfo *ps, int rule, uint32_t endpoint, uint32_t port)
{
    uint8_t *pr = zvc_push(&ps->port_ranges, ZVX_PORTRANGE_SIZE);
    zvx_put16(pr, (uint16_t)port);
    zvx_put16(pr + 2, (uint16_t)port);
    uint8_t *ep = rule_at(ps, rule) + endpoint;
    zvx_put32(ep + EP_PORTS, (uint32_t)ps->port_ranges.count - 1);
    zvx_put32(ep + EP_PORTS + 4, 1);
}

/* A copy in the other direction with source and destination swapped. */
static int mirror(zvc_pinfo *ps, int rule)
{
    // The copy is pushed before the original is looked up, so r is read from the array as it
    // stands after the push.
    uint8_t *m = zvc_push(&ps->pfrules, ZVX_PFRULE_SIZE);
    const uint8_t *r = rule_at(ps, rule);
    memcpy(m, r, ZVX_PFRULE_SIZE);
    memcpy(m + PF_SRC, r + PF_DST, EP_SIZE);
    memcpy(m + PF_DST, r + PF_SRC, EP_SIZE);
    m[PF_FLAGS] ^= PF_FLAG_IN;
    return ps->pfrules.count - 1;
}

int zvc_read_port(const char **p, uint32_t *port)
{
    const char *item = *p;
    size_t len = strcspn(item, ",");
    *p = item + len + (item[len] == ',');
    /* A sign or a blank would be read by strtoull: only a digit may lead. */
    if (len == 0 || !isdigit((unsigned char)item[0]))
        return -1;
    errno = 0;
    char *end;
    // Base 0 also takes hex and octal, so "0x50" reads as 80. The end check refuses trailing text
    // such as "80x", and an empty item between commas fails the length test.
    unsigned long long value = strtoull(item, &end, 0);
    if (errno != 0 || end != item + len || value > 65535)
        return -1;
    *port = (uint32_t)value;
    return 0;
}

std::vector<uint32_t> zvc_port_list(zvc_pinfo *ps, const char *list, const char *message)
{
    // Bad items are reported under their own text and dropped: "22,abc,443" gives {22, 443} and
    // one error.
    std::vector<uint32_t> ports;
    for (const char *p = list; *p;) {
        uint32_t port;
        const char *item = p;
        if (zvc_read_port(&p, &port) == 0) {
            ports.push_back(port);
            continue;
        }
        item_scope scope(ps, std::string(item, strcspn(item, ",")));
        errf(ps, "%s", message);
    }
    return ports;
}

static std::vector<uint32_t> port_list(zvc_pinfo *ps, const std::string &list)
{
    return zvc_port_list(ps, list.c_str(), ZVC_PORT_LIST_ERROR);
}

static void pass_everything(zvc_pinfo *ps)
{
    for (uint8_t *table : ps->micro) {
        memset(table + ZVX_MT_PROTO_MAP, 0xFF, 32);
        memset(table + ZVX_MT_TCP_MAP, 0xFF, ZVX_MT_PORT_MAP_SIZE);
    }
}

static void agent_rules(zvc_pinfo *ps)
{
    if (ps->agent_covered)
        return;
    // The error is reported against the packet engine's line, or the document's line without one,
    // and report_line is cleared again so later errors keep their own lines.
    if (!ps->has_agent_ports) {
        /* The rules it is missing for belong to the packet engine, or, in a
         * document without one, to the document. */
        ps->report_line = ps->engine_line ? ps->engine_line : ps->root_line;
        errf(ps, "agent port not defined");
        ps->report_line = 0;
        return;
    }
    // With no port records and no packet rules, nothing would be filtered, so every micro table is
    // opened instead of adding agent rules.
    if (ps->port_records.count == 0 && ps->pfrules.count == 0) {
        pass_everything(ps);
        return;
    }
    for (uint32_t port : port_list(ps, ps->agent_ports)) {
        // Incoming TCP to each agent port, plus the mirrored outgoing rule from that port.
        int in = new_rule(ps, FRAME_IPV4, 6, 1, 1);
        set_port(ps, in, PF_DST, port);
        mirror(ps, in);
    }
}

/* The manager may answer but not open connections: the mirror refuses SYN. */
static void manager_rules(zvc_pinfo *ps)
{
    if (ps->manager_covered || !ps->has_manager_ports)
        return;
    for (uint32_t port : port_list(ps, ps->manager_ports)) {
        int out = new_rule(ps, FRAME_IPV4, 6, 0, 1);
        set_port(ps, out, PF_DST, port);
        uint8_t *m = rule_at(ps, mirror(ps, out));
        // The mirror keeps NOT in place of ANY, with TCP flags 2 (SYN), so incoming packets from
        // the manager port may not carry SYN.
        m[PF_FLAGS] = (uint8_t)((m[PF_FLAGS] & ~PF_FLAG_ANY) | PF_FLAG_NOT);
        zvx_put16(m + PF_TCP_FLAGS, 2);
    }
}

static void dhcp_rules(zvc_pinfo *ps, int frame, uint32_t client, uint32_t server)
{
    int out = new_rule(ps, frame, 17, 0, 1);
    set_port(ps, out, PF_SRC, client);
    set_port(ps, out, PF_DST, server);
    mirror(ps, out);
}

void zvc_generate_rules(zvc_pinfo *ps)
{
    agent_rules(ps);
    manager_rules(ps);
    new_rule(ps, FRAME_ARP, 0, 0, 1);
    new_rule(ps, FRAME_ARP, 0, 1, 1);
    // Any nonzero setting allows outgoing DNS. A setting of 2 or more also adds DHCP for IPv4
    // (client 68, server 67) and DHCPv6 (546, 547).
    if (ps->force_dhcp_dns != 0) {
        int dns = new_rule(ps, FRAME_IPV4, 17, 0, 1);
        set_port(ps, dns, PF_DST, 53);
        if (ps->udp_stateless) /* no stateful UDP tracking lets the answers in */
            mirror(ps, dns);
    }
    if (ps->force_dhcp_dns >= 2) {
        dhcp_rules(ps, FRAME_IPV4, 68, 67);
        dhcp_rules(ps, FRAME_IPV6, 546, 547);
    }
    if (ps->force_icmp != 0) {
        // Incoming ICMP type 3 code 4 only, without the any-flags bit.
        int icmp = new_rule(ps, FRAME_IPV4, 1, 1, 0);
        uint8_t *r = rule_at(ps, icmp);
        zvx_put16(r + PF_ICMP_TYPE, 3);
        zvx_put16(r + PF_ICMP_CODE, 4);
    }
}

/* Does the packet rule already let every listed port through?  Only an
 * allowing TCP rule of the generated rules' priority counts. */
int ruleFilters3bPortList(zvc_pinfo *ps, const uint8_t *rule, const uint8_t *part, const char *ports)
{
    for (const char *p = ports; *p;) {
        uint32_t port;
        const char *item = p;
        // A bad item is reported and skipped; the rest of the list is still checked.
        if (zvc_read_port(&p, &port) != 0) {
            item_scope scope(ps, std::string(item, strcspn(item, ",")));
            errf(ps, "error in agent port list");
            continue;
        }
        int16_t prio = (int16_t)zvx_get16(rule + PF_PRIORITY);
        uint32_t action = zvx_get32(rule + PF_ACTION);
        int tcp = zvx_get16(rule + PF_PROTO) == 6 || zvx_get16(rule + PF_PROTO2) == 6;
        // This test does not depend on the port, so a rule that fails it returns 0 at the first
        // valid item.
        if (prio != 4 || (action != 2 && action != 4) || !tcp || (rule[PF_FLAGS] & PF_FLAG_PROTONOT))
            return 0;
        uint32_t first = zvx_get32(part + EP_PORTS), count = zvx_get32(part + EP_PORTS + 4);
        int match = 0;
        // Only the first port of each range is compared, and indexes past the end of port_ranges
        // are not read.
        for (uint32_t i = 0; i < count && (int64_t)first + i < ps->port_ranges.count; i++)
            if (zvx_get16(zvc_at(&ps->port_ranges, (int)(first + i), ZVX_PORTRANGE_SIZE)) == port)
                match = 1;
        // With EP_PORT_NOT, a port missing from the list counts as a match.
        if (part[EP_FLAGS] & EP_PORT_NOT)
            match = !match;
        // Returns 1 at the first listed port that matches. A list with no valid port returns 0.
        if (match)
            return 1;
    }
    return 0;
}
