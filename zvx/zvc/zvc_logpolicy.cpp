/* Logging policies: which of the driver's log events to keep, pass to
 * syslog, bypass or ignore.  Each policy is one 512-byte logrule of up to
 * 20 field slots, from a LoggingPolicy element with its Field children or
 * from the built-in presets that the logRules setting switches on. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "zvc.h"

// Slot kinds. Slot 0 of an explicit policy holds KIND_FRAME, which no Field name maps to, and
// KIND_MISSING marks a Field without a known name.
enum {
    KIND_FRAME = 1, KIND_INTERFACE = 2, KIND_DIRECTION = 3, KIND_STATUS = 6, KIND_DEST_IP = 9, KIND_SOURCE_IP = 10,
    KIND_DEST_PORT = 11, KIND_SOURCE_PORT = 12, KIND_DEST_MAC = 13, KIND_SOURCE_MAC = 14, KIND_PACKET_SIZE = 15,
    KIND_TIMESTAMP = 16, KIND_17 = 17, KIND_18 = 18, KIND_19 = 19, KIND_MISSING = 20,
};

// Field names and their slot kinds; kinds 4, 5, 7 and 8 have names here but no constant.
static const struct { const char *name; int kind; } field_names[] = {
    {"Interface", 2}, {"Direction", 3}, {"Action", 4},     {"FilterID", 5},    {"Status", 6},
    {"Note", 7},      {"Flags", 8},     {"DestIP", 9},     {"SourceIP", 10},   {"DestPort", 11},
    {"SourcePort", 12}, {"DestMAC", 13}, {"SourceMAC", 14}, {"PacketSize", 15}, {"TimeStamp", 16},
};

/* priority, protocol, direction base, status bound A, status bound B, flags */
static const int32_t preset_logpolicy[29][6] = {
    {1, 0, -1, 0, -1, 8},        {2, 1, 0, 0, -1, 8},         {3, 6, 0, 0, -1, 8},
    {4, 17, 0, 0, -1, 8},        {5, 1, 2, 0, -1, 8},         {6, 6, 2, 0, -1, 8},
    {7, 17, 2, 0, -1, 8},        {0, 0, 0, 0, 0, 256},        {1, 0, -1, 0, -1, 28},
    {2, 1, 0, 0, -1, 28},        {3, 6, 0, 0, -1, 28},        {4, 17, 0, 0, -1, 28},
    {5, 1, 2, 0, -1, 28},        {6, 6, 2, 0, -1, 28},        {7, 17, 2, 0, -1, 28},
    {0, 0, 0, 0, 0, 256},        {10, 0, -1, 100, 100, 2},    {10, 0, -1, 101, 103, 2},
    {10, 0, -1, 121, 123, 2},    {10, 0, -1, 105, 119, 2},    {10, 0, -1, 126, 134, 2},
    {10, 0, -1, -200, -207, 2},  {10, 0, -1, -300, -314, 2},  {10, 0, -1, -500, -508, 2},
    {10, 0, -1, -700, -714, 2},  {10, 0, -1, -801, -806, 2},  {10, 0, -1, 137, 139, 2},
    {10, 0, -1, 139, 139, 2},    {10, 0, -1, 100, 139, 2},
};

/* Preset flags. */
#define PRESET_BYPASS 0x01
// In the table, flags 28 is PRESET_PACKET_SIZE | PRESET_TIMESTAMP | PRESET_KIND17 (4 + 8 + 16), 8
// is PRESET_TIMESTAMP, 2 is PRESET_IGNORE, and 256 marks rows 7 and 15, which add no policy.
#define PRESET_IGNORE 0x02
#define PRESET_PACKET_SIZE 0x04
#define PRESET_TIMESTAMP 0x08
#define PRESET_KIND17 0x10
#define PRESET_SKIP 0x100

// Slot i starts LR_SLOT_SIZE * i bytes after LR_SLOTS; no bound is checked here.
static uint8_t *slot_at(uint8_t *rule, int slot) { return rule + LR_SLOTS + (size_t)slot * LR_SLOT_SIZE; }

static uint32_t slot_count(const uint8_t *rule) { return zvx_get32(rule + LR_SLOT_COUNT); }

static uint8_t *current_policy(zvc_pinfo *ps)
{
    // Returns nullptr when no LoggingPolicy is open, cur_logrule then being -1.
    return ps->cur_logrule >= 0 ? zvc_at(&ps->log_rules, ps->cur_logrule, ZVX_LOGRULE_SIZE) : nullptr;
}

static void put_range(uint8_t *slot, uint32_t low, uint32_t high)
{
    zvx_put32(slot + LF_LOW, low);
    zvx_put32(slot + LF_HIGH, high);
}

static void put_range64(uint8_t *slot, uint64_t low, uint64_t high)
{
    zvx_put64(slot + LF_LOW64, low);
    zvx_put64(slot + LF_HIGH64, high);
}

/* A numeric field in the next free slot; nothing past the last slot. */
static uint8_t *append_field(zvc_pinfo *ps, uint8_t *rule, int kind, uint32_t low, uint32_t high)
{
    // Returns the new slot, or nullptr after reporting when all LR_MAX_SLOTS slots are used;
    // callers that ignore the result just lose the field.
    uint32_t n = slot_count(rule);
    if (n >= LR_MAX_SLOTS) {
        errf(ps, "MAX FIELD LIMIT");
        return nullptr;
    }
    uint8_t *slot = slot_at(rule, (int)n);
    slot[LF_KIND] = (uint8_t)kind;
    put_range(slot, low, high);
    zvx_put32(rule + LR_SLOT_COUNT, n + 1);
    return slot;
}

/* ---- LoggingPolicy and its Field children ---- */

void zvc_start_logpolicy(zvc_pinfo *ps, const char **attrs)
{
    // The new rule is the current one until zvc_end_logpolicy. Slot 0 is the frame field and the
    // count starts at 1, so Fields without a rank append from slot 1.
    uint8_t *r = zvc_push(&ps->log_rules, ZVX_LOGRULE_SIZE);
    ps->cur_logrule = ps->log_rules.count - 1;
    slot_at(r, 0)[LF_KIND] = KIND_FRAME;
    zvx_put32(r + LR_SLOT_COUNT, 1);
    // Defaults set before the attributes are read: unlimited memory and syslog on. The masks then
    // clear the top three bits of LR_PROTO_FLAGS and bit 0 of LR_SLOT0_BYTE16.
    zvx_put32(r + LR_MEMORY, 0xFFFFFFFFu);
    r[LR_FLAGS] |= LR_SYSLOG;
    r[LR_PROTO_FLAGS] &= 0x1F;
    r[LR_SLOT0_BYTE16] &= (uint8_t)~1u;
    static const zvc_numfield numbers[] = {
        {"id", ZVC_U16_MAX},     {"priority", ZVC_U16_MAX},   {"memory", 0, 1},
        {"pdu", ZVC_U32_MAX},    {"protocol", ZVC_U32_MAX},   {"frameType", ZVC_U32_MAX},
        {nullptr, 0},
    };
    for (int i = 0; attrs[i]; i += 2) {
        const char *attr = attrs[i], *value = attrs[i + 1];
        uint32_t v = 0;
        // A negative result from zvc_uint_field skips the attribute entirely.
        if (zvc_uint_field(ps, numbers, attr, value, &v) < 0)
            continue;
        if (strcmp(attr, "id") == 0) {
            zvx_put16(r + LR_ID, (uint16_t)v);
        } else if (strcmp(attr, "priority") == 0) {
            zvx_put16(r + LR_PRIORITY, (uint16_t)v);
        } else if (strcmp(attr, "memory") == 0) {
            // For example, 4800 bytes become 100 units; the check after the loop refuses fewer
            // than 20 units, i.e. under 960 bytes.
            zvx_put32(r + LR_MEMORY, v / 48); /* in units of 48 bytes */
        } else if (strcmp(attr, "pdu") == 0) {
            r[LR_FLAGS] |= LR_PDU_GIVEN;
            zvx_put32(r + LR_PDU, v);
        } else if (strcmp(attr, "syslog") == 0) {
            zvc_set_flag(&r[LR_FLAGS], LR_SYSLOG, boolattr(value));
        } else if (strcmp(attr, "ignore") == 0) {
            zvc_set_flag(&r[LR_FLAGS], LR_IGNORE, boolattr(value));
        } else if (strcmp(attr, "bypass") == 0) {
            zvc_set_flag(&r[LR_FLAGS], LR_BYPASS, boolattr(value));
        } else if (strcmp(attr, "name") == 0) {
        } else if (strcmp(attr, "protocol") == 0) {
            if (v > 255) {
                errf(ps, "invalid protocol");
                continue;
            }
            r[LR_PROTO] = (uint8_t)v;
            // 0x80 is set together with an explicit protocol, as 0x40 is with a frame type below.
            r[LR_PROTO_FLAGS] |= 0x80;
        } else if (strcmp(attr, "frameType") == 0) {
            if (v > 65535) {
                errf(ps, "invalid frametype");
                continue;
            }
            // For example, 0x0800 is stored as 08 then 00.
            r[LR_FRAME] = (uint8_t)(v >> 8); /* network order here, unlike the presets */
            r[LR_FRAME + 1] = (uint8_t)v;
            r[LR_PROTO_FLAGS] |= 0x40;
        } else {
            errf(ps, "unrecognised attribute");
        }
    }
    // Checked only when the element had attributes; without a memory attribute the value stays
    // 0xFFFFFFFF and passes.
    if (attrs[0] && zvx_get32(r + LR_MEMORY) < 20)
        errf(ps, "memory is set too low");
    ps->state = ZVC_ST_LOGPOLICY;
    ps->fw_depth = 0;
}

// Attribute values of one Field, left nullptr when absent; they point into the parser's attrs
// array.
struct field_attrs {
    const char *rank = nullptr, *ignore = nullptr, *from = nullptr, *to = nullptr, *value = nullptr,
               *list_id = nullptr, *mask = nullptr, *name = nullptr;
};

static void read_field_attrs(zvc_pinfo *ps, const char **attrs, field_attrs *f)
{
    // Maps each known attribute to its member by pointer-to-member. A repeated attribute keeps its
    // last value, and an unknown one is reported and skipped.
    const struct { const char *name; const char *field_attrs::*member; } known[] = {
        {"rank", &field_attrs::rank},   {"ignore", &field_attrs::ignore}, {"from", &field_attrs::from},
        {"to", &field_attrs::to},       {"value", &field_attrs::value},   {"listId", &field_attrs::list_id},
        {"mask", &field_attrs::mask},   {"name", &field_attrs::name},
    };
    for (int i = 0; attrs[i]; i += 2) {
        int found = 0;
        for (const auto &k : known)
            if (strcmp(attrs[i], k.name) == 0) {
                f->*k.member = attrs[i + 1];
                found = 1;
            }
        if (!found)
            errf(ps, "unrecognised attribute");
    }
}

static int field_kind(zvc_pinfo *ps, const char *name)
{
    // An unknown name is reported and then also reported as missing. Both cases give KIND_MISSING,
    // which the switch in parseLoggingPolicy treats as a numeric field.
    if (name) {
        for (const auto &f : field_names)
            if (strcmp(name, f.name) == 0)
                return f.kind;
        errf(ps, "unknown log policy field name");
    }
    errf(ps, "Missing log policy field");
    return KIND_MISSING;
}

/* The list a listId names: an id that is no number, or that names no list
 * of the kind, is reported (undefined: with its own message) and gives an
 * empty list. */
static listref named_list(zvc_pinfo *ps, const std::map<int, listref> &lists, const char *text,
                          const char *undefined)
{
    // Returns the stored reference by value; a failed lookup gives {0, 0}, an empty list at index
    // 0.
    int id;
    if (!zvc_list_id(ps, "listId", text, &id))
        return {0, 0};
    auto it = lists.find(id);
    if (it == lists.end()) {
        errf(ps, "%s", undefined);
        return {0, 0};
    }
    return it->second;
}

static void mac_field(zvc_pinfo *ps, uint8_t *slot, const field_attrs &f)
{
    // value wins over listId here, although parseLoggingPolicy refuses having both. The slot's low
    // and high hold the first entry and the count, not a value range, and Interface fields use MAC
    // lists too.
    listref ref = {0, 0};
    if (f.mask || f.from || f.to)
        errf(ps, "unrecognised attribute");
    if (f.value) {
        parseMacList(ps, f.value, &ref);
    } else if (f.list_id) {
        ref = named_list(ps, ps->mac_lists, f.list_id, "mac list id not previously defined");
    }
    put_range(slot, ref.first, ref.count);
}

static void port_field(zvc_pinfo *ps, uint8_t *slot, const field_attrs &f)
{
    listref ref = {0, 0};
    if (f.mask)
        errf(ps, "unrecognised attribute");
    // listId is tried before value; both together never reach here.
    if (f.list_id) {
        ref = named_list(ps, ps->port_lists, f.list_id, "port list id not previously defined");
    } else if (f.value) {
        parsePortList(ps, f.value, &ref);
    } else if (f.from || f.to) {
        /* Each end is one port: text spliced into the range would be read
         * as list syntax ("7,100-200" as two ranges). */
        uint32_t from = 0, to = 65535;
        // A missing end defaults to 0 or 65535, so from="1000" alone builds "1000-65535". A bad
        // end returns before put_range, leaving the zeroed slot.
        if ((f.from && zvc_uint_attr(ps, "from", f.from, 65535, &from) != 0) ||
            (f.to && zvc_uint_attr(ps, "to", f.to, 65535, &to) != 0))
            return;
        std::string range = std::to_string(from) + "-" + std::to_string(to);
        parsePortList(ps, range.c_str(), &ref);
    }
    put_range(slot, ref.first, ref.count);
}

static void address_field(zvc_pinfo *ps, uint8_t *slot, const field_attrs &f)
{
    // The Field's attributes are handed to parseEmbeddedIpList together with the names they have
    // on a Field element.
    zvc_ipattrs ip;
    ip.ip = f.value;
    ip.mask = f.mask;
    ip.from = f.from;
    ip.to = f.to;
    ip.list_id = f.list_id;
    ip.list_id_attr = "listId";
    ip.ip_attr = "value";
    ip.mask_attr = "mask";
    ip.from_attr = "from";
    ip.to_attr = "to";
    iplistref ref = {0, 0, 0, 0};
    parseEmbeddedIpList(ps, &ip, &ref);
    // The slot holds 16-bit values, so larger indexes or counts are reported and then cut by the
    // casts below.
    if (ref.mask_first > 65535 || ref.mask_count > 65535 || ref.range_first > 65535 || ref.range_count > 65535)
        errf(ps, "max iplist limit for log policy reached");
    zvx_put16(slot + 8, (uint16_t)ref.mask_first);
    zvx_put16(slot + 10, (uint16_t)ref.range_count);
    zvx_put16(slot + 12, (uint16_t)ref.mask_count);
}

static void numeric_field(zvc_pinfo *ps, uint8_t *slot, const field_attrs &f)
{
    // The defaults span every 32-bit value. A value of "*" keeps that span, and a number v gives
    // [v, v].
    uint32_t low = 0, high = 0xFFFFFFFFu;
    if (f.mask || f.list_id)
        errf(ps, "unrecognised attribute");
    if (f.value) {
        if (strcmp(f.value, "*") != 0 && zvc_uint_attr(ps, "value", f.value, ZVC_U32_MAX, &low) == 0)
            high = low;
    } else {
        int bad = f.from && zvc_uint_attr(ps, "from", f.from, ZVC_U32_MAX, &low) != 0;
        // to is read with zvc_i32_attr, unlike from. A reversed range is reported but still
        // stored.
        bad |= f.to && zvc_i32_attr(ps, "to", f.to, &high) != 0;
        if (!bad && high < low)
            errf(ps, "%u is smaller then %u", high, low);
    }
    put_range(slot, low, high);
}

/* Rank r is slot r + 1; slot 0 is the frame and protocol field.  Any
 * number past the last slot, negative or huge ones too, is a slot past it
 * (refused as such); text that is no number is refused here.  0, or -1. */
static int read_rank(zvc_pinfo *ps, const char *text, uint64_t *slot)
{
    // Blanks around the number are allowed, and strtoull with base 0 also takes "0x" hex and
    // leading-0 octal. Rank "0" is slot 1 and "3" is slot 4; a negative rank, an overflowing one,
    // or any rank from LR_MAX_SLOTS - 1 up all become LR_MAX_SLOTS, which parseLoggingPolicy
    // refuses as an invalid rank.
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    int negative = *p == '-';
    p += negative;
    char *end = nullptr;
    unsigned long long rank = 0;
    if (*p >= '0' && *p <= '9') {
        errno = 0;
        rank = strtoull(p, &end, 0);
        if (errno == ERANGE)
            negative = 1; /* as far past the last slot */
        while (*end == ' ' || *end == '\t')
            end++;
    }
    // end stays nullptr when no digit follows the optional sign, so text like "abc" or "-" goes to
    // zvc_uint_attr only to be reported, and "3x" fails on its leftover character.
    if (!end || *end != '\0') {
        uint32_t ignored;
        zvc_uint_attr(ps, "rank", text, ZVC_U32_MAX, &ignored); /* reports it */
        return -1;
    }
    *slot = negative || rank >= LR_MAX_SLOTS ? LR_MAX_SLOTS : rank + 1;
    return 0;
}

void parseLoggingPolicy(zvc_pinfo *ps, const char *name, const char **attrs)
{
    // Every child element counts toward fw_depth, even when no policy is open.
    ps->fw_depth++;
    uint8_t *r = current_policy(ps);
    if (!r)
        return;
    // A child that is not a Field is reported but still read as a field.
    if (strcmp(name, "Field") != 0)
        errf(ps, "unknown log policy element");
    field_attrs f;
    read_field_attrs(ps, attrs, &f);
    // ignore="true" drops the Field before any other check.
    if (f.ignore && boolattr(f.ignore))
        return;
    // Without a rank the field goes to the next free slot. Slot 0 is never chosen, since rank 0
    // maps to slot 1.
    uint64_t slot = slot_count(r);
    if (f.rank && read_rank(ps, f.rank, &slot) != 0)
        return;
    // The name is read, and reported if bad, before the rank is checked.
    int kind = field_kind(ps, f.name);
    if (slot >= LR_MAX_SLOTS) {
        errf(ps, "invalid rank");
        // An out-of-range rank also ends compiling.
        zvc_end_compile(ps);
        return;
    }
    // Only one way of giving a value is allowed: from/to, value and/or mask, or listId alone.
    if (((f.from || f.to) && (f.mask || f.value || f.list_id)) || ((f.mask || f.value) && f.list_id)) {
        errf(ps, "multiple values");
        return;
    }
    uint8_t *s = slot_at(r, (int)slot);
    // The slot is cleared first, so a rank that reuses an earlier slot replaces its field
    // completely, and a filler that returns early leaves zero bounds.
    memset(s, 0, LR_SLOT_SIZE);
    switch (kind) {
    case KIND_INTERFACE:
    case KIND_DEST_MAC:
    case KIND_SOURCE_MAC:
        mac_field(ps, s, f);
        break;
    case KIND_DEST_PORT:
    case KIND_SOURCE_PORT:
        port_field(ps, s, f);
        break;
    case KIND_DEST_IP:
    case KIND_SOURCE_IP:
        address_field(ps, s, f);
        break;
    default:
        numeric_field(ps, s, f);
        break;
    }
    s[LF_KIND] = (uint8_t)kind;
    // The count grows to cover the slot: with count 1, rank 2 writes slot 3 and sets the count to
    // 4, leaving slots 1 and 2 to zvc_end_logpolicy's check.
    if (slot + 1 > slot_count(r))
        zvx_put32(r + LR_SLOT_COUNT, (uint32_t)slot + 1);
}

static int has_kind(uint8_t *rule, int kind)
{
    for (uint32_t i = 0; i < slot_count(rule) && i < LR_MAX_SLOTS; i++)
        if (slot_at(rule, (int)i)[LF_KIND] == kind)
            return 1;
    return 0;
}

/* A policy that neither ignores nor bypasses closes with two fields the
 * driver matches on: kind 18 (not for ICMP) and kind 19. */
void zvc_end_logpolicy(zvc_pinfo *ps)
{
    uint8_t *r = current_policy(ps);
    if (ps->state != ZVC_ST_LOGPOLICY || !r) {
        errf(ps, "closed element without matching start");
        return;
    }
    // A slot inside the count whose kind is still 0 was never given a Field; it is reported by its
    // slot index.
    for (uint32_t i = 0; i < slot_count(r) && i < LR_MAX_SLOTS; i++)
        if (slot_at(r, (int)i)[LF_KIND] == 0)
            errf(ps, "Missing field of rank %d", (int)i);
    // Policies that ignore or bypass get no closing fields.
    int closing = !(r[LR_FLAGS] & (LR_IGNORE | LR_BYPASS));
    uint16_t proto = zvx_get16(r + LR_PROTO);
    // ICMP (protocol 1) is recognised from the frame field plus the 16-bit value at LR_PROTO,
    // which needs bit 0x8000 set and low byte 1. Such policies get only the kind 19 field.
    int icmp = has_kind(r, KIND_FRAME) && (proto & 0x8000) && (proto & 0xFF) == 1;
    if (closing && !icmp)
        append_field(ps, r, KIND_18, 0, 1);
    if (closing)
        append_field(ps, r, KIND_19, 0, 0xFFFFFFFFu);
    // After this, Field elements find no current policy and are ignored until the next
    // LoggingPolicy.
    ps->cur_logrule = -1;
    ps->state = ZVC_ST_ENGINE;
}

/* ---- presets ---- */

/* The address and MAC fields of a preset, in the order of its direction. */
static void direction_fields(uint8_t *r, int protocol, int direction)
{
    static const int out_kinds[] = {KIND_DEST_MAC, KIND_DEST_IP, KIND_SOURCE_MAC};
    static const int in_kinds[] = {KIND_SOURCE_MAC, KIND_SOURCE_IP, KIND_DEST_MAC};
    std::vector<int> kinds;
    // A negative direction adds only the two MAC fields; a direction without bit 2 uses out_kinds,
    // and one with bit 2 uses in_kinds. ICMP adds one more address field, while other protocols
    // add the ports and the other address: direction 0 with protocol 6 appends DestMAC, DestIP,
    // SourceMAC, DestPort, SourceIP and SourcePort after the eight base slots, giving 14.
    if (direction < 0) {
        kinds = {KIND_SOURCE_MAC, KIND_DEST_MAC};
    } else if (!(direction & 2)) {
        kinds.assign(out_kinds, out_kinds + 3);
        if (protocol == 1)
            kinds.push_back(KIND_SOURCE_IP);
        else
            kinds.insert(kinds.end(), {KIND_DEST_PORT, KIND_SOURCE_IP, KIND_SOURCE_PORT});
    } else {
        kinds.assign(in_kinds, in_kinds + 3);
        if (protocol == 1)
            kinds.push_back(KIND_DEST_IP);
        else
            kinds.insert(kinds.end(), {KIND_SOURCE_PORT, KIND_DEST_IP, KIND_DEST_PORT});
    }
    uint32_t n = slot_count(r);
    for (int kind : kinds) {
        uint8_t *s = slot_at(r, (int)n++);
        s[LF_KIND] = (uint8_t)kind;
        // Address and MAC slots carry zero 64-bit bounds.
        put_range64(s, 0, 0);
    }
    zvx_put32(r + LR_SLOT_COUNT, n);
}

void buildSimpleLoggingPolicy(zvc_pinfo *ps, int id, int priority, int protocol, int direction, uint32_t status_low,
                              uint32_t status_high, int flags)
{
    // Rows flagged PRESET_SKIP add no rule at all.
    if (flags & PRESET_SKIP)
        return;
    uint8_t *r = zvc_push(&ps->log_rules, ZVX_LOGRULE_SIZE);
    zvx_put16(r + LR_ID, (uint16_t)id);
    zvx_put16(r + LR_PRIORITY, (uint16_t)priority);
    zvx_put32(r + LR_MEMORY, 0xFFFFFFFFu);
    // LR_PDU_GIVEN and LR_SYSLOG are set on every preset.
    r[LR_FLAGS] = LR_PDU_GIVEN | LR_SYSLOG | (flags & PRESET_IGNORE ? LR_IGNORE : 0) |
                  (flags & PRESET_BYPASS ? LR_BYPASS : 0);
    /* Every slot spans all values; slot 0's upper bound covers the frame
     * type, protocol and flag bytes, which are then set over it. */
    for (int i = 0; i < LR_MAX_SLOTS; i++)
        put_range(slot_at(r, i), 0, 0xFFFFFFFFu);
    // Slots 0 to 7 get kinds 1 to 8, so kind k sits in slot k - 1, which the KIND_... - 1 indexes
    // below rely on.
    for (int i = 0; i < 8; i++)
        slot_at(r, i)[LF_KIND] = (uint8_t)(i + 1);
    zvx_put32(r + LR_SLOT_COUNT, 8);
    r[LR_PROTO_FLAGS] &= 0x1F;
    r[LR_SLOT0_BYTE16] &= (uint8_t)~1u;
    // A nonzero protocol also sets frame type 0x0800 and both flag bits 0xC0; protocol 0 leaves
    // all three unset.
    if (protocol != 0) {
        zvx_put16(r + LR_FRAME, 0x0800); /* host order here, unlike explicit policies */
        r[LR_PROTO] = (uint8_t)protocol;
        r[LR_PROTO_FLAGS] |= 0xC0;
    }
    // Direction d becomes the range [d, d + 1]: 0 gives 0-1 and 2 gives 2-3.
    if (direction >= 0)
        put_range(slot_at(r, KIND_DIRECTION - 1), (uint32_t)direction, (uint32_t)direction + 1);
    direction_fields(r, protocol, direction);
    // The status bounds arrive ordered. For row 21, -200 and -207 read as unsigned are 0xFFFFFF38
    // and 0xFFFFFF31, so low is 0xFFFFFF31; bounds 0 and -1 give the full range 0 to 0xFFFFFFFF.
    put_range(slot_at(r, KIND_STATUS - 1), status_low, status_high);
    put_range64(slot_at(r, KIND_INTERFACE - 1), 0, 0);
    if (flags & PRESET_PACKET_SIZE)
        append_field(ps, r, KIND_PACKET_SIZE, 0, 0xFFFFFFFFu);
    for (int kind : {KIND_TIMESTAMP, KIND_17}) {
        if (!(flags & (kind == KIND_TIMESTAMP ? PRESET_TIMESTAMP : PRESET_KIND17)))
            continue;
        // When flagged, the timestamp and kind 17 slots span all 64-bit values. If the rule is
        // full, append_field returns nullptr and the range is skipped.
        uint8_t *s = append_field(ps, r, kind, 0, 0);
        if (s)
            put_range64(s, 0, UINT64_MAX);
    }
    // These are the same closing fields as in zvc_end_logpolicy, with ICMP judged from the
    // protocol argument. Row 9 (protocol 1, flags 28, direction 0) ends with 8 + 4 + 3 + 1 = 16
    // slots.
    if (!(flags & (PRESET_BYPASS | PRESET_IGNORE))) {
        if (protocol != 1)
            append_field(ps, r, KIND_18, 0, 1);
        append_field(ps, r, KIND_19, 0, 0xFFFFFFFFu);
    }
}

void zvc_preset_policies(zvc_pinfo *ps)
{
    // log_rules_mask selects table rows by bit i, and -1 means the built-in default: rows 0-6, or
    // with setting 16 on also rows 16, 17 and 26 (0x0403007F), which ignore statuses 100, 101-103
    // and 137-139.
    uint32_t mask = (uint32_t)ps->log_rules_mask;
    if (ps->log_rules_mask == -1)
        mask = zvc_setting(ps, 16) ? 0x0403007Fu : 0x7Fu;
    for (int i = 0; i < 29; i++) {
        if (!(mask & (1u << i)))
            continue;
        notef(ps, "adding preset log policy %d", i);
        const int32_t *row = preset_logpolicy[i];
        uint32_t a = (uint32_t)row[3], b = (uint32_t)row[4];
        // Ids are 100 + row index, and the bounds are put in order as unsigned values.
        buildSimpleLoggingPolicy(ps, 100 + i, row[0], row[1], row[2], std::min(a, b), std::max(a, b), row[5]);
    }
    for (int i = 0; i < 3; i++) {
        // Each nonzero ignore_status code adds an ignore policy with id 200 + i, priority 100, no
        // protocol, no direction, and a status of exactly that code.
        int code = ps->ignore_status[i];
        if (code == 0)
            continue;
        notef(ps, "adding log ignore policy %d: code=%d", i, code);
        buildSimpleLoggingPolicy(ps, 200 + i, 100, 0, -1, (uint32_t)code, (uint32_t)code, PRESET_IGNORE);
    }
}
