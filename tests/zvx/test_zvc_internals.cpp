/* The compiler's internals: helpers, maps, comparators, the port-list
 * check, system settings and the compile pass over small documents. */
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "zvc.h"
#include "zvc_compile_fixture.h"
#include "zvc_run.h"

namespace {

/* The pass over small documents, counting the packet filter rules. */
class ZvcPass : public ZvcCompile {
protected:
    // Reads the count of packet-filter rules from the packet section that the compile fixture
    // wrote into cfg.
    uint32_t rules() const { return zvx_get32(cfg.packet + ZVX_PK_PACKET_FILTERS + ZVX_PK_COUNT); }
};

TEST(ZvcHelpers, GrowDoublesAndZeroesTheNewPart)
{
    zvc_array a;
    for (int i = 0; i < 4; i++)
        memset(zvc_push(&a, 8), 0xEE, 8);
    EXPECT_EQ(a.capacity, 4);
    // Going from 4 to 8 elements of 8 bytes leaves bytes 32 to 63 new, and every one of them must
    // be zero.
    grow(&a.data, &a.capacity, &a.count, 8);
    EXPECT_EQ(a.capacity, 8);
    for (int i = 32; i < 64; i++)
        EXPECT_EQ(a.data[i], 0) << i;
    zvc_array_free(&a);
    zvc_array_free(&a); /* twice is harmless */
}

/* Memory that cannot be had, whether the count cannot double or the
 * allocator refuses, ends the run with the one allocation-failure report. */
TEST(ZvcHelpersDeathTest, ExhaustedMemoryEndsTheRunWithOneReport)
{
    // count equals capacity, so the array is full and grow has to enlarge it. Doubling 1 << 30
    // passes INT_MAX. The other two cases fail on the byte count, elements times elsize.
    const struct {
        int capacity;
        size_t elsize;
    } cases[] = {
        {1 << 30, 8},          /* the count would pass INT_MAX */
        {0, SIZE_MAX / 2},     /* the bytes would pass SIZE_MAX */
        {1 << 20, SIZE_MAX / 4},
    };
    for (const auto &c : cases) {
        auto cannot_grow = [&] {
            uint8_t *data = nullptr;
            int capacity = c.capacity, count = c.capacity;
            grow(&data, &capacity, &count, c.elsize);
        };
        // The match is for exactly one line, spelled "failur" as the program prints it, and for an
        // exit status of 1.
        EXPECT_EXIT(cannot_grow(), ::testing::ExitedWithCode(1), "^memory allocation failur\n$") << c.capacity;
    }
    EXPECT_EXIT(zvc_out_of_memory(), ::testing::ExitedWithCode(1), "^memory allocation failur\n$");
}

TEST(ZvcHelpers, SmallReaders)
{
    // Each capital letter maps to 255 minus the code of its lowercase letter, for example 'P'
    // gives 255 - 8 = 247. The '.' maps to 255, and a letter that has no class maps to -1.
    const struct { int letter, code; } classes[] = {
        {'a', 1}, {'d', 2}, {'w', 3}, {'s', 4}, {'p', 8}, {'c', 16}, {'A', 254}, {'D', 253},
        {'W', 252}, {'S', 251}, {'P', 247}, {'C', 239}, {'.', 255}, {'x', -1}, {'0', -1},
    };
    for (const auto &c : classes)
        EXPECT_EQ(getclass(c.letter), c.code) << (char)c.letter;
    EXPECT_TRUE(isIPv6("fe80::1"));
    EXPECT_FALSE(isIPv6("10.0.0.1"));
    EXPECT_EQ(boolattr("FALSE"), 0);
    EXPECT_EQ(boolattr("0"), 0);
    // Of the spellings shown, only FALSE and 0 give 0, so "no" counts as true.
    EXPECT_EQ(boolattr("no"), 1);
    EXPECT_EQ(getFirstItemFromIdList("7,8"), 7);
    EXPECT_EQ(getFirstItemFromIdList(""), -1);
    uint32_t bits[2] = {0, 0};
    // Bit 33 is bit 1 of word 1, which is mask 2. The call returns the bit as it stood before, 0
    // the first time and 2 the second.
    EXPECT_EQ(vq_bitarray_set_bit(bits, 33), 0u);
    EXPECT_EQ(vq_bitarray_set_bit(bits, 33), 2u);
    EXPECT_EQ(bits[1], 2u);
}

TEST(ZvcHelpers, MapsReportDuplicates)
{
    smap s;
    // add returns -1 for a duplicate key and keeps the first value. del returns the value it
    // removes, and find returns -1 once the key is gone.
    EXPECT_EQ(smap_add(&s, "a", 1), 0);
    EXPECT_EQ(smap_add(&s, "a", 2), -1);
    EXPECT_EQ(smap_find(&s, "a"), 1);
    EXPECT_EQ(smap_del(&s, "a"), 1);
    EXPECT_EQ(smap_find(&s, "a"), -1);
    imap i;
    EXPECT_EQ(imap_add(&i, 3, 4), 0);
    EXPECT_EQ(imap_add(&i, 3, 5), -1);
    EXPECT_EQ(imap_find(&i, 3), 4);
    fltmap f;
    EXPECT_EQ(fltmap_add(&f, 1, 2, "x"), 0);
    EXPECT_EQ(fltmap_add(&f, 1, 2, "y"), -1);
    EXPECT_STREQ(fltmap_find(&f, 1, 2), "x");
    // fltmap is keyed on the ordered pair, so (2, 1) does not find the entry stored under (1, 2).
    EXPECT_EQ(fltmap_find(&f, 2, 1), nullptr);
}

TEST(ZvcHelpers, Comparators)
{
    uint8_t a[ZVX_PFRULE_SIZE] = {}, b[ZVX_PFRULE_SIZE] = {};
    zvx_put16(a + PF_PRIORITY, 4);
    zvx_put16(b + PF_PRIORITY, 2);
    // A has priority 4 and b has priority 2, and the negative result puts a first. When the
    // priorities are equal, b's action of 4 beats a's action of 0.
    EXPECT_LT(cmp_pfrule(a, b), 0); /* higher priority first */
    zvx_put16(b + PF_PRIORITY, 4);
    zvx_put32(b + PF_ACTION, 4);
    EXPECT_GT(cmp_pfrule(a, b), 0); /* then higher action first */
    uint8_t e1[ZVX_RULE_SIZE] = {}, e2[ZVX_RULE_SIZE] = {};
    zvx_put32(e1 + 4, 1);
    zvx_put32(e2 + 4, 1);
    zvx_put32(e1 + 8, 9);
    zvx_put32(e2 + 8, 3);
    // The words at +4 are equal, so the order rests on the words at +8: 9 after 3.
    EXPECT_GT(cmp_eventrule(e1, e2), 0);
    uint8_t f1[ZVX_FLTDEF_SIZE] = {}, f2[ZVX_FLTDEF_SIZE] = {};
    zvx_put16(f1, 2);
    zvx_put16(f2 + 2, 5);
    // The first 16-bit field settles the order before the second: f1 has 2 there and f2 has 0, so
    // f1 sorts after f2, whatever f2's 5 in the second field.
    EXPECT_GT(cmpfltdef(f1, f2), 0);
}

/* A parse state whose settings live in a private header. */
struct pass_fixture {
    // The settings written by zvc_settings_defaults live in cfg's header, and ps->settings points
    // into it, so cfg must outlive every use of ps.
    std::unique_ptr<zvx_config> cfg{new zvx_config()};
    std::unique_ptr<zvc_pinfo> ps{new zvc_pinfo()};
    pass_fixture()
    {
        zvc_settings_defaults(cfg->header);
        ps->settings = cfg->header + ZVX_HDR_SETTINGS_COUNT;
    }
    ~pass_fixture() { zvc_pinfo_release(ps.get()); }
    uint32_t slot(int i) const { return zvc_setting(ps.get(), i); }
    void set(const char *name, const char *value)
    {
        // The attributes come as name/value pairs ended by a null pointer, the shape expat hands
        // to its start-element handler.
        const char *attrs[] = {"name", name, "value", value, nullptr};
        parse_system_setting(ps.get(), "SystemSetting", attrs);
    }
};

TEST(ZvcHelpers, PortListCheckOfAnAllowingTcpRule)
{
    pass_fixture f;
    zvc_pinfo *ps = f.ps.get();
    // The rule has priority 4, action 2 and protocol 6. Its destination port list is one entry at
    // index 0 of port_ranges, the range 4118-4118.
    uint8_t rule[ZVX_PFRULE_SIZE] = {};
    zvx_put16(rule + PF_PRIORITY, 4);
    zvx_put32(rule + PF_ACTION, 2);
    zvx_put16(rule + PF_PROTO, 6);
    uint8_t *pr = zvc_push(&ps->port_ranges, ZVX_PORTRANGE_SIZE);
    zvx_put16(pr, 4118);
    zvx_put16(pr + 2, 4118);
    uint8_t *dst = rule + PF_DST;
    zvx_put32(dst + EP_PORTS, 0);
    zvx_put32(dst + EP_PORTS + 4, 1);
    // The list 443,4118 holds 4118, which the rule's range covers, so the result is 1. The list
    // 443 alone does not, so it gives 0 until EP_PORT_NOT turns the range into all but 4118.
    EXPECT_EQ(ruleFilters3bPortList(ps, rule, dst, "443,4118"), 1);
    EXPECT_EQ(ruleFilters3bPortList(ps, rule, dst, "443"), 0);
    dst[EP_FLAGS] |= EP_PORT_NOT;
    EXPECT_EQ(ruleFilters3bPortList(ps, rule, dst, "443"), 1);
    dst[EP_FLAGS] = 0;
    zvx_put32(rule + PF_ACTION, 1);
    // Action 1, and action 4 together with a negated protocol, both give 0 even for 4118.
    EXPECT_EQ(ruleFilters3bPortList(ps, rule, dst, "4118"), 0);
    zvx_put32(rule + PF_ACTION, 4);
    rule[PF_FLAGS] |= PF_FLAG_PROTONOT;
    EXPECT_EQ(ruleFilters3bPortList(ps, rule, dst, "4118"), 0);

    /* A bad item is reported and passed over, never cut to 16 bits
     * (69654 would be 4118). */
    rule[PF_FLAGS] = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ruleFilters3bPortList(ps, rule, dst, "69654"), 0);
    EXPECT_EQ(ruleFilters3bPortList(ps, rule, dst, "-1,4118"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "0: error: error in agent port list: 69654\n0: error: error in agent port list: -1\n");
    EXPECT_EQ(ps->errors, 2);
}

/* A port is a number of 16 bits written with digits (base prefixes
 * allowed), never a sign, a blank or text, and never cut to 16 bits. */
TEST(ZvcHelpers, PortItemsAreDigitsWithinSixteenBits)
{
    const struct {
        const char *list;
        int rc;
        uint32_t port;
        const char *rest;
    } cases[] = {
        {"4118", 0, 4118, ""},          {"0x10,22", 0, 16, "22"},   {"010", 0, 8, ""},
        {"0", 0, 0, ""},                {"65535", 0, 65535, ""},    {"65536", -1, 0, ""},
        {"70000,1", -1, 0, "1"},        {"-1", -1, 0, ""},          {"+1", -1, 0, ""},
        {" 1", -1, 0, ""},              {"4294967296", -1, 0, ""},  {"18446744073709551617", -1, 0, ""},
        {"abc", -1, 0, ""},             {"443x,5", -1, 0, "5"},     {"09", -1, 0, ""},
        {"0x", -1, 0, ""},              {",5", -1, 0, "5"},         {"1 ", -1, 0, ""},
    };
    for (const auto &c : cases) {
        const char *p = c.list;
        uint32_t port = 12345;
        // On success the port is set, and p moves past the item and its comma. On failure the port
        // keeps 12345, and p still moves past the bad item, so "70000,1" leaves "1". Prefixes
        // follow C: 0x10 is 16, 010 is 8, and 09 is refused.
        EXPECT_EQ(zvc_read_port(&p, &port), c.rc) << c.list;
        EXPECT_EQ(port, c.rc == 0 ? c.port : 12345u) << c.list;
        EXPECT_STREQ(p, c.rest) << c.list;
    }
}

TEST(ZvcSettings, ValueParsersAndSpecialKeys)
{
    pass_fixture f;
    testing::internal::CaptureStderr();
    f.set("TimeoutUdp", "777");
    // TimeoutUdp is stored as given, in slot 9.
    EXPECT_EQ(f.slot(9), 777u);
    const struct { const char *value; uint32_t slot97; int errors; } checks[] = {
        {"true", 3, 0}, {"2", 2, 0}, {"-1", 2, 0}, {"7", 2, 1}, {"false", 0, 1}, {"junk", 0, 2}, {"1x", 0, 3},
    };
    for (const auto &c : checks) {
        f.set("checkPAWS", c.value);
        EXPECT_EQ(f.slot(97), c.slot97) << c.value;
        EXPECT_EQ(f.ps->errors, c.errors) << c.value;
    }
    f.set("maxConnectionsTcp", "100000");
    // Each maximum goes to the second slot as written, and the first slot gets four fifths of it:
    // 80000 out of 100000, and 4 out of 5.
    EXPECT_EQ(f.slot(31), 80000u);
    EXPECT_EQ(f.slot(32), 100000u);
    EXPECT_EQ(f.slot(38), 1000u);
    f.set("maxConnectionsUdp", "5");
    EXPECT_EQ(f.slot(33), 4u);
    EXPECT_EQ(f.slot(34), 5u);
    // One of these two settings adds an error, which makes the count 4.
    EXPECT_EQ(f.ps->errors, 4);
    f.set("standbySecret1", "4294967298");
    // 4294967298 is 2^32 + 2, so the low word 2 goes in slot 56 and the high word 1 in slot 57.
    EXPECT_EQ(f.slot(56), 2u);
    EXPECT_EQ(f.slot(57), 1u);
    f.set("standbyDestIp", "10.0.0.1");
    // The address is stored byte by byte in slot 61, with its first field in the first byte.
    const uint8_t *ip = f.ps->settings + 4 * 61;
    EXPECT_EQ(ip[0], 10);
    EXPECT_EQ(ip[3], 1);
    f.set("debugMode", "yes");
    EXPECT_EQ(f.ps->errors, 5);
    f.set("securityPosture", "100");
    EXPECT_EQ(f.slot(104), 2u);
    EXPECT_EQ(f.slot(114), 2u);
    f.set("checkPAWS", "1");
    EXPECT_EQ(f.slot(97), 1u); /* a later element wins */
    f.set("pduStatefulPeriod", "5999");
    // A period of 5999 is stored as 5.
    EXPECT_EQ(f.slot(49), 5u);
    f.set("failureHandlingMode", "1");
    EXPECT_EQ(f.slot(110), 1u);
    f.set("forceAllowDhcpDns", "0");
    EXPECT_EQ(f.ps->force_dhcp_dns, 0);
    // The word true is matched without regard to letter case.
    f.set("advFwEnabled", "TRUE");
    EXPECT_EQ(f.ps->is_adv_fw, 1);
    f.set("firewallEnabled", "true");
    // Overrides are applied after the settings. With both fail-open checks on, slot 110 keeps the
    // 1 it was given.
    override_system_settings(f.ps.get());
    EXPECT_EQ(f.slot(90), 0u); /* no packet filters */
    EXPECT_EQ(f.slot(110), 1u); /* both fail-open checks on: kept */
    f.set("checkFailOpenSanityFailure", "1");
    override_system_settings(f.ps.get());
    EXPECT_EQ(f.slot(112), 3u);
    const char *only_name[] = {"name", "agentPort", nullptr};
    // A setting with no value is an error.
    parse_system_setting(f.ps.get(), "SystemSetting", only_name);
    EXPECT_EQ(f.ps->errors, 6);
    // An unknown key only gets a note, which is why the error count stays at 6 below.
    f.set("noSuchKey", "1");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("0: error: invalid check setting value\n"), std::string::npos) << err;
    EXPECT_NE(err.find("0: error: invalid system setting\n"), std::string::npos);
    EXPECT_NE(err.find("0: note: unrecognised system setting noSuchKey=1\n"), std::string::npos);
    EXPECT_NE(err.find("0: error: value=\"junk\": not a number from -2147483648 to 2147483647\n"), std::string::npos);
    EXPECT_EQ(f.ps->errors, 6);
}

TEST(ZvcRun, DefaultOutputNameAndInputFolder)
{
    // Only the last extension of the file name is replaced, and a name without one gets .vqf
    // appended. The dot in dir.d is not taken as an extension.
    EXPECT_EQ(zvc_default_output("a.xml"), "a.vqf");
    EXPECT_EQ(zvc_default_output("rules"), "rules.vqf");
    EXPECT_EQ(zvc_default_output("dir.d/rules"), "dir.d/rules.vqf");
    EXPECT_EQ(zvc_default_output("dir.d/r.x.xml"), "dir.d/r.x.vqf");
    EXPECT_EQ(zvc_input_dir("dir.d/rules"), "dir.d");
    EXPECT_EQ(zvc_input_dir("c:\\in\\rules.xml"), "c:\\in");
    EXPECT_EQ(zvc_input_dir("rules.xml"), "");
}

TEST_F(ZvcPass, GeneratedServiceRulesFollowTheSettings)
{
    // Each step of forceAllowDhcpDns adds rules to the previous one. At level 2, UDP stateful
    // inspection on interface 0 cuts one rule, but only when it is true.
    const struct { const char *dhcp_dns; const char *iface; uint32_t rules; } cases[] = {
        {"0", "", 3},                                                   /* ARP x2, ICMP */
        {"1", "", 5},                                                   /* + DNS and mirror */
        {"2", "", 9},                                                   /* + DHCP v4 and v6 pairs */
        {"2", "<InterfaceConfig interface=\"0\" EnableUDPStatefulInspection=\"true\"/>", 8},
        {"2", "<InterfaceConfig interface=\"0\" EnableUDPStatefulInspection=\"False\"/>", 9},
    };
    for (const auto &c : cases) {
        std::string doc = std::string("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>") +
                          "<SystemSetting name=\"forceAllowDhcpDns\" value=\"" + c.dhcp_dns + "\"/>" + c.iface +
                          "</fset>";
        ASSERT_EQ(compile(doc), 0) << err;
        EXPECT_EQ(rules(), c.rules) << c.dhcp_dns << c.iface;
        const uint8_t *r = ps->pfrules.data;
        for (uint32_t i = 0; i < rules(); i++) {
            // Every rule here is generated, so each has the generated log flag and priority 4.
            EXPECT_EQ(r[i * ZVX_PFRULE_SIZE + PF_LOGFLAGS], PF_LOG_GENERATED);
            EXPECT_EQ(zvx_get16(r + i * ZVX_PFRULE_SIZE + PF_PRIORITY), 4);
        }
    }
}

TEST_F(ZvcPass, AgentAndManagerRulesMirrorEachOther)
{
    // The agent ports 4118 and 0x10 (16) give rule pairs 0-1 and 2-3, and the manager port 443
    // gives pair 4-5. ICMP T3C4 and the DHCP/DNS rules are turned off, which leaves rules 6 and 7
    // for ARP.
    ASSERT_EQ(compile("<fset><SystemSetting name=\"agentPort\" value=\"4118,0x10\"/>"
                      "<SystemSetting name=\"managerPort\" value=\"443\"/>"
                      "<SystemSetting name=\"forceAllowDhcpDns\" value=\"0\"/>"
                      "<SystemSetting name=\"forceAllowIcmpT3C4\" value=\"0\"/>"
                      "<conType ctype=\"3\" tcp=\"1\" port=\"22\"/></fset>"),
              0)
        << err;
    ASSERT_EQ(rules(), 8u); /* two agent pairs, one manager pair, ARP x2 */
    const uint8_t *r = ps->pfrules.data;
    // EP_PORTS holds an index into port_ranges. Entries there are 4 bytes, and the first 16 bits
    // are the low port.
    auto port_of = [&](const uint8_t *rule, uint32_t ep) {
        uint32_t idx = zvx_get32(rule + ep + EP_PORTS);
        return zvx_get16(ps->port_ranges.data + 4 * idx);
    };
    const uint8_t *in = r, *out = r + ZVX_PFRULE_SIZE;
    EXPECT_TRUE(in[PF_FLAGS] & PF_FLAG_IN);
    EXPECT_FALSE(out[PF_FLAGS] & PF_FLAG_IN);
    EXPECT_EQ(port_of(in, PF_DST), 4118);
    // Each outbound twin puts on its source side the port its inbound rule checks on the
    // destination side.
    EXPECT_EQ(port_of(out, PF_SRC), 4118);
    EXPECT_EQ(port_of(r + 2 * ZVX_PFRULE_SIZE, PF_DST), 16);
    const uint8_t *mgr_in = r + 5 * ZVX_PFRULE_SIZE;
    EXPECT_EQ(port_of(r + 4 * ZVX_PFRULE_SIZE, PF_DST), 443);
    // The inbound manager rule has NOT and IN set and ANY clear, and its TCP flags are 2.
    EXPECT_EQ(mgr_in[PF_FLAGS] & (PF_FLAG_ANY | PF_FLAG_NOT | PF_FLAG_IN), PF_FLAG_NOT | PF_FLAG_IN);
    EXPECT_EQ(zvx_get16(mgr_in + PF_TCP_FLAGS), 2);
    // 0x0806 is the EtherType of ARP.
    EXPECT_EQ(zvx_get16(r + 6 * ZVX_PFRULE_SIZE + PF_FRAME), 0x0806);
}

TEST_F(ZvcPass, FrontEndEdgeCases)
{
    // The strict security posture turns TCP stateful inspection back on for interface 0. Naming
    // interface 2 makes three records, and the connection limit 0x20 is read as 32.
    ASSERT_EQ(compile("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>"
                      "<SystemSetting name=\"securityPosture\" value=\"1\"/>"
                      "<InterfaceConfig interface=\"0\" EnableTCPStatefulInspection=\"false\" "
                      "AllowIncomingActiveFTP=\"1\"/>"
                      "<InterfaceConfig interface=\"2\" IncomingConnectionLimit=\"0x20\"/>"
                      "<conType ctype=\"3\" tcp=\"1\" port=\"80\"/>"
                      "<filter ctype=\"3\" name=\"f\" log=\"disable,drop\"/>"
                      "<context id=\"4\" name=\"c\"/></fset>"),
              0)
        << err;
    EXPECT_NE(err.find("note: Interface setting is no longer supported 'AllowIncomingActiveFTP'"),
              std::string::npos) << err;
    EXPECT_NE(err.find("note: overriding disabled global stateful configuration because of strict mode"),
              std::string::npos);
    EXPECT_NE(err.find("note: filter=\"f\" rule=0: can't specify log_disabled"), std::string::npos) << err;
    ASSERT_EQ(ps->interfaces.count, 3);
    EXPECT_EQ(zvx_get32(ps->interfaces.data + 4), 1u); /* switched on again */
    /* record 1 copied record 0 before the strict posture switched it on */
    EXPECT_EQ(zvx_get32(ps->interfaces.data + ZVX_INTERFACE_SIZE), 11u);
    EXPECT_EQ(zvx_get32(ps->interfaces.data + ZVX_INTERFACE_SIZE + 4), 0u);
    EXPECT_EQ(zvx_get32(ps->interfaces.data + 2 * ZVX_INTERFACE_SIZE + 28), 32u);
    EXPECT_EQ(ps->filters.count, 1); /* a filter without rules is left out */
    EXPECT_EQ(ps->ctype_filter_count[1], 0u);
    // The context with id 4 lands at index 1.
    EXPECT_EQ(ps->contexts.count, 2); /* entry 0 stays empty */
    EXPECT_EQ(zvx_get32(ps->contexts.data + ZVX_CONTEXT_SIZE), 4u);

    // Each element in this document has a fault: a context with no name, a context with no id,
    // interface 99 (out of range 0-31), and an interface with no id. All four are reported before
    // the pass fails.
    EXPECT_EQ(compile("<fset><context id=\"1\"/><context name=\"n\"/>"
                      "<InterfaceConfig interface=\"99\"/><InterfaceConfig/></fset>"),
              -1);
    EXPECT_NE(err.find("error: missing name attribute"), std::string::npos) << err;
    EXPECT_NE(err.find("error: missing id attribute"), std::string::npos) << err;
    EXPECT_NE(err.find("error: interface id 99 out of range 0-31"), std::string::npos) << err;
    EXPECT_NE(err.find("error: no interface id specified"), std::string::npos) << err;
    // Context 1 holds 0xFFFFFFFF after this failing document.
    EXPECT_EQ(zvx_get32(ps->contexts.data + ZVX_CONTEXT_SIZE), 0xFFFFFFFFu);
}

/* A bad port list is reported at its own line and stops the pass before
 * any rule is generated from it. */
TEST_F(ZvcPass, BadPortListsStopThePassAtTheirLine)
{
    const struct {
        const char *key, *value;
    } cases[] = {
        {"agentPort", "abc"}, {"agentPort", "70000"}, {"agentPort", "-1"}, {"agentPort", "4294967296"},
        {"agentPort", "4118,"}, {"agentPort", "4118,,4119"}, {"managerPort", "443x"}, {"managerPort", "65536"},
    };
    for (const auto &c : cases) {
        std::string doc = std::string("<fset>\n<SystemSetting name=\"agentPort\" value=\"4118\"/>\n") +
                          "<SystemSetting name=\"" + c.key + "\" value=\"" + c.value + "\"/>\n" +
                          "<conType ctype=\"3\" tcp=\"1\" port=\"22\"/>\n</fset>\n";
        int rc = compile(doc);
        if (std::string(c.value) == "4118,") { /* a trailing comma ends the list */
            EXPECT_EQ(rc, 0) << err;
            continue;
        }
        EXPECT_EQ(rc, -1) << c.key << "=" << c.value;
        EXPECT_NE(err.find("3: error: error in zvm port list"), std::string::npos) << c.value << "\n" << err;
        EXPECT_NE(err.find(" errors during parsing\n"), std::string::npos) << err;
        // No rule is generated from a pass that failed.
        EXPECT_EQ(ps->pfrules.count, 0) << c.value;
    }
}

/* Errors found after the parse (no agent port here) fail the pass as the
 * parse's own do: no blob is made from a document with errors. */
TEST_F(ZvcPass, ErrorsOfTheCompletionFailThePass)
{
    // A document without an agent port parses cleanly, but the check that follows the parse still
    // counts an error, and the pass fails.
    EXPECT_EQ(compile("<fset>\n</fset>\n"), -1);
    EXPECT_NE(err.find("error: agent port not defined\n1 errors during parsing\n"), std::string::npos) << err;
    EXPECT_EQ(compile("<fset>\n<SystemSetting name=\"agentPort\" value=\"1\"/>\n</fset>\n"), 0) << err;
    EXPECT_EQ(err.find("errors during parsing"), std::string::npos) << err;
}

/* The document is read in large blocks; expat still numbers the lines, so
 * a message far into the document names its own line. */
TEST_F(ZvcPass, LineNumbersHoldAcrossReadBlocks)
{
    std::string doc = "<fset>\n<SystemSetting name=\"agentPort\" value=\"1\"/>\n";
    const std::string filler = "<fset><!-- a line of some length to pass many read blocks --></fset>\n";
    // The filler lines nest one <fset> each inside the outer one, until the document passes 3 MiB.
    while (doc.size() < 3 * 1024 * 1024)
        doc += filler;
    // The count of newlines plus one is the line on which <bogus/> begins. The long conType is on
    // the next line, and the stray text on the one after.
    size_t line = (size_t)std::count(doc.begin(), doc.end(), '\n') + 1;
    doc += "<bogus/>\n";
    doc += "<conType ctype=\"3\" tcp=\"1\" port=\"22\" note=\"" + std::string(300000, 'n') + "\"/>\n";
    doc += "spurious\n</fset>\n";
    EXPECT_EQ(compile(doc), -1);
    EXPECT_NE(err.find(std::to_string(line) + ": error: unrecognised element\n"), std::string::npos) << line;
    EXPECT_NE(err.find(std::to_string(line + 2) + ": note: spurious non comment text between elements\n"),
              std::string::npos)
        << err.substr(0, 2000);
    // The conType that follows the bad element is still read and recorded.
    EXPECT_EQ(ps->port_records.count, 1);
}

/* The per-type port count is 32 bits: a u16 wrapped at 65536 ports and
 * lost the type's more-than-10000-ports bit. */
TEST_F(ZvcPass, WidePortCountsDoNotWrap)
{
    // The range 0-65535 holds 65536 ports, which a 16-bit count would wrap to 0. Both records
    // belong to ctype 3, so the single port 65535 gets the wide bit as well.
    ASSERT_EQ(compile("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>"
                      "<conType ctype=\"3\" tcp=\"1\" port=\"0-65535\" more=\"1\"/>"
                      "<conType ctype=\"3\" udp=\"1\" port=\"65535\"/></fset>"),
              0)
        << err;
    ASSERT_EQ(ps->port_records.count, 2);
    for (int i = 0; i < 2; i++)
        EXPECT_TRUE(ps->port_records.data[i * ZVX_CONTYPE_SIZE + CT_FLAGS2] & CT2_WIDE) << i;
}

TEST_F(ZvcPass, DynamicPortsTakeVirtualPorts)
{
    // A dynamic port gets a virtual port above 65535, starting at 65537. The range 0-65535 is
    // replaced by one, while port 21 keeps its own record and gains a third one at 65538.
    ASSERT_EQ(compile("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>"
                      "<conType ctype=\"3\" tcp=\"1\" port=\"0-65535\" dynamic_port=\"ftp\" zvm_id=\"9\"/>"
                      "<conType ctype=\"4\" tcp=\"1\" port=\"21\" dynamic_port=\"x\" zvm_id=\"8\"/></fset>"),
              0)
        << err;
    ASSERT_EQ(ps->port_records.count, 3);
    EXPECT_EQ(zvx_get32(ps->port_records.data + CT_FIRST), 65537u);
    EXPECT_EQ(zvx_get32(ps->port_records.data + ZVX_CONTYPE_SIZE + CT_FIRST), 21u);
    EXPECT_EQ(zvx_get32(ps->port_records.data + 2 * ZVX_CONTYPE_SIZE + CT_FIRST), 65538u);
    ASSERT_EQ(ps->dynamic_ports.count, 2);
    // dynamic_ports holds pairs of words, each pair zvm_id then virtual port. Two pairs make the 4
    // words counted in the payload.
    EXPECT_EQ(zvx_get32(ps->dynamic_ports.data), 9u);
    EXPECT_EQ(zvx_get32(ps->dynamic_ports.data + 4), 65537u);
    EXPECT_EQ(zvx_get32(cfg.payload + ZVX_PL_DYNAMIC_PORT_WORDS), 4u);
}

} // namespace
