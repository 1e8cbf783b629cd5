/* zvc run as a program on documents with code and decoder types: the
 * written blob carries the instructions and decoder tables byte for byte,
 * and bad code ends the run with status 1 and no output. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "file_io.h"
#include "temp_dir.h"
#include "zvx_blob.h"
#include "zvx_test_util.h"

using namespace qorbtest;
using namespace zvxtest;

namespace {

class ZvcCodeProgram : public ::testing::Test {
protected:
    // Scratch folder for one test: compile writes c.xml into it and runs zvc there, and blob and
    // the error cases look for c.vqf in the same place.
    TempDir box{"zvx_code_test"};

    /* Compiles an application type around body with zvc -r. */
    ProgramResult compile(const std::string &body, const std::string &top = "")
    {
        box.Write("c.xml", "<fset>\n<SystemSetting name=\"agentPort\" value=\"4118\"/>\n" + top +
                               "<conType ctype=\"1\" name=\"app\" tcp=\"1\" port=\"80\">\n" + body +
                               "</conType>\n</fset>\n");
        ProgramOptions options;
        options.argv0 = "zvc";
        // With cwd set to the folder, the relative c.xml resolves here, and blob expects the
        // output as c.vqf beside it.
        options.cwd = box.Path();
        return run_zvc({"-r", "-c", "c.xml"}, options);
    }
    // Reads the output back and parses it into v. The tests hold the returned buffer in a local
    // while they read v, which zvx_read_filters filled from it.
    std::vector<uint8_t> blob(zvx_view *v)
    {
        std::string s = box.Read("c.vqf");
        std::vector<uint8_t> b(s.begin(), s.end());
        // EXPECT rather than ASSERT, so a blob that fails to parse is reported but the caller
        // still gets the bytes.
        EXPECT_EQ(zvx_read_filters(b.size(), b.data(), v), 0);
        return b;
    }
};

// Lays out one ZVX_OP_SIZE-byte instruction: a 16-bit opcode at byte 0, flags at byte 2, a at byte
// 4 and b at byte 8. Byte 3 and any tail stay zero. For example, insn(2, 0x01, 5) starts 02 00 01
// 00 and then 5 in zvx_put32 order.
std::vector<uint8_t> insn(uint16_t opcode, uint8_t flags, uint32_t a, uint32_t b = 0)
{
    std::vector<uint8_t> o(ZVX_OP_SIZE, 0);
    zvx_put16(o.data(), opcode);
    o[2] = flags;
    zvx_put32(o.data() + 4, a);
    zvx_put32(o.data() + 8, b);
    return o;
}

TEST_F(ZvcCodeProgram, InstructionsLandInTheBlob)
{
    // Four instructions on three lines: `;` separates two on one line and `#` starts a comment.
    // The expected forms show that !eq gives opcode 130 where eq gives 2, that r1 and r2 appear as
    // flags 0x01 and 0x02, and that 0x10 is read as hex (16).
    ProgramResult r = compile("<fwd>\neq r1 5\n!eq r1 5\nadd r1 c2; eq r2 0x10 # c\n</fwd>\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The count is 7 in the log and in the payload: slot 0 plus the four source instructions plus
    // two opcode-1 instructions with zero operands.
    EXPECT_NE(r.err.find("total subops 7\n"), std::string::npos) << r.err;
    zvx_view v;
    std::vector<uint8_t> b = blob(&v);
    ASSERT_EQ(zvx_get32(v.payload + ZVX_PL_OP_COUNT), 7u);
    std::vector<uint8_t> want;
    for (const auto &o : {insn(2, 0x01, 5), insn(130, 0x01, 5), insn(11, 0x11, 10), insn(2, 0x02, 16),
                          insn(1, 0, 0), insn(1, 0, 0)})
        want.insert(want.end(), o.begin(), o.end());
    const uint8_t *ops = v.block[ZVX_BLK_OPS];
    // Compares slots 1 to 6. Slot 0 is not checked.
    EXPECT_EQ(std::vector<uint8_t>(ops + ZVX_OP_SIZE, ops + 7 * ZVX_OP_SIZE), want);
    EXPECT_EQ(zvx_get32(v.block[ZVX_BLK_CTYPE_PORTS] + 28), 1u); /* the type's forward code */
}

TEST_F(ZvcCodeProgram, DecoderTablesLandInTheBlob)
{
    // Six decoder elements under one type: le sets the default endianness that int2 and int4 need;
    // munch, istr and regex each add a table, which the checks below find.
    ProgramResult r = compile("<type name=\"p:t\">\n<le/><int2/><int4/>\n<munch pat=\"^|0d 0a|\"/>\n"
                           "<istr pat=\"aBC\"/>\n<regex pat=\"ab*c\"/>\n</type>\n");
    ASSERT_EQ(r.status, 0) << r.err;
    zvx_view v;
    std::vector<uint8_t> b = blob(&v);
    const uint8_t *pool = v.block[ZVX_BLK_PAYLOAD_POOL];
    ASSERT_EQ(zvx_get32(v.payload + ZVX_PL_DECODER_OP_COUNT), 7u);
    const uint8_t *dec = v.block[ZVX_BLK_DECODER_OPS];
    // Row i is {kind, argument} for the 8-byte decoder op i. Only rows 1 to 6 are compared. Op 0's
    // second word is checked separately, as the pool offset of the type name.
    const uint32_t kinds[7][2] = {{55, 0}, {1, 0}, {2, 0}, {15, 0}, {7, 0}, {13, 0}, {55, 0}};
    for (int i = 1; i < 7; i++) {
        EXPECT_EQ(zvx_get32(dec + 8 * i), kinds[i][0]) << i;
        EXPECT_EQ(zvx_get32(dec + 8 * i + 4), kinds[i][1]) << i;
    }
    EXPECT_STREQ((const char *)pool + zvx_get32(dec + 4), "p:t");

    ASSERT_EQ(zvx_get32(v.payload + ZVX_PL_BYTE_SET_COUNT), 1u);
    // The ^ in ^|0d 0a| inverts the set: every byte is 0xFF except CR (13) and LF (10).
    for (int c = 0; c < 256; c++)
        EXPECT_EQ(v.block[ZVX_BLK_BYTE_SETS][c], c == 13 || c == 10 ? 0 : 0xFF) << c;

    ASSERT_EQ(zvx_get32(v.payload + ZVX_PL_SCAN_TABLE_COUNT), 1u);
    const uint8_t *t = v.block[ZVX_BLK_SCAN_TABLES];
    for (int c = 0; c < 256; c++) {
        // istr matches without case, so upper and lower case share shifts. For "aBC" (length 3), a
        // is 2 from the end and b is 1; the last character c and every other byte get the full
        // length 3.
        uint32_t shift = (c == 'a' || c == 'A') ? 2 : (c == 'b' || c == 'B') ? 1 : 3;
        EXPECT_EQ(zvx_get32(t + 4 * c), shift) << c;
    }
    EXPECT_EQ(zvx_get32(t + 4 * 256), 3u);
    uint32_t at = zvx_get32(t + 4 * 257);
    // The pool holds the pattern lower-cased, behind a length byte: \3 then abc.
    EXPECT_EQ(std::string((const char *)pool + at, 4), std::string("\3abc", 4));
    EXPECT_EQ(zvx_get32(t + 4 * 258), 1u);

    ASSERT_EQ(zvx_get32(v.payload + ZVX_PL_REGEX_COUNT), 1u);
    const uint8_t *x = v.block[ZVX_BLK_REGEXES];
    const struct {
        unsigned word;
        uint32_t value;
    } words[] = {{0, 2}, {1, 1}, {2, 2}, {3 + 'a', 1}, {3 + 'b', 2}, {3 + 'c', 4}, {3 + 'd', 0},
                 {259, 2}, {260, 1}, {261, 4}, {262, 0}};
    for (const auto &w : words)
        EXPECT_EQ(zvx_get32(x + 4 * w.word), w.value) << w.word;
}

TEST_F(ZvcCodeProgram, BadCodeEndsWithoutOutput)
{
    const struct {
        const char *body;
        const char *top;
        const char *message;
    } cases[] = {
        {"<fwd>\n!add r1 1\n</fwd>\n", "", "internal op table check failed, instruction !add"},
        {"<fwd>\neq r12 1\n</fwd>\n", "", "invalid register r12"},
        {"<fwd>\ndrop \"x\"\n</fwd>\n", "", "instruction not allowed in this context"},
        {"<fwd>\nloadle r1 3\n</fwd>\n", "", "invalid load size"},
        {"<fwd>\ncounter 1\n</fwd>\n", "", "internal op table check failed, instruction counter"},
        {"<type name=\"pt\"/>\n", "", "type name pt is not of form prefix:name"},
        {"<type name=\"p:t\"><int2/></type>\n", "", "no preceeding default endian in type"},
        {"<type name=\"p:t\"><case val=\"1\"/></type>\n", "", "case can only be used inside a choice"},
        {"<type name=\"p:t\"><regex pat=\"ab*\"/></type>\n", "", "pat=\"ab*\": error in regexp"},
        {"<type name=\"p:t\"><regex pat=\"^a?b\"/></type>\n", "", "pat=\"^a?b\": error in regexp"}, /* cannot be built */
        {"<type name=\"p:t\"><regex pat=\"a||b\"/></type>\n", "", "pat=\"a||b\": error in regexp"},
        {"<type name=\"p:t\"><regex pat=\"ab|\"/></type>\n", "", "pat=\"ab|\": error in regexp"},
        {"<fwd>\nstrload r1 \"", "", "edit string too long"},
        {"", "#pragma tag(99)\n", "invalid tag value 99"},
    };
    for (const auto &c : cases) {
        std::string body = c.body;
        // The strload case is left open, so the loop closes it with 300 'a's, the closing quote
        // and </fwd>. That string is long enough to be rejected.
        if (body.find("strload") != std::string::npos)
            body += std::string(300, 'a') + "\"\n</fwd>\n";
        ProgramResult r = compile(body, c.top);
        EXPECT_EQ(r.status, 1) << body;
        EXPECT_NE(r.err.find(std::string(": error: ") + (*c.top ? "" : "apptype=\"app\": ") + c.message + "\n"),
                  std::string::npos)
            << body << "\n" << r.err;
        EXPECT_NE(r.err.find("errors during parsing"), std::string::npos) << r.err;
        // A bad input must end in a plain error, with no sanitizer or undefined-behaviour report
        // in stderr.
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        // A failed compile writes nothing: no c.vqf may exist after any case.
        EXPECT_FALSE(box.Exists("c.vqf")) << body;
    }
}

} // namespace
