/* zvc run as a program on the values of a document: each number is stored
 * as written or refused with its attribute, its value and its line; what
 * a document may declare or nest is bounded; the output never replaces the
 * input. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_io.h"
#include "temp_dir.h"
#include "zvx_test_util.h"

using namespace qorbtest;
using namespace zvxtest;

namespace {

class ZvcValuesProgram : public ::testing::Test {
protected:
    TempDir box{"zvc_values_test"};
    /* body goes on line 3 of the document. */
    static std::string document(const std::string &body)
    {
        return "<?xml version=\"1.0\"?>\n<fset><SystemSetting name=\"agentPort\" value=\"4118\"/>\n" + body +
               "\n</fset>\n";
    }
    ProgramResult zvc(const std::vector<std::string> &args, int time_limit = 120)
    {
        ProgramOptions options;
        options.argv0 = "zvc";
        options.cwd = box.Path();
        options.time_limit = time_limit;
        return run_zvc(args, options);
    }
    /* Compiles text as name.xml to name.vqf. */
    ProgramResult compile(const std::string &name, const std::string &text, int time_limit = 120)
    {
        WriteFile(box.Path(name + ".xml"), text);
        return zvc({"-r", "-c", name + ".xml", "-o", name + ".vqf"}, time_limit);
    }
    bool written(const std::string &name) const { return Exists(box.Path(name + ".vqf")); }
};

const std::string apptype = "<conType ctype=\"3\" name=\"a\" tcp=\"1\" port=\"80\"/>";

/* Text that is no number, a sign, a number that would wrap or be cut: the
 * run fails without output, and the message names the value and its line. */
TEST_F(ZvcValuesProgram, ValuesThatAreNotStoredAsWrittenAreRefused)
{
    const struct {
        std::string body;
        const char *message;
    } cases[] = {
        {"<conType ctype=\"3\" name=\"a\" tcp=\"1\" port=\"4294967376-4294967377\"/>",
         "3: error: apptype=\"a\": port=\"4294967376-4294967377\": error parsing port/port range"},
        {"<conType ctype=\"3\" name=\"a\" tcp=\"1\" port=\"+80\"/>",
         "3: error: apptype=\"a\": port=\"+80\": error parsing port/port range"},
        {"<PacketEngine><PortList id=\"1\" items=\"-18446744073709551536\"/></PacketEngine>",
         "3: error: port out of range 0-65535: -18446744073709551536\n"},
        {"<PacketEngine><PortList id=\"1\" items=\"+80\"/></PacketEngine>", "3: error: port out of range 0-65535: +80\n"},
        {"<PacketEngine><IpList id=\"1\" items=\"10.0.0.-18446744073709551615\"/></PacketEngine>",
         "3: error: invalid ip field: 10.0.0.-18446744073709551615\n"},
        {"<PacketEngine><IpList id=\"1\" items=\"10.0.0. 1\"/></PacketEngine>", "3: error: invalid ip field: 10.0.0. 1\n"},
        {"<PacketEngine><IpList id=\"1\" items=\"10.0.0.99999999999999999999\"/></PacketEngine>",
         "3: error: invalid ip - field out of range 1-255: 10.0.0.99999999999999999999\n"},
        {"<PacketEngine><MacList id=\"1\" items=\"-FFFFFFFFFFFFFFFF:11:22:33:44:55\"/></PacketEngine>",
         "3: error: invalid mac address: -FFFFFFFFFFFFFFFF:11:22:33:44:55\n"},
        {"<PacketEngine><MacList id=\"1\" items=\"10000000000000001:11\"/></PacketEngine>",
         "3: error: invalid mac address: 10000000000000001:11\n"},
        {"<SystemSetting name=\"pduSnapLength\" value=\"1500O\"/>", "3: error: value=\"1500O\": not a number"},
        {"<SystemSetting name=\"TIMEOUTUDP\" value=\"4294967296\"/>", "3: error: value=\"4294967296\": not a number"},
        {"<SystemSetting name=\"maxConnectionsTcp\" value=\"200000x\"/>",
         "3: error: value=\"200000x\": not a number"},
        {"<SystemSetting name=\"checkPAWS\" value=\"2x\"/>", "3: error: value=\"2x\": not a number"},
        {"<SystemSetting name=\"standbySecret1\" value=\"18446744073709551616\"/>",
         "3: error: value=\"18446744073709551616\": not a number"},
        {"<SystemSetting name=\"securityPosture\" value=\"1x\"/>", "3: error: value=\"1x\": not a number"},
        {"<SystemSetting name=\"pduStatefulPeriod\" value=\"60s\"/>", "3: error: value=\"60s\": not a number"},
        {"<SystemSetting name=\"standbyDestIp\" value=\"10.0.0.256\"/>",
         "3: error: value=\"10.0.0.256\": not a dotted IPv4 address\n"},
        {"<SystemSetting name=\"standbyDestIp\" value=\"10.1\"/>", "3: error: value=\"10.1\": not a dotted IPv4 address\n"},
        {"<conType ctype=\"3\" name=\"a\" tcp=\"1\" port=\"80\"><sub name=\"s\">\neq r1 5abc\n</sub></conType>",
         "4: error: apptype=\"a\": operand=\"5abc\": not a number"},
        {"<conType ctype=\"3\" name=\"a\" tcp=\"1\" port=\"80\"><sub name=\"s\">\neq r1 4294967301\n</sub></conType>",
         "4: error: apptype=\"a\": operand=\"4294967301\": not a number"},
        {apptype + "<filter ctype=\"3\" name=\"f\"><rule pat=\"ab\" tag=\"1abc\">break\n</rule></filter>",
         "3: error: filter=\"f\" rule=1: tag=\"1abc\": not a tag number\n"},
        {apptype + "<filter ctype=\"3\" name=\"f\" time=\"08:00,17:00xyz\"/>",
         "time=\"08:00,17:00xyz\": expected time attribute"},
        {apptype + "<filter ctype=\"3\" name=\"f\"><log_options band=\"#1x\"/></filter>",
         "3: error: filter=\"f\" rule=0: band=\"#1x\": invalid log band"},
        {"#pragma tag(4294967297)", "3: error: invalid tag value 4294967297\n"},
        {"<PacketEngine><PacketFilter id=\"1\" interfaces=\"4294967296\"/></PacketEngine>",
         "3: error: interfaces=\"4294967296\": not a number from -2147483648 to 4294967295\n"},
        {"<PacketEngine><PacketFilter id=\"1\" interfaces=\"-2147483649\"/></PacketEngine>",
         "3: error: interfaces=\"-2147483649\": not a number from -2147483648 to 4294967295\n"},
    };
    for (const auto &c : cases) {
        ProgramResult r = compile("bad", document(c.body));
        EXPECT_EQ(r.status, 1) << c.body;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.body << "\n" << r.err;
        EXPECT_FALSE(written("bad")) << c.body;
    }
}

/* The same value written two ways compiles to the same bytes: -1 is all
 * ones in the 32-bit fields the documents write it in, as it always was. */
TEST_F(ZvcValuesProgram, ValuesWrittenTwoWaysGiveTheSameBlob)
{
    const struct {
        std::string written, as;
    } cases[] = {
        {"<PacketEngine><PacketFilter id=\"1\" interfaces=\"-1\"/></PacketEngine>",
         "<PacketEngine><PacketFilter id=\"1\" interfaces=\"4294967295\"/></PacketEngine>"},
        {apptype + "<filter ctype=\"3\" name=\"f\" interfaces=\"-1\"/>",
         apptype + "<filter ctype=\"3\" name=\"f\" interfaces=\"4294967295\"/>"},
        {"<conType ctype=\"3\" name=\"a\" tcp=\"1\" port=\"80\" interfaces=\"-1\"/>",
         "<conType ctype=\"3\" name=\"a\" tcp=\"1\" port=\"80\" interfaces=\"4294967295\"/>"},
        {"<PacketEngine><LoggingPolicy id=\"1\" memory=\"-1\"/></PacketEngine>",
         "<PacketEngine><LoggingPolicy id=\"1\" memory=\"4294967295\"/></PacketEngine>"},
        {"<PacketEngine><LoggingPolicy id=\"1\"><Field rank=\"0\" name=\"PacketSize\" from=\"1\" to=\"-1\"/>"
         "</LoggingPolicy></PacketEngine>",
         "<PacketEngine><LoggingPolicy id=\"1\"><Field rank=\"0\" name=\"PacketSize\" from=\"1\" to=\"4294967295\"/>"
         "</LoggingPolicy></PacketEngine>"},
        {"<SystemSetting name=\"tcpPAWSWindow\" value=\"-999\"/>",
         "<SystemSetting name=\"tcpPAWSWindow\" value=\"4294966297\"/>"},
        {"<conType ctype=\"3\" name=\"a\" tcp=\"1\" port=\" 80 - 81 \"/>",
         "<conType ctype=\"3\" name=\"a\" tcp=\"1\" port=\"80-81\"/>"},
    };
    for (const auto &c : cases) {
        ProgramResult a = compile("written", document(c.written));
        ProgramResult b = compile("as", document(c.as));
        ASSERT_EQ(a.status, 0) << c.written << "\n" << a.err;
        ASSERT_EQ(b.status, 0) << c.as << "\n" << b.err;
        EXPECT_EQ(ReadFile(box.Path("written.vqf")), ReadFile(box.Path("as.vqf"))) << c.written;
    }
}

/* An entity declared in the document would expand past the token bound
 * inside the XML parser (a 20 MB document made a 1 GB attribute): any
 * declaration is refused where it stands. */
TEST_F(ZvcValuesProgram, EntityDeclarationsAreRefused)
{
    const std::string wide = std::string(1024 * 1024, 'x');
    const struct {
        std::string doctype, use;
    } cases[] = {
        {"<!DOCTYPE fset [<!ENTITY e \"" + wide + "\">]>\n", "<conType ctype=\"3\" name=\"&e;\"/>"},
        {"<!DOCTYPE fset [<!ENTITY a \"80,\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n",
         "<PacketEngine><PortList id=\"1\" items=\"&b;&b;&b;\"/></PacketEngine>"},
        {"<!DOCTYPE fset [<!ENTITY % p \"x\">]>\n", ""},
        {"<!DOCTYPE fset [<!ENTITY ext SYSTEM \"/etc/passwd\">]>\n", "<conType ctype=\"3\" name=\"&ext;\"/>"},
    };
    for (const auto &c : cases) {
        std::string doc = "<?xml version=\"1.0\"?>\n" + c.doctype + "<fset>" + c.use + "</fset>\n";
        ProgramResult r = compile("entity", doc);
        EXPECT_EQ(r.status, 1) << c.doctype.substr(0, 80);
        EXPECT_NE(r.err.find("2: error: entity declarations are not allowed in a rule document"), std::string::npos)
            << r.err;
        EXPECT_FALSE(written("entity"));
    }
}

/* A document says every value itself: each kind of markup declaration, an
 * external subset and a skipped entity is refused with a line naming it,
 * before any element is taken (an attribute-list default would fill every
 * element that leaves the attribute out; an entity of an external subset
 * that is never read would drop out of the value that names it). */
TEST_F(ZvcValuesProgram, DeclarationsAndExternalSubsetsAreRefused)
{
    const struct {
        std::string prolog, use, message;
    } cases[] = {
        {"<!DOCTYPE fset [<!ATTLIST PortList items CDATA \"1,1,1\">]>", "<PacketEngine><PortList id=\"1\"/></PacketEngine>",
         "attribute-list declarations are not allowed in a rule document: PortList items"},
        {"<!DOCTYPE fset [<!ATTLIST PacketFilter filterAction CDATA \"4\">]>", "",
         "attribute-list declarations are not allowed in a rule document: PacketFilter filterAction"},
        {"<!DOCTYPE fset [<!ELEMENT fset ANY>]>", "", "element declarations are not allowed in a rule document: fset"},
        {"<!DOCTYPE fset [<!NOTATION n SYSTEM \"n\">]>", "", "notation declarations are not allowed in a rule document: n"},
        {"<!DOCTYPE fset [<!ENTITY % p SYSTEM \"p.dtd\"> %p;]>", "",
         "entity declarations are not allowed in a rule document: %p"},
        {"<!DOCTYPE fset SYSTEM \"nonexistent.dtd\">", "<PacketEngine><PortList id=\"1\" items=\"15&e;000\"/></PacketEngine>",
         "external DTD subsets are not allowed in a rule document: nonexistent.dtd"},
        {"<!DOCTYPE fset PUBLIC \"-//x//y\" \"p.dtd\" [<!-- only a comment -->]>", "",
         "external DTD subsets are not allowed in a rule document: p.dtd"},
        {"<!DOCTYPE fset [%p;]>", "<PacketEngine><PortList id=\"1\" items=\"8&e;0\"/></PacketEngine>",
         "undeclared entities are not allowed in a rule document: %p;"},
    };
    for (const auto &c : cases) {
        std::string doc = "<?xml version=\"1.0\"?>\n" + c.prolog + "\n<fset>" + c.use + "</fset>\n";
        ProgramResult r = compile("declared", doc);
        EXPECT_EQ(r.status, 1) << c.prolog;
        EXPECT_NE(r.err.find("2: error: " + c.message + "\n"), std::string::npos) << c.prolog << "\n" << r.err;
        EXPECT_FALSE(written("declared")) << c.prolog;
    }
}

/* A DOCTYPE that declares nothing changes nothing. */
TEST_F(ZvcValuesProgram, DoctypeWithoutDeclarationsCompilesAsWithout)
{
    const std::string body = "<fset><SystemSetting name=\"agentPort\" value=\"4118\"/></fset>\n";
    ASSERT_EQ(compile("plain", "<?xml version=\"1.0\"?>\n" + body).status, 0);
    ASSERT_EQ(compile("typed", "<?xml version=\"1.0\"?>\n<!DOCTYPE fset [<!-- none -->]>\n" + body).status, 0);
    EXPECT_EQ(ReadFile(box.Path("plain.vqf")), ReadFile(box.Path("typed.vqf")));
}

/* expat keeps every open element: deep nesting is refused at the element
 * that goes too deep, the line named. */
TEST_F(ZvcValuesProgram, DeepNestingIsRefusedAtItsLine)
{
    std::string doc = "<?xml version=\"1.0\"?>\n<fset>\n";
    for (int i = 0; i < 300; i++)
        doc += "<fset>\n";
    ProgramResult r = compile("deep", doc);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("258: error: elements nested deeper than 256\n"), std::string::npos) << r.err;
    EXPECT_FALSE(written("deep"));
}

/* Without -o the output is the input less its extension plus ".vqf": for a
 * document named so, that is the document itself, which stays. */
TEST_F(ZvcValuesProgram, OutputThatIsTheInputIsRefused)
{
    const std::string doc = document("");
    WriteFile(box.Path("rules.vqf"), doc);
    ASSERT_EQ(symlink("rules.vqf", box.Path("link.vqf").c_str()), 0);
    const std::vector<std::string> cases[] = {
        {"-r", "-c", "rules.vqf"},
        {"-r", "-c", "rules.vqf", "-o", "rules.vqf"},
        {"-r", "-c", "rules.vqf", "-o", "link.vqf"},
        {"-r", "-c", "link.vqf"},
    };
    for (const auto &args : cases) {
        ProgramResult r = zvc(args);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("give another output with -o <outfile>"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(box.Path("rules.vqf")), doc);
    }
}

} // namespace
