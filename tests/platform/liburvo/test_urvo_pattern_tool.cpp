/* urvo-pattern: a signature list becomes a pattern file that the engine
 * loads; a bad line names its number and writes nothing. */
#include <gtest/gtest.h>
#include <string.h>

#include "build_paths.h"
#include "file_io.h"
#include "mem_plugin.h"
#include "program_runner.h"
#include "temp_dir.h"
#include "urvo.h"

namespace {

// Fixture for the urvo-pattern tests: each test gets its own temporary directory, and the tool is
// run from the build tree's bin directory.
class PatternTool : public ::testing::Test {
protected:
    qorbtest::TempDir dir{"urvo_pattern_tool"};
    std::string tool = qorbtest::BuildDir() + "/bin/urvo-pattern";

    /* Runs the tool with input on its standard input. */
    qorbtest::ProgramResult Make(const std::string &input, const std::string &out = "mox$gar.001",
                                 const std::string &version = "12345678")
    {
        EXPECT_TRUE(qorbtest::WriteFile(dir.Path("input.txt"), input));
        return qorbtest::RunProgram("/bin/sh", {"-c", "exec \"$0\" \"$1\" \"$2\" < \"$3\"", tool, dir.Path(out),
                                                version, dir.Path("input.txt")});
    }
};

// Zero and empty by default, so a scan that never reports the outer layer comes back with status 0
// and no names.
struct Found {
    int status = 0;
    std::string name, long_name;
    int level = 0;
};

Found ScanWith(KXHANDLE h, const std::string &content)
{
    // The callback is a captureless lambda turned into a function pointer, so it cannot capture
    // anything. Results leave it through this thread_local, which is reset at the start of every
    // call.
    static thread_local Found found;
    found = Found();
    KXSetProcessFileCallBackFunc(h, [](void *, KXPFCB *pfcb, int time, int *) {
        // Only calls with time 1 for the outermost layer are recorded, and a later call like that
        // overwrites an earlier one; the long name is read only when an entry list is present.
        if (time == 1 && pfcb->pfcb_CompressLayer == 0) {
            found.status = pfcb->pfcb_Status;
            if (pfcb->pfcb_VirusInfo) {
                found.name = pfcb->pfcb_VirusInfo->vi_VirusName;
                found.level = pfcb->pfcb_VirusInfo->vi_Level;
                if (pfcb->pfcb_VirusInfo->vi_Entries)
                    found.long_name = pfcb->pfcb_VirusInfo->vi_Entries->de_LongName;
            }
        }
        return 0;
    });
    MemFile f(content);
    RESOURCE *res = nullptr;
    EXPECT_EQ(KXOpenResource(f.plugin(), KX_RES_PLUGIN, 1, 0, 0, &res), 0);
    KXRESOURCE_DESC desc = {"/f", "/f", res, KX_RES_PLUGIN};
    // The return value is ignored because everything checked comes through the callback.
    KXScanResource(h, &desc, nullptr);
    KXCloseResource(res);
    return found;
}

}  // namespace

TEST_F(PatternTool, WritesAFileTheEngineLoads)
{
    // The input covers a comment line, a blank line, a signature with defaults, a line with all
    // options that ends in CRLF, and a sha1 hash line.
    std::string input = "# a comment\n"
                        "\n"
                        "Plain.A\t" + HexOf("PLAIN-BYTES") + "\n"
                        "Full.B\t" + HexOf("FULL-BYTES") + "\ttype=Trojan\tlevel=2\taction=4,0\tlong=Full.B.long\r\n"
                        "Hash.C\tsha1:" + std::string(40, 'a') + "\ttype=Spyware\n";
    qorbtest::ProgramResult r = Make(input);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = qorbtest::ReadFile(dir.Path("mox$gar.001"));
    // Every option left out gets its default written: type=Virus, level=0, action=25,25, and long
    // equal to the name. The CR, the comment and the blank line do not appear in the output.
    EXPECT_EQ(text, "URVO-PATTERN 1\n"
                    "version 12345678\n"
                    "sig Plain.A hex=" + HexOf("PLAIN-BYTES") + " type=Virus level=0 action=25,25 long=Plain.A\n"
                    "sig Full.B hex=" + HexOf("FULL-BYTES") + " type=Trojan level=2 action=4,0 long=Full.B.long\n"
                    "hash Hash.C sha1=" + std::string(40, 'a') + " type=Spyware level=0 action=25,25 long=Hash.C\n");
    // Only the input and the output are left, so no temporary file remains after the write.
    EXPECT_EQ(qorbtest::FolderNames(dir.Path("")), (std::vector<std::string>{"input.txt", "mox$gar.001"}));

    KXHANDLE h = 0;
    ASSERT_EQ(KXInit(0, "QRB", 0, &h), 0);
    ASSERT_EQ(KXSetPatternPath(h, dir.Path().c_str()), 0);
    // The file is picked up by its name prefix inside the pattern path that was set just before.
    ASSERT_EQ(KXReadVirusPattern(h, 0, "mox$gar.", nullptr), 0);
    ASSERT_EQ(KXSetConfig(h, KXCFG_URVO_AGGRESSIVE_LEVEL, 4, nullptr), 0);
    uint32_t version = 0;
    ASSERT_EQ(KXGetPatternProperty(h, KXPP_QUERY_VERSION, "mox$gar.", &version), 0);
    EXPECT_EQ(version, 12345678u);
    Found f = ScanWith(h, "xx FULL-BYTES xx");
    EXPECT_EQ(f.status, KX_RC_VIRUS_FOUND);
    EXPECT_EQ(f.name, "Full.B");
    EXPECT_EQ(f.long_name, "Full.B.long");
    EXPECT_EQ(f.level, 2);
    KXVIRUS_PROPERTY prop;
    // The option action=4,0 is stored as two values: action 4 and action2 0.
    ASSERT_EQ(KXGetVirusPropertyByName(h, "Full.B", KXVPN_QUERY_MAJOR, 0, &prop), 0);
    EXPECT_EQ(prop.action, 4);
    EXPECT_EQ(prop.action2, 0);
    EXPECT_STREQ(prop.type_name, "Trojan");
    f = ScanWith(h, "PLAIN-BYTES");
    // Plain.A had no long= option, so its long name is its own name.
    EXPECT_EQ(f.long_name, "Plain.A");
    KXQuit(h);
}

TEST_F(PatternTool, NoSignaturesIsAValidFile)
{
    // A list that has only a comment and a blank line still gives the header line and the version
    // line.
    qorbtest::ProgramResult r = Make("# nothing yet\n\n", "xqblack.001", "1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qorbtest::ReadFile(dir.Path("xqblack.001")), "URVO-PATTERN 1\nversion 1\n");
}

/* A bad line is named by its number and nothing is written: an older file
 * stays as it was. */
TEST_F(PatternTool, BadLinesWriteNothing)
{
    // Each case checks that this existing content is still there, which shows nothing was written.
    ASSERT_TRUE(qorbtest::WriteFile(dir.Path("mox$gar.001"), "older"));
    std::string good = "Good.A\t" + HexOf("GOOD") + "\n";
    struct Case {
        std::string line;
        const char *why;
    } cases[] = {
        {"NoTab", "line 2: expected NAME<TAB>HEX"},
        {"Odd\tabc", "line 2: the bytes"},
        {"NotHex\tzz", "line 2: the bytes"},
        {"Big\t" + std::string(8194, 'a'), "line 2: the bytes"},
        {"Short\tsha1:abcd", "line 2: a SHA-1"},
        {"Sp ace\t6161", "line 2: a name"},
        {std::string(64, 'N') + "\t6161", "line 2: a name"},
        {"Opt\t6161\tcolour=red", "line 2: unknown option colour"},
        {"Opt\t6161\ttype=" + std::string(18, 't'), "line 2: type"},
        {"Opt\t6161\tlevel=17", "line 2: level"},
        {"Opt\t6161\taction=3", "line 2: action"},
        {"Opt\t6161\taction=3,256", "line 2: action"},
        {"Opt\t6161\tlong=has space", "line 2: long"},
        {"Opt\t6161\tlevel=1\tlevel=2", "line 2: option level given twice"},
        {"Opt\t6161\t", "line 2: option"},
        {std::string("Nul\t61\0" "62", 9), "line 2: a NUL"},
        {"Long\t" + std::string(20000, 'a'), "line 2: longer than 16384 bytes"},
    };
    for (const Case &k : cases) {
        qorbtest::ProgramResult r = Make(good + k.line + "\n" + good);
        EXPECT_EQ(r.status, 1) << k.line;
        // A result of 0 from rfind at position 0 means the error message starts with the expected
        // reason.
        EXPECT_EQ(r.err.rfind(k.why, 0), 0u) << r.err;
        EXPECT_EQ(qorbtest::ReadFile(dir.Path("mox$gar.001")), "older") << k.line;
        // A count of two means input.txt and the old file only, with no temporary left behind.
        EXPECT_EQ(qorbtest::FolderNames(dir.Path("")).size(), 2u) << k.line;
    }
    // A bad version argument gives status 2, not the status 1 used for bad lines. The values tried
    // are leading blanks, signs, zero, 4294967296 (2 to the 32nd), trailing junk and an empty
    // string.
    for (const char *version : {"-1", " -5", "\t-1", " 5", "+5", "0", "4294967296", "12x", ""}) {
        qorbtest::ProgramResult r = Make(good, "mox$gar.001", version);
        EXPECT_EQ(r.status, 2) << version;
        EXPECT_EQ(qorbtest::ReadFile(dir.Path("mox$gar.001")), "older");
    }
}

/* The engine takes the newest file whole or not at all: a list past its
 * bounds is refused with the bound named, and nothing is written. */
TEST_F(PatternTool, ListsTheEngineWouldRefuseWriteNothing)
{
    std::string many;
    // The loop runs from 0 up to and including KX_PATTERN_SIGS_MAX, which is one line more than
    // the limit, so the error names the first line past it.
    for (unsigned i = 0; i <= KX_PATTERN_SIGS_MAX; i++)
        many += "S\t61\n";
    std::string wide;
    // Each line has 8192 hex digits, fewer than the 8194 that the Big case rejects. Lines are
    // added until the text is larger than KX_PATTERN_FILE_MAX.
    for (unsigned i = 0; wide.size() <= KX_PATTERN_FILE_MAX; i++)
        wide += "W" + std::to_string(i) + "\t" + std::string(8192, 'a') + "\n";
    const struct {
        // A reference, so the two large inputs are not copied; both stay alive through the loop
        // below.
        const std::string &input;
        const char *why;
    } cases[] = {
        {many, "line 1000001: more than 1000000 signatures"},
        {wide, "the pattern file would be larger than 67108864 bytes"},
    };
    for (const auto &c : cases) {
        qorbtest::ProgramResult r = Make(c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        // There is no earlier output file here, and a refused list leaves nothing next to the
        // input.
        EXPECT_EQ(qorbtest::FolderNames(dir.Path("")), std::vector<std::string>{"input.txt"});
    }
}

/* A run killed before its rename left a temporary: the next run removes it. */
TEST_F(PatternTool, StaleTemporaryOfTheFileGoes)
{
    // The stale file's name is the output name, then .tmp., then the id from EndedProcessId(),
    // then .1.
    std::string stale = "mox$gar.001.tmp." + std::to_string(qorbtest::EndedProcessId()) + ".1";
    ASSERT_TRUE(qorbtest::WriteFile(dir.Path(stale), "half"));
    ASSERT_EQ(Make("A\t6161\n").status, 0);
    EXPECT_EQ(qorbtest::FolderNames(dir.Path("")), (std::vector<std::string>{"input.txt", "mox$gar.001"}));
}

/* Asking for help is no failure: the usage on standard output, status 0. */
TEST_F(PatternTool, HelpIsNoFailure)
{
    for (const char *ask : {"-h", "--help"}) {
        // Run directly with only the help flag; no output path or version is given.
        qorbtest::ProgramResult r = qorbtest::RunProgram(tool, {ask});
        EXPECT_EQ(r.status, 0) << ask;
        EXPECT_EQ(r.out.rfind("usage: urvo-pattern OUT VERSION", 0), 0u) << r.out;
    }
    // Asking for help creates nothing in the directory.
    EXPECT_TRUE(qorbtest::FolderNames(dir.Path("")).empty());
}
