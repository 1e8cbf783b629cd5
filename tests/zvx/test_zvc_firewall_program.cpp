/* zvc run as a program on firewall documents: the written blob carries the
 * packet tables, bad lists and rules fail with their line numbers and no
 * output, and the errors that end the compile at once do so. */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include "file_io.h"
#include "temp_dir.h"
#include "zvx_blob.h"
#include "zvx_test_util.h"

using namespace qorbtest;
using namespace zvxtest;

namespace {

/* The bound on one token of a rule document. */
const size_t ZVC_TOKEN_BOUND = 64 * 1024 * 1024;

// Each test writes fw.xml into its own temporary directory and runs zvc there. Any options in
// extra go between "-r" and "-c fw.xml".
class ZvcFirewallProgram : public ::testing::Test {
protected:
    TempDir box{"zvc_fw_test"};
    ProgramResult zvc(const std::string &doc, const std::vector<std::string> &extra = {})
    {
        WriteFile(box.Path("fw.xml"), doc);
        ProgramOptions options;
        options.argv0 = "zvc";
        options.cwd = box.Path();
        std::vector<std::string> args = {"-r"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-c", "fw.xml"});
        return run_zvc(args, options);
    }
    // The blob is named fw.vqf, after fw.xml, and an error case must leave no such file behind.
    bool written() const { return Exists(box.Path("fw.vqf")); }
};

// pair is the offset of one table's descriptor inside the packet section, and the count word sits
// ZVX_PK_COUNT bytes into it.
uint32_t count_of(const zvx_view &v, uint32_t pair) { return zvx_get32(v.packet + pair + ZVX_PK_COUNT); }

TEST_F(ZvcFirewallProgram, PacketTablesReachTheBlob)
{
    // Lines run as follows: 1 is the declaration, 3 to 5 the settings, 7 the IpList, 10 the
    // Schedule, and 19 is </PacketEngine>, where the preset log policy note is given. The
    // hourOfWeek bitmap is 100 + 68 = 168 characters, one for each hour of a week.
    ProgramResult r = zvc("<?xml version=\"1.0\"?>\n"
                          "<fset>\n"
                          "<SystemSetting name=\"agentPort\" value=\"4118\"/>\n"
                          "<SystemSetting name=\"advFwEnabled\" value=\"true\"/>\n"
                          "<SystemSetting name=\"logRules\" value=\"-1\"/>\n"
                          "<PacketEngine>\n"
                          "<IpList id=\"1\" items=\"10.0.0.0/8,fe80::1-fe80::9\"/>\n"
                          "<ProgramList id=\"2\" items=\"sshd\"/>\n"
                          "<UserList id=\"3\"><User platform=\"2\" name=\"root\" sid=\"0\"/></UserList>\n"
                          "<Schedule id=\"4\" hourOfWeek=\"" +
                          std::string(100, '1') + std::string(68, '0') +
                          "\"/>\n"
                          "<PacketFilter id=\"1\" protocol=\"6\" frameType=\"0x0800\" priority=\"4\" "
                          "filterAction=\"4\">\n"
                          "  <SourceInfo ports=\"22\"/>\n"
                          "</PacketFilter>\n"
                          "<PacketFilter id=\"2\" priority=\"1\" filterAction=\"2\" scheduleId=\"4\">\n"
                          "  <DestInfo ipListId=\"1\" mac=\"aa:bb:cc:dd:ee:ff\"/>\n"
                          "  <ProgramInfo programListId=\"2\"/><UserInfo localUserListId=\"3\"/>\n"
                          "</PacketFilter>\n"
                          "<LoggingPolicy id=\"9\" priority=\"50\"><Field name=\"Status\" value=\"3\"/>"
                          "</LoggingPolicy>\n"
                          "</PacketEngine>\n"
                          "</fset>\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // Filter 1 has filterAction 4 and source port 22. The compiler reports it as a port bypass,
    // and that shows up below as bit 22 of the TCP map.
    EXPECT_NE(r.err.find("note: bypass rule 1 will be handled by micro packet filter as port bypass\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("19: note: adding preset log policy 6\n"), std::string::npos) << r.err;
    std::string s = ReadFile(box.Path("fw.vqf"));
    std::vector<uint8_t> b(s.begin(), s.end());
    zvx_view v;
    ASSERT_EQ(zvx_read_filters(b.size(), b.data(), &v), 0);
    EXPECT_EQ(count_of(v, ZVX_PK_PACKET_FILTERS), 13u);
    EXPECT_EQ(count_of(v, ZVX_PK_SCHEDULES), 2u);
    EXPECT_EQ(count_of(v, ZVX_PK_IP_MASKS), 1u);
    EXPECT_EQ(count_of(v, ZVX_PK_IP_RANGES), 1u);
    EXPECT_EQ(count_of(v, ZVX_PK_MAC_ENTRIES), 1u);
    EXPECT_EQ(count_of(v, ZVX_PK_USER_ENTRIES), 1u);
    EXPECT_EQ(count_of(v, ZVX_PK_PROCESS_ENTRIES), 1u);
    EXPECT_EQ(count_of(v, ZVX_PK_POOL), 1u + 16u + 4u + 1u);
    EXPECT_EQ(zvx_get32(v.header + ZVX_HDR_LOG_RULE_COUNT), 8u);
    EXPECT_EQ(zvx_get16(v.block[ZVX_BLK_LOG_RULES]), 9); /* the policy id: priority 50 sorts first */
    const uint8_t *m0 = v.block[ZVX_BLK_MICRO_DIR0];
    // Port 22 sits in byte 22 / 8 = 2 at bit 22 % 8 = 6, so that byte must equal 64.
    EXPECT_EQ(m0[ZVX_MT_TCP_MAP + 22 / 8], 1u << (22 % 8));
    /* the bypass rule sorts first */
    EXPECT_EQ(zvx_get32(v.block[ZVX_BLK_PACKET_FILTERS] + 4), 1u);
    EXPECT_EQ(zvx_get32(v.block[ZVX_BLK_PACKET_FILTERS] + 32), 4u);
    const uint8_t *pool = v.block[ZVX_BLK_PACKET_POOL];
    // The user name root is stored in the pool as raw bytes starting at offset 17.
    EXPECT_EQ(std::string((const char *)pool + 17, 4), "root");
}

TEST_F(ZvcFirewallProgram, BadListsAndRulesFailWithTheirLines)
{
    const struct {
        const char *element;
        const char *message;
    } cases[] = {
        {"<PortList id=\"1\" items=\"80,70000\"/>", "3: error: port out of range 0-65535: 70000\n"},
        {"<IpList id=\"1\" items=\"10.0.0.300\"/>", "3: error: invalid ip - field out of range 1-255: 10.0.0.300\n"},
        {"<IpList id=\"1\" items=\"12345::1\"/>", "3: error: IPv6 addr error: 12345::1\n"},
        {"<MacList id=\"1\" items=\"aa-bb\"/>", "3: error: invalid mac seperator: aa-bb\n"},
        {"<PacketFilter filterAction=\"9\"/>", "3: error: invalid packet filter action\n"},
        {"<PacketFilter>\n<DestInfo portListId=\"4\"/></PacketFilter>", "4: error: port list id not previously defined\n"},
        {"<Schedule id=\"1\" hourOfWeek=\"1\"/>", "3: error: bitmap attribute too short\n"},
    };
    for (const auto &c : cases) {
        ProgramResult r = zvc(std::string("<fset>\n<SystemSetting name=\"agentPort\" value=\"1\"/>\n<PacketEngine>") +
                              c.element + "</PacketEngine></fset>\n");
        EXPECT_EQ(r.status, 1) << c.element;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.element << "\n" << r.err;
        // Each case holds exactly one fault, so the summary must count one error.
        EXPECT_NE(r.err.find("1 errors during parsing\n"), std::string::npos) << r.err;
        EXPECT_FALSE(written()) << c.element;
    }
}

TEST_F(ZvcFirewallProgram, SomeErrorsEndTheCompileAtOnce)
{
    const struct {
        const char *engine;
        const char *message;
    } cases[] = {
        {"<ProgramList id=\"1\" items=\"a\"/>",
         "2: error: Application Firewall not enabled, should not have ProgramList in the rule\n\n"},
        {"<UserList id=\"1\"/>", "2: error: User-based Firewall not enabled, should not have UserList in the rule\n\n"},
        {"<LoggingPolicy>\n<Field rank=\"19\" name=\"Status\"/></LoggingPolicy>", "3: error: invalid rank\n"},
        {"<LoggingPolicy>\n<Field rank=\"-5\" name=\"Status\"/></LoggingPolicy>", "3: error: invalid rank\n"},
    };
    for (const auto &c : cases) {
        ProgramResult r = zvc(std::string("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>\n<PacketEngine>") +
                              c.engine + "\n<PacketFilter interfaces=\"0\"/></PacketEngine></fset>\n");
        EXPECT_EQ(r.status, 1) << c.engine;
        EXPECT_EQ(r.err, c.message) << c.engine;
        EXPECT_FALSE(written()) << c.engine;
    }
}

TEST_F(ZvcFirewallProgram, PortStatisticsOfApplicationTypes)
{
    std::string doc = "<fset>\n<SystemSetting name=\"agentPort\" value=\"1\"/>\n";
    for (int t = 1; t <= 16; t++)
        doc += "<conType ctype=\"" + std::to_string(t) + "\" tcp=\"1\" inbound=\"1\" port=\"80\" more=\"1\"/>"
               "<conType ctype=\"" + std::to_string(t) + "\" tcp=\"1\" inbound=\"1\" port=\"" +
               std::to_string(2000 + t) + "\"/>\n";
    doc += "<sslConfig id=\"1\" port=\"443\"/>\n</fset>\n";
    // "-s" makes zvc write zvc.stats in the working directory along with the blob.
    ProgramResult r = zvc(doc, {"-s"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string stats = ReadFile(box.Path("zvc.stats"));
    EXPECT_NE(stats.find("mapping zvm_ctype 16 to internal ctype 16 (internal)\n"
                         "port 80 IN has ctypes  16 (tcp) 0 (udp) 0 (ssl)\n"
                         "port 80 OUT has ctypes  0 (tcp) 0 (udp) 0 (ssl)\n"),
              std::string::npos)
        << stats;
    // With a single sslConfig on 443 the statistics say nothing about that port.
    EXPECT_EQ(stats.find("port 443"), std::string::npos) << stats;

    // replace with a length of 0 inserts the text. It adds a 17th type on port 80 (through the
    // range 79-80) and a second sslConfig on 443, both ahead of the first sslConfig.
    doc.replace(doc.find("<sslConfig"), 0, "<conType ctype=\"17\" tcp=\"1\" inbound=\"1\" port=\"79-80\"/>\n"
                                           "<sslConfig id=\"2\" port=\"443\"/>\n");
    // The first run wrote fw.vqf, so it is removed here so that written() reflects the second run
    // alone.
    ASSERT_EQ(remove(box.Path("fw.vqf").c_str()), 0);
    r = zvc(doc, {"-s"});
    EXPECT_EQ(r.status, 1);
    /* Found after the parse, named with the line of a type on the port. */
    size_t at = r.err.find("19: error: too many application types apply to port 80\n");
    ASSERT_NE(at, std::string::npos) << r.err;
    // The search starts from the first error, so the ssl error and the summary of two errors must
    // come after it.
    EXPECT_NE(r.err.find("error: ambiguous ssl config, multiple apply to 443\n2 errors during parsing\n", at),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(written());
}

/* Each number that does not fit its field fails the run with the element's
 * line, the attribute and its value, and writes nothing. */
TEST_F(ZvcFirewallProgram, NumbersThatDoNotFitFailTheRun)
{
    const struct {
        const char *element, *message;
    } cases[] = {
        {"<PacketFilter id=\"7\" priority=\"65540\" filterAction=\"4\" protocol=\"6\"/>",
         "3: error: priority=\"65540\": not a number from 0 to 65535\n"},
        {"<PacketFilter filterAction=\"4294967300\"/>",
         "3: error: filterAction=\"4294967300\": not a number from 0 to 4294967295\n"},
        {"<PacketFilter>\n<Flags tcpFlags=\"70000\"/></PacketFilter>",
         "4: error: tcpFlags=\"70000\": not a number from 0 to 65535\n"},
        {"<LoggingPolicy id=\"70000\"/>", "3: error: id=\"70000\": not a number from 0 to 65535\n"},
        {"<LoggingPolicy>\n<Field name=\"Status\" from=\"-1\"/></LoggingPolicy>",
         "4: error: from=\"-1\": not a number from 0 to 4294967295\n"},
    };
    for (const auto &c : cases) {
        ProgramResult r = zvc(std::string("<fset>\n<SystemSetting name=\"agentPort\" value=\"1\"/>\n<PacketEngine>") +
                              c.element + "</PacketEngine></fset>\n");
        EXPECT_EQ(r.status, 1) << c.element;
        // The compare is exact, so the message must be the only line before the summary.
        EXPECT_EQ(r.err, std::string(c.message) + "1 errors during parsing\n") << c.element;
        EXPECT_FALSE(written()) << c.element;
    }
}

/* An empty agent or manager port list would shut either out without a
 * word: it fails the run, named. */
TEST_F(ZvcFirewallProgram, EmptyAgentOrManagerPortListFailsTheRun)
{
    const struct {
        const char *settings, *message;
    } cases[] = {
        {"<SystemSetting name=\"agentPort\" value=\"\"/>", "2: error: agentPort value=\"\": no port in the list\n"},
        {"<SystemSetting name=\"agentPort\" value=\"1\"/><SystemSetting name=\"managerPort\" value=\" \"/>",
         "2: error: managerPort value=\" \": no port in the list\n"},
    };
    for (const auto &c : cases) {
        ProgramResult r = zvc(std::string("<fset>\n") + c.settings + "\n<PacketEngine/></fset>\n");
        EXPECT_EQ(r.status, 1) << c.settings;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.settings << "\n" << r.err;
        EXPECT_FALSE(written()) << c.settings;
    }
}

/* One line may hold 100 000 list items: the error names the bad one. */
TEST_F(ZvcFirewallProgram, ListErrorsNameTheirItem)
{
    std::string items;
    // The list holds ports 1 to 100000 taken mod 65536, so 65536 becomes 0 and every item is in
    // range except item 54321, which is written as 70000.
    for (int port = 1; port <= 100000; port++)
        items += (items.empty() ? "" : ",") + std::to_string(port == 54321 ? 70000 : port % 65536);
    ProgramResult r = zvc("<fset>\n<SystemSetting name=\"agentPort\" value=\"1\"/>\n<PacketEngine>"
                          "<PortList id=\"1\" items=\"" + items + "\"/></PacketEngine></fset>\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "3: error: port out of range 0-65535: 70000\n1 errors during parsing\n");
    EXPECT_FALSE(written());
}

/* A file that is no XML gives one error, not one per piece read and one
 * more at the end. */
TEST_F(ZvcFirewallProgram, NoXmlIsOneError)
{
    // These are 300 KiB of 0x01 bytes, so the parser sees a bad token in the very first piece it
    // reads.
    std::string junk(300 * 1024, '\x01');
    ProgramResult r = zvc(junk);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "1: error: XML syntax error: not well-formed (invalid token)\n1 errors during parsing\n");
    EXPECT_FALSE(written());
}

/* A single token past the bound, an attribute value or a text without a
 * line end, is refused before memory grows with it; a large list below it
 * compiles. */
TEST_F(ZvcFirewallProgram, OneTokenIsBounded)
{
    // The limit is 64 * 1024 * 1024 = 67108864 bytes, the figure in the messages, and each case
    // goes one byte past it.
    const size_t past = (size_t)ZVC_TOKEN_BOUND + 1;
    const struct {
        std::string doc, message;
    } cases[] = {
        {"<fset>\n<PacketEngine><PortList id=\"1\" items=\"" + std::string(past, '1'),
         "2: error: an XML token (tag, attribute value, comment) is longer than 67108864 bytes\n"},
        {"<fset>\n<!-- " + std::string(past, 'c') + " -->\n</fset>\n",
         "2: error: an XML token (tag, attribute value, comment) is longer than 67108864 bytes\n"},
        {"<fset>\n<conType ctype=\"1\" name=\"t\" tcp=\"1\" port=\"80\">" + std::string(past, 'x') + "\n</conType></fset>\n",
         "2: error: apptype=\"t\": a text without a line end is longer than 67108864 bytes\n"},
    };
    for (const auto &c : cases) {
        ProgramResult r = zvc(c.doc);
        EXPECT_EQ(r.status, 1);
        // Only the front of stderr is compared, and the echo is kept to 400 bytes because the run
        // may repeat the long input.
        EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << r.err.substr(0, 400);
        EXPECT_NE(r.err.find("1 errors during parsing\n"), std::string::npos) << r.err.substr(0, 400);
        EXPECT_FALSE(written());
    }
}

} // namespace
