/* zvc run as a program over payload filters: the automaton of a small
 * rule set read back from the written blob, and documents whose errors
 * end the run with status 1 and no output. */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "file_io.h"
#include "temp_dir.h"
#include "zvx_blob.h"
#include "zvx_test_util.h"

using namespace qorbtest;
using namespace zvxtest;

namespace {

class ZvcFilterProgram : public ::testing::Test {
protected:
    TempDir box{"zvc_filter_test"};
    std::string path(const std::string &name) const { return box.Path(name); }

    ProgramResult zvc(const std::vector<std::string> &args)
    {
        ProgramOptions options;
        options.argv0 = "zvc";
        options.cwd = box.Path();
        return run_zvc(args, options);
    }

    /* Compiles a filter around body from "in.xml" to "in.vqf". */
    ProgramResult compile_filter(const std::string &body, const std::string &apptype_body = "")
    {
        WriteFile(path("in.xml"), "<?xml version=\"1.0\"?>\n<fset>\n<SystemSetting name=\"agentPort\" value=\"4118\"/>\n"
                                  "<conType ctype=\"1\" name=\"web\" tcp=\"1\" port=\"80\">" +
                                      apptype_body + "</conType>\n<filter ctype=\"1\" name=\"f\" id=\"1\">\n" +
                                      body + "</filter>\n</fset>\n");
        // The output name follows zvc_default_output, which turns in.xml into in.vqf inside the
        // box, so each test reads back or checks "in.vqf" by that name.
        return zvc({"-r", "-c", "in.xml"});
    }
};

// Reads 32-bit word i of a table that starts at p, at byte offset 4 * i.
uint32_t u32(const uint8_t *p, size_t i = 0) { return zvx_get32(p + 4 * i); }

TEST_F(ZvcFilterProgram, HeSheHisHersCompileToTheirTables)
{
    // There are four patterns: he, SHE, his and hers. That makes 2 + 3 + 3 + 4 = 12 pattern
    // characters. A trie built from them has a root and nine nodes (h, he, s, sh, she, hi, his,
    // her, hers), which gives the 10 states in the report.
    ProgramResult r = compile_filter("<rule pat=\"he\">\nlog \"he\"\n</rule>\n<rule pat=\"SHE\">\nlog \"she\"\n</rule>\n"
                                     "<rule pat=\"his\">\nlog \"his\"\n</rule>\n<rule pat=\"hers\">\nlog \"hers\"\n"
                                     "</rule>\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole statistics line for tag 0 is matched at once, so a change to any one figure fails
    // the test.
    EXPECT_NE(r.err.find("tag 0: rules=4 pattern chars=12; orig states=10, total states=10; compressed states=10 "
                         "firstoneway=9; firstmatching=9 total accepting=1; rulesize=5\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("total subops "), std::string::npos);
    std::string s = ReadFile(path("in.vqf"));
    std::vector<uint8_t> blob(s.begin(), s.end());
    zvx_view v;
    // zvx_read_filters returns 0 when the blob parses, and fills v with pointers into blob. Those
    // pointers are only good while blob lives.
    ASSERT_EQ(zvx_read_filters(blob.size(), blob.data(), &v), 0);
    const uint8_t *d = v.payload + ZVX_PL_PATTERNS;
    EXPECT_EQ(zvx_get32(v.payload + ZVX_PL_PATTERN_TAG_COUNT), 1u);
    // States 0 to 8 are full states with 256 transition words each, and state 9 is the one sparse
    // state. The sparse start table has one word per state (10), and the one sparse entry is the
    // end mark of state 9.
    EXPECT_EQ(u32(d + ZVX_PD_STATE_COUNT), 10u);
    EXPECT_EQ(u32(d + ZVX_PD_FULL_STATE_COUNT), 9u);
    EXPECT_EQ(u32(d + ZVX_PD_FIRSTONEWAY), 9u);
    EXPECT_EQ(u32(d + ZVX_PD_FIRSTMATCHING), 9u);
    EXPECT_EQ(u32(d + ZVX_PD_SPARSE_START_COUNT), 10u);
    EXPECT_EQ(u32(d + ZVX_PD_SPARSE_ENTRY_COUNT), 1u);
    // There are five rule entries, and index 0 is unused. That is why the loop below starts at k =
    // 1 while the tables have six slots.
    EXPECT_EQ(u32(d + ZVX_PD_RULE_COUNT), 5u);
    EXPECT_EQ(u32(d + ZVX_PD_EXTRA_RULE_COUNT), 0u);
    EXPECT_EQ(u32(d + ZVX_PD_COUNTER_COUNT), 0u);

    uint8_t *const *a = v.automaton[0];
    /* states by node id: h 1, he 2, s 3, sh 4, she 5, hi 6, his 7, her 8; hers is the sparse 9 */
    const uint32_t fail[10] = {0, 0, 0, 0, 2, 4, 0, 6, 0, 6};
    // Index by state: a[3] holds the fail target and a[4] the first rule entry, where 0 means no
    // match. Only states 2, 5, 7 and 9 have entries, one for each of the four accepting patterns.
    const uint32_t first_rule[10] = {0, 0, 1, 0, 0, 2, 0, 4, 0, 5};
    for (int st = 0; st < 10; st++) {
        EXPECT_EQ(u32(a[3], st), fail[st]) << st;
        EXPECT_EQ(u32(a[4], st), first_rule[st]) << st;
    }
    EXPECT_EQ(u32(a[1], 9), 0u);   /* hers: its entries from 0 */
    EXPECT_EQ(u32(a[2], 0), 256u); /* no children, only the end mark */
    // The full table is indexed state * 256 + byte. From state 8 both 's' and 'S' lead to state 9,
    // so the two letter cases share one transition. The word is (9 << 2) | 3 = 39.
    EXPECT_EQ(u32(a[0], 8 * 256 + 's'), (9u << 2) | 2 | 1);
    EXPECT_EQ(u32(a[0], 8 * 256 + 'S'), (9u << 2) | 2 | 1);

    /* rule runs: he | he SHE | his | hers, each rule's first instruction
     * right after the code of the rule before (log and two BREAKs) */
    const uint32_t op[6] = {0, 1, 1, 4, 7, 10};
    // Entries 1, 4 and 5 each make up a whole run, and all three carry bits 0x20, 0x08 and 0x40.
    // In the two-entry run of she, entry 2 carries 0x40 alone and entry 3 carries 0x08 | 0x40.
    const uint8_t flags[6] = {0, 0x20 | 0x08 | 0x40, 0x40, 0x08 | 0x40, 0x20 | 0x08 | 0x40, 0x20 | 0x08 | 0x40};
    const uint8_t length[6] = {0, 2, 2, 3, 3, 4};
    for (int k = 1; k < 6; k++) {
        const uint8_t *rule = a[5] + k * ZVX_RULE_SIZE;
        // Each rule's code is three instructions long, so the start indexes step 1, 4, 7, 10.
        // Entries 1 and 2 both point at instruction 1 because both are the he rule.
        EXPECT_EQ(u32(rule + 8), op[k]) << k;
        EXPECT_EQ(rule[37], flags[k]) << k;
        EXPECT_EQ(rule[3], length[k]) << k;
        EXPECT_EQ(rule[2], 1) << k;
    }
    // The scratch area has one zeroed slot for each of the six rule-table indexes, 0 included.
    for (size_t i = 0; i < 6 * ZVX_RULE_SCRATCH_SIZE; i++)
        EXPECT_EQ(a[6][i], 0) << i;
    const uint8_t *ops = (const uint8_t *)zvx_get64(v.payload + ZVX_PL_OPS);
    // Instructions are 12 bytes apart. This reads the 16-bit code of instruction 1, the first one
    // of the he rule.
    EXPECT_EQ(zvx_get16(ops + 12 * 1), 55); /* the he rule's log */
}

TEST_F(ZvcFilterProgram, FilterErrorsEndTheRunWithoutOutput)
{
    std::string sixteen;
    // This makes sixteen rules, numbered 1 to 16. Each pattern holds a \d class, so each counts as
    // an extended pattern, and the sixteenth goes past the limit.
    for (int i = 0; i < 16; i++)
        sixteen += "<rule pat=\"a" + std::to_string(i) + "\\db\">\nbreak\n</rule>\n";
    // Each case gives the failing filter body and a piece of the message. The piece is found
    // anywhere in stderr, so other messages may come before or after it.
    const struct {
        std::string body;
        const char *message;
    } cases[] = {
        {"<rule pat=\"\\d\\d\">\nbreak\n</rule>\n",
         "error: filter=\"f\" rule=1: invalid pattern: has only char class content and no fixed string part\n"},
        {sixteen, "rule=16: too many extended patterns in filter(16)\n"},
        {"<rule pat=\"x\" event=\"e\">\nbreak\n</rule>\n", "rule=1: pattern cannot be specified for event rule\n"},
        {"<rule pat=\"x\">\n<break/>\n</rule>\n", "rule=1: <break/continue> not inside <for>\n"},
        {"<rule pat=\"x\">\n<if>\neq r1 1\n<then/>\n<else/>\n<else/>\n</if>\n</rule>\n",
         "rule=1: extraneous else clause\n"},
        {"<rule pat=\"x\">\nstartcount r1\n</rule>\n<rule pat=\"y\">\nbreak\n</rule>\n", "rule=2: missing counter\n"},
    };
    for (const auto &c : cases) {
        // Every case uses the same box, so if any case wrote in.vqf, the check for every later
        // case would fail too.
        ProgramResult r = compile_filter(c.body, "<event name=\"e\"/>");
        EXPECT_EQ(r.status, 1) << c.body;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.body << "\n" << r.err;
        EXPECT_FALSE(Exists(path("in.vqf"))) << c.body;
    }
}

/* State numbers above 2^18 do not fit the sparse entries: no blob. */
TEST_F(ZvcFilterProgram, AutomataTooLargeForTheirTablesWriteNothing)
{
    // The fixed seed makes the 1100 patterns the same on every run. At 255 letters each they total
    // 280500 characters. Random patterns share almost no prefixes, so the trie passes 2^18 =
    // 262144 states.
    std::mt19937 rng(7);
    std::string body;
    for (int i = 0; i < 1100; i++) {
        std::string p;
        for (int k = 0; k < 255; k++)
            p += (char)('a' + rng() % 26);
        body += "<rule pat=\"" + p + "\">\nbreak\n</rule>\n";
    }
    ProgramResult r = compile_filter(body);
    EXPECT_EQ(r.status, 1);
    // Only the first 2000 bytes are echoed, since the run may print a long report before it fails.
    EXPECT_NE(r.err.find("compilepattern: automaton too large"), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_FALSE(Exists(path("in.vqf")));
}

} // namespace
