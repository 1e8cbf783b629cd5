/* Address, port, MAC, user and process lists and hour-of-week schedules:
 * their text forms become entries of the packet tables, and a list is then
 * named by a reference {first entry, entry count} that rules copy. */
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "zvc.h"

/* The packet pool's length is a u32 of the blob, kept below 2^31 so that
 * no offset or length wraps. */
static uint32_t pool_add(zvc_pinfo *ps, const void *bytes, size_t n)
{
    // The sum is widened to 64 bits so it cannot wrap before the comparison, and passing the check
    // also keeps the (int)n cast below in range.
    if ((uint64_t)ps->pk_pool_len + n > INT32_MAX)
        zvc_out_of_memory();
    return (uint32_t)addpktstrn(&ps->pk_pool, &ps->pk_pool_len, bytes, (int)n);
}

/* The tokens of a comma-separated list; empty ones are skipped. */
static std::vector<std::string> tokens(const char *text)
{
    // Splits at each comma and keeps only non-empty pieces: "a,,b," yields "a" and "b", and an
    // empty text yields no tokens, so a list parser then records a count of 0.
    std::vector<std::string> out;
    const char *p = text;
    for (;;) {
        const char *comma = strchr(p, ',');
        size_t n = comma ? (size_t)(comma - p) : strlen(p);
        if (n > 0)
            out.emplace_back(p, n);
        if (!comma)
            return out;
        p = comma + 1;
    }
}

// Records the current parser line for the pair (kind, id) unless the pair is already known.
// emplace never overwrites, so *earlier is this line on first sight and the first definition's
// line afterwards. Returns true only when the pair was new; without a parser the line recorded is
// 0.
bool zvc_first_definition(zvc_pinfo *ps, const char *kind, int id, int *earlier)
{
    int line = ps->parser ? (int)XML_GetCurrentLineNumber(ps->parser) : 0;
    auto done = ps->id_lines.emplace(std::make_pair(std::string(kind), id), line);
    *earlier = done.first->second;
    return done.second;
}

// Returns 0 when this (kind, id) is the first definition; otherwise it reports the clash with the
// earlier line and returns -1. Ids are kept per kind, so a PortList and an IpList may share a
// number.
int zvc_claim_id(zvc_pinfo *ps, const char *kind, int id)
{
    int earlier;
    if (zvc_first_definition(ps, kind, id, &earlier))
        return 0;
    errf(ps, "%s id %d already defined at line %d", kind, id, earlier);
    return -1;
}

// With zvc_exit_on_errors set the process exits with status 1; otherwise it only sets skip_depth
// to 1 << 30 and returns to the caller.
void zvc_end_compile(zvc_pinfo *ps)
{
    if (zvc_exit_on_errors)
        exit(1);
    ps->skip_depth = 1 << 30;
}

/* ---- IP addresses ---- */

const char *parseIpv4(zvc_pinfo *ps, const char *text, uint32_t *addr, uint32_t *mask)
{
    if (!text || !addr || !mask) {
        errf(ps, "invalid argument - null pointer");
        return nullptr;
    }
    // Builds address and mask one byte per field, most significant first: in "10.1.*.*" each
    // numeric field adds 0xFF to the mask and each '*' adds 0x00, giving 0xFFFF0000. The returned
    // pointer is just past the fourth field, so the caller decides whether '-', '/' or the end of
    // text may follow.
    uint32_t a = 0, m = 0;
    const char *p = text;
    for (int field = 0; field < 4; field++) {
        const char *end = p;
        uint64_t v = 0;
        uint32_t field_mask = 0xFF;
        int rc = zvc_read_digits(p, 0, 255, &v, &end);
        // -2 from zvc_read_digits is taken as a value above 255; any other nonzero result means no
        // digits were read, and only '*' is accepted in their place.
        if (rc == -2) {
            errf(ps, "invalid ip - field out of range 1-255");
            return nullptr;
        }
        if (rc != 0) {
            /* An empty field, the last one too, is no address: it would
             * read as 0. */
            if (*p == '*') {
                field_mask = 0;
                end++;
            } else {
                errf(ps, "invalid ip field");
                return nullptr;
            }
        }
        a = a << 8 | (uint32_t)v;
        m = m << 8 | field_mask;
        p = end;
        // Only the first three fields need a separator; after the fourth, p is returned as it
        // stands.
        if (field < 3) {
            /* A "*" stays: it is the next field's wildcard. */
            if (*p != '.' && *p != '*') {
                errf(ps, "invalid ip field seperator");
                return nullptr;
            }
            if (*p == '.')
                p++;
        }
    }
    *addr = a;
    *mask = m;
    return p;
}

// The characters that may end an address inside a list token: end of text, the '-' of a range, or
// the '/' of a prefix or mask.
static int ends_address(char c) { return c == '\0' || c == '-' || c == '/'; }


/* The dotted IPv4 tail of an IPv6 address: four decimal fields. */
static const char *ipv4_tail(const char *p, uint8_t out[4])
{
    for (int field = 0; field < 4; field++) {
        if (*p < '0' || *p > '9')
            return nullptr;
        unsigned v = 0;
        for (int digits = 0; *p >= '0' && *p <= '9'; p++, digits++) {
            if (digits == 3)
                return nullptr;
            v = v * 10 + (unsigned)(*p - '0');
        }
        if (v > 255)
            return nullptr;
        out[field] = (uint8_t)v;
        if (field < 3 && *p++ != '.')
            return nullptr;
    }
    return ends_address(*p) ? p : nullptr;
}

// Sets the first bits bits of the 16-byte mask, high bit first in each byte: 20 gives FF FF F0
// followed by thirteen zero bytes, and 128 gives all ones.
static void prefix_mask(uint8_t mask[16], unsigned bits)
{
    memset(mask, 0, 16);
    for (unsigned i = 0; i < bits; i++)
        mask[i / 8] |= (uint8_t)(0x80u >> (i % 8));
}

// Reports message and returns nullptr, so a failing parse can return its result directly.
static const char *ipv6_fail(zvc_pinfo *ps, const char *message)
{
    errf(ps, "%s", message);
    return nullptr;
}

const char *parseIpv6(zvc_pinfo *ps, const char *text, uint8_t addr[16], uint8_t mask[16])
{
    // tmp collects the address bytes in order and tp is the next free byte. gap is the byte offset
    // where "::" stood, or -1 when there is none. digits counts the hex digits of the group being
    // read, and group holds their value.
    uint8_t tmp[16] = {};
    int tp = 0, gap = -1, digits = 0;
    unsigned group = 0;
    const char *p = text, *token = text;
    // A leading ':' is allowed only as the start of "::". p then rests on the second ':', which
    // the loop reads as an empty group and records as the gap at offset 0.
    if (*p == ':' && *++p != ':')
        return ipv6_fail(ps, "invalid start sequence\n");
    while (!ends_address(*p)) {
        char ch = *p++;
        int hv = zvc_hexval(ch);
        if (hv >= 0) {
            // A group may hold at most four hex digits, i.e. 16 bits.
            if (++digits > 4)
                return ipv6_fail(ps, "IPv6 addr error");
            group = group << 4 | (unsigned)hv;
            continue;
        }
        if (ch == ':') {
            token = p;
            // A ':' with no digits before it is the "::" gap. A second gap in one address is
            // refused, since the zero run could not be placed.
            if (digits == 0) {
                if (gap >= 0)
                    return ipv6_fail(ps, "IPv6 addr error");
                gap = tp;
                continue;
            }
            // A ':' that ends the text after a group, as in "1::2:", is refused.
            if (*p == '\0')
                return ipv6_fail(ps, "IPv6 input buffer error");
            if (tp + 2 > 16)
                return ipv6_fail(ps, "IPv6 addr error");
            tmp[tp++] = (uint8_t)(group >> 8);
            tmp[tp++] = (uint8_t)group;
            digits = 0;
            group = 0;
            continue;
        }
        // A '.' means the current group is a dotted IPv4 tail. It is read again in decimal from
        // token, the text after the last ':', and it fills four bytes. The hex value gathered for
        // it is dropped, and since the tail must end the address the loop stops there.
        if (ch == '.' && tp + 4 <= 16) {
            const char *end = ipv4_tail(token, tmp + tp);
            if (end) {
                tp += 4;
                digits = 0;
                p = end;
                break;
            }
        }
        return ipv6_fail(ps, "IPv6 addr error");
    }
    // The last group has no ':' after it, so it is stored here.
    if (digits > 0) {
        if (tp + 2 > 16)
            return ipv6_fail(ps, "IPv6 addr error");
        tmp[tp++] = (uint8_t)(group >> 8);
        tmp[tp++] = (uint8_t)group;
    }
    // Moves the bytes after the gap to the end and zero-fills between. For "a::b", tmp is 00 0A 00
    // 0B with gap 2 and tail 2: 00 0B moves to bytes 14-15 and bytes 2-13 become zero. A gap in a
    // full 16 bytes would stand for no groups, so it is refused.
    if (gap >= 0) {
        if (tp == 16)
            return ipv6_fail(ps, "IPv6 address len error");
        int tail = tp - gap;
        memmove(tmp + 16 - tail, tmp + gap, (size_t)tail);
        memset(tmp + gap, 0, (size_t)(16 - tail - gap));
        tp = 16;
    }
    if (tp != 16)
        return ipv6_fail(ps, "IPv6 address len error");
    unsigned bits = 128;
    // The prefix must start with a digit, which refuses the signs and blanks strtoul would accept,
    // and it must be at least 1. A prefix above 128 is reported, clamped to 128, and parsing goes
    // on. Without a prefix the mask is all 128 bits, and whatever follows the number is left to
    // the caller.
    if (*p == '/') {
        char *end;
        unsigned long n = strtoul(p + 1, &end, 10);
        if (end == p + 1 || p[1] < '0' || p[1] > '9' || n < 1)
            return ipv6_fail(ps, "IPv6 addr error");
        if (n > 128) {
            errf(ps, "invalid cidr > 128");
            n = 128;
        }
        bits = (unsigned)n;
        p = end;
    }
    memcpy(addr, tmp, 16);
    prefix_mask(mask, bits);
    return p;
}

// IPv4 values occupy the first four bytes of the 16-byte field, written by zvx_put32, and the
// other twelve bytes are zero, for addresses and masks alike.
static void put_ipv4(uint8_t out[16], uint32_t value)
{
    memset(out, 0, 16);
    zvx_put32(out, value);
}

/* An address in the family chosen for the whole token. */
static const char *parse_address(zvc_pinfo *ps, const char *text, int v6, uint8_t addr[16], uint8_t mask[16])
{
    // v6 is decided once per token, so both ends of a range are read in the same family.
    if (v6)
        return parseIpv6(ps, text, addr, mask);
    uint32_t a, m;
    const char *end = parseIpv4(ps, text, &a, &m);
    if (end) {
        put_ipv4(addr, a);
        put_ipv4(mask, m);
    }
    return end;
}

const char *parseIp(zvc_pinfo *ps, const char *text, uint8_t addr[16], uint8_t mask[16])
{
    return parse_address(ps, text, isIPv6(text), addr, mask);
}

// One fixed-size table entry: two 16-byte fields and a family flag. For the mask table, a and b
// are the address and mask; for the range table, they are the first and last address.
static void add_ip_entry(zvc_array *table, const uint8_t a[16], const uint8_t b[16], int v6)
{
    uint8_t *e = zvc_push(table, ZVX_IPMASK_SIZE);
    memcpy(e + IPE_ADDR, a, 16);
    memcpy(e + IPE_MASK, b, 16);
    e[IPE_FLAGS] = v6 ? IPE_V6 : 0;
}

/* The IPv4 mask after "/": dotted, or a prefix length. */
static int ipv4_mask(zvc_pinfo *ps, const char *text, uint8_t mask[16])
{
    uint32_t m;
    // A dotted mask goes through parseIpv4 and its value is taken as the mask; the mask parseIpv4
    // builds for that text is not used, and nothing may follow it.
    if (strchr(text, '.')) {
        uint32_t ignored;
        const char *end = parseIpv4(ps, text, &m, &ignored);
        if (!end)
            return -1;
        if (*end != '\0') {
            errf(ps, "invalid ip format, cidr/mask expected");
            return -1;
        }
    } else {
        char *end;
        unsigned long n = strtoul(text, &end, 10);
        // The first character must be a digit, refusing the signs and blanks strtoul would take.
        if (*text < '0' || *text > '9' || *end != '\0') {
            errf(ps, "invalid ip format, cidr/mask expected");
            return -1;
        }
        if (n > 32) {
            errf(ps, "invalid cidr > 32");
            n = 32;
        }
        // Prefix 0 is special-cased because shifting a 32-bit value by 32 is undefined; otherwise
        // /24 gives 0xFFFFFFFF << 8 = 0xFFFFFF00.
        m = n == 0 ? 0 : 0xFFFFFFFFu << (32 - n);
    }
    put_ipv4(mask, m);
    return 0;
}

/* One token: an address, a range, or an address with a prefix or mask. */
static int ip_token(zvc_pinfo *ps, const char *token)
{
    int v6 = isIPv6(token);
    uint8_t addr[16], mask[16], last[16], ignored[16];
    const char *p = parse_address(ps, token, v6, addr, mask);
    if (!p)
        return -1;
    // A bare address goes to the mask table with the mask parse_address produced: all ones for
    // plain IPv4, zero bytes for '*' fields, or the IPv6 prefix.
    if (*p == '\0') {
        add_ip_entry(&ps->ip_masks, addr, mask, v6);
        return 0;
    }
    // A range's second address must end the token, and its own mask is discarded. The pair goes to
    // the range table in the order written.
    if (*p == '-') {
        const char *end = parse_address(ps, p + 1, v6, last, ignored);
        if (!end)
            return -1;
        if (*end != '\0') {
            errf(ps, "invalid ip format, cidr/mask expected");
            return -1;
        }
        /* Kept as written: what the driver makes of it is its own. */
        if (v6 ? memcmp(addr, last, 16) > 0 : zvx_get32(addr) > zvx_get32(last))
            notef(ps, "reversed ip range, the first address above the last");
        add_ip_entry(&ps->ip_ranges, addr, last, v6);
        return 0;
    }
    // Only IPv4 gets here with a '/': parseIpv6 consumes an IPv6 prefix itself, so a '/' left
    // after an IPv6 address falls through to the error.
    if (*p == '/' && !v6) {
        if (ipv4_mask(ps, p + 1, mask) != 0)
            return -1;
        add_ip_entry(&ps->ip_masks, addr, mask, v6);
        return 0;
    }
    errf(ps, "invalid ip format, cidr/mask expected");
    return -1;
}

void parseIpv4List(zvc_pinfo *ps, const char *text, iplistref *out)
{
    // The reference starts at the current ends of both tables and, on success, spans what this
    // list added to each. IPv6 entries land in the same tables, marked only by their flag.
    iplistref ref = {(uint32_t)ps->ip_masks.count, 0, (uint32_t)ps->ip_ranges.count, 0};
    for (const std::string &t : tokens(text)) {
        item_scope item(ps, t);
        if (ip_token(ps, t.c_str()) != 0) {
            /* The rest of the list is ignored; the entries made stay. */
            *out = ref;
            return;
        }
    }
    ref.mask_count = (uint32_t)ps->ip_masks.count - ref.mask_first;
    ref.range_count = (uint32_t)ps->ip_ranges.count - ref.range_first;
    *out = ref;
}

/* ---- ports, MAC addresses, processes ---- */

/* A port number of at least one digit, base from its prefix. */
static int port_number(const char *text, uint64_t *port, const char **end)
{
    // Only a zero result from zvc_read_digits counts; any failure, of range or of syntax, becomes
    // -1.
    return zvc_read_digits(text, 0, 65535, port, end) == 0 ? 0 : -1;
}

void parsePortList(zvc_pinfo *ps, const char *text, listref *out)
{
    // Unlike IP lists, a bad token here is reported and skipped, and the remaining tokens still
    // make entries; the reference spans all of them.
    uint32_t first = (uint32_t)ps->port_ranges.count;
    for (const std::string &t : tokens(text)) {
        uint64_t lo, hi;
        const char *end;
        item_scope item(ps, t);
        if (port_number(t.c_str(), &lo, &end) != 0) {
            errf(ps, "port out of range 0-65535");
            continue;
        }
        // A single port is stored as the range [port, port]: "80" gives 80-80, "1000-2000" gives
        // 1000-2000, and "80-" fails on the empty second number.
        hi = lo;
        if (*end == '-' && port_number(end + 1, &hi, &end) != 0) {
            errf(ps, "port out of range 0-65535");
            continue;
        }
        if (*end != '\0') {
            errf(ps, "invalid port/port range format");
            continue;
        }
        /* Kept as written: what the driver makes of it is its own. */
        if (hi < lo)
            notef(ps, "reversed port range, the first port above the last");
        // Each entry holds the low port at offset 0 and the high port at offset 2, as 16-bit
        // values.
        uint8_t *r = zvc_push(&ps->port_ranges, ZVX_PORTRANGE_SIZE);
        zvx_put16(r, (uint16_t)lo);
        zvx_put16(r + 2, (uint16_t)hi);
    }
    *out = {first, (uint32_t)ps->port_ranges.count - first};
}

/* Up to seven hexadecimal bytes separated by ":"; a bad byte is still
 * stored, so every token makes one entry. */
static void mac_token(zvc_pinfo *ps, const char *token)
{
    // entry starts zeroed, so byte positions past the last one read stay 0; used counts the bytes
    // stored.
    uint8_t entry[ZVX_MAC_SIZE] = {};
    int used = 0;
    const char *p = token;
    for (;;) {
        // Checked before each byte, so a token with more than MAC_MAX_BYTES bytes keeps the first
        // MAC_MAX_BYTES and reports once.
        if (used == MAC_MAX_BYTES) {
            errf(ps, "mac address too long");
            break;
        }
        const char *end = p;
        uint64_t v = 0;
        if (zvc_read_digits(p, 16, 255, &v, &end) != 0) {
            errf(ps, "invalid mac address");
            /* past the digits of a byte too large, so that one error is
             * reported for it; text that is none is a bad separator too */
            end = p + strspn(p, "0123456789abcdefABCDEFxX");
        }
        // The byte is stored even after a failed read, so every position read is counted in used.
        entry[MAC_BYTES + used++] = (uint8_t)v;
        p = end;
        if (*p == ':') {
            p++;
            continue;
        }
        if (*p != '\0')
            errf(ps, "invalid mac seperator");
        break;
    }
    // The byte count goes into the entry: "aa:bb:cc:dd:ee:ff" stores six bytes and used 6.
    zvx_put16(entry + MAC_USED, (uint16_t)used);
    memcpy(zvc_push(&ps->macs, ZVX_MAC_SIZE), entry, ZVX_MAC_SIZE);
}

// Every token makes exactly one entry, so the count equals the number of non-empty tokens.
void parseMacList(zvc_pinfo *ps, const char *text, listref *out)
{
    uint32_t first = (uint32_t)ps->macs.count;
    for (const std::string &t : tokens(text)) {
        item_scope item(ps, t);
        mac_token(ps, t.c_str());
    }
    *out = {first, (uint32_t)ps->macs.count - first};
}

/* UTF-8 to at most max code points, refusing what UTF-8 cannot carry:
 * overlong forms, surrogates, values above U+10FFFF, cut sequences. */
static int utf8_decode(const std::string &s, size_t max, std::vector<uint32_t> *out)
{
    // least holds the smallest code point each sequence length may carry; anything below it is an
    // overlong form.
    static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    size_t i = 0;
    // Reading stops silently once max code points are out, so longer text is truncated, not
    // refused.
    while (i < s.size() && out->size() < max) {
        uint8_t c = (uint8_t)s[i++];
        // more is the number of continuation bytes, taken from the lead byte's high bits; a stray
        // continuation byte or a lead with five or more high bits set gives -1.
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0)
            return -1;
        // The lead contributes its low bits: 0x3F >> more keeps 5, 4 or 3 bits for two-, three-
        // and four-byte forms. For C3 A9, cp = 0x03 << 6 | 0x29 = 0xE9, which is at least 0x80 and
        // so accepted; C0 80 would give 0 and be refused as overlong.
        uint32_t cp = more == 0 ? c : (uint32_t)(c & (0x3F >> more));
        for (int k = 0; k < more; k++) {
            if (i >= s.size() || ((uint8_t)s[i] & 0xC0) != 0x80)
                return -1;
            cp = cp << 6 | ((uint8_t)s[i++] & 0x3F);
        }
        if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return -1;
        out->push_back(cp);
    }
    return 0;
}

#define PROCESS_NAME_MAX 1024

void parseProcessList(zvc_pinfo *ps, const char *text, listref *out)
{
    uint32_t first = (uint32_t)ps->processes.count;
    for (const std::string &t : tokens(text)) {
        std::vector<uint32_t> cps;
        // Text that is not valid UTF-8, or that decodes to nothing, drops the token without an
        // errf; a message goes to stderr only when zvc_stdout is set.
        if (utf8_decode(t, PROCESS_NAME_MAX, &cps) != 0 || cps.empty()) {
            if (zvc_stdout)
                fprintf(stderr, "Process [%s] convert to byte array failed", t.c_str());
            continue;
        }
        // Each code point is stored as four bytes via zvx_put32, so "cmd.exe" becomes 28 bytes in
        // the pool. The entry records that byte length, not the code point count.
        std::vector<uint8_t> bytes(cps.size() * 4);
        for (size_t i = 0; i < cps.size(); i++)
            zvx_put32(bytes.data() + 4 * i, cps[i]);
        uint32_t offset = pool_add(ps, bytes.data(), bytes.size());
        uint8_t *e = zvc_push(&ps->processes, ZVX_PROCESS_SIZE);
        zvx_put32(e, offset);
        zvx_put32(e + 4, (uint32_t)bytes.size());
    }
    *out = {first, (uint32_t)ps->processes.count - first};
}

/* ---- users ---- */

/* A platform-1 identifier: pairs of hexadecimal digits. */
static int sid_bytes(const char *sid, std::vector<uint8_t> *out)
{
    // Two hex digits make one byte: "0A1b" gives 0A 1B, while an odd length or any non-hex digit
    // gives -1.
    size_t n = strlen(sid);
    if (n % 2 != 0)
        return -1;
    for (size_t i = 0; i < n; i += 2) {
        int hi = zvc_hexval(sid[i]), lo = zvc_hexval(sid[i + 1]);
        if (hi < 0 || lo < 0)
            return -1;
        out->push_back((uint8_t)(hi << 4 | lo));
    }
    return 0;
}

void parseUserList(zvc_pinfo *ps, const char *name, const char **attrs)
{
    // fw_depth counts every element started inside a UserList, User or not, before the checks
    // below.
    ps->fw_depth++;
    if (strcmp(name, "User") != 0 || !ps->userlist_open)
        return;
    const char *platform = nullptr, *user = nullptr, *sid = nullptr;
    for (int i = 0; attrs[i]; i += 2) {
        if (strcmp(attrs[i], "platform") == 0)
            platform = attrs[i + 1];
        else if (strcmp(attrs[i], "name") == 0)
            user = attrs[i + 1];
        else if (strcmp(attrs[i], "sid") == 0)
            sid = attrs[i + 1];
    }
    // A User lacking a non-empty name or sid is dropped silently.
    if (!user || !*user || !sid || !*sid)
        return;
    // kind stays 0 when platform is absent, which leads to the unsupported branch below; a
    // platform that fails to parse drops the User.
    uint32_t kind = 0;
    if (platform && zvc_uint_attr(ps, "platform", platform, ZVC_U32_MAX, &kind) != 0)
        return;
    std::vector<uint8_t> id;
    int known = 1;
    // Platform 1 reads the sid as hex bytes, and platform 2 takes its raw text bytes.
    if (kind == 1) {
        if (sid_bytes(sid, &id) != 0) {
            errf(ps, "invalid sid");
            known = 0;
        }
    } else if (kind == 2) {
        id.assign(sid, sid + strlen(sid));
    } else {
        errf(ps, "The user name is in not supported platform");
        known = 0;
    }
    // A zeroed entry is pushed even when the platform or sid is refused, so the list's count
    // includes it. The layout is the name offset and length, then the identifier offset and
    // length, each 32 bits; an empty identifier gets offset 0 without a pool write.
    uint8_t entry[ZVX_USER_SIZE] = {};
    if (known) {
        size_t n = strlen(user);
        zvx_put32(entry, pool_add(ps, user, n));
        zvx_put32(entry + 4, (uint32_t)n);
        zvx_put32(entry + 8, id.empty() ? 0 : pool_add(ps, id.data(), id.size()));
        zvx_put32(entry + 12, (uint32_t)id.size());
    }
    memcpy(zvc_push(&ps->users, ZVX_USER_SIZE), entry, ZVX_USER_SIZE);
}

static void start_userlist(zvc_pinfo *ps, const char **attrs)
{
    // Without is_adv_fw the list is refused and never opened, so its User children make no
    // entries.
    if (!ps->is_adv_fw) {
        errf(ps, "User-based Firewall not enabled, should not have UserList in the rule\n");
        zvc_end_compile(ps);
        return;
    }
    ps->userlist_open = 1;
    ps->userlist_first = ps->users.count;
    ps->userlist_has_id = 0;
    // userlist_has_id is true only if the id parses and is the first UserList with that number;
    // otherwise the list is still collected but never registered.
    int has_id = 0;
    for (int i = 0; attrs[i]; i += 2)
        if (strcmp(attrs[i], "id") == 0) {
            has_id = 1;
            ps->userlist_has_id = zvc_list_id(ps, attrs[i], attrs[i + 1], &ps->userlist_id) &&
                                  zvc_claim_id(ps, "UserList", ps->userlist_id) == 0;
        }
    if (!has_id)
        errf(ps, "missing id attribute");
    ps->state = ZVC_ST_USERLIST;
    // fw_depth restarts here so that parseUserList counts the children of this list.
    ps->fw_depth = 0;
}

void zvc_end_userlist(zvc_pinfo *ps)
{
    // Nothing happens when no UserList is open, as after a refused start.
    if (!ps->userlist_open)
        return;
    // The list spans every entry pushed since start_userlist, zeroed ones included.
    listref ref = {(uint32_t)ps->userlist_first, (uint32_t)(ps->users.count - ps->userlist_first)};
    if (ps->userlist_has_id)
        ps->user_lists.emplace(ps->userlist_id, ref);
    ps->userlist_open = 0;
    ps->state = ZVC_ST_ENGINE;
}

/* ---- schedules ---- */

int schedattr(zvc_pinfo *ps, const char *text, uint8_t out[ZVX_SCHEDULE_SIZE])
{
    // Hour h maps to byte h / 8, bit h % 8, low bit first: hour 9 sets 0x02 in byte 1.
    memset(out, 0, ZVX_SCHEDULE_SIZE);
    char first = text[0];
    // same tracks whether every character read so far equals the first.
    int same = 1, h;
    for (h = 0; h < SCHED_HOURS; h++) {
        char c = text[h];
        // Errors stop the scan but keep the bits set so far, and out is still used by the caller.
        if (c == '\0') {
            errf(ps, "bitmap attribute too short");
            break;
        }
        if (c != first)
            same = 0;
        if (c == '1') {
            out[h / 8] |= (uint8_t)(1u << (h % 8));
        } else if (c != '0') {
            errf(ps, "invalid bit in bitmap");
            break;
        }
    }
    // A schedule of all zeros is reported, since no hour is set in it.
    if (same && first == '0')
        errf(ps, "schedule makes filter null");
    // Extra characters are checked only when all SCHED_HOURS characters were read.
    if (h == SCHED_HOURS && text[h] != '\0')
        errf(ps, "bitmap schedule too long");
    // Returns 1 when the text mixes values and 0 when every character read is the same, all '1'
    // included; an empty text is reported as too short and returns 0.
    return !same;
}

static void schedule_element(zvc_pinfo *ps, const char **attrs)
{
    uint8_t hours[ZVX_SCHEDULE_SIZE] = {};
    int id = -1, has_id = 0, has_hours = 0;
    for (int i = 0; attrs[i]; i += 2) {
        const char *attr = attrs[i], *value = attrs[i + 1];
        if (strcmp(attr, "hourOfWeek") == 0) {
            // The result of schedattr is not used; its errors are already reported.
            schedattr(ps, value, hours);
            has_hours = 1;
        } else if (strcmp(attr, "id") == 0) {
            has_id = 1;
            // A bad or duplicate id drops the whole schedule at once, and any attributes after it
            // go unread.
            if (!zvc_list_id(ps, attr, value, &id) || zvc_claim_id(ps, "Schedule", id) != 0)
                return;
        } else if (strcmp(attr, "name") != 0) {
            errf(ps, "unrecognised schedule attribute");
        }
    }
    // Without an id, id stays -1 and the schedule is still added and mapped under -1.
    if (!has_id)
        errf(ps, "missing id attribute");
    /* Without hours the schedule is empty: the rules naming it never apply. */
    if (!has_hours)
        notef(ps, "schedule without hourOfWeek makes filter null");
    // The first schedule also reserves index 0, so no defined schedule gets index 0.
    if (ps->schedules.count == 0)
        zvc_push(&ps->schedules, ZVX_SCHEDULE_SIZE); /* index 0: no schedule */
    memcpy(zvc_push(&ps->schedules, ZVX_SCHEDULE_SIZE), hours, ZVX_SCHEDULE_SIZE);
    // Maps the id to count - 1, the index of the entry just pushed.
    imap_add(&ps->schedule_ids, id, ps->schedules.count - 1);
}

/* ---- named lists ---- */

static void named_list(zvc_pinfo *ps, const char *name, const char **attrs)
{
    const char *id = nullptr, *items = nullptr;
    for (int i = 0; attrs[i]; i += 2) {
        if (strcmp(attrs[i], "id") == 0)
            id = attrs[i + 1];
        else if (strcmp(attrs[i], "items") == 0)
            items = attrs[i + 1];
    }
    // Both missing attributes are reported before the list is dropped.
    if (!id)
        errf(ps, "missing id attribute");
    if (!items)
        errf(ps, "missing items attribute");
    if (!id || !items)
        return;
    int key;
    // The id is claimed under the element name, so each list kind has its own id space.
    if (!zvc_list_id(ps, "id", id, &key) || zvc_claim_id(ps, name, key) != 0)
        return;
    listref ref;
    if (strcmp(name, "IpList") == 0) {
        iplistref ip;
        parseIpv4List(ps, items, &ip);
        ps->ip_lists.emplace(key, ip);
    } else if (strcmp(name, "PortList") == 0) {
        parsePortList(ps, items, &ref);
        ps->port_lists.emplace(key, ref);
    } else if (strcmp(name, "MacList") == 0) {
        parseMacList(ps, items, &ref);
        ps->mac_lists.emplace(key, ref);
    } else {
        parseProcessList(ps, items, &ref);
        ps->process_lists.emplace(key, ref);
    }
}

int zvc_list_element(zvc_pinfo *ps, const char *name, const char **attrs)
{
    // Returns 1 for every list element it handles, errors included, and 0 for any other name, so
    // the caller can try its other handlers.
    if (strcmp(name, "IpList") == 0 || strcmp(name, "PortList") == 0 || strcmp(name, "MacList") == 0) {
        named_list(ps, name, attrs);
    } else if (strcmp(name, "ProgramList") == 0) {
        // ProgramList needs is_adv_fw; otherwise compiling is ended and the element still counts
        // as handled.
        if (!ps->is_adv_fw) {
            errf(ps, "Application Firewall not enabled, should not have ProgramList in the rule\n");
            zvc_end_compile(ps);
            return 1;
        }
        named_list(ps, name, attrs);
    } else if (strcmp(name, "UserList") == 0) {
        start_userlist(ps, attrs);
    } else if (strcmp(name, "Schedule") == 0) {
        schedule_element(ps, attrs);
    } else {
        return 0;
    }
    return 1;
}
