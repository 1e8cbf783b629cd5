/* The rule instruction assembler: commands and operands, every mnemonic's
 * encoding, the context and table checks, pragmas and edit strings. */
#include <gtest/gtest.h>

#include <string>

#include "zvc_compile_fixture.h"

namespace {

/* Names that the commands below look up. */
const char *const definitions = "<sub name=\"target\"/>\n"
                                "<type name=\"p:t\"/>\n"
                                "<event name=\"ev\"/>\n"
                                "<var name=\"g:x\" scope=\"global\"/>\n"
                                "<var name=\"c:y\" scope=\"connection\"/>\n";

// Each test assembles inside a sub compiled after the definitions, so call, lex, signal and the
// variable commands find their names.
class ZvcAsm : public ZvcCompile {
protected:
    /* Assembles lines in a sub of an application type that has the
     * definitions above; returns the index of the sub's first instruction. */
    int in_sub(const std::string &lines, const std::string &after = "")
    {
        // The extra text follows the sub's closing tag, so it can close the application type and
        // open another.
        compile_apptype(std::string(definitions) + "<sub name=\"s\">\n" + lines + "\n</sub>\n" + after);
        return smap_find(&ps->subs, "s");
    }
};

TEST_F(ZvcAsm, ApplicationTypeCodeEncodesExactly)
{
    // The last line holds two commands split by ';' and a trailing '#' comment.
    ASSERT_EQ(compile_apptype("<fwd>\neq r1 5\n!eq r1 5\nadd r1 c2; eq r2 0x10 # c\n</fwd>\n"), 0) << err;
    // Fields run opcode, register byte, A, B; a '!' adds 128 to the opcode, 2 becoming 130; the
    // low nibble of the register byte is the destination and a high nibble of 1 marks A as a
    // register number.
    const zvc_insn want[] = {
        {1, 0, 1, 0},     /* the array's first instruction, named by the type */
        {2, 0x01, 5, 0},  /* dst r1, A = 5 */
        {130, 0x01, 5, 0},
        {11, 0x11, 10, 0}, /* A is register c2, numbered 10 */
        {2, 0x02, 16, 0},
        {1, 0, 0, 0},
        {1, 0, 0, 0},
    };
    ASSERT_EQ(op_count(), 7);
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(insn(i), want[i]) << i;
    // The type's fwd entry names index 1, the first instruction of its code, just after the
    // array's opening instruction.
    EXPECT_EQ(zvx_get32(ps->port_records.data + CT_FWD), 1u);
}

TEST_F(ZvcAsm, MnemonicsWithOperandRulesOfTheirOwn)
{
    // Worked encodings: loadbe and loadle take opcodes 24 and 25 for size 2, 26 and 27 for size 4;
    // flush -1 keeps all 32 bits; strset packs (2 << 8) | 3 = 515; copy puts its third operand in
    // the upper half; modinsert with a type puts the type's index in B; drule_proto maps udp and
    // tcp to 17 and 6.
    const struct {
        const char *line;
        zvc_insn want;
    } cases[] = {
        {"eq 5", {2, 0, 5, 0}},
        {"add r1", {11, 0x11, 1, 0}},
        {"mask r1 0xff", {3, 0x01, 255, 0}},
        {"!mask r1 1", {131, 0x01, 1, 0}},
        {"pgcntne r1 2", {165, 0x01, 2, 0}},
        {"stateset 7", {21, 0, 7, 0}},
        {"setstate established", {21, 0, 0, 0}},
        {"loadle r1 2", {25, 0x01, 0, 0}},
        {"loadle r1 4 r3", {27, 0x11, 3, 0}},
        {"loadbe r2 4 9", {26, 0x02, 9, 0}},
        {"loadbe r2 2", {24, 0x02, 0, 0}},
        {"gloadvar r1 g:x", {30, 0x01, 0, 0}},
        {"loadvar r2 c:y", {28, 0x02, 1u << 16, 0}}, /* type 1, index 0 */
        {"storevar r2 c:y", {29, 0x02, 1u << 16, 0}},
        {"open uri", {57, 0, 2, 0}},
        {"close \"#3\"", {58, 0, 3, 0}}, /* unquoted, '#' starts a comment */
        {"ifopen 4", {61, 0, 4, 0}},
        {"!ifopen setcount", {189, 0, 4, 0}},
        {"flush -1", {60, 0, 0xFFFFFFFFu, 0}},
        {"break", {1, 0, 0, 0}},
        {"break r3", {1, 0x03, 0, 0}},
        {"skip", {62, 0x10, 0, 0}},
        {"skip r2 0", {62, 0x12, 2, 0}},
        {"skip 5", {62, 0, 5, 0}},
        {"pgall r1", {37, 0x01, 255, 0}},
        {"pgnotall", {165, 0, 255, 0}},
        {"pgany", {165, 0, 0, 0}},
        {"pgnone", {37, 0, 0, 0}},
        {"call target", {63, 0, 1, 0}},
        {"lex p:t", {67, 0, 1, 0}},
        {"packet_ip_header_lex p:t", {110, 0, 1, 0}},
        {"modinsert scan 5", {70, 1, 5, 0}},
        {"modinsert zed 0x10", {70, 5, 16, 0}},
        {"modinsert p:t 3", {70, 2, 3, 1}},
        {"strset r1 2 3", {82, 0x01, (2 << 8) | 3, 0}},
        {"strsubstr r1 1 0", {85, 0x01, 1 << 8, 0}},
        {"copy r1 2 3", {46, 0x01, (3u << 16) | 2, 0}},
        {"drule_incoming False", {97, 0, 0, 0}},
        {"drule_incoming yes", {97, 0, 1, 0}},
        {"drule_proto udp", {95, 0, 17, 0}},
        {"drule_proto tcp", {95, 0, 6, 0}},
        {"drule_proto 3", {95, 0, 3, 0}},
        {"signal ev", {112, 0, 0, 0}},
        {"table_get t1 r2 r3", {116, 0x31, 2, 3}},
        {"table_first t1 t2 r4", {119, 0x31, 2, 4}},
        {"packet_debug r4", {111, 0x04, 0, 0}},
    };
    for (const auto &c : cases) {
        int at = in_sub(c.line);
        EXPECT_EQ(rc, 0) << c.line << "\n" << err;
        EXPECT_EQ(insn(at), c.want) << c.line;
        // A sub with one command holds it and then the closing break, so each case checks exactly
        // one encoded instruction.
        EXPECT_EQ(insn(at + 1), (zvc_insn{1, 0, 0, 0})) << c.line; /* the sub's closing */
    }
}

TEST_F(ZvcAsm, StringOperandsAndEditStringsGoToThePool)
{
    // A quoted string keeps its space and ';', a bare word is taken as text, and the edit string
    // turns \x41 into 'A' and the pipe bytes 0d 0a into CR LF.
    int at = in_sub("dump \"a b;c\"\ndump word\nstrload r1 \"x\\x41|0d 0a|\"");
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(pool_string(insn(at).a), "a b;c");
    EXPECT_EQ(pool_string(insn(at + 1).a), "word");
    EXPECT_EQ(pool_edit_string(insn(at + 2).a), "xA\r\n");
}

TEST_F(ZvcAsm, LexregionAddsThreeInstructions)
{
    // lexregion expands to opcode 68 with the type's index, a close of tag 0 (opcode 58) and
    // opcode 71 with the index, so the next command lands at at + 3.
    int at = in_sub("lexregion p:t\neq r1 1");
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(insn(at), (zvc_insn{68, 0, 1, 0}));
    EXPECT_EQ(insn(at + 1), (zvc_insn{58, 0, 0, 0}));
    EXPECT_EQ(insn(at + 2), (zvc_insn{71, 0, 1, 0}));
    EXPECT_EQ(insn(at + 3).opcode, 2);
}

/* A dynamic port named by an instruction before its application type keeps
 * the virtual port it got there; the pass maps it to the port's id. */
TEST_F(ZvcAsm, DynamicPortReferencedBeforeItsDefinition)
{
    // drule_alloc and drule_add both encode the dynamic port's zvm_id 9, though the type defining
    // "ftp" comes after the sub.
    int at = in_sub("drule_alloc ftp\ndrule_add", "</conType>\n<conType ctype=\"2\" tcp=\"1\" port=\"21\" "
                                                  "dynamic_port=\"ftp\" zvm_id=\"9\">\n");
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(insn(at), (zvc_insn{88, 0, 9, 0}));
    EXPECT_EQ(insn(at + 1), (zvc_insn{98, 0, 9, 0}));
    EXPECT_FALSE(has("referenced but not defined")) << err;
}

TEST_F(ZvcAsm, JumpsAreAbsoluteAndForward)
{
    // Targets are absolute: jump 3 at index at gives at + 3, and jump 0 points at the jump itself,
    // which gives a note, not an error.
    int at = in_sub("jump 3\njump 0\neq r1 1\neq r1 2");
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(insn(at).a, (uint32_t)at + 3);
    EXPECT_EQ(insn(at + 1).a, (uint32_t)at + 1); /* its own index */
    EXPECT_TRUE(has("note: apptype=\"app\": invalid non forward jump")) << err;
    /* Past the sub's last instruction it would run what follows the sub. */
    in_sub("jump 2\neq r1 1");
    expect_apptype_error("jump 2", "jump outside instruction block");
}

/* Every operand fits its field, or the command is refused naming the
 * operand and the values it takes: nothing is encoded as something the
 * text did not say (a register as its number, a string as its offset in
 * the pool, a missing target as 0, a dropped register or operand). */
TEST_F(ZvcAsm, OperandsOutsideTheirFieldAreRefused)
{
    // The widest range a plain value takes: the signed 32-bit low end up to the unsigned high end.
    const std::string any = "a number from -2147483648 to 4294967295";
    const struct {
        const char *line;
        std::string message;
    } cases[] = {
        {"jump -100", "jump operand 1=\"-100\": not a number from 0 to 2147483647"},
        {"jump -2147483648", "jump operand 1=\"-2147483648\": not a number from 0 to 2147483647"},
        {"jump r1", "jump operand 1=\"r1\": a register here, not a number from 0 to 2147483647"},
        {"jump \"5\"", "jump operand 1=\"5\": a string here, not a number from 0 to 2147483647"},
        {"jump", "jump needs 1 operand, not 0"},
        {"setstate", "setstate needs 1 operand, not 0"},
        {"flush", "flush needs 1 operand, not 0"},
        {"flush r2", "flush operand 1=\"r2\": a register here, not " + any},
        {"stateset r1 5", "stateset operand 1=\"r1\": a register here, not a name or number"},
        {"setstate r1 7", "setstate operand 1=\"r1\": a register here, not a name or number"},
        {"loadle r1 r4 5", "loadle operand 2=\"r4\": a register here, not the size 2 or 4"},
        {"loadle 4 5", "loadle operand 1=\"4\": not a register"},
        {"loadbe r1", "loadbe needs 2 operands, not 1"},
        {"loadle r1 4 \"x\"", "loadle operand 3=\"x\": a string here, not " + any},
        {"eq r1 \"abc\"", "eq operand 2=\"abc\": a string here, not " + any},
        {"modinsert scan \"5\"", "modinsert operand 2=\"5\": a string here, not " + any},
        {"drule_proto \"x\"", "drule_proto operand 1=\"x\": a string here, not " + any},
        {"open", "open needs 1 operand, not 0"},
        {"call r1", "call needs 2 operands, not 1"},
        {"signal r1 r2", "signal operand 2=\"r2\": a register here, not a name or number"},
        {"dump r1", "dump operand 1=\"r1\": a register here, not a text (quote it to mean the text)"},
        {"strload r1 r2", "strload operand 2=\"r2\": a register here, not a text (quote it to mean the text)"},
        {"drule_incoming abc", "drule_incoming operand 1=\"abc\": not true, yes, 1, false or 0"},
        {"drule_incoming \"abc\"", "drule_incoming operand 1=\"abc\": not true, yes, 1, false or 0"},
        {"drule_incoming no", "drule_incoming operand 1=\"no\": not true, yes, 1, false or 0"},
        {"drule_timeout", "drule_timeout needs 1 operand, not 0"},
        {"drule_dest_ip", "drule_dest_ip needs 1 operand, not 0"},
    };
    for (const auto &c : cases) {
        in_sub(c.line);
        expect_apptype_error(c.line, c.message);
    }
    /* A quoted string where a number stands, for every mnemonic that reads
     * a destination and a value. */
    const char *const value_mnemonics[] = {
        "eq", "gt", "lt", "ugt", "ult", "mgt", "mlt", "add", "sub", "mask", "and", "or", "xor", "mul", "div", "mod",
        "shiftl", "shiftr", "load", "loadimm", "loadimmh", "load1", "cancel", "clrcount", "pgreset", "pgset",
        "pgclr", "pgtest", "pgcnteq", "pgcntne", "pgcnteqx", "modscope", "modremove", "stralloc", "strfree",
        "strtod", "strtox", "strfmtx", "strfmtd", "strget", "strtrunk", "strcat", "strlen", "strnote2",
        "strnote2_ip", "drule_timeout", "drule_dest_ports", "drule_dest_ip", "drule_dest_ip_mask",
        "drule_source_ports", "drule_source_ip", "drule_source_ip_mask", "drule_add", "connection_proto",
        "connection_source_port", "connection_dest_port", "connection_source_ip", "connection_dest_ip",
        "packet_ip_proto", "packet_interface", "packet_ip_header_len", "packet_transport_header_len",
        "packet_transport_data_len", "debug", "offset", "skip",
    };
    // Every such mnemonic must give exactly one error, naming operand 2 as a string, so no second
    // reader reports it again.
    for (const char *mn : value_mnemonics) {
        std::string line = std::string(mn) + " r1 \"s\"";
        in_sub(line);
        expect_apptype_error(line, std::string(mn) + " operand 2=\"s\": a string here, not " + any);
        EXPECT_EQ(ps->errors, 1) << line << "\n" << err;
    }
}

TEST_F(ZvcAsm, CommandsSplitAtNewlinesAndSemicolonsOutsideQuotes)
{
    // Leading spaces and empty commands between semicolons add nothing, a quoted ';' stays in its
    // string, and an escaped quote stays in the pool as the two characters backslash and quote.
    int at = in_sub("  eq r1 1 ;  ; eq r1 2 # note; eq r1 3\n"
                    "# a whole comment line\n"
                    "dump \"x;y\" ; eq r1 4\n"
                    "dump \"a\\\"b\"\n"
                    "eq r1 5");
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(insn(at).a, 1u);
    EXPECT_EQ(insn(at + 1).a, 2u);
    EXPECT_EQ(insn(at + 2).a, 3u); /* a comment ends at the ';' */
    EXPECT_EQ(pool_string(insn(at + 3).a), "x;y");
    EXPECT_EQ(insn(at + 4).a, 4u);
    EXPECT_EQ(pool_string(insn(at + 5).a), "a\\\"b");
    EXPECT_EQ(insn(at + 6).a, 5u);
    EXPECT_EQ(insn(at + 7).opcode, 1);

    // A quote left open runs to the end of its line with only a note, and the next line is
    // assembled as usual.
    at = in_sub("dump \"open; eq r1 9\neq r1 6");
    EXPECT_TRUE(has("note: apptype=\"app\": missing end quote on cmd dump \"open; eq r1 9")) << err;
    EXPECT_EQ(pool_string(insn(at).a), "open; eq r1 9");
    EXPECT_EQ(insn(at + 1).a, 6u);
}

TEST_F(ZvcAsm, RegistersAndOperandCounts)
{
    // r, b and t registers keep their digit as the number, while c adds 8, so c2 is 10 and c7 is
    // 15.
    int at = in_sub("eq r9 1\neq r12 1\neq b3 c7\neq t2 1");
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(has("error: apptype=\"app\": invalid register\n")) << err;
    EXPECT_TRUE(has("error: apptype=\"app\": invalid register r12\n")) << err;
    EXPECT_EQ(insn(at), (zvc_insn{2, 0x09, 1, 0}));     /* r9 still taken */
    EXPECT_EQ(insn(at + 1), (zvc_insn{2, 0, 0, 0}));    /* r12 read as a number, 0 */
    EXPECT_EQ(insn(at + 2), (zvc_insn{2, 0x13, 15, 0})); /* c7 is register 15 */
    EXPECT_EQ(insn(at + 3), (zvc_insn{2, 0x02, 1, 0}));

    // Seventeen operands are too many for one command, yet the first operand still lands in A as
    // 1.
    std::string many = "eq";
    for (int i = 0; i < 17; i++)
        many += " " + std::to_string(i + 1);
    at = in_sub(many);
    EXPECT_TRUE(has("cmd too long in one line")) << err;
    EXPECT_EQ(insn(at).a, 1u);
}

TEST_F(ZvcAsm, RefusedCommandsPrintTheirText)
{
    // Each line is compiled alone in the sub and must give its message.
    const struct {
        const char *line;
        const char *message;
    } cases[] = {
        {"!add r1 1", "internal op table check failed, instruction !add"},
        {"counter 1", "internal op table check failed, instruction counter"},
        {"drop \"x\"", "instruction not allowed in this context"},
        {"log \"x\"", "instruction not allowed in this context"},
        {"startcount", "cannot use startcount in sub"},
        {"pg", "can't use 'pg' in sub, use explicit pgset instead"},
        {"replace \"a\" 1", "unrecognised instruction"},
        {"tokcmp", "unrecognised instruction"},
        {"frobnicate r1", "unrecognised instruction"},
        {"!table_get t1 r2 r3", "unrecognised instruction"},
        {"loadle r1 3", "invalid load size"},
        {"gloadvar r1 g:none", "undefined variable name g:none"},
        {"loadvar r1 none", "undefined variable name none"},
        {"call nosub", "sub name not found"},
        {"lex x:y", "lex type not defined"},
        {"signal nothing", "event name 'nothing' not defined"},
        {"modinsert top 1", "unrecognised module/type name"},
        {"open nosuchtag", "invalid tag name"},
        {"open 16", "tag \"16\": tag out of range"},
        {"close \"#-1\"", "tag \"#-1\": tag out of range"},
        {"open 1abc", "operand=\"1abc\": not a number from -2147483648 to 4294967295"},
        {"eq r1 4294967296", "operand=\"4294967296\": not a number from -2147483648 to 4294967295"},
        {"flush 5x", "operand=\"5x\": not a number from -2147483648 to 4294967295"},
        {"close #3", "invalid tag name"},
        {"table_get t1 r2", "incorrect 2 args for table_get (requires 3)"},
        {"table_get r1 r2 r3", "invalid arg 0 type for table_get"},
        {"table_set t1 r2 t3", "invalid arg 2 type for table_set"},
        {"packet_debug 5", "dst not reg"},
        {"strload r1 \"|0d\"", "unterminated hexpipe"},
    };
    for (const auto &c : cases) {
        in_sub(c.line);
        expect_apptype_error(c.line, c.message);
    }
}

/* Where a number stands, a word (a letter O for a zero, a register in
 * capitals, a name) is refused rather than encoded as 0, and a value left
 * out is named; only the operands that name something take a word. */
TEST_F(ZvcAsm, OperandsThatAreNoNumberAreRefused)
{
    const char *const range = "not a number from -2147483648 to 4294967295";
    // A letter O, a register in capitals or any word where a number stands is refused; a missing
    // value is named, and a word after call's target counts as one operand too many.
    const struct {
        const char *line;
        std::string message;
    } cases[] = {
        {"eq r1 O", std::string("operand=\"O\": ") + range},
        {"eq r1 R2", std::string("operand=\"R2\": ") + range},
        {"loadimm r1 zero", std::string("operand=\"zero\": ") + range},
        {"add r1 lO", std::string("operand=\"lO\": ") + range},
        {"copy r1 a 2", std::string("operand=\"a\": ") + range},
        {"copy r1 2 b", std::string("operand=\"b\": ") + range},
        {"strset r1 x 1", std::string("operand=\"x\": ") + range},
        {"flush x", std::string("operand=\"x\": ") + range},
        {"jump ahead", std::string("operand=\"ahead\": ") + range},
        {"modinsert scan five", std::string("operand=\"five\": ") + range},
        {"drule_proto icmp", std::string("operand=\"icmp\": ") + range},
        {"call target extra", "call takes 1 operand here, not 2: \"extra\" is one too many"},
        {"table_set t1 r2 abc", "invalid arg 2 type for table_set"},
        {"eq r1", "eq needs a value to compare r1 with"},
        {"ult c3", "ult needs a value to compare c3 with"},
        {"add", "add needs a value"},
        {"copy r1 2", "copy needs 3 operands, not 2"},
        {"strsubstr r1 1", "strsubstr needs 3 operands, not 2"},
        {"modinsert scan", "modinsert needs 2 operands, not 1"},
    };
    for (const auto &c : cases) {
        in_sub(c.line);
        expect_apptype_error(c.line, c.message);
        EXPECT_EQ(ps->errors, 1) << c.line << "\n" << err; /* once, not again by another reader */
    }
}

/* An operand packed into a part of A fits that part, or it would wrap into
 * the part beside it; one past those a mnemonic reads is refused, never
 * dropped.  The largest values that fit are encoded whole. */
TEST_F(ZvcAsm, PackedOperandsFitTheirPartsAndNoneIsLeftOver)
{
    const struct {
        const char *line;
        const char *message;
    } refused[] = {
        {"copy r1 70000 5", "copy operand 2=\"70000\": not a number from 0 to 65535"},
        {"copy r1 -1 0", "copy operand 2=\"-1\": not a number from 0 to 65535"},
        {"copy r1 0 65536", "copy operand 3=\"65536\": not a number from 0 to 65535"},
        {"strset r1 1 300", "strset operand 3=\"300\": not a number from 0 to 255"},
        {"strsubstr r1 16777217 0", "strsubstr operand 2=\"16777217\": not a number from 0 to 16777215"},
        {"eq r1 5 6", "eq takes 2 operands here, not 3: \"6\" is one too many"},
        {"loadimm r1 5 7", "loadimm takes 2 operands here, not 3: \"7\" is one too many"},
        {"add r1 2 3", "add takes 2 operands here, not 3: \"3\" is one too many"},
        {"flush 5 6", "flush takes 1 operand here, not 2: \"6\" is one too many"},
        {"break 1", "break takes 0 operands here, not 1: \"1\" is one too many"},
        {"pgall r1 2", "pgall takes 1 operand here, not 2: \"2\" is one too many"},
        {"copy r1 1 2 3", "copy takes 3 operands here, not 4: \"3\" is one too many"},
        {"dump two words", "dump takes 1 operand here, not 2: \"words\" is one too many"},
        {"copy r1 r2 3", "copy operand 2=\"r2\": a register here, not a number from 0 to 65535"},
        {"strset r1 1 t3", "strset operand 3=\"t3\": a register here, not a number from 0 to 255"},
        {"copy 7 5 3", "copy operand 1=\"7\": not a register"},
        {"strset 7 1 3", "strset operand 1=\"7\": not a register"},
        {"strload 7 abc", "strload operand 1=\"7\": not a register"},
        {"copy r1 \"ab\" 2", "copy operand 2=\"ab\": a string here, not a number from 0 to 65535"},
        {"strset r1 1 \"c\"", "strset operand 3=\"c\": a string here, not a number from 0 to 255"},
        {"strsubstr r1 \"d\" 0", "strsubstr operand 2=\"d\": a string here, not a number from 0 to 16777215"},
    };
    for (const auto &c : refused) {
        in_sub(c.line);
        expect_apptype_error(c.line, c.message);
        EXPECT_EQ(ps->errors, 1) << c.line << "\n" << err;
    }
    // Top values fill A exactly: copy 65535 65535 gives (0xFFFF << 16) | 0xFFFF and strset
    // 16777215 255 gives (0xFFFFFF << 8) | 0xFF, both 0xFFFFFFFF.
    const struct {
        const char *line;
        zvc_insn want;
    } widest[] = {
        {"copy r1 65535 65535", {46, 0x01, 0xFFFFFFFFu, 0}},
        {"strset r1 16777215 255", {82, 0x01, 0xFFFFFFFFu, 0}},
        {"strsubstr r1 0 0", {85, 0x01, 0, 0}},
    };
    for (const auto &c : widest) {
        int at = in_sub(c.line);
        EXPECT_EQ(rc, 0) << c.line << "\n" << err;
        EXPECT_EQ(insn(at), c.want) << c.line;
    }
    /* The editing mnemonics pack two 16-bit halves. */
    compile("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>\n"
            "<conType ctype=\"1\" name=\"app\" tcp=\"1\" port=\"80\"/>\n"
            "<filter ctype=\"1\" name=\"f\" id=\"7\"><rule pat=\"x\">\ndelete 1 70000\nfill 65536 1\n"
            "replace \"a\" 65536\ndelete 65535 65535\ndelete 1 2 3\njump 2147483647\n</rule></filter></fset>\n");
    // The filter's commands start on the fourth line of the text; delete 65535 65535, the seventh,
    // fits both halves, so the five errors are the fourth, fifth, sixth and eighth lines and the
    // jump on the ninth.
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(has("4: error: filter=\"f\" rule=1: delete operand 2=\"70000\": not a number from 0 to 65535"))
        << err;
    EXPECT_TRUE(has("5: error: filter=\"f\" rule=1: fill operand 1=\"65536\": not a number from 0 to 65535")) << err;
    EXPECT_TRUE(has("6: error: filter=\"f\" rule=1: replace operand 2=\"65536\": not a number from 0 to 65535"))
        << err;
    EXPECT_TRUE(has("8: error: filter=\"f\" rule=1: delete takes 2 operands here, not 3: \"3\" is one too many"))
        << err;
    /* A jump far ahead is summed wide, not wrapped round to a small one. */
    EXPECT_TRUE(has("error: filter=\"f\" rule=1: jump outside instruction block")) << err;
    EXPECT_EQ(ps->errors, 5) << err;
}

/* The editing mnemonics, known only in a filter's rules, read numbers the
 * same way. */
TEST_F(ZvcAsm, EditingOperandsThatAreNoNumberAreRefused)
{
    compile("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>\n"
            "<conType ctype=\"1\" name=\"app\" tcp=\"1\" port=\"80\"/>\n"
            "<filter ctype=\"1\" name=\"f\" id=\"7\"><rule pat=\"x\">\nfill x 2\ndelete abc 0\ndelete 3 r1\n"
            "delete 5\nfill 1\nreplace \"a\"\ninsert \"a\" \"b\"\ndelete \"x\" 1\ndelete r1 5\nfill r1 5\n"
            "replace r1 5\n</rule></filter></fset>\n");
    // Each of the fourth to fourteenth lines holds one command, and ten errors are counted in all.
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(has("4: error: filter=\"f\" rule=1: operand=\"x\": not a number")) << err;
    EXPECT_TRUE(has("5: error: filter=\"f\" rule=1: operand=\"abc\": not a number")) << err;
    /* A missing operand or a quoted string is no number either. */
    EXPECT_TRUE(has("7: error: filter=\"f\" rule=1: delete needs 2 operands, not 1")) << err;
    EXPECT_TRUE(has("8: error: filter=\"f\" rule=1: fill needs 2 operands, not 1")) << err;
    EXPECT_TRUE(has("9: error: filter=\"f\" rule=1: replace needs 2 operands, not 1")) << err;
    EXPECT_TRUE(has("10: error: filter=\"f\" rule=1: insert operand 2=\"b\": a string here, not a number")) << err;
    EXPECT_TRUE(has("11: error: filter=\"f\" rule=1: delete operand 1=\"x\": a string here, not a number")) << err;
    /* A register first would be taken for a destination these have not. */
    EXPECT_TRUE(has("12: error: filter=\"f\" rule=1: delete operand 1=\"r1\": a register here, not a number from 0 "
                    "to 65535")) << err;
    EXPECT_TRUE(has("13: error: filter=\"f\" rule=1: fill operand 1=\"r1\": a register here, not a number from 0 "
                    "to 65535")) << err;
    EXPECT_TRUE(has("14: error: filter=\"f\" rule=1: replace operand 1=\"r1\": a register here, not a text")) << err;
    EXPECT_EQ(ps->errors, 10) << err;
}

/* The words that name something stay words. */
TEST_F(ZvcAsm, NamesStayWhereTheyAreLookedUp)
{
    int at = in_sub("setstate listening\ngadd r1 g:x\ndump text\nstrload r1 plain\ndrule_alloc ftp\n"
                    "drule_incoming false");
    // setstate, gadd with a variable, dump and strload with bare words, drule_alloc and
    // drule_incoming false all assemble without an error.
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(insn(at), (zvc_insn{21, 0, 0, 0}));
    EXPECT_EQ(insn(at + 1).opcode, 32);
}

TEST_F(ZvcAsm, UndefinedVariableGivesNoInstructionCode)
{
    int at = in_sub("loadvar r1 none");
    // A command refused for an undefined variable leaves an all-zero instruction in its slot.
    EXPECT_EQ(insn(at), (zvc_insn{0, 0, 0, 0}));
}

TEST_F(ZvcAsm, PragmasChooseAndNameTags)
{
    compile("<fset>\n#pragma declare_tag(5, \"web\")\n<SystemSetting name=\"agentPort\" value=\"1\"/>\n</fset>");
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(ps->tag_names[5], "web");

    // A name declared before another element is still found after it, and use_tag finds "web" when
    // given "WEB".
    compile("<fset>\n#pragma declare_tag(5, \"web\")\n<fset/>\n#pragma use_tag(\"WEB\")\n</fset>");
    EXPECT_EQ(ps->current_tag, 5);
    compile("<fset>\n#pragma tag(9)\n</fset>");
    EXPECT_EQ(ps->current_tag, 9);
    // uriquery is known without a declaration, as tag 3.
    compile("<fset>\n#pragma use_tag(\"uriquery\")\n</fset>");
    EXPECT_EQ(ps->current_tag, 3);

    const struct {
        const char *text;
        const char *message;
    } errors[] = {
        {"#pragma declare_tag(16, \"x\")", "error: invalid tag value"},
        {"#pragma declare_tag(-1, \"x\")", "error: invalid tag value"},
        {"#pragma declare_tag(2, \"web\")", "error: tag name already defined"},
        {"#pragma declare_tag 5 web", "error: syntax error in declare_tag pragma"},
        {"#pragma use_tag(\"web\")", "error: invalid tag name"},
        {"#pragma use_tag(web)", "error: syntax error in use_tag pragma"},
        {"#pragma use_tag web", "error: syntax error in use_tag pragma"},
        {"#pragma tag(16)", "error: invalid tag value"},
        {"#pragma tag(-2)", "error: invalid tag value"},
        {"#pragma tag x", "error: syntax error in tag pragma"},
        {"#pragma once", "note: unrecognised pragma #pragma once\n"},
        {"stray words", "note: spurious non comment text between elements"},
    };
    for (const auto &e : errors) {
        compile(std::string("<fset>\n") + e.text + "\n</fset>");
        EXPECT_TRUE(has(e.message)) << e.text << "\n" << err;
        EXPECT_EQ(ps->current_tag, 0) << e.text; /* no table out of range */
    }
    compile("<fset>\n#pragma declare_tag(16, \"far\")\n</fset>");
    EXPECT_EQ(ps->tag_names[1], "far"); /* taken as tag 1 */
    compile("<fset>\n# just a comment\n<SystemSetting name=\"agentPort\" value=\"1\"/>\n</fset>");
    EXPECT_EQ(rc, 0) << err;
    EXPECT_FALSE(has("spurious")) << err;
}

/* ---- edit strings, hex pipes, tags and registers on their own ---- */

class ZvcAsmParts : public ZvcParseState {};

// addprocstr appends one length byte and then the bytes, so an entry holds at most 255; 250 'a'
// plus twelve hex digits, six bytes, makes 256 and is refused. On error it returns -1 and leaves
// the pool unchanged, on success the old pool length.
TEST_F(ZvcAsmParts, EditStrings)
{
    const struct {
        std::string text, bytes;
        int errors;
    } cases[] = {
        {"plain", "plain", 0},
        {"\\\"\\\\\\n\\r\\|", "\"\\\n\r|", 0},
        {"\\x00\\xfF", std::string("\0\xff", 2), 0},
        {"a|0d-0A 41|b", "a\r\nAb", 0},
        {"||", "", 0},
        {"x\\", "", 1},  /* missing escape char */
        {"\\x4", "", 1}, /* missing hex byte */
        {"\\x4g", "", 1},
        {"\\q", "", 1},
        {"|0d", "", 1},  /* unterminated */
        {"|0z|", "", 1}, /* parse error */
        {"|0|", "", 1},  /* a lone digit */
        {std::string(255, 'a'), std::string(255, 'a'), 0},
        {std::string(256, 'a'), "", 1},
        {std::string(250, 'a') + "|" + std::string(12, 'b') + "|", "", 1},
        {std::string(300, 'a'), "", 1},
        {"|" + std::string(600, 'c') + "|", "", 1},
    };
    for (const auto &c : cases) {
        int before = ps->errors, len = ps->pl_pool_len;
        int at = addprocstr(ps, c.text.c_str());
        EXPECT_EQ(ps->errors - before, c.errors) << c.text;
        if (c.errors) {
            EXPECT_EQ(at, -1) << c.text;
            EXPECT_EQ(ps->pl_pool_len, len) << c.text; /* nothing added */
            continue;
        }
        ASSERT_EQ(at, len) << c.text;
        EXPECT_EQ(std::string((const char *)ps->pl_pool + at + 1, ps->pl_pool[at]), c.bytes) << c.text;
    }
}

TEST_F(ZvcAsmParts, HexpipeStopsAtTheBarAndTheCapacity)
{
    uint8_t out[4];
    int n = 4;
    // hexpipe returns the index of the closing bar, 5 in "01 02|rest", and sets n to the bytes
    // written; with no bar it returns 0, with more bytes than n allows -2, and with an odd digit
    // count or a non-hex character -1.
    EXPECT_EQ(hexpipe("01 02|rest", 10, out, &n), 5);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(out[1], 2);
    n = 4;
    EXPECT_EQ(hexpipe("0102", 4, out, &n), 0); /* no bar */
    n = 1;
    EXPECT_EQ(hexpipe("0102|", 5, out, &n), -2);
    n = 4;
    EXPECT_EQ(hexpipe("01 2|", 5, out, &n), -1);
    n = 4;
    EXPECT_EQ(hexpipe("0g|", 3, out, &n), -1);
}

TEST_F(ZvcAsmParts, TagsAndRegisters)
{
    // A '#' before a number is optional, hex is read, and names such as URI (2) and SetCount (4)
    // ignore case; 16 and above, negatives and unknown names give 0 with one error.
    const struct {
        const char *text;
        int tag, errors;
    } tags[] = {
        {"#7", 7, 0}, {"#0", 0, 0}, {"3", 3, 0}, {"0x0f", 15, 0}, {"URI", 2, 0}, {"SetCount", 4, 0},
        {"16", 0, 1}, {"#16", 0, 1}, {"-1", 0, 1}, {"web", 0, 1}, {"", 0, 1}, {"0", 0, 1},
    };
    for (const auto &t : tags) {
        int before = ps->errors;
        EXPECT_EQ(get_tag(ps, t.text), t.tag) << t.text;
        EXPECT_EQ(ps->errors - before, t.errors) << t.text;
    }
    // Lowercase r, b, c and t name registers; r8 is taken as 8 but counted as an error, r12 is an
    // error and no register, and "rx", "table", "R1" and "5" are no registers and no errors.
    const struct {
        const char *text;
        int is, number, errors;
    } regs[] = {
        {"r0", 1, 0, 0}, {"b7", 1, 7, 0}, {"c0", 1, 8, 0}, {"c7", 1, 15, 0}, {"t3", 1, 3, 0}, {"r8", 1, 8, 1},
        {"r12", 0, 0, 1}, {"rx", 0, 0, 0}, {"table", 0, 0, 0}, {"R1", 0, 0, 0}, {"5", 0, 0, 0},
    };
    for (const auto &r : regs) {
        int before = ps->errors, n = -1;
        EXPECT_EQ(isreg(ps, r.text, &n), r.is) << r.text;
        if (r.is) {
            EXPECT_EQ(n, r.number) << r.text;
        }
        EXPECT_EQ(ps->errors - before, r.errors) << r.text;
    }
}

} // namespace
