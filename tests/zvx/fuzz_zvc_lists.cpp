/* The list parsers and the hour-of-week reader over arbitrary text: the
 * first byte picks the parser, the rest is its text.  Whatever they make
 * must stay inside their tables and the packet pool. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <climits>
#include <string>

#include "zvc.h"

// Errors are counted without limit and never end the process, so each parser runs on through text
// it rejects.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    zvc_stdout = 0;
    zvc_error_limit = INT_MAX;
    zvc_exit_on_errors = 0;
    return 0;
}

#define CHECK(cond)                                                                                                   \
    do {                                                                                                              \
        if (!(cond))                                                                                                  \
            __builtin_trap();                                                                                         \
    } while (0)

// Summing in 64 bits keeps a huge first plus count from wrapping: first 0xFFFFFFFF with count 2
// gives 4294967297, above any table count, not 1.
static void check_ref(uint32_t first, uint32_t count, int table_count)
{
    CHECK((uint64_t)first + count <= (uint64_t)table_count);
}

// Every entry of the table is checked, not only those this call added: the flags word may hold
// only IPE_V6, and an IPv4 entry leaves bytes 4 to 15 of its address and mask zero.
static void check_ip_entries(const zvc_array &table)
{
    for (int i = 0; i < table.count; i++) {
        const uint8_t *e = zvc_at(&table, i, ZVX_IPMASK_SIZE);
        CHECK((e[IPE_FLAGS] & ~IPE_V6) == 0 && e[IPE_FLAGS + 1] == 0 && e[IPE_FLAGS + 2] == 0 && e[IPE_FLAGS + 3] == 0);
        if (!(e[IPE_FLAGS] & IPE_V6))
            for (int k = 4; k < 16; k++)
                CHECK(e[IPE_ADDR + k] == 0 && e[IPE_MASK + k] == 0);
    }
}

static void ip_list(zvc_pinfo *ps, const char *text)
{
    iplistref ref;
    parseIpv4List(ps, text, &ref);
    check_ref(ref.mask_first, ref.mask_count, ps->ip_masks.count);
    check_ref(ref.range_first, ref.range_count, ps->ip_ranges.count);
    check_ip_entries(ps->ip_masks);
    check_ip_entries(ps->ip_ranges);
}

static void mac_list(zvc_pinfo *ps, const char *text)
{
    listref ref;
    parseMacList(ps, text, &ref);
    check_ref(ref.first, ref.count, ps->macs.count);
    for (int i = 0; i < ps->macs.count; i++) {
        const uint8_t *e = zvc_at(&ps->macs, i, ZVX_MAC_SIZE);
        uint16_t used = zvx_get16(e + MAC_USED);
        // A MAC entry uses 1 to MAC_MAX_BYTES bytes, and the bytes past the used count, up to 8,
        // stay zero.
        CHECK(used >= 1 && used <= MAC_MAX_BYTES);
        for (int k = used; k < 8; k++)
            CHECK(e[MAC_BYTES + k] == 0);
    }
}

static void process_list(zvc_pinfo *ps, const char *text)
{
    listref ref;
    parseProcessList(ps, text, &ref);
    check_ref(ref.first, ref.count, ps->processes.count);
    for (int i = 0; i < ps->processes.count; i++) {
        const uint8_t *e = zvc_at(&ps->processes, i, ZVX_PROCESS_SIZE);
        uint32_t off = zvx_get32(e), len = zvx_get32(e + 4);
        // An entry names UTF-32 text in the packet pool by offset and byte length: at least one
        // code point, whole 4-byte units, at most 4096 bytes, and never at offset 0, where the
        // separator byte put in first lies.
        CHECK(off >= 1 && len > 0 && len % 4 == 0 && len <= 4096 && (uint64_t)off + len <= ps->pk_pool_len);
        for (uint32_t k = 0; k < len; k += 4) {
            uint32_t cp = zvx_get32(ps->pk_pool + off + k);
            // Each unit must be a Unicode scalar value: at most 0x10FFFF and outside the surrogate
            // range.
            CHECK(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF));
        }
    }
}

/* "platform|name|sid" for one User of an open user list. */
static void user(zvc_pinfo *ps, const std::string &text)
{
    // The first two bars split the text and the third part takes the rest, bars and all; missing
    // bars leave later parts empty, so "a|b" gives "a", "b" and "".
    std::string parts[3];
    size_t at = 0;
    for (int i = 0; i < 3; i++) {
        size_t bar = i < 2 ? text.find('|', at) : std::string::npos;
        parts[i] = text.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        at = bar == std::string::npos ? text.size() : bar + 1;
    }
    const char *attrs[] = {"platform", parts[0].c_str(), "name", parts[1].c_str(), "sid", parts[2].c_str(), nullptr};
    // Marks a user list as open before the User element is handed to the parser.
    ps->userlist_open = 1;
    parseUserList(ps, "User", attrs);
    for (int i = 0; i < ps->users.count; i++) {
        const uint8_t *e = zvc_at(&ps->users, i, ZVX_USER_SIZE);
        // Each user entry holds two offset and length pairs into the packet pool, both checked
        // like table references.
        check_ref(zvx_get32(e), zvx_get32(e + 4), (int)ps->pk_pool_len);
        check_ref(zvx_get32(e + 8), zvx_get32(e + 12), (int)ps->pk_pool_len);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 << 14)
        return 0;
    std::string text((const char *)data + 1, size - 1);
    const char *t = text.c_str(); /* the parsers read up to the first NUL */
    zvc_pinfo *ps = new zvc_pinfo();
    const uint8_t fs = 0x1C;
    // The pool starts with one 0x1C byte, so it is never empty and offset 0 is taken before any
    // parser adds text.
    addpktstrn(&ps->pk_pool, &ps->pk_pool_len, &fs, 1);
    switch (data[0] % 7) {
    case 0:
        ip_list(ps, t);
        break;
    case 1: {
        listref ref;
        parsePortList(ps, t, &ref);
        check_ref(ref.first, ref.count, ps->port_ranges.count);
        break;
    }
    case 2:
        mac_list(ps, t);
        break;
    case 3:
        process_list(ps, t);
        break;
    case 4: {
        uint8_t hours[ZVX_SCHEDULE_SIZE];
        // schedattr reports 0 or 1, and whatever the text, bytes 21 to 23 of the schedule stay
        // zero.
        int differ = schedattr(ps, t, hours);
        CHECK(differ == 0 || differ == 1);
        CHECK(hours[21] == 0 && hours[22] == 0 && hours[23] == 0);
        break;
    }
    case 5: {
        uint8_t addr[16], mask[16];
        const char *end = parseIp(ps, t, addr, mask);
        // parseIp returns null or a pointer into the text, the position of the terminating NUL
        // included.
        CHECK(!end || (end >= t && end <= t + strlen(t)));
        break;
    }
    default:
        user(ps, text);
        break;
    }
    // The tables the state holds are released first, then the state itself, which was made with
    // new.
    zvc_pinfo_release(ps);
    delete ps;
    return 0;
}
