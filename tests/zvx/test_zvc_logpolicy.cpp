/* Logging policies through the compile pass: explicit policies with
 * fields of every value form, the presets of logRules and the ignore
 * policies, byte for byte, and the errors of bad fields. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "zvc.h"
#include "zvc_compile_fixture.h"

namespace {

/* An expected 512-byte policy, written field by field. */
struct policy {
    // Starts as ZVX_LOGRULE_SIZE zero bytes, so any byte a case does not set is expected to be
    // zero in the compiled record.
    std::vector<uint8_t> b = std::vector<uint8_t>(ZVX_LOGRULE_SIZE);
    void u16(uint32_t off, uint16_t v) { zvx_put16(b.data() + off, v); }
    void u32(uint32_t off, uint32_t v) { zvx_put32(b.data() + off, v); }
    void u64(uint32_t off, uint64_t v) { zvx_put64(b.data() + off, v); }
    // Byte offset of slot i; the field offsets LF_KIND, LF_LOW, LF_HIGH and the 64-bit bounds are
    // added to it.
    uint32_t slot(int i) const { return LR_SLOTS + (uint32_t)i * LR_SLOT_SIZE; }
    void kind(int i, uint8_t k) { b[slot(i) + LF_KIND] = k; }
    void range(int i, uint32_t lo, uint32_t hi)
    {
        u32(slot(i) + LF_LOW, lo);
        u32(slot(i) + LF_HIGH, hi);
    }
    void range64(int i, uint64_t lo, uint64_t hi)
    {
        u64(slot(i) + LF_LOW64, lo);
        u64(slot(i) + LF_HIGH64, hi);
    }
    /* The address, port and MAC kinds of a preset from slot 8 on, their
     * values zero. */
    void ends(std::initializer_list<uint8_t> kinds)
    {
        // Slots 0 to 7 hold kinds 1 to 8 from preset_base, so a preset's address, port and MAC
        // kinds begin at slot 8.
        int i = 8;
        for (uint8_t k : kinds) {
            kind(i, k);
            range64(i++, 0, 0);
        }
    }
    /* A time stamp field from slot i on, then the closing kinds (18 not
     * for ICMP) and 19, and the count of slots. */
    void timestamp_and_closing(int i, bool icmp)
    {
        // Kind 16 spans the full 64-bit range. Kind 18, added unless the policy is ICMP, spans 0
        // to 1. Kind 19 keeps the full 32-bit range that preset_base gave every slot.
        kind(i, 16);
        range64(i++, 0, UINT64_MAX);
        if (!icmp) {
            kind(i, 18);
            range(i++, 0, 1);
        }
        kind(i++, 19);
        // The count is the next free slot. For row 1 (ICMP) with four ends starting at 12, kinds
        // 16 and 19 take slots 12 and 13, giving 14. For row 2 (TCP) starting at 14, kinds 16, 18
        // and 19 give 17.
        u32(LR_SLOT_COUNT, (uint32_t)i);
    }
};

/* What every preset starts from: all slots spanning all values, kinds 1
 * to 8, the upper bound of slot 0 trimmed over the frame and protocol
 * bytes, and, with a protocol, IPv4 (host order) and the protocol. */
policy preset_base(uint16_t id, uint16_t priority, uint8_t protocol, uint8_t flags)
{
    policy p;
    p.u16(LR_ID, id);
    p.u16(LR_PRIORITY, priority);
    p.u32(LR_MEMORY, 0xFFFFFFFF);
    p.b[LR_FLAGS] = flags;
    // Every slot, used or not, starts with bounds 0 to 0xFFFFFFFF, so unused slots compare equal
    // only if the compiler fills them the same way.
    for (int i = 0; i < LR_MAX_SLOTS; i++)
        p.range(i, 0, 0xFFFFFFFF);
    for (int i = 0; i < 8; i++)
        p.kind(i, (uint8_t)(i + 1));
    p.b[LR_PROTO_FLAGS] = 0x1F;
    if (protocol) {
        p.u16(LR_FRAME, 0x0800);
        p.b[LR_PROTO] = protocol;
        p.b[LR_PROTO_FLAGS] |= 0xC0;
    }
    // The Interface slot keeps kind 2 but gets zero bounds in every preset.
    p.range64(1, 0, 0); /* Interface */
    return p;
}

class ZvcLogPolicy : public ZvcCompile {
protected:
    std::vector<uint8_t> rule(int i) const
    {
        // Copies record i out of the log_rules table, so a whole 512-byte record compares with one
        // EXPECT_EQ.
        const uint8_t *r = zvc_at(&ps->log_rules, i, ZVX_LOGRULE_SIZE);
        return std::vector<uint8_t>(r, r + ZVX_LOGRULE_SIZE);
    }
    std::vector<int> ids() const
    {
        std::vector<int> out;
        // Reads each record's LR_ID in table order. The tests expect that order to follow
        // priority, highest first.
        for (int i = 0; i < ps->log_rules.count; i++)
            out.push_back(zvx_get16(zvc_at(&ps->log_rules, i, ZVX_LOGRULE_SIZE) + LR_ID));
        return out;
    }
    static std::string doc(const std::string &settings, const std::string &engine = "")
    {
        // Every document carries the agentPort setting. settings go before the PacketEngine
        // element and engine inside it.
        return "<fset><SystemSetting name=\"agentPort\" value=\"1\"/>" + settings + "<PacketEngine>" + engine +
               "</PacketEngine></fset>";
    }
    static std::string setting(const char *name, const char *value)
    {
        return std::string("<SystemSetting name=\"") + name + "\" value=\"" + value + "\"/>";
    }
};

TEST_F(ZvcLogPolicy, PresetsOfLogRules)
{
    const struct {
        std::string settings;
        std::vector<int> ids; /* in table order: by priority, highest first */
        std::vector<int> notes;
    } cases[] = {
        {"", {}, {}},
        {setting("logRules", "0"), {}, {}},
        {setting("logRules", "-1"), {106, 105, 104, 103, 102, 101, 100}, {0, 1, 2, 3, 4, 5, 6}},
        {setting("logRules", "-1") + setting("networkDriverGlobalDetectOnlyMode", "true"),
         {116, 117, 126, 106, 105, 104, 103, 102, 101, 100},
         {0, 1, 2, 3, 4, 5, 6, 16, 17, 26}},
        {setting("logRules", "0x8080"), {}, {7, 15}},
        {setting("logRules", "0xE0000100"), {108}, {8}}, /* bits past row 28 select nothing */
    };
    for (const auto &c : cases) {
        ASSERT_EQ(compile(doc(c.settings)), 0) << c.settings << err;
        EXPECT_EQ(ids(), c.ids) << c.settings;
        std::string notes;
        for (int n : c.notes)
            notes += "1: note: adding preset log policy " + std::to_string(n) + "\n";
        // Only the start of err is compared, because the notes come first in row order and any
        // later output is ignored.
        EXPECT_EQ(err.substr(0, notes.size()), notes) << c.settings;
        EXPECT_EQ(zvx_get32(cfg.header + ZVX_HDR_LOG_RULE_COUNT), c.ids.size());
    }
}

TEST_F(ZvcLogPolicy, PresetRecordsByteForByte)
{
    // 0x00200007 selects rows 0, 1, 2 and 21. By priority (10, 3, 2, 1), the table order is 121,
    // 102, 101, 100.
    ASSERT_EQ(compile(doc(setting("logRules", "0x00200007"))), 0) << err;
    ASSERT_EQ(ids(), (std::vector<int>{121, 102, 101, 100}));

    /* row 1: ICMP, outgoing, with a time stamp */
    policy p1 = preset_base(101, 2, 1, LR_PDU_GIVEN | LR_SYSLOG);
    // The direction slot spans 0 to 1 for these outgoing rows. The incoming test expects 2 to 3.
    p1.range(2, 0, 1);
    p1.ends({13, 9, 14, 10});
    p1.timestamp_and_closing(12, true);
    EXPECT_EQ(rule(2), p1.b);

    /* row 2: TCP, outgoing: ports as well, and the closing kinds 18, 19 */
    policy p2 = preset_base(102, 3, 6, LR_PDU_GIVEN | LR_SYSLOG);
    p2.range(2, 0, 1);
    p2.ends({13, 9, 14, 11, 10, 12});
    p2.timestamp_and_closing(14, false);
    EXPECT_EQ(rule(1), p2.b);

    /* row 0: no protocol, no direction */
    policy p0 = preset_base(100, 1, 0, LR_PDU_GIVEN | LR_SYSLOG);
    // Row 0 has two ends, in slots 8 and 9. The time stamp, kind 18 and kind 19 follow in slots 10
    // to 12, for a count of 13.
    p0.ends({14, 13});
    p0.timestamp_and_closing(10, false);
    EXPECT_EQ(rule(3), p0.b);

    /* row 21: an ignore policy over the status range -207 to -200 */
    policy p21 = preset_base(121, 10, 0, LR_PDU_GIVEN | LR_SYSLOG | LR_IGNORE);
    p21.ends({14, 13});
    // Negative status codes are stored as their unsigned 32-bit values, so the range still runs
    // from low to high.
    p21.range(5, (uint32_t)-207, (uint32_t)-200);
    // An ignore preset has no time stamp or closing kinds: 8 base slots plus 2 ends make 10.
    p21.u32(LR_SLOT_COUNT, 10);
    EXPECT_EQ(rule(0), p21.b);
}

TEST_F(ZvcLogPolicy, IncomingPresetsSwapTheirEnds)
{
    ASSERT_EQ(compile(doc(setting("logRules", "0x3000"))), 0) << err; /* rows 12 and 13 */
    ASSERT_EQ(ids(), (std::vector<int>{113, 112}));
    // Against outgoing TCP (13, 9, 14, 11, 10, 12), each pair of ends is swapped: 13 and 14, 9 and
    // 10, 11 and 12. Kinds 15 and 17 then surround the time stamp. That gives 8 + 11 = 19 slots.
    const uint8_t tcp[] = {14, 10, 13, 12, 9, 11, 15, 16, 17, 18, 19};
    const uint8_t icmp[] = {14, 10, 13, 9, 15, 16, 17, 19};
    std::vector<uint8_t> r13 = rule(0), r12 = rule(1);
    for (size_t i = 0; i < sizeof tcp; i++)
        EXPECT_EQ(r13[LR_SLOTS + (8 + i) * LR_SLOT_SIZE + LF_KIND], tcp[i]) << i;
    for (size_t i = 0; i < sizeof icmp; i++)
        EXPECT_EQ(r12[LR_SLOTS + (8 + i) * LR_SLOT_SIZE + LF_KIND], icmp[i]) << i;
    EXPECT_EQ(zvx_get32(r13.data() + LR_SLOT_COUNT), 19u);
    EXPECT_EQ(zvx_get32(r13.data() + LR_SLOTS + 2 * LR_SLOT_SIZE + LF_LOW), 2u); /* direction 2 to 3 */
    EXPECT_EQ(zvx_get32(r13.data() + LR_SLOTS + 2 * LR_SLOT_SIZE + LF_HIGH), 3u);
}

TEST_F(ZvcLogPolicy, IgnorePolicies)
{
    // ignoreStatus2 of 0 adds no policy, so only ignoreStatus1 yields a record, with id 201 and
    // priority 100.
    ASSERT_EQ(compile(doc(setting("ignoreStatus1", "5") + setting("ignoreStatus2", "0"))), 0) << err;
    EXPECT_NE(err.find("1: note: adding log ignore policy 1: code=5\n"), std::string::npos) << err;
    ASSERT_EQ(ids(), (std::vector<int>{201}));
    policy p = preset_base(201, 100, 0, LR_PDU_GIVEN | LR_SYSLOG | LR_IGNORE);
    p.ends({14, 13});
    // The status slot is narrowed to exactly the code given, 5 to 5.
    p.range(5, 5, 5);
    p.u32(LR_SLOT_COUNT, 10);
    EXPECT_EQ(rule(0), p.b);
}

TEST_F(ZvcLogPolicy, ExplicitPolicyWithEveryValueForm)
{
    const std::string engine =
        "<PortList id=\"2\" items=\"22\"/>"
        "<LoggingPolicy id=\"7\" priority=\"300\" memory=\"960\" pdu=\"5\" syslog=\"false\" bypass=\"0\" "
        "protocol=\"17\" frameType=\"0x0800\" name=\"x\">"
        "<Field rank=\"0\" name=\"Interface\" value=\"aa:bb:cc:dd:ee:ff\"/>"
        "<Field rank=\"1\" name=\"DestPort\" from=\"1000\"/>"
        "<Field rank=\"2\" name=\"SourcePort\" listId=\"2\"/>"
        "<Field rank=\"3\" name=\"DestIP\" value=\"10.0.0.0\" mask=\"8\"/>"
        "<Field rank=\"4\" name=\"SourceIP\" from=\"10.0.0.1\" to=\"10.0.0.9\"/>"
        "<Field rank=\"5\" name=\"Status\" value=\"*\"/>"
        "<Field rank=\"6\" name=\"Action\" value=\"3\"/>"
        "<Field rank=\"7\" name=\"PacketSize\" from=\"64\" to=\"1500\"/>"
        "<Field rank=\"8\" name=\"Direction\" ignore=\"1\" value=\"1\"/>"
        "<Field name=\"Note\"/>"
        "</LoggingPolicy>"
        "<LoggingPolicy id=\"8\" priority=\"20\"/>";
    // logRules of 1 adds preset row 0, which sorts last with priority 1 after policies 7 (300) and
    // 8 (20).
    ASSERT_EQ(compile(doc(setting("logRules", "1"), engine)), 0) << err;
    ASSERT_EQ(ids(), (std::vector<int>{7, 8, 100}));

    policy p;
    p.u16(LR_ID, 7);
    p.u16(LR_PRIORITY, 300);
    // A memory value of 960 is stored as 20; the error cases reject 959 as too low.
    p.u32(LR_MEMORY, 20);
    p.u32(LR_PDU, 5);
    // syslog="false" leaves LR_SYSLOG clear, and pdu sets LR_PDU_GIVEN. Policy 8 below shows the
    // opposite defaults.
    p.b[LR_FLAGS] = LR_PDU_GIVEN;
    p.kind(0, 1);
    p.b[LR_FRAME] = 0x08; /* network order */
    p.b[LR_PROTO] = 17;
    p.b[LR_PROTO_FLAGS] = 0xC0;
    p.kind(1, 2);
    // Fields take slots in rank order, from slot 1 on after kind 1 in slot 0.
    p.range(1, 0, 1); /* MAC entry 0, one entry */
    p.kind(2, 11);
    p.range(2, 1, 1); /* port range 1: 1000-65535 */
    p.kind(3, 12);
    p.range(3, 0, 1); /* the named list: port range 0 */
    p.kind(4, 9);
    p.u16(p.slot(4) + 12, 1); /* first mask entry 0, no ranges, one mask entry */
    p.kind(5, 10);
    p.u16(p.slot(5) + 8, 1);  /* the next mask entry ... */
    p.u16(p.slot(5) + 10, 1); /* ... and one range */
    // A value of "*" spans the whole 32-bit range.
    p.kind(6, 6);
    p.range(6, 0, 0xFFFFFFFF);
    p.kind(7, 4);
    p.range(7, 3, 3);
    p.kind(8, 15);
    p.range(8, 64, 1500);
    // ignore="1" widens the Direction field to every value, discarding its value of 1.
    p.kind(9, 7);
    p.range(9, 0, 0xFFFFFFFF);
    p.kind(10, 18);
    p.range(10, 0, 1);
    p.kind(11, 19);
    p.range(11, 0, 0xFFFFFFFF);
    // Slot 0, the nine ranked fields and kinds 18 and 19 make 12. The unranked Note field takes no
    // slot.
    p.u32(LR_SLOT_COUNT, 12);
    EXPECT_EQ(rule(0), p.b);
    EXPECT_EQ(zvx_get16(ps->port_ranges.data + 4), 1000);
    EXPECT_EQ(zvx_get16(ps->port_ranges.data + 6), 65535);

    /* a policy without attributes: defaults, syslog on, closing fields */
    policy q;
    q.u16(LR_ID, 8);
    q.u16(LR_PRIORITY, 20);
    q.u32(LR_MEMORY, 0xFFFFFFFF);
    q.b[LR_FLAGS] = LR_SYSLOG;
    q.kind(0, 1);
    q.kind(1, 18);
    q.range(1, 0, 1);
    q.kind(2, 19);
    q.range(2, 0, 0xFFFFFFFF);
    q.u32(LR_SLOT_COUNT, 3);
    EXPECT_EQ(rule(1), q.b);
}

TEST_F(ZvcLogPolicy, ClosingFields)
{
    const struct {
        const char *attrs;
        std::vector<int> closing;
    } cases[] = {
        {"protocol=\"1\"", {19}},
        {"protocol=\"6\"", {18, 19}},
        {"ignore=\"1\"", {}},
        {"bypass=\"true\"", {}},
        {"ignore=\"0\" bypass=\"0\"", {18, 19}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(compile(doc("", std::string("<LoggingPolicy ") + c.attrs + "/>")), 0) << c.attrs << err;
        std::vector<uint8_t> r = rule(0);
        // Slot 0 plus the closing kinds. An ignore or bypass policy gets none, and ICMP gets 19
        // without 18.
        ASSERT_EQ(zvx_get32(r.data() + LR_SLOT_COUNT), 1 + c.closing.size()) << c.attrs;
        for (size_t i = 0; i < c.closing.size(); i++)
            EXPECT_EQ(r[LR_SLOTS + (1 + i) * LR_SLOT_SIZE + LF_KIND], c.closing[i]) << c.attrs;
    }
}

TEST_F(ZvcLogPolicy, BadFieldsAndPolicies)
{
    const struct {
        const char *policy;
        const char *error;
    } cases[] = {
        {"<LoggingPolicy><Field name=\"Status\" from=\"20\" to=\"10\"/></LoggingPolicy>", "10 is smaller then 20"},
        {"<LoggingPolicy><Field name=\"Status\" from=\"1\" value=\"2\"/></LoggingPolicy>", "multiple values"},
        {"<LoggingPolicy><Field name=\"DestPort\" value=\"1\" listId=\"2\"/></LoggingPolicy>", "multiple values"},
        {"<LoggingPolicy><Field name=\"Speed\" value=\"1\"/></LoggingPolicy>", "unknown log policy field name"},
        {"<LoggingPolicy><Field value=\"1\"/></LoggingPolicy>", "Missing log policy field"},
        {"<LoggingPolicy><Item name=\"Status\" value=\"1\"/></LoggingPolicy>", "unknown log policy element"},
        {"<LoggingPolicy><Field name=\"Status\" size=\"1\"/></LoggingPolicy>", "unrecognised attribute"},
        {"<LoggingPolicy><Field name=\"Status\" mask=\"1\"/></LoggingPolicy>", "unrecognised attribute"},
        {"<LoggingPolicy><Field name=\"DestMAC\" from=\"1\"/></LoggingPolicy>", "unrecognised attribute"},
        {"<LoggingPolicy><Field name=\"DestPort\" mask=\"1\"/></LoggingPolicy>", "unrecognised attribute"},
        {"<LoggingPolicy><Field name=\"DestMAC\" listId=\"4\"/></LoggingPolicy>", "mac list id not previously defined"},
        {"<LoggingPolicy><Field name=\"DestPort\" listId=\"4\"/></LoggingPolicy>",
         "port list id not previously defined"},
        {"<LoggingPolicy><Field name=\"DestIP\" listId=\"4\"/></LoggingPolicy>", "ip list id not previously defined"},
        {"<LoggingPolicy><Field name=\"DestIP\" from=\"10.0.0.1\"/></LoggingPolicy>", "missing ipTo or ipFrom"},
        /* each end of a range is one value: list syntax would add entries */
        {"<LoggingPolicy><Field name=\"DestPort\" from=\"1\" to=\"7,100-200\"/></LoggingPolicy>",
         "to=\"7,100-200\": not a number from 0 to 65535"},
        {"<LoggingPolicy><Field name=\"SourcePort\" from=\"1-9\"/></LoggingPolicy>", "from=\"1-9\": not a number from 0 to 65535"},
        {"<LoggingPolicy><Field name=\"DestIP\" from=\"10.0.0.1\" to=\"10.0.0.2,0.0.0.0-255.255.255.255\"/></LoggingPolicy>",
         "to=\"10.0.0.2,0.0.0.0-255.255.255.255\": one address, not a list or range"},
        {"<LoggingPolicy><Field name=\"SourceIP\" value=\"10.0.0.1\" mask=\"0.0.0.0,10.0.0.0\"/></LoggingPolicy>",
         "mask=\"0.0.0.0,10.0.0.0\": one address, not a list or range"},
        {"<LoggingPolicy><Field rank=\"1\" name=\"Status\"/></LoggingPolicy>", "Missing field of rank 1"},
        {"<LoggingPolicy protocol=\"256\"/>", "invalid protocol"},
        {"<LoggingPolicy frameType=\"0x10000\"/>", "invalid frametype"},
        {"<LoggingPolicy memory=\"959\"/>", "memory is set too low"},
        {"<LoggingPolicy colour=\"red\"/>", "unrecognised attribute"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(compile(doc("", c.policy)), -1) << c.policy;
        EXPECT_NE(err.find(std::string("1: error: ") + c.error + "\n"), std::string::npos) << c.policy << "\n" << err;
    }
    /* the field is still stored, as a numeric field of kind 20 */
    compile(doc("", "<LoggingPolicy><Field value=\"4\"/></LoggingPolicy>"));
    std::vector<uint8_t> r = rule(0);
    EXPECT_EQ(r[LR_SLOTS + LR_SLOT_SIZE + LF_KIND], 20);
    EXPECT_EQ(zvx_get32(r.data() + LR_SLOTS + LR_SLOT_SIZE + LF_LOW), 4u);
}

/* A policy whose 20 slots are all used has no room for its closing
 * fields: they are reported, not written past the last slot. */
TEST_F(ZvcLogPolicy, FullPolicyHasNoRoomForClosingFields)
{
    std::string fields;
    // Ranks 0 to 18 fill slots 1 to 19, so with slot 0 all 20 slots are used before any closing
    // kind.
    for (int rank = 0; rank < 19; rank++)
        fields += "<Field rank=\"" + std::to_string(rank) + "\" name=\"Note\" value=\"" + std::to_string(rank) + "\"/>";
    EXPECT_EQ(compile(doc("", "<LoggingPolicy id=\"1\">" + fields + "</LoggingPolicy><LoggingPolicy id=\"2\"/>")), -1);
    // The message appears twice, once for each closing kind that finds no slot, and policy 2 is
    // still compiled afterwards.
    EXPECT_NE(err.find("1: error: MAX FIELD LIMIT\n1: error: MAX FIELD LIMIT\n"), std::string::npos) << err;
    ASSERT_EQ(ps->log_rules.count, 2);
    std::vector<uint8_t> r = rule(0);
    EXPECT_EQ(zvx_get32(r.data() + LR_SLOT_COUNT), 20u);
    // The last slot holds the last Note field, kind 7. The word after the slot count stays zero.
    EXPECT_EQ(r[LR_SLOTS + 19 * LR_SLOT_SIZE + LF_KIND], 7);
    EXPECT_EQ(zvx_get32(r.data() + LR_SLOT_COUNT + 4), 0u);
    EXPECT_EQ(zvx_get16(zvc_at(&ps->log_rules, 1, ZVX_LOGRULE_SIZE) + LR_ID), 2); /* the next policy intact */
}

/* A rank that would write past the last slot, or before the first, ends
 * the compile at once: the rest of the document is not read. */
TEST_F(ZvcLogPolicy, RanksOutsideTheSlotsEndTheCompile)
{
    // Rank 19 would be slot 20, one past the last. The others are negative or at the 32- and
    // 64-bit limits, or beyond them.
    for (const char *rank : {"19", "-5", "-1", "4294967295", "18446744073709551615", "99999999999999999999"}) {
        std::string engine = std::string("<LoggingPolicy><Field rank=\"") + rank +
                             "\" name=\"Status\"/></LoggingPolicy><PacketFilter interfaces=\"0\"/>";
        EXPECT_EQ(compile(doc("", engine)), -1) << rank;
        EXPECT_NE(err.find("1: error: invalid rank\n"), std::string::npos) << rank << err;
        // A single counted error shows that the PacketFilter after the policy was never read.
        EXPECT_EQ(ps->errors, 1) << rank << err;
        // Slot 0 keeps kind 1, and every other kind byte stays zero, so the bad field was not
        // written anywhere.
        for (int i = 0; i < LR_MAX_SLOTS; i++)
            EXPECT_EQ(rule(0)[LR_SLOTS + i * LR_SLOT_SIZE + LF_KIND], i == 0 ? 1 : 0) << rank;
    }
}

TEST_F(ZvcLogPolicy, AddressFieldsPastTheirSixteenBitsAreReported)
{
    std::string items = "10.0.0.1";
    // The 65536 identical items are all kept as entries, so the list fills mask indexes 0 to
    // 65535.
    for (int i = 1; i < 65536; i++)
        items += ",10.0.0.1";
    ASSERT_EQ(compile(doc("", "<IpList id=\"1\" items=\"" + items + "\"/>"
                              "<LoggingPolicy><Field rank=\"0\" name=\"DestIP\" listId=\"1\"/>"
                              "<Field rank=\"1\" name=\"SourceIP\" value=\"10.0.0.2\"/></LoggingPolicy>")),
              -1);
    /* the list holds 65536 entries, and the second field starts after it */
    const std::string message = "1: error: max iplist limit for log policy reached\n";
    size_t first = err.find(message);
    ASSERT_NE(first, std::string::npos) << err;
    // The message appears twice and two errors are counted. The list itself passes 16 bits, and
    // the SourceIP value, whose entry comes at index 65536, cannot be held in a 16-bit index
    // either.
    EXPECT_NE(err.find(message, first + 1), std::string::npos) << err;
    EXPECT_EQ(ps->errors, 2);
}

} // namespace
