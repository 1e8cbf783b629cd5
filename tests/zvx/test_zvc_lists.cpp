/* The list parsers of the rule compiler: address, port, MAC and process
 * lists and hour-of-week schedules, each checked on the entries it appends,
 * the reference it returns and the errors it reports. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "zvc.h"

namespace {

/* A parse state outside a pass: no XML parser (errors show line 0), the
 * packet pool's leading byte, and the errors kept for the test. */
struct list_state {
    std::unique_ptr<zvc_pinfo> ps{new zvc_pinfo()};
    list_state()
    {
        // One byte goes into the packet pool before any list is parsed, so the pool length starts
        // at 1. The process tests rely on this: they expect the first name at pool offset 1 and a
        // pool length of 1 plus the names' bytes.
        const uint8_t fs = 0x1C;
        addpktstrn(&ps->pk_pool, &ps->pk_pool_len, &fs, 1);
        // Capture runs from construction, so every message a parser writes lands in errors().
        // GetCapturedStderr ends the capture, so each state calls errors() once, and only after
        // its parsing is done.
        testing::internal::CaptureStderr();
    }
    // The destructor body runs before the unique_ptr member is destroyed, so zvc_pinfo_release
    // sees the live state and frees what the parsers appended before the struct itself is deleted.
    ~list_state() { zvc_pinfo_release(ps.get()); }
    std::string errors() { return testing::internal::GetCapturedStderr(); }
};

uint32_t ipv4_at(const zvc_array &table, int i, uint32_t field)
{
    return zvx_get32(zvc_at(&table, i, ZVX_IPMASK_SIZE) + field);
}

// Copies n raw bytes from a field of entry i. It is used for the 16-byte IPv6 fields and to check
// that unused bytes of an IPv4 entry stay zero.
std::vector<uint8_t> bytes_at(const zvc_array &table, int i, uint32_t field, size_t n)
{
    const uint8_t *p = zvc_at(&table, i, ZVX_IPMASK_SIZE) + field;
    return std::vector<uint8_t>(p, p + n);
}

TEST(ZvcIpList, Ipv4FormsGiveHostOrderEntries)
{
    const struct {
        const char *text;
        iplistref ref;
        std::vector<uint32_t> masks; /* address, mask pairs */
        std::vector<uint32_t> ranges; /* first, last pairs */
        const char *errors;
    } cases[] = {
        {"10.0.0.0/8,192.168.1.1", {0, 2, 0, 0}, {0x0A000000, 0xFF000000, 0xC0A80101, 0xFFFFFFFF}, {}, ""},
        {"10.0.0.1-10.0.0.9", {0, 0, 0, 1}, {}, {0x0A000001, 0x0A000009}, ""},
        {"10.0.0.9-10.0.0.1", {0, 0, 0, 1}, {}, {0x0A000009, 0x0A000001}, /* kept as written */
         "0: note: reversed ip range, the first address above the last: 10.0.0.9-10.0.0.1\n"},
        {"10.*.0.1", {0, 1, 0, 0}, {0x0A000001, 0xFF00FFFF}, {}, ""},
        {"1.2.3.*", {0, 1, 0, 0}, {0x01020300, 0xFFFFFF00}, {}, ""},
        {"0x0a.012.0.1", {0, 1, 0, 0}, {0x0A0A0001, 0xFFFFFFFF}, {}, ""},
        {"10.0.0.0/255.255.0.0", {0, 1, 0, 0}, {0x0A000000, 0xFFFF0000}, {}, ""},
        {"10.1.2.3/0", {0, 1, 0, 0}, {0x0A010203, 0}, {}, ""}, /* the address is not masked */
        {"10.0.0.0/33", {0, 1, 0, 0}, {0x0A000000, 0xFFFFFFFF}, {}, "0: error: invalid cidr > 32: 10.0.0.0/33\n"},
        {",10.0.0.1,,", {0, 1, 0, 0}, {0x0A000001, 0xFFFFFFFF}, {}, ""},
        {"", {0, 0, 0, 0}, {}, {}, ""},
        {"10.0.0.1,10.0.0.2 x", {0, 0, 0, 0}, {0x0A000001, 0xFFFFFFFF}, {},
         "0: error: invalid ip format, cidr/mask expected: 10.0.0.2 x\n"},
        {"10.0.0.0/8x", {0, 0, 0, 0}, {}, {}, "0: error: invalid ip format, cidr/mask expected: 10.0.0.0/8x\n"},
        {"10.0.0.256", {0, 0, 0, 0}, {}, {}, "0: error: invalid ip - field out of range 1-255: 10.0.0.256\n"},
        {"10.0.0", {0, 0, 0, 0}, {}, {}, "0: error: invalid ip field seperator: 10.0.0\n"},
        {"10..0.1", {0, 0, 0, 0}, {}, {}, "0: error: invalid ip field: 10..0.1\n"},
        {"10.0.0.1-x", {0, 0, 0, 0}, {}, {}, "0: error: invalid ip field: 10.0.0.1-x\n"},
        /* an empty last field is no .0 */
        {"10.0.0.", {0, 0, 0, 0}, {}, {}, "0: error: invalid ip field: 10.0.0.\n"},
        {"255.255.255.", {0, 0, 0, 0}, {}, {}, "0: error: invalid ip field: 255.255.255.\n"},
        {"10.0.0.1-10.0.0.", {0, 0, 0, 0}, {}, {}, "0: error: invalid ip field: 10.0.0.1-10.0.0.\n"},
        {"10.0.0.0/255.255.0.", {0, 0, 0, 0}, {}, {}, "0: error: invalid ip field: 10.0.0.0/255.255.0.\n"},
    };
    // A fresh state for each case keeps the tables empty, so every expected first index is 0 and
    // the captured errors belong to this case only.
    for (const auto &c : cases) {
        list_state s;
        // Presetting each field to 9 shows that the parser writes all four fields, including for
        // an empty list or a failed one.
        iplistref ref = {9, 9, 9, 9};
        parseIpv4List(s.ps.get(), c.text, &ref);
        EXPECT_EQ(s.errors(), c.errors) << c.text;
        EXPECT_EQ(ref.mask_first, c.ref.mask_first) << c.text;
        EXPECT_EQ(ref.mask_count, c.ref.mask_count) << c.text;
        EXPECT_EQ(ref.range_first, c.ref.range_first) << c.text;
        EXPECT_EQ(ref.range_count, c.ref.range_count) << c.text;
        // The counts are checked with ASSERT, so a mismatch stops the case before the loops read
        // entries the table does not have.
        ASSERT_EQ((size_t)s.ps->ip_masks.count * 2, c.masks.size()) << c.text;
        ASSERT_EQ((size_t)s.ps->ip_ranges.count * 2, c.ranges.size()) << c.text;
        for (size_t i = 0; i < c.masks.size() / 2; i++) {
            EXPECT_EQ(ipv4_at(s.ps->ip_masks, (int)i, IPE_ADDR), c.masks[2 * i]) << c.text;
            EXPECT_EQ(ipv4_at(s.ps->ip_masks, (int)i, IPE_MASK), c.masks[2 * i + 1]) << c.text;
            // An IPv4 entry must leave the twelve bytes from offset 4 zero and its four flag bytes
            // clear; the IPv6 test expects IPE_V6 in that flag byte.
            EXPECT_EQ(bytes_at(s.ps->ip_masks, (int)i, 4, 12), std::vector<uint8_t>(12)) << c.text;
            EXPECT_EQ(bytes_at(s.ps->ip_masks, (int)i, IPE_FLAGS, 4), std::vector<uint8_t>(4)) << c.text;
        }
        // Range entries reuse the IPE_ADDR and IPE_MASK offsets, holding the first and last
        // address in the order written.
        for (size_t i = 0; i < c.ranges.size() / 2; i++) {
            EXPECT_EQ(ipv4_at(s.ps->ip_ranges, (int)i, IPE_ADDR), c.ranges[2 * i]) << c.text;
            EXPECT_EQ(ipv4_at(s.ps->ip_ranges, (int)i, IPE_MASK), c.ranges[2 * i + 1]) << c.text;
        }
    }
}

/* A list's reference starts at the table lengths before it. */
TEST(ZvcIpList, SecondListStartsAfterTheFirst)
{
    list_state s;
    iplistref a, b;
    parseIpv4List(s.ps.get(), "10.0.0.1,10.0.0.2-10.0.0.3", &a);
    parseIpv4List(s.ps.get(), "fe80::1,10.0.0.4-10.0.0.5,10.0.0.6-10.0.0.7", &b);
    EXPECT_EQ(s.errors(), "");
    // The first list appended one mask entry and one range entry, so the second list starts at
    // index 1 in both tables. Its IPv6 host goes into the same mask table as IPv4 hosts.
    EXPECT_EQ(b.mask_first, 1u);
    EXPECT_EQ(b.mask_count, 1u);
    EXPECT_EQ(b.range_first, 1u);
    EXPECT_EQ(b.range_count, 2u);
}

// Narrows each int to a byte, so a case can spell out a 16-byte address in order.
std::vector<uint8_t> v6(std::initializer_list<int> b)
{
    std::vector<uint8_t> out;
    for (int x : b)
        out.push_back((uint8_t)x);
    return out;
}

TEST(ZvcIpList, Ipv6FormsGiveNetworkOrderEntries)
{
    // ones is a full host mask. half has only its first 8 bytes set, which is the mask a /64
    // prefix should produce.
    const std::vector<uint8_t> ones(16, 0xFF);
    std::vector<uint8_t> half(16, 0);
    memset(half.data(), 0xFF, 8);
    const struct {
        const char *text;
        // Non-zero when the entry is expected in the range table rather than the mask table.
        int range;
        std::vector<uint8_t> first, second;
        const char *errors;
    } cases[] = {
        {"fe80::1", 0, v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), ones, ""},
        {"FE80::A:b", 0, v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xa, 0, 0xb}), ones, ""},
        {"fe80::/64", 0, v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), half, ""},
        {"::", 0, std::vector<uint8_t>(16), ones, ""},
        {"::ffff:10.0.0.1", 0, v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}), ones, ""},
        {"1:2:3:4:5:6:7:8", 0, v6({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}), ones, ""},
        {"2001:db8::1-2001:db8::9", 1, v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
         v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}), ""},
        {"fe80::/129", 0, v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), ones,
         "0: error: invalid cidr > 128: fe80::/129\n"},
    };
    for (const auto &c : cases) {
        list_state s;
        iplistref ref;
        parseIpv4List(s.ps.get(), c.text, &ref);
        EXPECT_EQ(s.errors(), c.errors) << c.text;
        // A single-item list yields exactly one entry, in the table that the case names.
        const zvc_array &table = c.range ? s.ps->ip_ranges : s.ps->ip_masks;
        ASSERT_EQ(table.count, 1) << c.text;
        EXPECT_EQ(c.range ? ref.range_count : ref.mask_count, 1u) << c.text;
        EXPECT_EQ(bytes_at(table, 0, IPE_ADDR, 16), c.first) << c.text;
        EXPECT_EQ(bytes_at(table, 0, IPE_MASK, 16), c.second) << c.text;
        // Entry 0 begins at data, so indexing data by IPE_FLAGS reads that entry's flag byte
        // directly.
        EXPECT_EQ(table.data[IPE_FLAGS], IPE_V6) << c.text;
    }
}

/* Every malformed IPv6 address is a counted error and the list reads as
 * empty; some used to fail silently, leaving a list that matched any
 * address. */
TEST(ZvcIpList, MalformedIpv6AddressesAreReported)
{
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {":1::", "invalid start sequence\n"},
        {"fe80:", "IPv6 input buffer error"},
        {"fe80::g", "IPv6 addr error"},
        {"1::2::3", "IPv6 addr error"},
        {"1:2:3:4:5:6:7::8", "IPv6 address len error"},
        {"1:2:3", "IPv6 address len error"},
        {"12345::1", "IPv6 addr error"},
        {"1:2:3:4:5:6:7:8:9", "IPv6 addr error"},
        {"1:2:3:4:5:6:7:8::", "IPv6 address len error"},
        {"fe80::/0", "IPv6 addr error"},
        {"fe80::/x", "IPv6 addr error"},
        {"::1.2.3", "IPv6 addr error"},
        {"fe80::1,fe80::1/0", "IPv6 addr error"},
        {"fe80::1-10.0.0.1", "IPv6 address len error"}, /* a range keeps one family */
    };
    for (const auto &c : cases) {
        list_state s;
        // The 9s make the later zero counts prove that the reference was written even though the
        // item failed.
        iplistref ref = {9, 9, 9, 9};
        parseIpv4List(s.ps.get(), c.text, &ref);
        /* The error names the item it is about, before a line end the
         * message carries. */
        std::string text = c.text, message = c.error, tail;
        // Any newline the message already carries moves after the item. For example, ":1::" with
        // "invalid start sequence\n" expects "0: error: invalid start sequence: :1::\n\n".
        while (!message.empty() && message.back() == '\n') {
            message.pop_back();
            tail += "\n";
        }
        // The item is the text after the last comma, or the whole text when there is none. For
        // "fe80::1,fe80::1/0" the item is "fe80::1/0".
        std::string item = text.substr(text.rfind(',') == std::string::npos ? 0 : text.rfind(',') + 1);
        EXPECT_EQ(s.errors(), "0: error: " + message + ": " + item + tail + "\n") << c.text;
        // Exactly one counted error per list, even when a valid item came before the failing one.
        EXPECT_EQ(s.ps->errors, 1) << c.text;
        // Both counts are zero even after the valid first item of the comma case, so a failing
        // list reads as empty.
        EXPECT_EQ(ref.mask_count, 0u) << c.text;
        EXPECT_EQ(ref.range_count, 0u) << c.text;
    }
}

TEST(ZvcIpList, AddressReadersReportMissingArguments)
{
    list_state s;
    uint32_t a, m;
    EXPECT_EQ(parseIpv4(s.ps.get(), nullptr, &a, &m), nullptr);
    uint8_t addr[16], mask[16];
    const char *end = parseIp(s.ps.get(), "10.0.0.1/8", addr, mask);
    ASSERT_NE(end, nullptr);
    // For IPv4, parseIp stops before the "/8" and leaves the prefix to its caller.
    EXPECT_STREQ(end, "/8");
    end = parseIp(s.ps.get(), "fe80::1/8-x", addr, mask);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(end, "-x");
    // For IPv6 the "/8" is consumed and applied: a prefix of 8 sets only the first mask byte to
    // 0xFF, and the returned pointer sits at "-x".
    EXPECT_EQ(mask[0], 0xFF);
    EXPECT_EQ(mask[1], 0);
    EXPECT_EQ(s.errors(), "0: error: invalid argument - null pointer\n");
}

TEST(ZvcPortList, RangesAndTheirErrors)
{
    const struct {
        const char *text;
        std::vector<uint16_t> ranges;
        const char *errors;
    } cases[] = {
        {"80,8000-8080,70000", {80, 80, 8000, 8080}, "0: error: port out of range 0-65535: 70000\n"},
        {"0,65535,0x50,010", {0, 0, 65535, 65535, 80, 80, 8, 8}, ""},
        {"90-80", {90, 80}, "0: note: reversed port range, the first port above the last: 90-80\n"}, /* as written */
        {",443,,", {443, 443}, ""},
        {"80x", {}, "0: error: invalid port/port range format: 80x\n"},
        {"80-90x", {}, "0: error: invalid port/port range format: 80-90x\n"},
        {"80-", {}, "0: error: port out of range 0-65535: 80-\n"},
        {"80-65536", {}, "0: error: port out of range 0-65535: 80-65536\n"},
        {"-1", {}, "0: error: port out of range 0-65535: -1\n"},
        {"x,22", {22, 22}, "0: error: port out of range 0-65535: x\n"},
    };
    for (const auto &c : cases) {
        list_state s;
        // One range is pushed first, so the list's reference must start at 1. The reads below then
        // begin at byte 4 and take each range as two 16-bit values, low then high.
        zvc_push(&s.ps->port_ranges, ZVX_PORTRANGE_SIZE); /* the list starts after it */
        listref ref;
        parsePortList(s.ps.get(), c.text, &ref);
        EXPECT_EQ(s.errors(), c.errors) << c.text;
        EXPECT_EQ(ref.first, 1u) << c.text;
        // Each range holds two expected values. A single port such as 80 becomes 80, 80, and
        // "0x50" and "010" parse as 80 and 8. A bad item like "x" or "70000" is reported and
        // skipped, and later items are still kept.
        ASSERT_EQ(ref.count * 2, c.ranges.size()) << c.text;
        for (size_t i = 0; i < c.ranges.size(); i++)
            EXPECT_EQ(zvx_get16(s.ps->port_ranges.data + 4 + 2 * i), c.ranges[i]) << c.text << " " << i;
    }
}

TEST(ZvcMacList, UpToSevenBytesEachTokenOneEntry)
{
    const struct {
        const char *text;
        std::vector<std::vector<uint8_t>> entries;
        const char *errors;
    } cases[] = {
        {"aa:bb:cc:dd:ee:ff", {{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}}, ""},
        {"aa:bb:cc:dd:ee:ff:01", {{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01}}, ""},
        {"aa:bb:cc:dd:ee:ff:01:02", {{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01}}, "0: error: mac address too long: aa:bb:cc:dd:ee:ff:01:02\n"},
        {"1:2,0A", {{1, 2}, {0x0a}}, ""},
        {"100:aa", {{0x00, 0xaa}}, "0: error: invalid mac address: 100:aa\n"},
        {"aa;bb", {{0xaa}}, "0: error: invalid mac seperator: aa;bb\n"},
        {"zz", {{0}}, "0: error: invalid mac address: zz\n0: error: invalid mac seperator: zz\n"},
        {"aa::bb", {{0xaa, 0, 0xbb}}, "0: error: invalid mac address: aa::bb\n"},
    };
    for (const auto &c : cases) {
        list_state s;
        listref ref;
        parseMacList(s.ps.get(), c.text, &ref);
        EXPECT_EQ(s.errors(), c.errors) << c.text;
        // No entry precedes the list, so each list starts at MAC entry 0.
        EXPECT_EQ(ref.first, 0u);
        ASSERT_EQ(ref.count, c.entries.size()) << c.text;
        for (size_t i = 0; i < c.entries.size(); i++) {
            // Entries are ZVX_MAC_SIZE bytes apart. MAC_USED holds how many bytes the token gave;
            // for example, "1:2" gives 2.
            const uint8_t *e = s.ps->macs.data + i * ZVX_MAC_SIZE;
            EXPECT_EQ(zvx_get16(e + MAC_USED), c.entries[i].size()) << c.text;
            std::vector<uint8_t> bytes(c.entries[i]);
            // Padding the expected bytes to 8 with zeros checks that the unused tail of each
            // entry's byte field is cleared. So "0A" must read 0x0a followed by seven zeros.
            bytes.resize(8);
            EXPECT_EQ(std::vector<uint8_t>(e + MAC_BYTES, e + MAC_BYTES + 8), bytes) << c.text;
        }
    }
}

// Each code point becomes four bytes, lowest byte first, matching how the parser lays names into
// the pool.
std::string utf32le(std::initializer_list<uint32_t> cps)
{
    std::string out;
    for (uint32_t cp : cps)
        for (int i = 0; i < 4; i++)
            out += (char)(cp >> (8 * i));
    return out;
}

/* Names become UTF-32LE code points in the packet pool, without any
 * installed locale; names UTF-8 cannot carry are skipped with a notice. */
TEST(ZvcProcessList, NamesBecomeUtf32InThePool)
{
    list_state s;
    listref ref;
    // The empty item between the commas is skipped with no message. Only "a.exe" and the
    // three-code-point name are kept; the other four items are rejected.
    parseProcessList(s.ps.get(), "a.exe,,\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80,\xff,\xc0\xaf,\xed\xa0\x80,x\xe2\x82",
                     &ref);
    // These notices carry no line prefix and no newline, unlike the counted errors of the other
    // parsers.
    EXPECT_EQ(s.errors(), "Process [\xff] convert to byte array failed"
                          "Process [\xc0\xaf] convert to byte array failed"
                          "Process [\xed\xa0\x80] convert to byte array failed"
                          "Process [x\xe2\x82] convert to byte array failed");
    EXPECT_EQ(s.ps->errors, 0); /* not counted */
    ASSERT_EQ(ref.count, 2u);
    std::string pool((const char *)s.ps->pk_pool, s.ps->pk_pool_len);
    const uint8_t *e = s.ps->processes.data;
    // Each process entry holds a 32-bit pool offset and a 32-bit byte length. "a.exe" starts at 1,
    // after the leading byte, and takes 5 × 4 = 20 bytes. The next name starts at 21 and takes 3 ×
    // 4 = 12 bytes.
    EXPECT_EQ(zvx_get32(e), 1u);
    EXPECT_EQ(zvx_get32(e + 4), 20u);
    EXPECT_EQ(pool.substr(1, 20), utf32le({'a', '.', 'e', 'x', 'e'}));
    EXPECT_EQ(zvx_get32(e + 8), 21u);
    EXPECT_EQ(zvx_get32(e + 12), 12u);
    EXPECT_EQ(pool.substr(21), utf32le({0xFC, 0x20AC, 0x1F600}));
}

TEST(ZvcProcessList, LongNamesKeepTheirFirst1024CodePoints)
{
    list_state s;
    listref ref;
    // 1500 one-byte characters are cut to 1024 code points. At four bytes each that is 4096 bytes,
    // and the pool grows from 1 to 4097.
    parseProcessList(s.ps.get(), std::string(1500, 'p').c_str(), &ref);
    ASSERT_EQ(ref.count, 1u);
    EXPECT_EQ(zvx_get32(s.ps->processes.data + 4), 4096u);
    EXPECT_EQ(s.ps->pk_pool_len, 1u + 4096u);
    // Ends the capture started in the constructor, because this test has no errors to compare.
    s.errors();
}

/* The pool's length is a 32-bit count of the blob: a name that would pass
 * it ends the run with the allocation failure, never a wrapped offset. */
TEST(ZvcListsDeathTest, APoolPastItsCountEndsTheRun)
{
    // EXPECT_EXIT runs the lambda in a child process. exit(0) is reached only if parseProcessList
    // returns, which fails the expected exit code of 1.
    auto overflow = [](uint32_t length, const char *names) {
        std::unique_ptr<zvc_pinfo> ps(new zvc_pinfo());
        ps->pk_pool_len = length; /* as if that much were there; nothing is copied */
        listref ref;
        parseProcessList(ps.get(), names, &ref);
        exit(0);
    };
    // Both lengths sit near the top of the 32-bit count. The anchored pattern requires stderr to
    // hold only the allocation message.
    EXPECT_EXIT(overflow(0x7FFFFFFD, "ab"), ::testing::ExitedWithCode(1), "^memory allocation failur\n$");
    EXPECT_EXIT(overflow(0xFFFFFFF0u, "a"), ::testing::ExitedWithCode(1), "^memory allocation failur\n$");
}

// Repeats the pattern and cuts it to n characters. For example, hours("10", 5) is "10101".
std::string hours(const std::string &pattern, size_t n)
{
    std::string out;
    while (out.size() < n)
        out += pattern;
    return out.substr(0, n);
}

TEST(ZvcSchedule, HourOfWeekBitmaps)
{
    const struct {
        std::string text;
        int differ;
        const char *errors;
    } cases[] = {
        {hours("0", 168), 0, "0: error: schedule makes filter null\n"},
        {hours("1", 168), 0, ""},
        {hours("10", 168), 1, ""},
        {hours("1", 167), 0, "0: error: bitmap attribute too short\n"},
        {hours("0", 167), 0, "0: error: bitmap attribute too short\n0: error: schedule makes filter null\n"},
        {hours("1", 169), 0, "0: error: bitmap schedule too long\n"},
        {"11112" + hours("1", 163), 1, "0: error: invalid bit in bitmap\n"},
        {"00000" + std::string("2") + hours("0", 162), 1, "0: error: invalid bit in bitmap\n"},
        {"", 0, "0: error: bitmap attribute too short\n"},
    };
    for (const auto &c : cases) {
        list_state s;
        uint8_t out[ZVX_SCHEDULE_SIZE];
        // Filling with 0xEE exposes any byte that schedattr leaves unwritten, including bits after
        // a bad character and the bytes past the hour bits.
        memset(out, 0xEE, sizeof out);
        // The return value is 1 for the alternating pattern and for both invalid-bit cases, and 0
        // for the rest.
        EXPECT_EQ(schedattr(s.ps.get(), c.text.c_str(), out), c.differ) << c.text;
        EXPECT_EQ(s.errors(), c.errors) << c.text;
        // Hour h is bit h % 8 of byte h / 8, lowest bit first. It is expected set only when the
        // text has '1' there and no character other than 0 or 1 appears at or before h. So in
        // "11112…", hours 0 to 3 are set and every later hour is clear.
        for (int h = 0; h < SCHED_HOURS; h++)
            EXPECT_EQ((out[h / 8] >> (h % 8)) & 1, h < (int)c.text.size() && c.text[(size_t)h] == '1' &&
                                                           c.text.find_first_not_of("01") > (size_t)h)
                << c.text << " hour " << h;
        // The 168 hours fill bytes 0 to 20, and the three bytes after them must be cleared rather
        // than left at 0xEE.
        EXPECT_EQ(out[21] | out[22] | out[23], 0);
    }
}

} // namespace
