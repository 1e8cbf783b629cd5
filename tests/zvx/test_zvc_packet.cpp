/* Packet filters through the compile pass: named and inline lists, the
 * fields of the pfrule records, the action mapping, guest mode, the
 * force-allowed port offer, and the errors of bad rules and lists. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "zvc.h"
#include "zvc_compile_fixture.h"

namespace {

// Fixture for packet-filter compiles; after each compile it reads the rule table in ps->pfrules
// and the packet section in cfg.packet.
class ZvcPacket : public ZvcCompile {
protected:
    // Rule count as written to the packet section, generated rules included.
    uint32_t rules() const { return zvx_get32(cfg.packet + ZVX_PK_PACKET_FILTERS + ZVX_PK_COUNT); }
    /* The document's own rules (the generated ones carry their mark), in
     * table order. */
    std::vector<const uint8_t *> parsed() const
    {
        // Generated rules carry PF_LOG_GENERATED in their log flags, so this keeps only the
        // document's rules, in their sorted table order.
        std::vector<const uint8_t *> out;
        for (int i = 0; i < ps->pfrules.count; i++) {
            const uint8_t *r = zvc_at(&ps->pfrules, i, ZVX_PFRULE_SIZE);
            if (!(r[PF_LOGFLAGS] & PF_LOG_GENERATED))
                out.push_back(r);
        }
        return out;
    }
    /* A document with agent port 4118 and advanced firewall on, its
     * PacketEngine holding body. */
    static std::string engine(const std::string &body, const std::string &settings = "")
    {
        return "<fset><SystemSetting name=\"agentPort\" value=\"4118\"/>"
               "<SystemSetting name=\"advFwEnabled\" value=\"true\"/>" +
               settings + "<PacketEngine>" + body + "</PacketEngine></fset>";
    }
    std::string pool(uint32_t offset, uint32_t length) const
    {
        // Copies a fixed length, so NUL bytes inside the range are kept, as the four-byte
        // characters of process names need.
        return std::string((const char *)ps->pk_pool + offset, length);
    }
};

// Reads a 32-bit field at byte offset off of a record.
uint32_t u32(const uint8_t *p, uint32_t off) { return zvx_get32(p + off); }

// Two rules and every kind of named list. Rule 10 draws on the lists and adds inline destination
// fields, while rule 11 uses only inline fields. The unknown and other attributes are ignored,
// since the compile succeeds.
const char *const two_filters =
    "<?xml version=\"1.0\"?>\n"
    "<fset>\n"
    "<SystemSetting name=\"agentPort\" value=\"4118\"/>\n"
    "<SystemSetting name=\"advFwEnabled\" value=\"true\"/>\n"
    "<PacketEngine>\n"
    "<IpList id=\"1\" items=\"10.0.0.0/8,fe80::/64,192.168.1.1-192.168.1.9\"/>\n"
    "<PortList id=\"2\" items=\"80,8000-8080\"/>\n"
    "<MacList id=\"3\" items=\"00:11:22:33:44:55\"/>\n"
    "<ProgramList id=\"4\" items=\"curl,wget\"/>\n"
    "<UserList id=\"5\">\n"
    "  <User platform=\"2\" type=\"local\" name=\"alice\" sid=\"S-1-5-21\"/>\n"
    "  <User platform=\"1\" name=\"bob\" sid=\"0105\"/>\n"
    "  <User platform=\"1\" name=\"nobody\"/>\n"
    "</UserList>\n"
    "<Schedule id=\"6\" name=\"evenings\" hourOfWeek=\"000000000000000000111111000000000000000000111111000000000000"
    "000000111111000000000000000000111111000000000000000000111111000000000000000000000000000000000000000000000000\"/>\n"
    "<PacketFilter id=\"10\" type=\"1\" protocol=\"6\" frameType=\"0x0800\" priority=\"2\" filterAction=\"2\" "
    "packetDirection=\"1\" interfaces=\"6\" scheduleId=\"6\" name=\"in\" unknown=\"ignored\">\n"
    "  <SourceInfo ipListId=\"1\" macListId=\"3\" portListId=\"2\" ipType=\"list\"/>\n"
    "  <DestInfo ipFrom=\"10.1.0.1\" ipTo=\"10.1.0.9\" ports=\"443\" mac=\"aa:bb:cc:dd:ee:ff\" portNot=\"1\"/>\n"
    "  <ProgramInfo programListId=\"4,9\" other=\"x\"/>\n"
    "  <UserInfo localUserListId=\"5\" remoteUserListId=\"5\"/>\n"
    "  <Flags tcpFlags=\"18\" not=\"true\" anyFlags=\"1\" type=\"tcp\"/>\n"
    "</PacketFilter>\n"
    "<PacketFilter id=\"11\" protocol=\"0x1106\" frameType=\"0x86DD\" priority=\"1\" filterAction=\"4\" "
    "logData=\"1\" disableLog=\"true\">\n"
    "  <SourceInfo ip=\"2001:db8::1\" ipNot=\"1\"/>\n"
    "  <DestInfo ip=\"10.0.0.0\" ipMask=\"255.0.0.0\" ports=\"53\"/>\n"
    "</PacketFilter>\n"
    "</PacketEngine>\n"
    "</fset>\n";

TEST_F(ZvcPacket, NamedAndInlineListsFillTwoRules)
{
    ASSERT_EQ(compile(two_filters), 0) << err;
    /* agent pair, ARP x2, DNS and its mirror, DHCP x4, ICMP: priority 4
     * sorts them ahead of the document's priorities 2 and 1 */
    ASSERT_EQ(rules(), 13u);
    // The first 11 rules carry exactly PF_LOG_GENERATED and no other log flag.
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(zvc_at(&ps->pfrules, i, ZVX_PFRULE_SIZE)[PF_LOGFLAGS], PF_LOG_GENERATED) << i;
    // The document's rules follow, sorted by priority, so id 10 (priority 2) comes before id 11
    // (priority 1).
    const uint8_t *a = zvc_at(&ps->pfrules, 11, ZVX_PFRULE_SIZE), *b = zvc_at(&ps->pfrules, 12, ZVX_PFRULE_SIZE);

    EXPECT_EQ(u32(a, PF_TYPE), 1u);
    EXPECT_EQ(u32(a, PF_ID), 10u);
    EXPECT_EQ(zvx_get16(a + PF_PROTO), 6);
    EXPECT_EQ(zvx_get16(a + PF_PROTO2), 0);
    EXPECT_EQ(u32(a, PF_IFMASK), 6u);
    EXPECT_EQ(zvx_get16(a + PF_FRAME), 0x0800);
    // Schedule entry 0 stands for no schedule, so the first defined schedule, id 6, becomes index
    // 1.
    EXPECT_EQ(u32(a, PF_SCHEDULE), 1u);
    // filterAction 2 maps to action 1, as the action cases below also show.
    EXPECT_EQ(u32(a, PF_ACTION), 1u);
    EXPECT_EQ(zvx_get16(a + PF_PRIORITY), 2);
    // TYPE1 comes from type="1", LOG from logging not being disabled, IN from packetDirection="1",
    // NOT from not="true" and ANY from anyFlags; ANYCODE is set as well with no icmpCode given.
    EXPECT_EQ(a[PF_FLAGS], PF_FLAG_TYPE1 | PF_FLAG_LOG | PF_FLAG_IN | PF_FLAG_ANYCODE | PF_FLAG_NOT | PF_FLAG_ANY);
    EXPECT_EQ(a[PF_LOGFLAGS], 0);
    EXPECT_EQ(zvx_get16(a + PF_TCP_FLAGS), 18);
    const uint32_t src_ips[] = {0, 2, 0, 1}, dst_ips[] = {2, 0, 1, 1};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(u32(a, PF_SRC + EP_IPS + 4 * i), src_ips[i]) << i;
        EXPECT_EQ(u32(a, PF_DST + EP_IPS + 4 * i), dst_ips[i]) << i;
    }
    // Source ports come from list 2: start 0 and two ranges, 80 and 8000-8080; the destination's
    // 443 follows at index 2.
    EXPECT_EQ(u32(a, PF_SRC + EP_PORTS), 0u);
    EXPECT_EQ(u32(a, PF_SRC + EP_PORTS + 4), 2u);
    EXPECT_EQ(u32(a, PF_SRC + EP_MACS), 0u);
    EXPECT_EQ(u32(a, PF_SRC + EP_MACS + 4), 1u);
    EXPECT_EQ(u32(a, PF_DST + EP_PORTS), 2u);
    EXPECT_EQ(u32(a, PF_DST + EP_PORTS + 4), 1u);
    // MAC list 3 fills entry 0, and the inline destination MAC fills entry 1.
    EXPECT_EQ(u32(a, PF_DST + EP_MACS), 1u);
    EXPECT_EQ(u32(a, PF_DST + EP_MACS + 4), 1u);
    EXPECT_EQ(a[PF_SRC + EP_FLAGS], 0);
    // portNot on the destination sets only EP_PORT_NOT; the source has no negation.
    EXPECT_EQ(a[PF_DST + EP_FLAGS], EP_PORT_NOT);
    // Both user references point at list 5's two entries, starting at 0.
    for (uint32_t at : {PF_LOCAL_USERS, PF_REMOTE_USERS}) {
        EXPECT_EQ(u32(a, at), 0u);
        EXPECT_EQ(u32(a, at + 4), 2u);
    }
    // Two process entries, the ones of list 4.
    EXPECT_EQ(u32(a, PF_PROCESSES), 0u);
    EXPECT_EQ(u32(a, PF_PROCESSES + 4), 2u);

    EXPECT_EQ(u32(b, PF_ID), 11u);
    // 0x1106 splits into protocol 6 and second protocol 17.
    EXPECT_EQ(zvx_get16(b + PF_PROTO), 6);
    EXPECT_EQ(zvx_get16(b + PF_PROTO2), 17);
    EXPECT_EQ(zvx_get16(b + PF_FRAME), 0x86DD);
    EXPECT_EQ(u32(b, PF_ACTION), 4u);
    // Without an interfaces attribute all 32 mask bits are set.
    EXPECT_EQ(u32(b, PF_IFMASK), 0xFFFFFFFFu);
    EXPECT_EQ(b[PF_FLAGS], 0); /* logging off */
    // logData="1" sets PF_LOG_DATA even though logging is disabled.
    EXPECT_EQ(b[PF_LOGFLAGS], PF_LOG_DATA);
    // ipNot on the source sets EP_IP_NOT; the IPv6 address becomes mask entry 2, and the
    // destination with a dotted mask becomes entry 3.
    EXPECT_EQ(b[PF_SRC + EP_FLAGS], EP_IP_NOT);
    EXPECT_EQ(u32(b, PF_SRC + EP_IPS), 2u);
    EXPECT_EQ(u32(b, PF_SRC + EP_IPS + 4), 1u);
    EXPECT_EQ(u32(b, PF_DST + EP_IPS), 3u);
    EXPECT_EQ(u32(b, PF_DST + EP_IPS + 4), 1u);

    /* address entries: IPv4 in host order, IPv6 in network order */
    ASSERT_EQ(ps->ip_masks.count, 4);
    ASSERT_EQ(ps->ip_ranges.count, 2);
    const uint8_t *m = ps->ip_masks.data, *rg = ps->ip_ranges.data;
    EXPECT_EQ(u32(m, IPE_ADDR), 0x0A000000u);
    EXPECT_EQ(u32(m, IPE_MASK), 0xFF000000u);
    EXPECT_EQ(m[IPE_FLAGS], 0);
    m += ZVX_IPMASK_SIZE;
    // fe80::/64: address bytes as written, mask bytes 0 to 7 set and byte 8 onward clear.
    EXPECT_EQ(m[IPE_ADDR], 0xfe);
    EXPECT_EQ(m[IPE_ADDR + 1], 0x80);
    EXPECT_EQ(m[IPE_MASK + 7], 0xFF);
    EXPECT_EQ(m[IPE_MASK + 8], 0);
    EXPECT_EQ(m[IPE_FLAGS], IPE_V6);
    m += ZVX_IPMASK_SIZE;
    // A single IPv6 address gets a full 128-bit mask.
    EXPECT_EQ(m[IPE_ADDR], 0x20);
    EXPECT_EQ(m[IPE_ADDR + 15], 1);
    EXPECT_EQ(m[IPE_MASK + 15], 0xFF);
    EXPECT_EQ(m[IPE_FLAGS], IPE_V6);
    m += ZVX_IPMASK_SIZE;
    EXPECT_EQ(u32(m, IPE_ADDR), 0x0A000000u);
    EXPECT_EQ(u32(m, IPE_MASK), 0xFF000000u);
    EXPECT_EQ(u32(rg, IPE_ADDR), 0xC0A80101u);
    EXPECT_EQ(u32(rg, IPE_MASK), 0xC0A80109u);
    EXPECT_EQ(u32(rg + ZVX_IPRANGE_SIZE, IPE_ADDR), 0x0A010001u);
    EXPECT_EQ(u32(rg + ZVX_IPRANGE_SIZE, IPE_MASK), 0x0A010009u);

    /* port ranges of the document come before the generated ones */
    const uint16_t ports[] = {80, 80, 8000, 8080, 443, 443, 53, 53};
    // Each range is a first and a last 16-bit port: 80-80, 8000-8080, 443-443, 53-53.
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(zvx_get16(ps->port_ranges.data + 2 * i), ports[i]) << i;
    ASSERT_EQ(ps->macs.count, 2);
    // MAC_USED records 6 bytes for a six-byte address, whose bytes follow at MAC_BYTES.
    EXPECT_EQ(zvx_get16(ps->macs.data + MAC_USED), 6);
    EXPECT_EQ(ps->macs.data[MAC_BYTES + 5], 0x55);
    EXPECT_EQ(ps->macs.data[ZVX_MAC_SIZE + MAC_BYTES], 0xaa);

    /* processes, then users, in the packet pool */
    ASSERT_EQ(ps->processes.count, 2);
    // Offsets start at 1, so offset 0 of the pool is never a name.
    EXPECT_EQ(u32(ps->processes.data, 0), 1u);
    EXPECT_EQ(u32(ps->processes.data, 4), 16u);
    // Each character of curl takes four bytes, so four characters fill 16, and wget starts right
    // after, at 17.
    EXPECT_EQ(pool(1, 16), std::string("c\0\0\0u\0\0\0r\0\0\0l\0\0\0", 16));
    EXPECT_EQ(u32(ps->processes.data, 8), 17u);
    ASSERT_EQ(ps->users.count, 2); /* the user without sid adds nothing */
    const uint8_t *u = ps->users.data;
    // The platform 2 user's sid is stored as its text.
    EXPECT_EQ(pool(u32(u, 0), u32(u, 4)), "alice");
    EXPECT_EQ(pool(u32(u, 8), u32(u, 12)), "S-1-5-21");
    EXPECT_EQ(pool(u32(u, 16), u32(u, 20)), "bob");
    // A platform 1 sid is read as hexadecimal pairs: 0105 becomes the two bytes 0x01 and 0x05.
    EXPECT_EQ(pool(u32(u, 24), u32(u, 28)), std::string("\x01\x05", 2));
    // The pool holds 1 unused leading byte, 32 for two 16-byte program names, 5 and 8 for the
    // first user's name and sid, and 3 and 2 for the second user's name and sid bytes.
    EXPECT_EQ(ps->pk_pool_len, 1u + 32u + 5u + 8u + 3u + 2u);
    // List 5 records 2 users; the one without a sid is left out.
    EXPECT_EQ(ps->user_lists.at(5).count, 2u);

    /* the schedule: entry 0 is no schedule, hours 18 to 23 of days 0 to 4 */
    ASSERT_EQ(ps->schedules.count, 2);
    // The defined schedule is entry 1.
    const uint8_t *sched = ps->schedules.data + ZVX_SCHEDULE_SIZE;
    // hourOfWeek has 1 at hours 18 to 23 of each of the first five 24-hour days; hour h is bit h %
    // 8 of byte h / 8.
    for (int h = 0; h < 168; h++)
        EXPECT_EQ((sched[h / 8] >> (h % 8)) & 1, h < 120 && h % 24 >= 18) << h;
    // Entry 0 is all zero.
    EXPECT_EQ(std::vector<uint8_t>(ps->schedules.data, ps->schedules.data + ZVX_SCHEDULE_SIZE),
              std::vector<uint8_t>(ZVX_SCHEDULE_SIZE));
    EXPECT_EQ(zvx_get32(cfg.packet + ZVX_PK_SCHEDULES + ZVX_PK_COUNT), 2u);
    EXPECT_EQ(zvx_get32(cfg.packet + ZVX_PK_USER_ENTRIES + ZVX_PK_COUNT), 2u);
    EXPECT_EQ(zvx_get32(cfg.packet + ZVX_PK_PROCESS_ENTRIES + ZVX_PK_COUNT), 2u);
    EXPECT_EQ(zvc_setting(ps, 90), 1u); /* packet filters: firewall on */
}

TEST_F(ZvcPacket, FilterActionsMapToActionAndPriority)
{
    // Attributes are applied in order, so the later priority wins: filterAction 0 and 5 set
    // priority 4, filterAction 1 sets action 0 and priority 0, and a priority written after them
    // replaces theirs. A name containing PCAP HDR sets PF_LOG_PCAP. A first-PDU log with a nonzero
    // interval sets PF_LOG_FIRST_PDU, with interval 0 it sets PF_LOG_DATA, and logData="yes" sets
    // PF_LOG_DATA even after log_data="0".
    const struct {
        const char *attrs;
        uint32_t action;
        int priority;
        uint8_t logflags;
    } cases[] = {
        {"filterAction=\"0\" priority=\"2\"", 3, 2, 0}, /* a later priority wins */
        {"priority=\"2\" filterAction=\"0\"", 3, 4, 0},
        {"priority=\"3\" filterAction=\"1\"", 0, 0, 0},
        {"priority=\"3\" filterAction=\"2\"", 1, 3, 0},
        {"priority=\"3\" filterAction=\"3\"", 2, 3, 0},
        {"priority=\"3\" filterAction=\"4\"", 4, 3, 0},
        {"priority=\"1\" filterAction=\"5\"", 3, 4, PF_LOG_FORM5},
        {"priority=\"3\" name=\"x PCAP HDR y\"", 0, 3, PF_LOG_PCAP},
        {"log_first_pdu=\"1\" log_first_pdu_time_interval=\"30\"", 0, 0, PF_LOG_FIRST_PDU},
        {"logPduFirst=\"true\" logPduPeriod=\"0\"", 0, 0, PF_LOG_DATA}, /* no interval: data instead */
        {"log_data=\"0\" logData=\"yes\"", 0, 0, PF_LOG_DATA},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(compile(engine(std::string("<PacketFilter ") + c.attrs + "/>")), 0) << c.attrs << err;
        // Exactly one document rule, the generated ones set aside.
        ASSERT_EQ(parsed().size(), 1u);
        const uint8_t *r = parsed()[0];
        EXPECT_EQ(u32(r, PF_ACTION), c.action) << c.attrs;
        EXPECT_EQ(zvx_get16(r + PF_PRIORITY), c.priority) << c.attrs;
        EXPECT_EQ(r[PF_LOGFLAGS], c.logflags) << c.attrs;
    }
    // filterAction 6 has no mapping: it is a counted error, and the first rule record still holds
    // action 0.
    EXPECT_EQ(compile(engine("<PacketFilter filterAction=\"6\" priority=\"3\"/>")), -1);
    EXPECT_NE(err.find("1: error: invalid packet filter action\n"), std::string::npos) << err;
    EXPECT_EQ(u32(zvc_at(&ps->pfrules, 0, ZVX_PFRULE_SIZE), PF_ACTION), 0u);
}

TEST_F(ZvcPacket, RuleAttributes)
{
    // Rules without disableLog carry PF_FLAG_LOG. type 2 and direction 2 add no flag, unlike type
    // 1 and direction 1. A rule without interfaces gets all 32 mask bits, and an explicit mask is
    // kept as given.
    const struct {
        const char *attrs;
        uint16_t proto, proto2;
        uint32_t ifmask;
        uint8_t flags;
    } cases[] = {
        {"protocol=\"6\"", 6, 0, 0xFFFFFFFF, PF_FLAG_LOG},
        {"protocol=\"0x1106\" protocolNot=\"1\"", 6, 17, 0xFFFFFFFF, PF_FLAG_LOG | PF_FLAG_PROTONOT},
        {"interfaces=\"0x80000002\" frameTypeNot=\"true\"", 0, 0, 0x80000002, PF_FLAG_LOG | PF_FLAG_FRAMENOT},
        {"type=\"1\" packetDirection=\"1\"", 0, 0, 0xFFFFFFFF, PF_FLAG_LOG | PF_FLAG_TYPE1 | PF_FLAG_IN},
        {"type=\"2\" packetDirection=\"2\" disableLog=\"false\"", 0, 0, 0xFFFFFFFF, PF_FLAG_LOG},
        {"disableLog=\"1\"", 0, 0, 0xFFFFFFFF, 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(compile(engine(std::string("<PacketFilter ") + c.attrs + "/>")), 0) << c.attrs << err;
        const uint8_t *r = parsed().at(0);
        EXPECT_EQ(zvx_get16(r + PF_PROTO), c.proto) << c.attrs;
        EXPECT_EQ(zvx_get16(r + PF_PROTO2), c.proto2) << c.attrs;
        EXPECT_EQ(u32(r, PF_IFMASK), c.ifmask) << c.attrs;
        EXPECT_EQ(r[PF_FLAGS], c.flags) << c.attrs;
    }
    /* interfaces 0 is reported and stored all the same */
    EXPECT_EQ(compile(engine("<PacketFilter interfaces=\"0\"/>")), -1);
    EXPECT_NE(err.find("error: filter defined for 0 interfaces"), std::string::npos) << err;
    EXPECT_EQ(u32(zvc_at(&ps->pfrules, 0, ZVX_PFRULE_SIZE), PF_IFMASK), 0u);
}

/* The rule allowing solicited ICMP replies matches any type and code. */
TEST_F(ZvcPacket, SolicitedIcmpRepliesDropTheirIcmpMatch)
{
    ASSERT_EQ(compile(engine("<PacketFilter id=\"1\" name=\"Allow solicited ICMP replies\" protocol=\"1\">"
                             "<Flags anyFlags=\"1\" icmpType=\"0\" icmpCode=\"0\"/></PacketFilter>"
                             "<PacketFilter id=\"2\" protocol=\"1\">"
                             "<Flags anyFlags=\"1\" icmpType=\"8\"/></PacketFilter>"
                             "<PacketFilter id=\"3\" protocol=\"1\"><Flags icmpType=\"3\" icmpCode=\"4\"/>"
                             "</PacketFilter>")),
              0)
        << err;
    ASSERT_EQ(parsed().size(), 3u);
    // Of the three rules, only the one with that exact name loses PF_FLAG_ANY and PF_FLAG_ANYCODE
    // despite anyFlags="1"; its type and code stay 0.
    const uint8_t *hack = parsed()[0], *plain = parsed()[1], *code = parsed()[2];
    EXPECT_EQ(hack[PF_FLAGS] & (PF_FLAG_ANY | PF_FLAG_ANYCODE), 0);
    EXPECT_EQ(zvx_get16(hack + PF_ICMP_TYPE), 0);
    EXPECT_EQ(zvx_get16(hack + PF_ICMP_CODE), 0);
    // The same anyFlags without the name gives both flags, and icmpType 8 is stored.
    EXPECT_EQ(plain[PF_FLAGS] & (PF_FLAG_ANY | PF_FLAG_ANYCODE), PF_FLAG_ANY | PF_FLAG_ANYCODE);
    EXPECT_EQ(zvx_get16(plain + PF_ICMP_TYPE), 8);
    // A given icmpCode clears PF_FLAG_ANYCODE and is stored.
    EXPECT_EQ(code[PF_FLAGS] & PF_FLAG_ANYCODE, 0);
    EXPECT_EQ(zvx_get16(code + PF_ICMP_CODE), 4);
}

TEST_F(ZvcPacket, EndpointAddressForms)
{
    // List 7 holds two single addresses for the ipListId cases; id 8 is never defined.
    const std::string lists = "<IpList id=\"7\" items=\"1.1.1.1,2.2.2.2\"/>";
    // ref gives the expected mask count in its second field and range count in its fourth; error
    // cases must still leave what ref shows.
    const struct {
        const char *dest;
        iplistref ref;
        const char *error;
    } cases[] = {
        {"ip=\"10.0.0.1\"", {0, 1, 0, 0}, nullptr},
        {"ip=\"10.0.0.0\" ipMask=\"16\"", {0, 1, 0, 0}, nullptr},
        {"ip=\"10.0.0.1\" ipFrom=\"10.0.0.5\"", {0, 1, 0, 0}, "multiple ip definitions"},
        {"ipFrom=\"10.0.0.5\" ipTo=\"10.0.0.6\"", {0, 0, 0, 1}, nullptr},
        {"ipFrom=\"10.0.0.5\" ipTo=\"10.0.0.6\" ipMask=\"8\"", {0, 0, 0, 1}, "multiple ip definitions"},
        {"ipFrom=\"10.0.0.5\"", {0, 1, 0, 0}, "missing ipTo or ipFrom"},
        {"ip=\"10.0.0.1\" ipListId=\"7\"", {0, 2, 0, 0}, "multiple ip definitions"},
        {"ipListId=\"7\"", {0, 2, 0, 0}, nullptr},
        {"ipListId=\"8\"", {0, 0, 0, 0}, "ip list id not previously defined"},
        {"ipNot=\"1\"", {0, 0, 0, 0}, nullptr},
        /* one address per attribute: list syntax in one would add entries */
        {"ipFrom=\"10.0.0.5\" ipTo=\"10.0.0.6,0.0.0.0/0\"", {0, 0, 0, 0},
         "ipTo=\"10.0.0.6,0.0.0.0/0\": one address, not a list or range"},
        {"ip=\"10.0.0.1,0.0.0.0\" ipMask=\"0\"", {0, 0, 0, 0}, "ip=\"10.0.0.1,0.0.0.0\": one address, not a list or range"},
    };
    for (const auto &c : cases) {
        // Every document defines list 7, so ipListId="8" fails only because that id is missing.
        int rc = compile(engine(lists + "<PacketFilter><DestInfo " + c.dest + "/></PacketFilter>"));
        EXPECT_EQ(rc, c.error ? -1 : 0) << c.dest << err;
        if (c.error) {
            EXPECT_NE(err.find(std::string("1: error: ") + c.error + "\n"), std::string::npos) << c.dest << err;
        }
        const uint8_t *ep = parsed().at(0) + PF_DST;
        // The inline address is expected at index 2 when more than two mask entries exist, and at
        // 0 otherwise.
        uint32_t first = ps->ip_masks.count > 2 ? 2 : 0;
        EXPECT_EQ(u32(ep, EP_IPS + 4), c.ref.mask_count) << c.dest;
        EXPECT_EQ(u32(ep, EP_IPS + 12), c.ref.range_count) << c.dest;
        if (c.ref.mask_count == 1) {
            EXPECT_EQ(u32(ep, EP_IPS), first) << c.dest;
            const uint8_t *e = zvc_at(&ps->ip_masks, (int)first, ZVX_IPMASK_SIZE);
            // A lone address gets the full mask, and ipMask="16" read as a prefix gives
            // 0xFFFF0000.
            EXPECT_EQ(u32(e, IPE_MASK), strstr(c.dest, "ipMask") && !strstr(c.dest, "ipFrom") ? 0xFFFF0000u
                                                                                               : 0xFFFFFFFFu)
                << c.dest;
        }
    }
}

TEST_F(ZvcPacket, GuestModeLeavesOutRulesOfContexts)
{
    // Rule 1 is tied to context 3 by its name and rule 3 by its id; rule 2 has no context.
    const std::string doc =
        "<fset><SystemSetting name=\"agentPort\" value=\"4118\"/><context id=\"3\" name=\"web\"/>"
        "<PacketEngine><PacketFilter id=\"1\" context=\"web\" priority=\"3\">"
        "<DestInfo ports=\"22\" ip=\"10.0.0.1\"/><Flags tcpFlags=\"2\"/></PacketFilter>"
        "<PacketFilter id=\"2\" priority=\"2\"/>"
        "<PacketFilter id=\"3\" ruleContextId=\"3\" priority=\"1\"/>"
        "</PacketEngine></fset>";
    ASSERT_EQ(compile(doc), 0) << err;
    ASSERT_EQ(parsed().size(), 3u);
    // Both forms resolve to PF_CONTEXT 1.
    EXPECT_EQ(u32(parsed()[0], PF_CONTEXT), 1u);
    EXPECT_EQ(u32(parsed()[2], PF_CONTEXT), 1u);

    zvc_is_guest = 1;
    int rc = compile(doc);
    // Reset before any assertion, so a failed check cannot leave guest mode on for the tests that
    // follow.
    zvc_is_guest = 0;
    ASSERT_EQ(rc, 0) << err;
    // Guest mode keeps only rule 2.
    ASSERT_EQ(parsed().size(), 1u);
    const uint8_t *kept = parsed()[0];
    EXPECT_EQ(u32(kept, PF_ID), 2u);
    /* the removed rule's children changed neither the kept rule nor the
     * tables */
    EXPECT_EQ(zvx_get16(kept + PF_TCP_FLAGS), 0);
    EXPECT_EQ(u32(kept, PF_DST + EP_PORTS + 4), 0u);
    EXPECT_EQ(ps->ip_masks.count, 0);
    // Rule 1's port 22 was never added: the first port range is still the agent's 4118.
    EXPECT_EQ(zvx_get16(ps->port_ranges.data), 4118); /* the first range is the agent's */
}

TEST_F(ZvcPacket, ForceAllowedPortsCoveredByARule)
{
    // An incoming TCP rule at priority 4 that allows port 4118.
    const std::string allow = "<PacketFilter protocol=\"6\" filterAction=\"3\" priority=\"4\" packetDirection=\"1\">"
                              "<DestInfo ports=\"4118\"/></PacketFilter>";
    const struct {
        const char *setting;
        uint32_t generated;
    } cases[] = {
        {"", 11},                                                                    /* agent rules made */
        {"<SystemSetting name=\"customizeForceAllowZVA\" value=\"true\"/>", 9},      /* covered by the rule */
        {"<SystemSetting name=\"customizeForceAllowZVM\" value=\"true\"/>", 11},     /* an incoming rule */
    };
    for (const auto &c : cases) {
        ASSERT_EQ(compile(engine(allow, c.setting)), 0) << err;
        // rules() minus parsed() counts the generated rules; with customizeForceAllowZVA the
        // covered agent port removes two of the 11.
        EXPECT_EQ(rules() - parsed().size(), c.generated) << c.setting;
    }
    // A TCP rule for 443 with no direction, together with customizeForceAllowZVM and managerPort
    // 443.
    ASSERT_EQ(compile(engine("<PacketFilter protocol=\"6\" filterAction=\"4\" priority=\"4\">"
                             "<DestInfo ports=\"443\"/></PacketFilter>",
                             "<SystemSetting name=\"customizeForceAllowZVM\" value=\"true\"/>"
                             "<SystemSetting name=\"managerPort\" value=\"443\"/>")),
              0)
        << err;
    EXPECT_EQ(rules() - parsed().size(), 11u); /* no manager pair */
}

TEST_F(ZvcPacket, BadRulesAndListsAreCountedErrors)
{
    const struct {
        const char *body;
        const char *error;
    } cases[] = {
        {"<PacketFilter scheduleId=\"4\"/>", "schedule list id not previously defined"},
        {"<PacketFilter context=\"nope\"/>", "undefined context nope\n"},
        {"<PacketFilter ruleContextId=\"9\"/>", "undefined context 9\n"},
        {"<PacketFilter><ProgramInfo programListId=\"\"/></PacketFilter>",
         "process list id not provided in ProcessListsId"},
        {"<PacketFilter><ProgramInfo programListId=\"3,4\"/></PacketFilter>", "process list id not previously defined"},
        {"<PacketFilter><UserInfo localUserListId=\"\"/></PacketFilter>",
         "user list id not provided in localUserListId"},
        {"<PacketFilter><UserInfo remoteUserListId=\"2\"/></PacketFilter>", "user list id not previously defined"},
        {"<PacketFilter><SourceInfo macListId=\"2\"/></PacketFilter>", "mac list id not previously defined"},
        {"<PacketFilter><SourceInfo portListId=\"2\"/></PacketFilter>", "port list id not previously defined"},
        {"<PacketFilter><SourceInfo ports=\"99999\"/></PacketFilter>", "port out of range 0-65535: 99999"},
        {"<PacketFilter><SourceInfo host=\"x\"/></PacketFilter>", "unrecognised attribute"},
        {"<PacketFilter><Flags urgent=\"1\"/></PacketFilter>", "unrecognised attribute"},
        {"<PortList items=\"80\"/>", "missing id attribute"},
        {"<IpList id=\"1\"/>", "missing items attribute"},
        {"<MacList id=\"1\" items=\"aa:bb:cc:dd:ee:ff:00:11\"/>", "mac address too long: aa:bb:cc:dd:ee:ff:00:11"},
        {"<UserList><User platform=\"2\" name=\"a\" sid=\"b\"/></UserList>", "missing id attribute"},
        {"<UserList id=\"1\"><User platform=\"3\" name=\"a\" sid=\"b\"/></UserList>",
         "The user name is in not supported platform"},
        {"<UserList id=\"1\"><User platform=\"1\" name=\"a\" sid=\"0g\"/></UserList>", "invalid sid"},
        {"<UserList id=\"1\"><User platform=\"1\" name=\"a\" sid=\"010\"/></UserList>", "invalid sid"},
        {"<Schedule id=\"1\" hourOfWeek=\"01\" days=\"x\"/>", "unrecognised schedule attribute"},
        {"<Schedule hourOfWeek=\"01\"/>", "missing id attribute"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(compile(engine(c.body)), -1) << c.body;
        EXPECT_NE(err.find(std::string("1: error: ") + c.error + "\n"), std::string::npos) << c.body << "\n" << err;
    }
}

/* A number that does not fit its field, or is no number, is a counted
 * error naming the attribute and its value on the element's line: never a
 * value stored cut or wrapped. */
TEST_F(ZvcPacket, NumbersThatDoNotFitTheirFieldAreErrors)
{
    // 16-bit fields take 0 to 65535, 32-bit fields 0 to 4294967295 and ids 0 to 2147483647.
    // Hexadecimal parses as well as decimal, a value such as 1x or 4 5 is refused whole, and for a
    // list such as a,1 the message names the bad item a.
    const struct {
        const char *body, *error;
    } cases[] = {
        {"<PacketFilter priority=\"65540\" filterAction=\"4\"/>", "priority=\"65540\": not a number from 0 to 65535"},
        {"<PacketFilter filterAction=\"4294967300\"/>", "filterAction=\"4294967300\": not a number from 0 to 4294967295"},
        {"<PacketFilter id=\"99999999999\"/>", "id=\"99999999999\": not a number from 0 to 2147483647"},
        {"<PacketFilter type=\"-1\"/>", "type=\"-1\": not a number from 0 to 2147483647"},
        {"<PacketFilter protocol=\"0x10006\"/>", "protocol=\"0x10006\": not a number from 0 to 65535"},
        {"<PacketFilter frameType=\"0x10800\"/>", "frameType=\"0x10800\": not a number from 0 to 65535"},
        {"<PacketFilter logPduPeriod=\"-5\"/>", "logPduPeriod=\"-5\": not a number from 0 to 4294967295"},
        {"<PacketFilter priority=\"abc\"/>", "priority=\"abc\": not a number from 0 to 65535"},
        {"<PacketFilter priority=\"4 5\"/>", "priority=\"4 5\": not a number from 0 to 65535"},
        {"<PacketFilter scheduleId=\"1x\"/>", "scheduleId=\"1x\": not a number from 0 to 2147483647"},
        {"<PacketFilter><Flags tcpFlags=\"70000\"/></PacketFilter>", "tcpFlags=\"70000\": not a number from 0 to 65535"},
        {"<PacketFilter><Flags icmpType=\"-1\"/></PacketFilter>", "icmpType=\"-1\": not a number from 0 to 65535"},
        {"<PacketFilter><DestInfo portListId=\"x\"/></PacketFilter>", "portListId=\"x\": not a number from 0 to 2147483647"},
        {"<PacketFilter><UserInfo localUserListId=\"a,1\"/></PacketFilter>",
         "localUserListId=\"a\": not a number from 0 to 2147483647"},
        {"<LoggingPolicy id=\"70000\"/>", "id=\"70000\": not a number from 0 to 65535"},
        {"<LoggingPolicy priority=\"-1\"/>", "priority=\"-1\": not a number from 0 to 65535"},
        {"<LoggingPolicy pdu=\"-3\"/>", "pdu=\"-3\": not a number from 0 to 4294967295"},
        {"<LoggingPolicy><Field name=\"Status\" from=\"-1\"/></LoggingPolicy>",
         "from=\"-1\": not a number from 0 to 4294967295"},
        {"<LoggingPolicy><Field name=\"Status\" value=\"0x100000000\"/></LoggingPolicy>",
         "value=\"0x100000000\": not a number from 0 to 4294967295"},
        {"<PortList id=\"abc\" items=\"80\"/>", "id=\"abc\": not a number from 0 to 2147483647"},
        {"<Schedule id=\"-2\" hourOfWeek=\"1\"/>", "id=\"-2\": not a number from 0 to 2147483647"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(compile(engine(c.body)), -1) << c.body;
        EXPECT_NE(err.find(std::string("1: error: ") + c.error + "\n"), std::string::npos) << c.body << "\n" << err;
        // Exactly one error per case: a bad number brings no follow-on errors.
        EXPECT_EQ(ps->errors, 1) << c.body << "\n" << err;
    }
    /* What fits is stored as it was. */
    ASSERT_EQ(compile(engine("<PacketFilter priority=\" 65535 \" protocol=\"0x1106\" frameType=\"0x86dd\" "
                             "id=\"2147483647\" interfaces=\"0xFFFFFFFF\"/>")),
              0)
        << err;
    const uint8_t *r = parsed().at(0);
    EXPECT_EQ(zvx_get16(r + PF_PRIORITY), 65535);
    EXPECT_EQ(zvx_get16(r + PF_PROTO), 6);
    EXPECT_EQ(zvx_get16(r + PF_PROTO2), 17);
    EXPECT_EQ(zvx_get16(r + PF_FRAME), 0x86dd);
    // 2147483647 is the largest id accepted.
    EXPECT_EQ(u32(r, PF_ID), 2147483647u);
    EXPECT_EQ(u32(r, PF_IFMASK), 0xFFFFFFFFu);
}

/* Two lists, schedules or application types with one id: the second would
 * be unreachable, so it is an error naming both lines. */
TEST_F(ZvcPacket, DuplicateIdsNameBothLines)
{
    const std::string hours(168, '1');
    // 0x7 parses to 7, so the second IpList repeats id 7.
    const struct {
        std::string first, second, error;
    } cases[] = {
        {"<PortList id=\"1\" items=\"80\"/>", "<PortList id=\"1\" items=\"81\"/>", "PortList id 1 already defined at line 2"},
        {"<IpList id=\"7\" items=\"10.0.0.1\"/>", "<IpList id=\"0x7\" items=\"10.0.0.2\"/>",
         "IpList id 7 already defined at line 2"},
        {"<MacList id=\"1\" items=\"aa:bb\"/>", "<MacList id=\"1\" items=\"aa:cc\"/>", "MacList id 1 already defined at line 2"},
        {"<Schedule id=\"3\" hourOfWeek=\"" + hours + "\"/>", "<Schedule id=\"3\" hourOfWeek=\"" + hours + "\"/>",
         "Schedule id 3 already defined at line 2"},
        {"<UserList id=\"5\"></UserList>", "<UserList id=\"5\"></UserList>", "UserList id 5 already defined at line 2"},
    };
    for (const auto &c : cases) {
        std::string doc = engine("\n" + c.first + "\n" + c.second + "\n");
        EXPECT_EQ(compile(doc), -1) << doc;
        EXPECT_NE(err.find("3: error: " + c.error + "\n"), std::string::npos) << doc << "\n" << err;
    }
    /* Lists of different kinds may share an id. */
    EXPECT_EQ(compile(engine("<PortList id=\"1\" items=\"80\"/><IpList id=\"1\" items=\"10.0.0.1\"/>")), 0) << err;
    /* Application types: the management number names one type. */
    EXPECT_EQ(compile("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>\n"
                      "<conType ctype=\"1\" name=\"a\" tcp=\"1\" port=\"80\"/>\n"
                      "<conType ctype=\"1\" name=\"b\" tcp=\"1\" port=\"81\"/>\n</fset>\n"),
              -1);
    EXPECT_NE(err.find("3: error: apptype=\"b\": duplicate or out of order contype definitions: ctype 1 is defined at "
                       "line 2\n"),
              std::string::npos)
        << err;
}

/* Reversed ranges keep their meaning with a warning; a schedule without
 * hours is empty, as an explicit empty one, and warned of. */
TEST_F(ZvcPacket, ReversedRangesAndEmptySchedulesAreWarnedOf)
{
    ASSERT_EQ(compile(engine("\n<PacketFilter>\n<DestInfo ports=\"90-80\" ipFrom=\"10.0.0.9\" ipTo=\"10.0.0.1\"/>\n"
                             "</PacketFilter>\n<Schedule id=\"4\"/>\n")),
              0)
        << err;
    EXPECT_NE(err.find("3: note: reversed port range, the first port above the last: 90-80\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("3: note: reversed ip range, the first address above the last: 10.0.0.9-10.0.0.1\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("5: note: schedule without hourOfWeek makes filter null\n"), std::string::npos) << err;
    const uint8_t *r = parsed().at(0);
    // The port range keeps the order it was written in, 90 then 80.
    const uint8_t *range = zvc_at(&ps->port_ranges, (int)u32(r, PF_DST + EP_PORTS), ZVX_PORTRANGE_SIZE);
    EXPECT_EQ(zvx_get16(range), 90);
    EXPECT_EQ(zvx_get16(range + 2), 80);
    EXPECT_EQ(u32(r, PF_DST + EP_IPS + 12), 1u); /* one range entry */
}

/* A user whose identifier is not pairs of hexadecimal digits, or whose
 * platform is unknown, still takes its place in the list but puts no
 * bytes in the pool. */
TEST_F(ZvcPacket, RefusedUsersPutNothingInThePool)
{
    // sid 0g is not hexadecimal and platform 7 is not supported, so both users are errors, yet
    // each still takes a place in the list.
    EXPECT_EQ(compile(engine("<UserList id=\"1\"><User platform=\"1\" name=\"a\" sid=\"0g\"/>"
                             "<User platform=\"7\" name=\"b\" sid=\"c\"/></UserList>")),
              -1);
    ASSERT_EQ(ps->users.count, 2);
    // Both user entries are all zero.
    EXPECT_EQ(std::vector<uint8_t>(ps->users.data, ps->users.data + 2 * ZVX_USER_SIZE),
              std::vector<uint8_t>(2 * ZVX_USER_SIZE));
    // The pool holds only its leading byte.
    EXPECT_EQ(ps->pk_pool_len, 1u);
}

/* Program and user lists need the advanced firewall; without it the
 * compile ends at once and the rest of the document is not read. */
TEST_F(ZvcPacket, ProgramAndUserListsNeedTheAdvancedFirewall)
{
    const struct {
        const char *list;
        const char *error;
    } cases[] = {
        {"<ProgramList id=\"1\" items=\"a\"/>",
         "Application Firewall not enabled, should not have ProgramList in the rule\n"},
        {"<UserList id=\"1\"><User platform=\"2\" name=\"a\" sid=\"b\"/></UserList>",
         "User-based Firewall not enabled, should not have UserList in the rule\n"},
    };
    for (const auto &c : cases) {
        // This document has no advFwEnabled. The interfaces="0" rule and the bogus element would
        // each add an error if read, so a count of 1 shows the compile stopped at the list.
        std::string doc = std::string("<fset><SystemSetting name=\"agentPort\" value=\"1\"/><PacketEngine>") +
                          c.list + "<PacketFilter interfaces=\"0\"/></PacketEngine><bogus/></fset>";
        EXPECT_EQ(compile(doc), -1);
        EXPECT_NE(err.find(std::string("1: error: ") + c.error + "\n"), std::string::npos) << err;
        EXPECT_EQ(ps->errors, 1) << err; /* nothing after it was read */
        // No rule was stored.
        EXPECT_EQ(ps->pfrules.count, 0);
    }
}

/* Elements nested inside a rule, a policy or a user list end without
 * closing it: the rule's later children still count. */
TEST_F(ZvcPacket, NestedElementsDoNotCloseTheirRule)
{
    // Rule 1 holds a nested PacketFilter 2 and an Extra element wrapping Flags; a Group holds a
    // PortList and an empty PacketEngine before rule 3.
    ASSERT_EQ(compile(engine("<PacketFilter id=\"1\"><PacketFilter id=\"2\"/><Extra><Flags tcpFlags=\"4\"/></Extra>"
                             "<DestInfo ports=\"22\"/></PacketFilter><Group><PortList id=\"1\" items=\"1\"/>"
                             "<PacketEngine/></Group><PacketFilter id=\"3\"/>")),
              0)
        << err;
    // The nested PacketFilter makes no rule of its own.
    ASSERT_EQ(parsed().size(), 2u);
    EXPECT_EQ(u32(parsed()[0], PF_ID), 1u);
    // Flags inside Extra still set rule 1's tcpFlags, and the DestInfo after the nested elements
    // still adds its port.
    EXPECT_EQ(zvx_get16(parsed()[0] + PF_TCP_FLAGS), 4);
    EXPECT_EQ(u32(parsed()[0], PF_DST + EP_PORTS + 4), 1u);
    EXPECT_EQ(u32(parsed()[1], PF_ID), 3u);
    // The PortList inside Group is still defined.
    EXPECT_EQ(ps->port_lists.count(1), 1u);
}

/* An SSL configuration bound to one address keeps it in host order; a
 * filter's hour-of-week schedule sets its schedule bit unless all hours
 * are the same. */
TEST_F(ZvcPacket, SpecificIpAndFilterSchedules)
{
    // 84 hours on, then 84 off.
    std::string week = std::string(84, '1') + std::string(84, '0');
    ASSERT_EQ(compile("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>"
                      "<sslConfig id=\"5\" port=\"443\" specificIP=\"10.1.2.3\"/>"
                      "<conType ctype=\"3\" tcp=\"1\" port=\"80\"/>"
                      "<filter ctype=\"3\" schedbits=\"" +
                      week + "\"/><filter ctype=\"3\" schedbits=\"" + std::string(168, '1') + "\"/></fset>"),
              0)
        << err;
    ASSERT_GE(ps->port_records.count, 1);
    EXPECT_EQ(u32(ps->port_records.data, CT_IP), 0x0A010203u);
    EXPECT_EQ(ps->port_records.data[CT_FLAGS] & CT_SSL, CT_SSL);

    /* filters without rules are left out, so look at them as parsed */
    const uint8_t *f1 = zvc_at(&ps->filters, 1, ZVX_FLTDEF_SIZE);
    EXPECT_EQ(ps->filters.count, 1);
    EXPECT_EQ(f1[FD_LOGFLAGS] & 0x80, 0); /* the second, all hours the same */
    // All 168 hours set fill bytes 0 to 20 of the bitmap; byte 21 lies past the week.
    EXPECT_EQ(f1[FD_SCHED], 0xFF);
    EXPECT_EQ(f1[FD_SCHED + 20], 0xFF);
    EXPECT_EQ(f1[FD_SCHED + 21], 0);

    const struct {
        const char *ip;
        const char *error;
    } bad[] = {
        {"10.1.2.*", "mask not allowed, exact ip address is required"},
        {"10.1.2.3/8", "unexpected ip format, expected xx.xx.xx.xx or xx.xx.xx.*"},
        {"10.1.2", "unexpected ip format, expected xx.xx.xx.xx or xx.xx.xx.*"},
    };
    // Each bad address fails: a wildcard, a prefix and an address with three parts.
    for (const auto &b : bad) {
        EXPECT_EQ(compile(std::string("<fset><sslConfig id=\"5\" port=\"443\" specificIP=\"") + b.ip + "\"/></fset>"),
                  -1);
        EXPECT_NE(err.find(std::string("error: ") + b.error + "\n"), std::string::npos) << b.ip << err;
    }
}

TEST_F(ZvcPacket, FilterScheduleBitIsSetForMixedHours)
{
    std::string week = std::string(84, '1') + std::string(84, '0');
    ASSERT_EQ(compile("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>"
                      "<conType ctype=\"3\" tcp=\"1\" port=\"80\"/>"
                      "<filter ctype=\"3\" schedbits=\"" +
                      week + "\"/></fset>"),
              0)
        << err;
    const uint8_t *f = zvc_at(&ps->filters, 1, ZVX_FLTDEF_SIZE);
    // 84 hours on and 84 off are mixed, so the 0x80 log flag bit is set.
    EXPECT_EQ(f[FD_LOGFLAGS] & 0x80, 0x80);
    // Hours 0 to 79 fill bytes 0 to 9.
    EXPECT_EQ(f[FD_SCHED + 9], 0xFF);
    EXPECT_EQ(f[FD_SCHED + 10], 0x0F); /* hours 80 to 83 */
    EXPECT_EQ(f[FD_SCHED + 11], 0);
    // schedbits 2 holds a digit other than 0 or 1.
    EXPECT_EQ(compile("<fset><filter schedbits=\"2\"/></fset>"), -1);
    EXPECT_NE(err.find("error: invalid bit in bitmap\n"), std::string::npos) << err;
}

} // namespace
