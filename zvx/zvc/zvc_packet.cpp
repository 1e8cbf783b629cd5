/* Packet filters: the PacketEngine's children, each PacketFilter one
 * stateless firewall rule (pfrule) filled from its attributes and from its
 * ProgramInfo, UserInfo, Flags, SourceInfo and DestInfo children. */
#include <string.h>

#include <string>

#include "zvc.h"

// The record of the PacketFilter being filled, or null when none is open: before the first rule,
// after zvc_end_packetfilter, or when a guest's compile has dropped the rule.
static uint8_t *current_rule(zvc_pinfo *ps)
{
    return ps->cur_pfrule >= 0 ? zvc_at(&ps->pfrules, ps->cur_pfrule, ZVX_PFRULE_SIZE) : nullptr;
}

// A listref takes 8 bytes: the first index, then the count, each a 32-bit word.
static void put_listref(uint8_t *at, listref ref)
{
    zvx_put32(at, ref.first);
    zvx_put32(at + 4, ref.count);
}

/* A named list copied into the record; 0 when the id is not defined. */
static int copy_named(const std::map<int, listref> &lists, int id, uint8_t *at)
{
    auto it = lists.find(id);
    if (it == lists.end())
        return 0;
    put_listref(at, it->second);
    return 1;
}

// An iplistref takes 16 bytes: the mask list's first index and count, then the range list's first
// index and count.
static void put_iplistref(uint8_t *at, const iplistref &ref)
{
    zvx_put32(at, ref.mask_first);
    zvx_put32(at + 4, ref.mask_count);
    zvx_put32(at + 8, ref.range_first);
    zvx_put32(at + 12, ref.range_count);
}

/* filterAction: the driver's action, and the priority some actions force. */
static void filter_action(zvc_pinfo *ps, uint8_t *r, uint32_t value)
{
    // Indexed by the attribute's value. For example, 0 gives action 3 and priority 4, 1 gives
    // action 0 and priority 0, and 2 gives action 1 with the priority left alone. Value 5 maps
    // like 0 and also sets the form-5 log flag.
    static const struct { uint32_t action; int priority; } map[] = {
        {3, 4}, {0, 0}, {1, -1}, {2, -1}, {4, -1}, {3, 4},
    };
    // Values 6 and above are reported and leave the record unchanged.
    if (value >= sizeof map / sizeof map[0]) {
        errf(ps, "invalid packet filter action");
        return;
    }
    zvx_put32(r + PF_ACTION, map[value].action);
    // A forced priority overwrites one set by an earlier priority attribute, and a later priority
    // attribute overwrites it, so attribute order matters.
    if (map[value].priority >= 0)
        zvx_put16(r + PF_PRIORITY, (uint16_t)map[value].priority);
    if (value == 5)
        r[PF_LOGFLAGS] |= PF_LOG_FORM5;
}

/* The numeric attributes of a PacketFilter and the ranges of their fields;
 * packetDirection and filterAction are numbers checked further below. */
static const zvc_numfield rule_numbers[] = {
    {"type", ZVC_ID_MAX},
    {"id", ZVC_ID_MAX},
    {"interfaces", 0, 1},
    {"protocol", ZVC_U16_MAX}, /* the protocol, and a second one above it */
    {"frameType", ZVC_U16_MAX},
    {"priority", ZVC_U16_MAX},
    {"packetDirection", ZVC_U32_MAX},
    {"filterAction", ZVC_U32_MAX},
    {"log_first_pdu_time_interval", ZVC_U32_MAX},
    {"logPduPeriod", ZVC_U32_MAX},
    {"scheduleId", ZVC_ID_MAX},
    {"ruleContextId", ZVC_ID_MAX},
    {nullptr, 0},
};

static void rule_attribute(zvc_pinfo *ps, uint8_t *r, const char *attr, const char *value)
{
    uint32_t v = 0;
    // A negative result from the range check ends this attribute with the record unchanged.
    if (zvc_uint_field(ps, rule_numbers, attr, value, &v) < 0)
        return;
    if (strcmp(attr, "type") == 0) {
        zvx_put32(r + PF_TYPE, v);
        // Type 1 also sets a flag bit, besides storing the number.
        if (v == 1)
            r[PF_FLAGS] |= PF_FLAG_TYPE1;
    } else if (strcmp(attr, "id") == 0) {
        zvx_put32(r + PF_ID, v);
    } else if (strcmp(attr, "interfaces") == 0) {
        zvx_put32(r + PF_IFMASK, v);
        // A value of 0 is still stored, though it is reported.
        if (v == 0)
            errf(ps, "filter defined for 0 interfaces");
    } else if (strcmp(attr, "protocol") == 0) {
        // The low byte is the protocol and the next byte is the second protocol. For example, 4358
        // (0x1106) stores 6 and 17. A value of 255 or below stores 0 as the second protocol.
        zvx_put16(r + PF_PROTO, (uint16_t)(v & 0xFF));
        zvx_put16(r + PF_PROTO2, (uint16_t)(v > 255 ? (v >> 8) & 0xFF : 0));
    } else if (strcmp(attr, "protocolNot") == 0) {
        zvc_set_flag(&r[PF_FLAGS], PF_FLAG_PROTONOT, boolattr(value));
    } else if (strcmp(attr, "frameType") == 0) {
        zvx_put16(r + PF_FRAME, (uint16_t)v);
    } else if (strcmp(attr, "frameTypeNot") == 0) {
        zvc_set_flag(&r[PF_FLAGS], PF_FLAG_FRAMENOT, boolattr(value));
    } else if (strcmp(attr, "priority") == 0) {
        zvx_put16(r + PF_PRIORITY, (uint16_t)v);
    } else if (strcmp(attr, "packetDirection") == 0) {
        // Only 1 sets the incoming flag; any other number clears it.
        zvc_set_flag(&r[PF_FLAGS], PF_FLAG_IN, v == 1);
    } else if (strcmp(attr, "filterAction") == 0) {
        filter_action(ps, r, v);
    } else if (strcmp(attr, "log_data") == 0 || strcmp(attr, "logData") == 0) {
        zvc_set_flag(&r[PF_LOGFLAGS], PF_LOG_DATA, boolattr(value));
    } else if (strcmp(attr, "log_first_pdu") == 0 || strcmp(attr, "logPduFirst") == 0) {
        zvc_set_flag(&r[PF_LOGFLAGS], PF_LOG_FIRST_PDU, boolattr(value));
    } else if (strcmp(attr, "log_first_pdu_time_interval") == 0 || strcmp(attr, "logPduPeriod") == 0) {
        zvx_put32(r + PF_LOG_INTERVAL, v);
    } else if (strcmp(attr, "disableLog") == 0) {
        // The sense is inverted: a true value clears the log flag that start_packet_filter sets by
        // default.
        zvc_set_flag(&r[PF_FLAGS], PF_FLAG_LOG, !boolattr(value));
    } else if (strcmp(attr, "scheduleId") == 0) {
        // The record stores the schedule's index from schedule_ids, not the id the document gives.
        int index = imap_find(&ps->schedule_ids, (int)v);
        if (index < 0)
            errf(ps, "schedule list id not previously defined");
        else
            zvx_put32(r + PF_SCHEDULE, (uint32_t)index);
    } else if (strcmp(attr, "name") == 0) {
        // The name's text can switch on PCAP logging. It can also arm hackICMP, which the rule's
        // next Flags child consumes.
        if (strstr(value, "PCAP HDR"))
            r[PF_LOGFLAGS] |= PF_LOG_PCAP;
        if (strstr(value, "Allow solicited ICMP replies"))
            ps->hackICMP = 1;
    } else if (strcmp(attr, "context") == 0 || strcmp(attr, "ruleContextId") == 0) {
        // Nothing is stored when find_context gives a negative index.
        int index = find_context(ps, attr, value);
        if (index >= 0)
            zvx_put32(r + PF_CONTEXT, (uint32_t)index);
    }
}

static void start_packet_filter(zvc_pinfo *ps, const char **attrs)
{
    // The defaults (logging on, every interface in the mask) are set before the attributes are
    // read, so the attributes override them.
    uint8_t *r = zvc_push(&ps->pfrules, ZVX_PFRULE_SIZE);
    ps->cur_pfrule = ps->pfrules.count - 1;
    r[PF_FLAGS] = PF_FLAG_LOG;
    zvx_put32(r + PF_IFMASK, 0xFFFFFFFFu);
    for (int i = 0; attrs[i]; i += 2)
        rule_attribute(ps, r, attrs[i], attrs[i + 1]);
    /* A guest's compile leaves out the rules of contexts; the children of
     * a removed rule change nothing. */
    if (zvc_is_guest && zvx_get32(r + PF_CONTEXT) != 0) {
        // Dropping the last record removes the rule; with cur_pfrule at -1, its children and its
        // end find no rule to change.
        ps->pfrules.count--;
        ps->cur_pfrule = -1;
    }
    // The state is set even for a dropped rule, so its children are still routed here and its end
    // still matches.
    ps->state = ZVC_ST_PACKETFILTER;
    ps->fw_depth = 0;
}

void parsePacketFilter(zvc_pinfo *ps, const char *name, const char **attrs)
{
    // hackICMP is cleared at every PacketEngine child, so a name on one rule never reaches another
    // rule's Flags.
    ps->hackICMP = 0;
    if (strcmp(name, "PacketFilter") == 0)
        start_packet_filter(ps, attrs);
    else if (strcmp(name, "LoggingPolicy") == 0)
        zvc_start_logpolicy(ps, attrs);
    else
        zvc_list_element(ps, name, attrs);
    // engine_depth counts the elements opened while the state stays ENGINE. zvc_end_firewall_child
    // undoes these counts one end at a time.
    if (ps->state == ZVC_ST_ENGINE)
        ps->engine_depth++;
}

/* ---- the children of a rule ---- */

/* The first id of a comma-separated id list: 1 with *id set, 0 for an
 * empty list, -1 after reporting an item that is no id. */
static int first_id(zvc_pinfo *ps, const char *attr, const char *value, int *id)
{
    // Leading spaces and tabs are skipped and only the text up to the first comma is read. For
    // example, " 7, 9" yields id 7, and ",5" counts as an empty list.
    const char *p = value;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == '\0' || *p == ',')
        return 0;
    const char *comma = strchr(p, ',');
    std::string item = comma ? std::string(p, (size_t)(comma - p)) : std::string(p);
    return zvc_list_id(ps, attr, item.c_str(), id) ? 1 : -1;
}

static void program_info(zvc_pinfo *ps, uint8_t *r, const char **attrs)
{
    for (int i = 0; attrs[i]; i += 2) {
        if (strcmp(attrs[i], "programListId") != 0)
            continue;
        // Only the first id of the list is used. A result of -1 has already been reported, so
        // nothing more is said.
        int id, rc = first_id(ps, attrs[i], attrs[i + 1], &id);
        if (rc == 0)
            errf(ps, "process list id not provided in ProcessListsId");
        else if (rc > 0 && !copy_named(ps->process_lists, id, r + PF_PROCESSES))
            errf(ps, "process list id not previously defined");
    }
}

static void user_info(zvc_pinfo *ps, uint8_t *r, const char **attrs)
{
    for (int i = 0; attrs[i]; i += 2) {
        const char *attr = attrs[i], *value = attrs[i + 1];
        int id;
        uint32_t at;
        // The local list takes the first id of a comma list and reports an empty one. The remote
        // list reads the whole value as one id through zvc_list_id.
        if (strcmp(attr, "localUserListId") == 0) {
            int rc = first_id(ps, attr, value, &id);
            at = PF_LOCAL_USERS;
            if (rc == 0)
                errf(ps, "user list id not provided in localUserListId");
            if (rc <= 0)
                continue;
        } else if (strcmp(attr, "remoteUserListId") == 0) {
            at = PF_REMOTE_USERS;
            if (!zvc_list_id(ps, attr, value, &id))
                continue;
        } else {
            continue;
        }
        // Both user lists are looked up in the same map; only the offset in the record differs.
        if (!copy_named(ps->user_lists, id, r + at))
            errf(ps, "user list id not previously defined");
    }
}

static const zvc_numfield flags_numbers[] = {
    {"tcpFlags", ZVC_U16_MAX}, {"icmpType", ZVC_U16_MAX}, {"icmpCode", ZVC_U16_MAX}, {nullptr, 0},
};

static void flags_child(zvc_pinfo *ps, uint8_t *r, const char **attrs)
{
    // ANYCODE is set first and cleared only when icmpCode appears, so a rule without an icmpCode
    // matches any code.
    r[PF_FLAGS] |= PF_FLAG_ANYCODE;
    for (int i = 0; attrs[i]; i += 2) {
        const char *attr = attrs[i], *value = attrs[i + 1];
        uint32_t v = 0;
        if (zvc_uint_field(ps, flags_numbers, attr, value, &v) < 0)
            continue;
        if (strcmp(attr, "not") == 0) {
            zvc_set_flag(&r[PF_FLAGS], PF_FLAG_NOT, boolattr(value));
        } else if (strcmp(attr, "anyFlags") == 0) {
            zvc_set_flag(&r[PF_FLAGS], PF_FLAG_ANY, boolattr(value));
        } else if (strcmp(attr, "tcpFlags") == 0) {
            zvx_put16(r + PF_TCP_FLAGS, (uint16_t)v);
        } else if (strcmp(attr, "icmpType") == 0) {
            zvx_put16(r + PF_ICMP_TYPE, (uint16_t)v);
        } else if (strcmp(attr, "icmpCode") == 0) {
            zvx_put16(r + PF_ICMP_CODE, (uint16_t)v);
            r[PF_FLAGS] &= (uint8_t)~PF_FLAG_ANYCODE;
        } else if (strcmp(attr, "type") != 0) {
            errf(ps, "unrecognised attribute");
        }
    }
    /* Solicited ICMP replies are let through whatever their type and code. */
    if (ps->hackICMP) {
        // An armed hackICMP overrides whatever attributes came before: the any flags are cleared
        // and type and code are set to 0. It is then disarmed, so it applies only once.
        r[PF_FLAGS] &= (uint8_t)~(PF_FLAG_ANY | PF_FLAG_ANYCODE);
        zvx_put16(r + PF_ICMP_TYPE, 0);
        zvx_put16(r + PF_ICMP_CODE, 0);
        ps->hackICMP = 0;
    }
}

/* Each attribute is one address or mask: list or range syntax in it would
 * be read as more entries once the text is put together. */
static int one_address(zvc_pinfo *ps, const char *attr, const char *value)
{
    if (!value || !value[strcspn(value, ",-/")])
        return 0;
    errf(ps, "%s=\"%.64s\": one address, not a list or range", attr, value);
    return -1;
}

int parseEmbeddedIpList(zvc_pinfo *ps, const zvc_ipattrs *a, iplistref *out)
{
    // The bitwise | runs all four checks, so each bad attribute is reported before the function
    // gives up.
    if (one_address(ps, a->ip_attr, a->ip) | one_address(ps, a->mask_attr, a->mask) |
        one_address(ps, a->from_attr, a->from) | one_address(ps, a->to_attr, a->to))
        return 0;
    std::string text;
    if (a->ip) {
        if (a->from || a->to || a->list_id)
            errf(ps, "multiple ip definitions");
        const char *mask = a->mask ? a->mask : isIPv6(a->ip) ? "128" : "255.255.255.255";
        text = std::string(a->ip) + "/" + mask;
    } else if (a->from || a->to) {
        if (a->mask || a->list_id)
            errf(ps, "multiple ip definitions");
        if (a->from && a->to) {
            text = std::string(a->from) + "-" + a->to;
        } else {
            errf(ps, "missing ipTo or ipFrom");
            text = "0.0.0.0";
        }
    }
    // A list id wins over any ip or range text. The "multiple ip definitions" report above does
    // not stop the list from being used.
    if (a->list_id) {
        int id;
        if (!zvc_list_id(ps, a->list_id_attr, a->list_id, &id))
            return 0;
        auto it = ps->ip_lists.find(id);
        if (it == ps->ip_lists.end()) {
            errf(ps, "ip list id not previously defined");
            return 0;
        }
        *out = it->second;
        return 1;
    }
    // With no address attribute at all, the result is 0 and the endpoint's address lists stay as
    // they were.
    if (text.empty())
        return 0;
    parseIpv4List(ps, text.c_str(), out);
    return 1;
}

/* A document's own rule may already let the agent's (incoming) or the
 * manager's (outgoing) ports through; the pass then adds no rule for them. */
static void offer_forced_ports(zvc_pinfo *ps, const uint8_t *r, const uint8_t *dest)
{
    // Incoming rules are checked against the agent's ports (setting 157) and others against the
    // manager's (setting 158). Once a set of ports is covered, later rules are not checked again.
    if (r[PF_FLAGS] & PF_FLAG_IN) {
        if (zvc_setting(ps, 157) && ps->has_agent_ports && !ps->agent_covered)
            ps->agent_covered = ruleFilters3bPortList(ps, r, dest, ps->agent_ports.c_str());
    } else if (zvc_setting(ps, 158) && ps->has_manager_ports && !ps->manager_covered) {
        ps->manager_covered = ruleFilters3bPortList(ps, r, dest, ps->manager_ports.c_str());
    }
}

static void endpoint(zvc_pinfo *ps, uint8_t *r, int dest, const char **attrs)
{
    // All the endpoint's fields are written at this offset within the rule record: the source or
    // the destination block.
    uint8_t *ep = r + (dest ? PF_DST : PF_SRC);
    zvc_ipattrs ip;
    listref ref;
    // The address attributes are only collected in this loop and are combined after it, so their
    // order does not matter.
    for (int i = 0; attrs[i]; i += 2) {
        const char *attr = attrs[i], *value = attrs[i + 1];
        if (strcmp(attr, "ipNot") == 0) {
            zvc_set_flag(&ep[EP_FLAGS], EP_IP_NOT, boolattr(value));
        } else if (strcmp(attr, "macNot") == 0) {
            zvc_set_flag(&ep[EP_FLAGS], EP_MAC_NOT, boolattr(value));
        } else if (strcmp(attr, "portNot") == 0) {
            zvc_set_flag(&ep[EP_FLAGS], EP_PORT_NOT, boolattr(value));
        } else if (strcmp(attr, "ipType") == 0 || strcmp(attr, "macType") == 0 || strcmp(attr, "portType") == 0) {
        } else if (strcmp(attr, "ip") == 0) {
            ip.ip = value;
        } else if (strcmp(attr, "ipMask") == 0) {
            ip.mask = value;
        } else if (strcmp(attr, "ipFrom") == 0) {
            ip.from = value;
        } else if (strcmp(attr, "ipTo") == 0) {
            ip.to = value;
        } else if (strcmp(attr, "ipListId") == 0) {
            ip.list_id = value;
        } else if (strcmp(attr, "mac") == 0) {
            parseMacList(ps, value, &ref);
            put_listref(ep + EP_MACS, ref);
        } else if (strcmp(attr, "macListId") == 0) {
            int id;
            if (zvc_list_id(ps, attr, value, &id) && !copy_named(ps->mac_lists, id, ep + EP_MACS))
                errf(ps, "mac list id not previously defined");
        } else if (strcmp(attr, "ports") == 0) {
            parsePortList(ps, value, &ref);
            put_listref(ep + EP_PORTS, ref);
        } else if (strcmp(attr, "portListId") == 0) {
            int id;
            if (zvc_list_id(ps, attr, value, &id) && !copy_named(ps->port_lists, id, ep + EP_PORTS))
                errf(ps, "port list id not previously defined");
        } else {
            errf(ps, "unrecognised attribute");
        }
    }
    // Only a DestInfo offers its rule for the forced ports; this happens before its addresses are
    // parsed.
    if (dest)
        offer_forced_ports(ps, r, ep);
    iplistref addresses;
    if (parseEmbeddedIpList(ps, &ip, &addresses))
        put_iplistref(ep + EP_IPS, addresses);
}

void parsePacketRule(zvc_pinfo *ps, const char *name, const char **attrs)
{
    // The depth grows even when no rule is open, so the matching end, counted down in
    // zvc_end_firewall_child, stays balanced.
    ps->fw_depth++;
    uint8_t *r = current_rule(ps);
    if (!r)
        return;
    // Other element names change nothing but are still counted in fw_depth.
    if (strcmp(name, "ProgramInfo") == 0)
        program_info(ps, r, attrs);
    else if (strcmp(name, "UserInfo") == 0)
        user_info(ps, r, attrs);
    else if (strcmp(name, "Flags") == 0)
        flags_child(ps, r, attrs);
    else if (strcmp(name, "SourceInfo") == 0)
        endpoint(ps, r, 0, attrs);
    else if (strcmp(name, "DestInfo") == 0)
        endpoint(ps, r, 1, attrs);
}

void zvc_end_packetfilter(zvc_pinfo *ps)
{
    // Any other state means this end does not belong to a PacketFilter and is ignored.
    if (ps->state != ZVC_ST_PACKETFILTER)
        return;
    // Logging the first PDU without an interval turns into logging data. For example,
    // logPduFirst="true" with no logPduPeriod ends with only the data flag.
    uint8_t *r = current_rule(ps);
    /* The first PDU without an interval to log it in: log data instead. */
    if (r && (r[PF_LOGFLAGS] & PF_LOG_FIRST_PDU) && zvx_get32(r + PF_LOG_INTERVAL) == 0)
        r[PF_LOGFLAGS] = (uint8_t)((r[PF_LOGFLAGS] & ~PF_LOG_FIRST_PDU) | PF_LOG_DATA);
    ps->cur_pfrule = -1;
    ps->state = ZVC_ST_ENGINE;
}

/* Elements nested in a PacketEngine child, or unknown ones in the
 * PacketEngine, end without closing the object around them. */
int zvc_end_firewall_child(zvc_pinfo *ps)
{
    // The depth counter is chosen by the current state. A return of 1 means the end closed a
    // nested element; 0 means it closes the object itself.
    int *depth = nullptr;
    if (ps->state == ZVC_ST_ENGINE)
        depth = &ps->engine_depth;
    else if (ps->state == ZVC_ST_PACKETFILTER || ps->state == ZVC_ST_LOGPOLICY || ps->state == ZVC_ST_USERLIST)
        depth = &ps->fw_depth;
    if (!depth || *depth == 0)
        return 0;
    (*depth)--;
    return 1;
}
