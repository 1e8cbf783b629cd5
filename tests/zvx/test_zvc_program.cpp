/* zvc run as a program: command line, encrypted and plain input, error
 * reports, application types, preload and the written blob. */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_io.h"
#include "temp_dir.h"
#include "zvx_blob.h"
#include "zvx_test_util.h"

using namespace qorbtest;
using namespace zvxtest;

namespace {

const char *const usage_line = "zvc: [-g] [-h] [-r] [-s] [-o <outfile>] -c <infile>\n";

const char *const minimal_doc =
    "<?xml version=\"1.0\"?>\n"
    "<fset>\n"
    "  <SystemSetting name=\"agentPort\" value=\"4118\"/>\n"
    "  <SystemSetting name=\"TimeoutUdp\" value=\"12345\"/>\n"
    "  <SystemSetting name=\"maxConnectionsTcp\" value=\"100000\"/>\n"
    "  <SystemSetting name=\"firewallEnabled\" value=\"true\"/>\n"
    "</fset>\n";

class ZvcProgram : public ::testing::Test {
protected:
    TempDir box{"zvx_test"};
    const std::string dir = box.Path();
    std::string path(const std::string &name) const { return box.Path(name); }
    /* zvc run as "zvc" in the test's folder; fsize > 0 caps the size of a
     * file it writes. */
    ProgramOptions in_dir(long fsize = 0) const
    {
        ProgramOptions options;
        options.argv0 = "zvc";
        options.cwd = dir;
        options.file_size_limit = fsize;
        return options;
    }
    ProgramResult zvc(const std::vector<std::string> &args, long fsize = 0) { return run_zvc(args, in_dir(fsize)); }
    /* Reads a written blob back through the project's reader. */
    std::vector<uint8_t> blob(const std::string &name, zvx_view *v)
    {
        std::string s = ReadFile(path(name));
        std::vector<uint8_t> b(s.begin(), s.end());
        EXPECT_EQ(zvx_read_filters(b.size(), b.data(), v), 0) << name;
        return b;
    }
};

uint32_t setting(const zvx_view &v, int i) { return zvx_get32(v.header + ZVX_HDR_SETTINGS + 4 * i); }

TEST_F(ZvcProgram, CommandLineTextsAndStatuses)
{
    WriteFile(path("a.xml"), minimal_doc);
    struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{}, 1, "", usage_line},
        {{"-c"}, 1, "", usage_line},
        {{"-c", "a.xml", "-o"}, 1, "", usage_line},
        {{"-x", "-c", "missing.xml"}, 1, "", std::string("zvc: invalid option '-x'\n\n") + usage_line},
        {{"-c", "missing.xml"}, 1, "", "can't open missing.xml\n"},
        {{"-v"}, 0, "12.6.0.5801\n", ""},
        {{"-r", "-h", "-c", "a.xml"}, 0,
         "\nOptions:\n  -h               print this help\n  -v               print version\n"
         "  -r               raw mode, no BIO (compression or encryption)\n"
         "  -s               dump statistics to zvc.stats\n  -g               guest mode\n"
         "  -o <outfile>     specify output file\n  -c <infile>      specify input file\n\nversion: 12.6.0.5801\n",
         usage_line},
    };
    for (const auto &c : cases) {
        ProgramResult r = zvc(c.args);
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
    }
    EXPECT_FALSE(Exists(path("a.vqf")));
}

TEST_F(ZvcProgram, MinimalDocumentGivesACheckedBlob)
{
    WriteFile(path("a.xml"), minimal_doc);
    ProgramResult r = zvc({"-r", "-c", "a.xml"});
    ASSERT_EQ(r.status, 0) << r.err;
    /* No preload file was asked for: its absence is no news. */
    EXPECT_EQ(r.out.find("can't open preload file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("hash: "), std::string::npos);
    EXPECT_NE(r.err.find("note: no global interface config provided, using default"), std::string::npos) << r.err;
    zvx_view v;
    std::vector<uint8_t> b = blob("a.vqf", &v);
    EXPECT_EQ(zvx_get32(v.header + ZVX_HDR_REVISION), 5063u);
    EXPECT_EQ(zvx_get32(v.header + ZVX_HDR_VERSION + 12), 5801u);
    EXPECT_EQ(setting(v, 9), 12345u);   /* key matched without regard to case */
    EXPECT_EQ(setting(v, 31), 80000u);  /* throttle: 8/10 of the value ... */
    EXPECT_EQ(setting(v, 32), 100000u); /* ... and the value */
    EXPECT_EQ(setting(v, 38), 1000u);   /* cleanup raised */
    EXPECT_EQ(setting(v, 90), 0u);      /* no packet filters: firewall off */
    EXPECT_EQ(setting(v, 0), 60000u);   /* defaults */
    EXPECT_EQ(setting(v, 30), 16182u);
    /* Without types or packet filters the agent needs no rules: micro
     * table entry 0 passes every protocol and TCP port. */
    const uint8_t *m0 = v.block[ZVX_BLK_MICRO_DIR0];
    EXPECT_EQ(zvx_get32(m0 + ZVX_MT_TCP_MAP + 4 * 100), 0xFFFFFFFFu);
    EXPECT_EQ(zvx_get32(m0 + ZVX_MT_UDP_MAP), 0u);
    /* ARP x2, DNS and its mirror (UDP stateless by default), DHCP x4, ICMP */
    EXPECT_EQ(zvx_get32(v.packet + ZVX_PK_PACKET_FILTERS + ZVX_PK_COUNT), 9u);
    EXPECT_EQ(zvx_get32(v.packet + ZVX_PK_INTERFACES + ZVX_PK_COUNT), 1u);
    EXPECT_EQ(zvx_get32(v.block[ZVX_BLK_INTERFACES]), 11u);
    EXPECT_EQ(zvx_get16(v.payload + ZVX_PL_OPTION_COUNT), 1);
    EXPECT_EQ(zvx_get32(v.payload + ZVX_PL_OPTION_DATA_LENGTH), 122u);
    EXPECT_EQ(v.block[ZVX_BLK_PAYLOAD_POOL][0], 0x1C);

    /* Any changed header byte is refused. */
    std::string raw = ReadFile(path("a.vqf"));
    for (size_t i : {(size_t)0, (size_t)30, (size_t)60, (size_t)4200}) {
        std::vector<uint8_t> bad(raw.begin(), raw.end());
        bad[i] ^= 0x80;
        EXPECT_NE(zvx_read_filters(bad.size(), bad.data(), nullptr), 0) << i;
    }
}

TEST_F(ZvcProgram, EncryptedDocumentCompilesToTheSameBlob)
{
    WriteFile(path("plain.xml"), minimal_doc);
    WriteFile(path("enc.xml"), encrypt(minimal_doc));
    ASSERT_EQ(zvc({"-r", "-c", "plain.xml"}).status, 0);
    ProgramResult r = zvc({"-c", "enc.xml"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(path("plain.vqf")), ReadFile(path("enc.vqf")));
}

TEST_F(ZvcProgram, BadInputChainsFailWithoutOutput)
{
    std::string enc = encrypt(minimal_doc);
    unsigned char other[32] = {1, 2, 3};
    struct {
        const char *name;
        std::string data;
        std::vector<std::string> extra;
        const char *message;
    } cases[] = {
        {"wrongpw.xml", encrypt(minimal_doc, other, sizeof other), {}, nullptr},
        {"cut.xml", enc.substr(0, enc.size() - 5), {}, "Error reading input data:\n"},
        {"plain.xml", minimal_doc, {},
         "Error reading salt from encrypted input file - invalid magic number (is it a plain XML document? then "
         "give -r)\nzvc: error setting up bio\n"},
        {"short.xml", std::string("Salted__0123456789AB"), {},
         "Error reading salt from encrypted input filezvc: error setting up bio\n"},
        {"trunc.xml", std::string(minimal_doc).substr(0, 80), {"-r"}, "XML syntax error: "},
    };
    for (const auto &c : cases) {
        WriteFile(path(c.name), c.data);
        std::vector<std::string> args = c.extra;
        args.push_back("-c");
        args.push_back(c.name);
        ProgramResult r = zvc(args);
        EXPECT_EQ(r.status, 1) << c.name << "\n" << r.err;
        if (c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
        }
        std::string out = path(c.name);
        out.replace(out.size() - 4, 4, ".vqf");
        EXPECT_FALSE(Exists(out)) << c.name;
    }
}

TEST_F(ZvcProgram, ErrorsCarryLineNumbersAndTheEleventhStops)
{
    WriteFile(path("e.xml"),
               "<fset>\n"
               "<bogus/>\n"
               "<SystemSetting name=\"checkPAWS\"/>\n"
               "<filter name=\"f1\" ctype=\"99\"/>\n"
               "</fset>\n");
    ProgramResult r = zvc({"-r", "-c", "e.xml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("2: error: unrecognised element\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("3: error: invalid system setting\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("4: error: filter=\"f1\" rule=0: filter using contype which has not been defined\n"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("3 errors during parsing\n"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(path("e.vqf")));

    std::string many = "<fset>\n";
    for (int i = 0; i < 12; i++)
        many += "<bogus/>\n";
    WriteFile(path("m.xml"), many + "</fset>\n");
    r = zvc({"-r", "-c", "m.xml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("12: error: unrecognised element\nexit after 11 errs\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("13: error"), std::string::npos);
    EXPECT_FALSE(Exists(path("m.vqf")));
}

TEST_F(ZvcProgram, ApplicationTypesMergeAndReportTheirEdgeCases)
{
    WriteFile(path("t.xml"),
               "<fset>\n"
               "<SystemSetting name=\"agentPort\" value=\"4118\"/>\n"
               "<conType ctype=\"5\" name=\"a\" tcp=\"1\" port=\"8080\" more=\"1\"/>\n"
               "<conType ctype=\"5\" name=\"a\" tcp=\"1\" port=\"80-81\"/>\n"
               "<conType ctype=\"6\" name=\"b\" tcp=\"1\" port=\"80-81\" more=\"true\"/>\n"
               "<conType ctype=\"6\" name=\"b\" tcp=\"1\" port=\"8080\"/>\n"
               "<conType ctype=\"7\" name=\"c\" udp=\"1\" port=\"53\"/>\n"
               "</fset>\n");
    ProgramResult r = zvc({"-r", "-s", "-c", "t.xml"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(path("zvc.stats")),
              "mapping zvm_ctype 5 to internal ctype 1 (internal)\n"
              "compressing zvm_ctype 6 to equivalent ctype 1 (internal)\n"
              "mapping zvm_ctype 7 to internal ctype 2 (internal)\n");
    zvx_view v;
    std::vector<uint8_t> kept = blob("t.vqf", &v);
    ASSERT_EQ(zvx_get32(v.payload + ZVX_PL_PORT_RECORD_COUNT), 3u);
    EXPECT_EQ(zvx_get32(v.payload + ZVX_PL_CTYPE_COUNT), 3u);
    const uint8_t *recs = v.block[ZVX_BLK_CTYPE_PORTS];
    EXPECT_EQ(zvx_get32(recs + 0), 80u); /* sorted by first port */
    EXPECT_EQ(zvx_get32(recs + 4), 81u);
    EXPECT_EQ(zvx_get32(recs + 36), 8080u);
    EXPECT_EQ(zvx_get16(recs + 72 + 24), 2);
    EXPECT_EQ(zvx_get32(v.payload + ZVX_PL_CTYPE_FIRST_PORT + 8), 2u);
    EXPECT_EQ(setting(v, 91), 1u); /* port records: inspection on */
    /* agent rules in and out, as types exist now */
    EXPECT_EQ(zvx_get32(v.packet + ZVX_PK_PACKET_FILTERS + ZVX_PK_COUNT), 11u);

    struct {
        const char *doc;
        const char *message;
    } errors[] = {
        {"<conType ctype=\"5\" tcp=\"1\"/>", "1: error: invalid port range\n"},
        {"<conType ctype=\"5\" port=\"80\"/>", "1: error: tcp or udp required for port range\n"},
        {"<conType ctype=\"5\" tcp=\"1\" port=\"90-80\"/>", "1: error: invalid port range\n"},
        {"<conType tcp=\"1\" port=\"80\"/>", "1: error: no ctype specified\n"},
        {"<conType ctype=\"5\" tcp=\"1\" port=\"x\"/>", "1: error: port=\"x\": error parsing port/port range"},
        {"<conType ctype=\"5\" name=\"n\" tcp=\"1\" port=\"80\"><fwd/></conType>",
         "1: error: apptype=\"n\": empty fwd init code\n"},
        {"<conType ctype=\"5\" tcp=\"1\" port=\"80\" specificIP=\"1.2.3.*\"/>",
         "1: error: mask not allowed, exact ip address is required\n"},
        {"<conType ctype=\"5\" tcp=\"1\" port=\"80\" dynamic_port=\"d\"/>",
         "1: error: dynamic port but no dport_id defined\n"},
    };
    for (const auto &e : errors) {
        WriteFile(path("x.xml"), e.doc);
        r = zvc({"-r", "-c", "x.xml"});
        EXPECT_EQ(r.status, 1) << e.doc;
        EXPECT_NE(r.err.find(e.message), std::string::npos) << e.doc << "\n" << r.err;
        EXPECT_FALSE(Exists(path("x.vqf")));
    }
}

TEST_F(ZvcProgram, RulesWithoutTheirContextAreCountedErrors)
{
    const char *docs[][2] = {
        {"<fset><filter ctype=\"1\"><rule pat=\"x\"/></filter></fset>", "filter using contype which has not been defined"},
        {"<fset><context id=\"1\" name=\"c\"><if/></context></fset>", "missing <then> clause"},
    };
    for (const auto &d : docs) {
        WriteFile(path("l.xml"), d[0]);
        ProgramResult r = zvc({"-r", "-c", "l.xml"});
        EXPECT_EQ(r.status, 1) << d[0];
        EXPECT_NE(r.err.find(d[1]), std::string::npos) << d[0] << "\n" << r.err;
    }
}

/* Any error, also one found after the parse, fails the run: status 1, the
 * old output and the old statistics as they were, no temporary left. */
TEST_F(ZvcProgram, AnyErrorFailsTheRunAndKeepsTheOldFiles)
{
    struct {
        const char *doc;
        const char *message;
    } cases[] = {
        {"<fset/>", "1: error: agent port not defined\n1 errors during parsing\n"},
        /* found after the parse: the line of the rules it is missing for */
        {"<fset>\n<PacketEngine>\n<PacketFilter/>\n</PacketEngine>\n</fset>\n",
         "2: error: agent port not defined\n1 errors during parsing\n"},
        {"<fset>\n<conType ctype=\"3\" tcp=\"1\" port=\"22\"/>\n"
         "<SystemSetting name=\"agentPort\" value=\"abc\"/>\n</fset>\n",
         "3: error: error in zvm port list: abc\n"},
        {"<fset>\n<SystemSetting name=\"agentPort\" value=\"70000\"/>\n</fset>\n",
         "2: error: error in zvm port list: 70000\n"},
        {"<fset>\n<SystemSetting name=\"agentPort\" value=\"-1\"/>\n</fset>\n",
         "2: error: error in zvm port list: -1\n"},
        {"<fset>\n<SystemSetting name=\"agentPort\" value=\"4118\"/>\n"
         "<SystemSetting name=\"managerPort\" value=\"80,4294967296\"/>\n</fset>\n",
         "3: error: error in zvm port list: 4294967296\n"},
    };
    for (const auto &c : cases) {
        WriteFile(path("n.xml"), c.doc);
        WriteFile(path("n.vqf"), "old blob");
        WriteFile(path("zvc.stats"), "old stats");
        ProgramResult r = zvc({"-r", "-s", "-c", "n.xml"});
        EXPECT_EQ(r.status, 1) << c.doc;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.doc << "\n" << r.err;
        EXPECT_EQ(ReadFile(path("n.vqf")), "old blob") << c.doc;
        EXPECT_EQ(ReadFile(path("zvc.stats")), "old stats") << c.doc;
        EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"n.vqf", "n.xml", "zvc.stats"})) << c.doc;
        ASSERT_EQ(unlink(path("n.vqf").c_str()), 0);
        r = zvc({"-r", "-c", "n.xml"});
        EXPECT_EQ(r.status, 1) << c.doc;
        EXPECT_FALSE(Exists(path("n.vqf"))) << c.doc;
    }
}

/* The statistics replace the last ones only after a good run.  The caller
 * never typed their name: a link there is replaced itself, its target left
 * alone.  -v and -h after -s end the run without touching them. */
TEST_F(ZvcProgram, StatisticsAreReplacedWholeAfterAGoodRun)
{
    WriteFile(path("t.xml"), "<fset>\n<SystemSetting name=\"agentPort\" value=\"4118\"/>\n"
                             "<conType ctype=\"5\" tcp=\"1\" port=\"80\"/>\n</fset>\n");
    const std::string stats = "mapping zvm_ctype 5 to internal ctype 1 (internal)\n";
    ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
    WriteFile(path("real/stats"), "old");
    ASSERT_EQ(symlink("real/stats", path("zvc.stats").c_str()), 0);
    struct stat st;
    for (const char *early : {"-v", "-h"}) {
        EXPECT_EQ(zvc({"-r", "-s", early, "-c", "t.xml"}).status, 0) << early;
        ASSERT_EQ(lstat(path("zvc.stats").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << early;
    }
    ProgramResult r = zvc({"-r", "-s", "-s", "-c", "t.xml"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(path("zvc.stats")), stats);
    ASSERT_EQ(lstat(path("zvc.stats").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(path("real/stats")), "old");
    EXPECT_EQ(FolderNames(path("real")), std::vector<std::string>{"stats"});
    EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"real", "t.vqf", "t.xml", "zvc.stats"}));
    /* A failed write of the blob is a failed run. */
    WriteFile(path("zvc.stats"), "old");
    r = zvc({"-r", "-s", "-c", "t.xml", "-o", "nodir/t.vqf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(path("zvc.stats")), "old");
    EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"real", "t.vqf", "t.xml", "zvc.stats"}));
    /* So is statistics asked for that cannot be written. */
    ASSERT_EQ(unlink(path("zvc.stats").c_str()), 0);
    ASSERT_EQ(mkdir(path("zvc.stats").c_str(), 0755), 0);
    r = zvc({"-r", "-s", "-c", "t.xml"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't open zvc.stats: Is a directory\n"), std::string::npos) << r.err;
}

/* Links another user planted in a folder that everyone may write: at the
 * names the caller never typed (the default output, "zvc.stats") the link
 * is replaced and its target never written; at a name the caller gave, it
 * is refused. */
TEST_F(ZvcProgram, LinksOfAnotherUserInASharedFolderAreNotFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "planting another user's links needs root";
    ASSERT_EQ(mkdir(path("shared").c_str(), 0777), 0);
    ASSERT_EQ(chmod(path("shared").c_str(), 01777), 0);
    WriteFile(path("shared/rules.xml"), minimal_doc);
    const char *const planted[][2] = {{"shared/rules.vqf", "victim1"}, {"shared/zvc.stats", "victim2"},
                                      {"shared/named.vqf", "victim3"}};
    for (const auto &p : planted) {
        WriteFile(path(p[1]), "victim");
        ASSERT_EQ(symlink(path(p[1]).c_str(), path(p[0]).c_str()), 0);
        ASSERT_EQ(lchown(path(p[0]).c_str(), 65534, 65534), 0);
    }
    ProgramOptions options = in_dir();
    options.cwd = path("shared");
    ProgramResult r = run_zvc({"-r", "-s", "-c", "rules.xml"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_zvc({"-r", "-c", "rules.xml", "-o", "named.vqf"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't open named.vqf for writing: the link named.vqf belongs to user 65534, neither you "
                         "nor the owner of its folder: refused\n"),
              std::string::npos) << r.err;
    for (const auto &p : planted) {
        EXPECT_EQ(ReadFile(path(p[1])), "victim") << p[0];
        struct stat st;
        ASSERT_EQ(lstat(path(p[0]).c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), std::string(p[0]) == "shared/named.vqf") << p[0];
    }
    EXPECT_EQ(FolderNames(path("shared")),
              (std::vector<std::string>{"named.vqf", "rules.vqf", "rules.xml", "zvc.stats"}));

    /* A link put at the -o name after the look found nothing there is
     * replaced by the new file, never written through. */
    WriteFile(path("victim4"), "victim");
    ProgramOptions racing = options;
    racing.preload = {BuildDir() + "/tests/libzvc_link_at_leaf_fixture.so"};
    racing.env = {"ZVC_TEST_LINK_NAME=raced.vqf", "ZVC_TEST_LINK_TO=" + path("victim4")};
    r = run_zvc({"-r", "-c", "rules.xml", "-o", "raced.vqf"}, racing);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(path("victim4")), "victim");
    struct stat raced;
    ASSERT_EQ(lstat(path("shared/raced.vqf").c_str(), &raced), 0);
    EXPECT_TRUE(S_ISREG(raced.st_mode));
    ASSERT_EQ(unlink(path("shared/raced.vqf").c_str()), 0);

    /* The same link as a folder on the way: at a name given with -o, and
     * where the input's folder was swapped for it before the default
     * output is written. */
    ASSERT_EQ(mkdir(path("secret").c_str(), 0755), 0);
    WriteFile(path("secret/rules.xml"), minimal_doc);
    ASSERT_EQ(symlink("../secret", path("shared/d").c_str()), 0);
    ASSERT_EQ(lchown(path("shared/d").c_str(), 65534, 65534), 0);
    for (const auto &args : {std::vector<std::string>{"-r", "-c", "rules.xml", "-o", "d/x.vqf"},
                             std::vector<std::string>{"-r", "-c", "d/rules.xml"}}) {
        r = run_zvc(args, options);
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_NE(r.err.find("the link d belongs to user 65534, neither you nor the owner of its folder: refused\n"),
                  std::string::npos) << r.err;
    }
    EXPECT_EQ(FolderNames(path("secret")), std::vector<std::string>{"rules.xml"});
}

/* The sample document compiles to the bytes the compiler has always made
 * of it (a change to the sample or to the blob's layout renews this). */
TEST_F(ZvcProgram, SampleDocumentCompilesToItsKnownBytes)
{
    ProgramResult r = zvc({"-r", "-c", SourceDir() + "/zvx/samples/rules.xml", "-o", "sample.vqf"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string blob = ReadFile(path("sample.vqf"));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(blob.data(), blob.size(), md, &len, EVP_sha256(), nullptr), 1);
    std::string hex;
    for (unsigned int i = 0; i < len; i++) {
        char b[3];
        snprintf(b, sizeof b, "%02x", md[i]);
        hex += b;
    }
    EXPECT_EQ(hex, "6aa83d686aa336b3728a239fdf3bd8ca1a6a9ab7bb48e776683df49bf047f271");
}

/* One attribute value of 16 MB, plain and enciphered: the parser sees the
 * document in blocks that grow with an unfinished token, so the time is
 * linear in the size (well under a second here; read a line at a time it
 * took minutes).  The bound only turns a relapse into a failure. */
TEST_F(ZvcProgram, LongAttributeValueIsReadInLinearTime)
{
    std::string doc = "<fset>\n<SystemSetting name=\"agentPort\" value=\"4118\"/>\n"
                      "<conType ctype=\"3\" tcp=\"1\" port=\"80\" note=\"" +
                      std::string(16 * 1024 * 1024, 'v') + "\"/>\n<bogus/>\n</fset>\n";
    WriteFile(path("long.xml"), doc);
    WriteFile(path("long.enc"), encrypt(doc));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-r", "-c", "long.xml"}, std::vector<std::string>{"-c", "long.enc"}}) {
        ProgramOptions options = in_dir();
        options.time_limit = 20;
        ProgramResult r = run_zvc(args, options);
        EXPECT_TRUE(r.finished) << args.back() << " took more than 20 s";
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_NE(r.err.find("4: error: unrecognised element\n1 errors during parsing\n"), std::string::npos)
            << args.back() << "\n" << r.err;
    }
}

TEST_F(ZvcProgram, OutputNameAndPlace)
{
    ASSERT_EQ(mkdir(path("dir.d").c_str(), 0755), 0);
    WriteFile(path("dir.d/rules"), minimal_doc);
    ASSERT_EQ(zvc({"-r", "-c", "dir.d/rules"}).status, 0);
    EXPECT_TRUE(Exists(path("dir.d/rules.vqf")));
    EXPECT_FALSE(Exists(path("dir.vqf")));
    /* A name longer than 1024 bytes is not cut short. */
    std::string deep;
    for (int i = 0; i < 6; i++) {
        deep += std::string(200, (char)('a' + i)) + ".d";
        ASSERT_EQ(mkdir(path(deep).c_str(), 0755), 0);
        deep += "/";
    }
    WriteFile(path(deep + "rules.xml"), minimal_doc);
    ProgramResult r = zvc({"-r", "-c", deep + "rules.xml"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Exists(path(deep + "rules.vqf")));
}

TEST_F(ZvcProgram, FailedWriteKeepsTheOldOutput)
{
    WriteFile(path("a.xml"), minimal_doc);
    WriteFile(path("a.vqf"), "old");
    ProgramResult r = zvc({"-r", "-c", "a.xml"}, 20000);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("zvx_write_filters failed, a.vqf left as it was\n"), std::string::npos) << r.err;
    /* One line with the cause, not one for every write after the first. */
    size_t first = r.err.find("obfwrite ");
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("obfwrite ", first + 1), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("was written: File too large\n"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(path("a.vqf")), "old");
    EXPECT_EQ(FolderNames(dir).size(), 2u) << "a temporary file is left";
    /* A device is written in place, never replaced by a file. */
    r = zvc({"-r", "-c", "a.xml", "-o", "/dev/null"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    WriteFile(path("b.xml"), minimal_doc);
    r = zvc({"-r", "-c", "b.xml", "-o", "nodir/b.vqf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't open nodir/b.vqf for writing: "), std::string::npos) << r.err;
}

/* An output named through symbolic links replaces the file the links end
 * at, with the bytes a plain output gets; the links stay links and the
 * replaced file keeps its mode. */
TEST_F(ZvcProgram, OutputThroughSymbolicLinksReplacesTheirTarget)
{
    WriteFile(path("a.xml"), minimal_doc);
    ASSERT_EQ(zvc({"-r", "-c", "a.xml", "-o", "plain.vqf"}).status, 0);
    const std::string plain = ReadFile(path("plain.vqf"));
    ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("links").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../real/kept.vqf", path("links/relative").c_str()), 0);
    ASSERT_EQ(symlink(path("real/kept.vqf").c_str(), path("links/absolute").c_str()), 0);
    ASSERT_EQ(symlink("links/relative", path("chain").c_str()), 0);
    ASSERT_EQ(symlink("real/new.vqf", path("dangling").c_str()), 0);
    struct {
        const char *link, *target;
    } cases[] = {
        {"links/relative", "real/kept.vqf"},
        {"links/absolute", "real/kept.vqf"},
        {"chain", "real/kept.vqf"},
        {"dangling", "real/new.vqf"}, /* the target is made where the link points */
    };
    for (const auto &c : cases) {
        if (std::string(c.target) == "real/kept.vqf") {
            WriteFile(path(c.target), "old");
            ASSERT_EQ(chmod(path(c.target).c_str(), 0600), 0);
        }
        char before[256] = {};
        ASSERT_GT(readlink(path(c.link).c_str(), before, sizeof before - 1), 0);
        ProgramResult r = zvc({"-r", "-c", "a.xml", "-o", c.link});
        EXPECT_EQ(r.status, 0) << c.link << "\n" << r.err;
        struct stat st;
        ASSERT_EQ(lstat(path(c.link).c_str(), &st), 0) << c.link;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.link;
        char after[256] = {};
        ASSERT_GT(readlink(path(c.link).c_str(), after, sizeof after - 1), 0);
        EXPECT_STREQ(after, before) << c.link;
        EXPECT_EQ(ReadFile(path(c.target)), plain) << c.link;
        ASSERT_EQ(stat(path(c.target).c_str(), &st), 0);
        if (std::string(c.target) == "real/kept.vqf") {
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.link;
        }
    }
    /* No temporary is left beside the targets or the links. */
    EXPECT_EQ(FolderNames(path("real")).size(), 2u);
    EXPECT_EQ(FolderNames(path("links")).size(), 2u);

    /* Links that never end are refused before anything is written. */
    ASSERT_EQ(symlink("loop2", path("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", path("loop2").c_str()), 0);
    ProgramResult r = zvc({"-r", "-c", "a.xml", "-o", "loop1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't open loop1 for writing: " + std::string(strerror(ELOOP)) + "\n"),
              std::string::npos) << r.err;
}

/* A pipe cannot seek back to the header: it still receives the blob whole,
 * digest included, as a plain output does. */
TEST_F(ZvcProgram, PipeOutputGetsTheSameBytesAsAPlainOutput)
{
    WriteFile(path("a.xml"), minimal_doc);
    ASSERT_EQ(zvc({"-r", "-c", "a.xml", "-o", "plain.vqf"}).status, 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    /* The reader copies the pipe to a file; zvc's open waits for it. */
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        int in = open(path("fifo").c_str(), O_RDONLY);
        int out = open(path("piped.vqf").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char buf[4096];
        ssize_t n;
        while (in >= 0 && out >= 0 && (n = read(in, buf, sizeof buf)) > 0)
            if (write(out, buf, (size_t)n) != n)
                _exit(1);
        _exit(in >= 0 && out >= 0 ? 0 : 1);
    }
    ProgramResult r = zvc({"-r", "-c", "a.xml", "-o", "fifo"});
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0)
        kill(reader, SIGKILL); /* nobody opened the pipe's other end */
    int st = 0;
    ASSERT_EQ(waitpid(reader, &st, 0), reader);
    EXPECT_EQ(ReadFile(path("piped.vqf")), ReadFile(path("plain.vqf")));
    struct stat fst;
    ASSERT_EQ(lstat(path("fifo").c_str(), &fst), 0);
    EXPECT_TRUE(S_ISFIFO(fst.st_mode));
}

/* Standard output named as the output (/dev/stdout, /dev/fd/1,
 * /proc/self/fd/1) is written where it stands, on the descriptor the
 * caller opened: a log appended to keeps its lines, a pipe gets the blob,
 * what the caller writes before and after stays around it, and the
 * compiler's own lines go to standard error. */
TEST_F(ZvcProgram, StandardOutputIsWrittenOnItsDescriptor)
{
    WriteFile(path("a.xml"), minimal_doc);
    ASSERT_EQ(zvc({"-r", "-c", "a.xml", "-o", "plain.vqf"}).status, 0);
    const std::string blob = ReadFile(path("plain.vqf"));
    for (const char *name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        ProgramResult r = zvc({"-r", "-c", "a.xml", "-o", name});
        EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
        EXPECT_TRUE(r.out == blob) << name << ": standard output is not the blob alone";
        EXPECT_NE(r.err.find("hash: "), std::string::npos) << name << "\n" << r.err;
    }
    const std::string z = zvc_path();
    ProgramOptions options = in_dir();
    ProgramResult r = RunProgram("/bin/sh",
                                 {"-c", "echo line > log && \"$0\" -r -c a.xml -o /dev/stdout >> log && "
                                        "{ echo H; \"$0\" -r -c a.xml -o /dev/stdout; echo T; } > f",
                                  z},
                                 options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(path("log")) == "line\n" + blob) << "the appended log";
    EXPECT_TRUE(ReadFile(path("f")) == "H\n" + blob + "T\n") << "the blob between the caller's lines";
    EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"a.xml", "f", "log", "plain.vqf"}));
    /* Another process's descriptor is no output of this run. */
    r = zvc({"-r", "-c", "a.xml", "-o", "/proc/1/fd/1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("names no descriptor the caller handed in: refused\n"), std::string::npos) << r.err;
}

/* A descriptor the caller never handed in is no output, though the run
 * has it open by then (its lock, its statistics, a standard stream that
 * was closed): the blob never lands in the program's own files. */
TEST_F(ZvcProgram, OnlyDescriptorsTheCallerHandedInAreOutputs)
{
    WriteFile(path("a.xml"), minimal_doc);
    ASSERT_EQ(mkdir(path("tmp").c_str(), 0755), 0);
    const std::string z = zvc_path();
    ProgramOptions options = in_dir();
    options.agent_root = dir;
    const std::string not_handed_in = "names no descriptor the caller handed in: refused\n";
    const struct {
        const char *line;
        std::string message;
    } cases[] = {
        {"exec 3>&- 4>&-; \"$0\" -g -r -c a.xml -o /dev/fd/3", "is the guest-mode lock"},
        {"exec 3>&- 4>&-; \"$0\" -g -r -c a.xml -o /dev/stdout >&-", not_handed_in},
        {"exec 3>&- 4>&-; \"$0\" -s -r -c a.xml -o /dev/fd/3", not_handed_in},
        {"exec 3>&- 4>&-; \"$0\" -s -r -c a.xml -o /dev/fd/4", not_handed_in},
        {"exec 3>&- 4>&-; \"$0\" -r -c a.xml -o /dev/fd/3", "is the input file"},
        {"exec 3>&- 4>&-; \"$0\" -s -r -c a.xml -o /dev/stdout >&-", not_handed_in},
    };
    for (const auto &c : cases) {
        const char *line = c.line;
        ProgramResult r = RunProgram("/bin/sh", {"-c", line, z}, options);
        EXPECT_EQ(r.status, 1) << line << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "\n" << r.err;
        EXPECT_EQ(ReadFile(path("tmp/zvc.lck")), "") << line;
        EXPECT_FALSE(Exists(path("zvc.stats"))) << line;
    }
}

/* The blob never takes the place of the program's own statistics or
 * lock, by any spelling: the run is refused before anything is written. */
TEST_F(ZvcProgram, OutputThatIsTheStatisticsOrTheLockIsRefused)
{
    WriteFile(path("a.xml"), minimal_doc);
    ASSERT_EQ(mkdir(path("tmp").c_str(), 0755), 0);
    ASSERT_EQ(symlink("zvc.stats", path("stats.link").c_str()), 0);
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-s", "-r", "-c", "a.xml", "-o", "zvc.stats"}, "is zvc.stats"},
        {{"-s", "-r", "-c", "a.xml", "-o", "./zvc.stats"}, "is zvc.stats"},
        {{"-r", "-c", "a.xml", "-s", "-o", "stats.link"}, "is zvc.stats"},
        {{"-g", "-r", "-c", "a.xml", "-o", "tmp/zvc.lck"}, "is the guest-mode lock"},
    };
    ProgramOptions options = in_dir();
    options.agent_root = dir;
    for (const auto &c : cases) {
        ProgramResult r = run_zvc(c.args, options);
        EXPECT_EQ(r.status, 1) << c.args[5] << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(path("zvc.stats"))) << c.args[5];
    }
}

/* A stop while a temporary is open removes it; a file size limit fails
 * the write and the temporary goes with it. */
TEST_F(ZvcProgram, AStopOrASizeLimitLeavesNoTemporary)
{
    WriteFile(path("a.xml"), minimal_doc);
    ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0600), 0);
    char *program = realpath(zvc_path().c_str(), nullptr);
    ASSERT_NE(program, nullptr);
    const std::string z = program;
    free(program);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            execl(z.c_str(), "zvc", "-s", "-r", "-c", "in.fifo", (char *)nullptr);
            _exit(127);
        }
        /* The statistics' temporary is made before the input is read;
         * read and write, the pipe's open never waits. */
        int fd = open(path("in.fifo").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < 1000 && FolderNames(dir).size() < 3; i++)
            usleep(10000);
        EXPECT_EQ(FolderNames(dir).size(), 3u) << "no temporary was made";
        ASSERT_EQ(kill(child, sig), 0);
        int wst = 0;
        ASSERT_EQ(waitpid(child, &wst, 0), child);
        close(fd);
        EXPECT_TRUE(WIFSIGNALED(wst) && WTERMSIG(wst) == sig) << sig;
        EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"a.xml", "in.fifo"})) << sig;
    }
    ProgramResult r = RunProgram("/bin/sh", {"-c", "ulimit -f 1; exec \"$0\" -r -c a.xml -o big.vqf", z},
                                 in_dir());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"a.xml", "in.fifo"}));
}

/* Standard output that cannot take the hash line fails the run; an input
 * that never ends after a syntax error is not read for ever. */
TEST_F(ZvcProgram, LostStandardOutputAndEndlessInputFail)
{
    WriteFile(path("a.xml"), minimal_doc);
    ProgramResult r = RunProgram("/bin/sh", {"-c", "exec \"$0\" -r -c a.xml -o a.vqf >/dev/full", zvc_path()},
                                 in_dir());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("can't write standard output"), std::string::npos) << r.err;
    ProgramOptions options = in_dir();
    options.time_limit = 60;
    r = run_zvc({"-r", "-c", "/dev/zero", "-o", "z.vqf"}, options);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(Exists(path("z.vqf")));
}

/* Another user's files in a folder that everyone may write lend root's
 * outputs neither their mode nor their pipe, and their preload is not
 * merged into root's blob. */
TEST_F(ZvcProgram, AnotherUsersFilesInASharedFolderAreNotTrusted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "planting another user's files needs root";
    ASSERT_EQ(mkdir(path("shared").c_str(), 0777), 0);
    ASSERT_EQ(chmod(path("shared").c_str(), 01777), 0);
    WriteFile(path("shared/rules.xml"), minimal_doc);
    WriteFile(path("typed.xml"), "<fset><SystemSetting name=\"agentPort\" value=\"4118\"/>"
                                 "<conType ctype=\"5\" tcp=\"1\" port=\"80\"/></fset>");
    ASSERT_EQ(zvc({"-r", "-c", "typed.xml", "-o", "shared/preload.vqf"}).status, 0);
    for (const char *name : {"shared/rules.vqf", "shared/zvc.stats", "shared/named.vqf", "shared/preload.vqf"}) {
        if (std::string(name) != "shared/preload.vqf")
            WriteFile(path(name), "planted");
        ASSERT_EQ(chown(path(name).c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(path(name).c_str(), 0666), 0);
    }
    ASSERT_EQ(mkfifo(path("shared/fifo.vqf").c_str(), 0666), 0);
    ASSERT_EQ(chown(path("shared/fifo.vqf").c_str(), 65534, 65534), 0);
    ProgramOptions options = in_dir();
    options.cwd = path("shared");
    options.time_limit = 60;
    ProgramResult r = run_zvc({"-r", "-s", "-c", "rules.xml"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("preload.vqf: preload file belongs to user 65534, neither you nor root - ignored\n"),
              std::string::npos) << r.err;
    zvx_view v;
    std::vector<uint8_t> kept = blob("shared/rules.vqf", &v);
    EXPECT_EQ(zvx_get32(v.payload + ZVX_PL_PORT_RECORD_COUNT), 0u) << "the preload was merged";
    r = run_zvc({"-r", "-c", "rules.xml", "-o", "named.vqf"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    mode_t mask = umask(0);
    umask(mask);
    for (const char *name : {"shared/rules.vqf", "shared/zvc.stats", "shared/named.vqf"}) {
        struct stat st;
        ASSERT_EQ(lstat(path(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, 0u) << name;
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << name;
    }
    /* Their pipe is refused at once, never opened: it would hold the run
     * or hand them the blob. */
    r = run_zvc({"-r", "-c", "rules.xml", "-o", "fifo.vqf"}, options);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't open fifo.vqf for writing: fifo.vqf is no plain file and belongs to user 65534, "
                         "neither you nor root: refused\n"),
              std::string::npos) << r.err;
    /* The caller's own pipe that nobody reads fails at once too. */
    ASSERT_EQ(mkfifo(path("shared/own.fifo").c_str(), 0600), 0);
    r = run_zvc({"-r", "-c", "rules.xml", "-o", "own.fifo"}, options);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a pipe or device with nothing at its other end"), std::string::npos) << r.err;
    /* In a folder that gives new files its own group, root's group-writable
     * blob keeps root's group: the folder's group does not get to write it. */
    ASSERT_EQ(mkdir(path("sg").c_str(), 0777), 0);
    ASSERT_EQ(chown(path("sg").c_str(), 0, 65534), 0);
    ASSERT_EQ(chmod(path("sg").c_str(), 02777), 0);
    WriteFile(path("sg/rules.xml"), minimal_doc);
    WriteFile(path("sg/rules.vqf"), "old");
    ASSERT_EQ(chown(path("sg/rules.vqf").c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(path("sg/rules.vqf").c_str(), 0664), 0);
    options.cwd = path("sg");
    r = run_zvc({"-r", "-c", "rules.xml"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat sg;
    ASSERT_EQ(stat(path("sg/rules.vqf").c_str(), &sg), 0);
    EXPECT_EQ(sg.st_gid, 0u);
    EXPECT_EQ(sg.st_mode & 0777, 0664u);
}

TEST_F(ZvcProgram, PreloadFromTheInputFolder)
{
    WriteFile(path("t.xml"),
               "<fset><SystemSetting name=\"agentPort\" value=\"4118\"/>"
               "<conType ctype=\"5\" tcp=\"1\" port=\"80\"/></fset>");
    ASSERT_EQ(zvc({"-r", "-c", "t.xml", "-o", "preload.vqf"}).status, 0);
    ASSERT_EQ(chmod(path("preload.vqf").c_str(), 0644), 0);
    WriteFile(path("u.xml"), "<fset><SystemSetting name=\"agentPort\" value=\"4118\"/>"
                              "<conType ctype=\"9\" udp=\"1\" port=\"53\"/></fset>");
    ProgramResult r = zvc({"-r", "-c", "u.xml"}); /* no folder: the working folder */
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("config size "), std::string::npos) << r.out;
    zvx_view v;
    std::vector<uint8_t> kept = blob("u.vqf", &v);
    EXPECT_EQ(zvx_get32(v.payload + ZVX_PL_CTYPE_COUNT), 3u); /* preloaded type 1, new type 2 */
    EXPECT_EQ(zvx_get32(v.payload + ZVX_PL_PORT_RECORD_COUNT), 2u);

    /* A preload that group or others may write is theirs as much as the
     * caller's: it is not merged. */
    for (mode_t mode : {0664, 0646}) {
        ASSERT_EQ(chmod(path("preload.vqf").c_str(), mode), 0);
        r = zvc({"-r", "-c", "u.xml", "-o", "w.vqf"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("preload.vqf: preload file may be written by group or others - ignored\n"),
                  std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("config size "), std::string::npos) << r.out;
    }
    ASSERT_EQ(chmod(path("preload.vqf").c_str(), 0644), 0);
    ASSERT_EQ(unlink(path("w.vqf").c_str()), 0);

    /* Another build of the same version passes the version check with the
     * mismatch line; this edited copy then fails the digest. */
    std::string pre = ReadFile(path("preload.vqf"));
    std::string other = pre;
    other[20] = 1; /* build number, in the plain header */
    WriteFile(path("preload.vqf"), other);
    r = zvc({"-r", "-c", "u.xml"});
    EXPECT_NE(r.err.find("revision missmatch info=12.6.0.5633:rev=5063 expecting=12.6.0.5801:rev=5063\n"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("corrupted preload file - ignored"), std::string::npos); /* the digest covers it */

    struct {
        std::string data;
        const char *message;
    } bad[] = {
        {pre.substr(0, 100), "corrupted preload file - ignored\n"},
        {pre.substr(0, pre.size() - 1), "bad trailing magic"},
        {std::string(pre).replace(8, 4, std::string("\x0d\0\0\0", 4)), "revision missmatch info=13.6.0.5801"},
    };
    for (const auto &b : bad) {
        WriteFile(path("preload.vqf"), b.data);
        r = zvc({"-r", "-c", "u.xml"});
        EXPECT_EQ(r.status, 0) << b.message;
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("config size"), std::string::npos);
    }
    /* Nobody named the preload file: a link there is not followed, even to
     * a good preload. */
    WriteFile(path("good.vqf"), pre);
    ASSERT_EQ(unlink(path("preload.vqf").c_str()), 0);
    ASSERT_EQ(symlink("good.vqf", path("preload.vqf").c_str()), 0);
    r = zvc({"-r", "-c", "u.xml"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("preload.vqf: preload file is a link, not followed - ignored\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("config size"), std::string::npos) << r.out;
    ASSERT_EQ(unlink(path("good.vqf").c_str()), 0);

    /* A folder of that name, or a file too large to be a preload (sparse,
     * so nothing is written), is ignored with its line and never read. */
    ASSERT_EQ(unlink(path("preload.vqf").c_str()), 0);
    ASSERT_EQ(mkdir(path("preload.vqf").c_str(), 0755), 0);
    r = zvc({"-r", "-c", "u.xml"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("preload.vqf: preload file is no regular file - ignored\n"), std::string::npos) << r.err;
    ASSERT_EQ(rmdir(path("preload.vqf").c_str()), 0);
    WriteFile(path("preload.vqf"), pre);
    ASSERT_EQ(truncate(path("preload.vqf").c_str(), 100ll * 1024 * 1024 * 1024), 0);
    r = zvc({"-r", "-c", "u.xml"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("preload.vqf: preload file larger than 256 MiB - ignored\n"), std::string::npos) << r.err;
}

/* The temporary has a short name of its own beside the output, so the
 * longest name a folder takes is written; a folder named as the output is
 * named in the refusal. */
TEST_F(ZvcProgram, OutputNamesAtTheLimitAndFolders)
{
    WriteFile(path("a.xml"), minimal_doc);
    const std::string longest = std::string(NAME_MAX - 4, 'n') + ".vqf";
    ProgramResult r = zvc({"-r", "-c", "a.xml", "-o", longest});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Exists(path(longest)));
    EXPECT_EQ(FolderNames(dir).size(), 2u) << "a temporary file is left";

    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    r = zvc({"-r", "-c", "a.xml", "-o", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("can't open out for writing: Is a directory\n"), std::string::npos) << r.err;
    EXPECT_TRUE(FolderNames(path("out")).empty());
}

/* Anyone may write /tmp: the lock is never followed through a link (a root
 * run would create the link's target) nor taken on anything but a plain
 * file of its own. */
TEST_F(ZvcProgram, GuestLockRefusesLinksAndOtherFiles)
{
    ASSERT_EQ(mkdir(path("tmp").c_str(), 0755), 0);
    WriteFile(path("other"), "");
    const struct {
        const char *kind;
        int (*plant)(const std::string &lock, const std::string &box);
    } cases[] = {
        {"link", [](const std::string &lock, const std::string &box) { return symlink((box + "/made").c_str(), lock.c_str()); }},
        {"folder", [](const std::string &lock, const std::string &) { return mkdir(lock.c_str(), 0755); }},
        {"hard link", [](const std::string &lock, const std::string &box) { return link((box + "/other").c_str(), lock.c_str()); }},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(c.plant(path("tmp/zvc.lck"), dir), 0) << c.kind;
        ProgramOptions options = in_dir();
        options.agent_root = dir;
        ProgramResult r = run_zvc({"-g", "-v"}, options);
        EXPECT_EQ(r.status, 1) << c.kind;
        EXPECT_NE(r.err.find("tmp/zvc.lck is a link or no plain file: refused\n"), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(path("made"))) << c.kind;
        ASSERT_EQ(remove(path("tmp/zvc.lck").c_str()), 0);
    }
}

/* Another user's lock that no run holds, planted in a folder with the
 * sticky bit, does not switch guest runs off: root sets it aside and takes
 * a file of its own.  A lock that cannot be opened fails the run rather
 * than let it write beside another. */
TEST_F(ZvcProgram, GuestLockOfAnotherUserOrNotTakenFailsTheRun)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "planting another user's lock needs root";
    ASSERT_EQ(mkdir(path("tmp").c_str(), 01777), 0);
    ASSERT_EQ(chmod(path("tmp").c_str(), 01777), 0);
    ProgramOptions options = in_dir();
    options.agent_root = dir;
    const struct {
        const char *kind;
        int (*plant)(const std::string &lock);
    } planted[] = {
        {"file", [](const std::string &lock) { WriteFile(lock, ""); return chown(lock.c_str(), 65534, 65534); }},
        {"link", [](const std::string &lock) {
             return symlink("/nonexistent", lock.c_str()) == 0 ? lchown(lock.c_str(), 65534, 65534) : -1;
         }},
        {"pipe", [](const std::string &lock) {
             return mkfifo(lock.c_str(), 0666) == 0 ? chown(lock.c_str(), 65534, 65534) : -1;
         }},
    };
    for (const auto &p : planted) {
        ASSERT_EQ(p.plant(path("tmp/zvc.lck")), 0) << p.kind;
        ProgramResult r = run_zvc({"-g", "-v"}, options);
        EXPECT_EQ(r.status, 0) << p.kind << "\n" << r.err;
        EXPECT_EQ(r.out, "12.6.0.5801\n") << p.kind;
        struct stat st;
        ASSERT_EQ(lstat(path("tmp/zvc.lck").c_str(), &st), 0) << p.kind;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << p.kind;
        EXPECT_EQ(st.st_uid, 0u) << p.kind;
        EXPECT_EQ(FolderNames(path("tmp")), std::vector<std::string>{"zvc.lck"}) << p.kind;
        ASSERT_EQ(unlink(path("tmp/zvc.lck").c_str()), 0);
    }
    /* Their file is set aside even while they hold it: their lock is no
     * guest-mode run of root's and would switch root's runs off. */
    WriteFile(path("tmp/zvc.lck"), "");
    ASSERT_EQ(chown(path("tmp/zvc.lck").c_str(), 65534, 65534), 0);
    int theirs = open(path("tmp/zvc.lck").c_str(), O_RDWR);
    ASSERT_GE(theirs, 0);
    ASSERT_EQ(lockf(theirs, F_LOCK, 0), 0);
    pid_t nobody = fork();
    ASSERT_GE(nobody, 0);
    if (nobody == 0) {
        /* The lock is the process's: a child of its own holds it. */
        int fd = open(path("tmp/zvc.lck").c_str(), O_RDWR);
        _exit(fd >= 0 && lockf(fd, F_LOCK, 0) == 0 && pause() ? 0 : 1);
    }
    close(theirs);
    for (int i = 0; i < 500; i++) {
        int probe = open(path("tmp/zvc.lck").c_str(), O_RDWR);
        int taken = probe >= 0 && lockf(probe, F_TEST, 0) != 0;
        if (probe >= 0)
            close(probe);
        if (taken)
            break;
        usleep(10000);
    }
    ProgramResult set_aside = run_zvc({"-g", "-v"}, options);
    kill(nobody, SIGKILL);
    waitpid(nobody, nullptr, 0);
    EXPECT_EQ(set_aside.status, 0) << set_aside.err;
    EXPECT_EQ(set_aside.err.find("waiting for the lock"), std::string::npos) << set_aside.err;
    struct stat mine;
    ASSERT_EQ(stat(path("tmp/zvc.lck").c_str(), &mine), 0);
    EXPECT_EQ(mine.st_uid, 0u);
    /* Root's own lock while another run holds it is waited for: guest runs
     * run one at a time. */
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        int fd = open(path("tmp/zvc.lck").c_str(), O_RDWR);
        if (fd < 0 || lockf(fd, F_LOCK, 0) != 0 || write(ready[1], "x", 1) != 1)
            _exit(1);
        sleep(2);
        _exit(0);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    ProgramResult held = run_zvc({"-g", "-v"}, options);
    int wst = 0;
    ASSERT_EQ(waitpid(holder, &wst, 0), holder);
    EXPECT_EQ(held.status, 0) << held.err;
    EXPECT_NE(held.err.find("waiting for the lock"), std::string::npos) << held.err;
    struct stat after;
    ASSERT_EQ(stat(path("tmp/zvc.lck").c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 0u);
    ASSERT_EQ(unlink(path("tmp/zvc.lck").c_str()), 0);
    ProgramResult r;
    ASSERT_EQ(rmdir(path("tmp").c_str()), 0);
    r = run_zvc({"-g", "-v"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot take the lock " + path("tmp/zvc.lck") + ": No such file or directory\n"),
              std::string::npos) << r.err;
}

TEST_F(ZvcProgram, GuestLockIsTakenBeforeTheVersion)
{
    ASSERT_EQ(mkdir(path("tmp").c_str(), 0755), 0);
    ProgramOptions options = in_dir();
    options.agent_root = dir;
    ProgramResult r = run_zvc({"-g", "-v"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "12.6.0.5801\n");
    EXPECT_TRUE(Exists(path("tmp/zvc.lck")));
}

} // namespace
