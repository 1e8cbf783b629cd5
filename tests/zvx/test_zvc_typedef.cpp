/* The decoder type language: the entries each element and each closing
 * writes, the tables they point at, the jumps the pass resolves, and the
 * messages of misplaced elements. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zvc_compile_fixture.h"
#include "zvc_search.h"

namespace {

// Lists of {kind, arg} pairs: the tests write expected programs as brace lists and compare whole
// vectors, so both the order and the count of entries matter.
typedef std::vector<zvc_entry> entries;

// The helper wraps a body in a type named p:t. rc, err, ps and has() come from ZvcCompile and
// describe the last compile, so each check of rc, has() or ps reads the result of the type_body
// call just before it.
class ZvcTypedef : public ZvcCompile {
protected:
    /* The entries of type p:t with body, after its header entry. */
    entries type_body(const std::string &body)
    {
        compile_apptype("<type name=\"p:t\">" + body + "</type>\n");
        entries all = decoder();
        EXPECT_FALSE(all.empty());
        // On an empty decoder the checks above have already failed; returning early avoids reading
        // all[0].
        if (all.empty())
            return all;
        // The first entry is the type's header: kind 55, with an arg that is the pool offset of
        // the name p:t.
        EXPECT_EQ(all[0].kind, 55u);
        EXPECT_EQ(pool_string(all[0].arg), "p:t");
        // Dropping the header lets expectations start at the body. The closing entry, {55, 0} in
        // every expectation, stays at the end.
        return entries(all.begin() + 1, all.end());
    }
};

TEST_F(ZvcTypedef, IntegersTakeTheTypesByteOrder)
{
    // le and be write no entry of their own. After le, int2 and int4 give kinds 1 and 2; after be,
    // int2 and int give 3 and 4; byte gives {0, 1} either way.
    EXPECT_EQ(type_body("<le/><int2/><int4/><be/><int2/><int/><byte/>"),
              (entries{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {0, 1}, {55, 0}}));
    EXPECT_EQ(rc, 0) << err;
    // With no le or be before them the compile fails, yet entries still come out: int2 as kind 0
    // and int4 as kind 1. min and max follow as kinds 24 and 25, with 0x10 read as 16.
    EXPECT_EQ(type_body("<int2/><int4 min=\"1\" max=\"0x10\"/>"),
              (entries{{0, 0}, {1, 0}, {24, 1}, {25, 16}, {55, 0}}));
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(has("error: apptype=\"app\": no preceeding default endian in type\n")) << err;
    // Only the message is checked; the returned entries are ignored.
    type_body("<le/><int2 min=\"5\" max=\"1\"/>");
    EXPECT_TRUE(has("int constraint error min > max")) << err;
    // A min of -1 is accepted and stored as all ones, 0xFFFFFFFF, in the 32-bit arg.
    EXPECT_EQ(type_body("<le/><byte min=\"-1\" max=\"1\"/>"), (entries{{0, 1}, {24, 0xFFFFFFFFu}, {25, 1}, {55, 0}}));
    EXPECT_EQ(rc, 0) << err;
}

TEST_F(ZvcTypedef, SimpleElements)
{
    // Traced: hex, dec and num each write {50, 0} and then {18, base}, with 16, 10, 10 and 8. skip
    // writes 27 and 28 with its levels (0 when absent). scan writes {27, 0} then {29, tag}, and
    // break swaps the first for {26, 0}. rep's arg 32 is the index of the entry after loop's {31,
    // 0}, counting the header as index 0.
    EXPECT_EQ(type_body("<peek/><hex/><dec/><num/><num base=\"8\"/><blob len=\"4\"/><ret/><t/><f/>"
                        "<hashstart/><hashpause/><hashresume/><hashend/><hashclear/><tokclr/>"
                        "<skip levels=\"2\"/><skip/><scan tag=\"5\"/><scan tag=\"5\" break=\"\"/><process/>"
                        "<bytescan byte=\"0x0d\"/><bytescan pat=\":\"/><loop/><byte/><rep/>"),
              (entries{{17, 1}, {50, 0}, {18, 16}, {50, 0}, {18, 10}, {50, 0}, {18, 10}, {50, 0}, {18, 8},
                       {5, 4}, {55, 0}, {53, 0}, {54, 0}, {56, 0}, {57, 0}, {58, 0}, {59, 0}, {60, 0}, {48, 0},
                       {27, 2}, {28, 2}, {27, 0}, {28, 0}, {27, 0}, {29, 5}, {26, 0}, {29, 5}, {27, 0}, {14, 13},
                       {14, ':'}, {31, 0}, {0, 1}, {32, 32}, {55, 0}}));
    EXPECT_EQ(rc, 0) << err;
}

TEST_F(ZvcTypedef, StringsGetHorspoolTables)
{
    // Each pattern gets its own scan table, and the arg is that table's index, 0 to 2. hold
    // changes kind 7 to 8, and both istr and nocase make the table case-blind.
    entries e = type_body("<istr pat=\"GET /X\"/><string pat=\"AbC\" hold=\"1\"/><str pat=\"Ab\" nocase=\"1\"/>");
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(e, (entries{{7, 0}, {8, 1}, {7, 2}, {55, 0}}));
    // The tables lie back to back, ZVX_SCAN_TABLE_SIZE bytes each. Every field is a 32-bit word at
    // four times its field index.
    ASSERT_EQ(ps->scan_tables.count, 3);
    const uint8_t *t = ps->scan_tables.data;
    uint32_t at = zvx_get32(t + 4 * HP_POOL);
    EXPECT_EQ(pool_edit_string(at), "get /x"); /* lowered for the case-blind search */
    EXPECT_EQ(zvx_get32(t + 4 * HP_NOCASE), 1u);
    EXPECT_EQ(zvx_get32(t + 4 * HP_LENGTH), 6u);
    // The stored pattern "get /x" has length 6. g sits at position 0, so its shift is 6 - 1 - 0 =
    // 5. The table is case-blind, so 'G' and 'g' share that shift.
    EXPECT_EQ(zvx_get32(t + 4 * (HP_SHIFTS + 'G')), 5u);
    EXPECT_EQ(zvx_get32(t + 4 * (HP_SHIFTS + 'g')), 5u);
    EXPECT_EQ(zvx_get32(t + 4 * (HP_SHIFTS + 'x')), 6u); /* the last byte gives no shift */
    const uint8_t *exact = t + ZVX_SCAN_TABLE_SIZE;
    EXPECT_EQ(pool_edit_string(zvx_get32(exact + 4 * HP_POOL)), "AbC");
    EXPECT_EQ(zvx_get32(exact + 4 * HP_NOCASE), 0u);
    // The exact pattern AbC holds 'A' but not 'a', so 'a' gets the full length 3.
    EXPECT_EQ(zvx_get32(exact + 4 * (HP_SHIFTS + 'a')), 3u);
    // The third table, for str with nocase, is case-blind as well.
    EXPECT_EQ(zvx_get32(t + 2 * ZVX_SCAN_TABLE_SIZE + 4 * HP_NOCASE), 1u);

    // A missing pat, an empty pat and a hex block that lists no bytes all fail with the same
    // message and leave no scan table.
    const char *empty[] = {"<string/>", "<string pat=\"\"/>", "<istr pat=\"||\"/>"};
    for (const char *body : empty) {
        type_body(body);
        EXPECT_TRUE(has("error: apptype=\"app\": missing pat attribute\n")) << body << err;
        EXPECT_EQ(ps->scan_tables.count, 0) << body;
    }
}

TEST_F(ZvcTypedef, DstringEntriesAreAllDefined)
{
    // Both r3 and a bare 2 parse as register numbers. nocase gives kind 11 and hold gives kind 8.
    // The middle entry carries 0xFFFFFFFF where a fixed string carries its table index.
    EXPECT_EQ(type_body("<dstring reg=\"r3\" nocase=\"1\"/><dstring reg=\"2\" hold=\"1\"/>"),
              (entries{{11, 3}, {7, 0xFFFFFFFFu}, {12, 1}, {10, 2}, {8, 0xFFFFFFFFu}, {12, 1}, {55, 0}}));
    EXPECT_EQ(rc, 0) << err;
}

TEST_F(ZvcTypedef, RegexesAreCompiled)
{
    // The arg of each regex entry is its index among the compiled regexes, laid out ZVX_REGEX_SIZE
    // bytes apart.
    EXPECT_EQ(type_body("<regex pat=\"ab*c\"/><regex pat=\"a|bc\"/>"), (entries{{13, 0}, {13, 1}, {55, 0}}));
    ASSERT_EQ(ps->regexes.count, 2);
    EXPECT_EQ(zvx_get32(ps->regexes.data + 4 * BP_FINAL), 4u);
    EXPECT_EQ(zvx_get32(ps->regexes.data + ZVX_REGEX_SIZE + 4 * BP_INITIAL), 3u);
    // The failing pattern leaves no compiled regex, so the count is 0.
    type_body("<regex pat=\"ab*\"/>");
    EXPECT_TRUE(has("error in regexp")) << err;
    EXPECT_EQ(ps->regexes.count, 0);
}

TEST_F(ZvcTypedef, MunchSets)
{
    EXPECT_EQ(type_body("<munch pat=\"^|0d 0a|\"/><munch pat=\"ab\"/>"), (entries{{15, 0}, {15, 1}, {55, 0}}));
    ASSERT_EQ(ps->byte_sets.count, 2);
    // The sets are 256-byte arrays, back to back. A leading ^ gives 0xFF for unlisted bytes and 0
    // for listed ones; a plain set gives 1 for listed bytes and 0 for the rest.
    for (int b = 0; b < 256; b++) {
        EXPECT_EQ(ps->byte_sets.data[b], b == 13 || b == 10 ? 0 : 0xFF) << b;
        EXPECT_EQ(ps->byte_sets.data[256 + b], b == 'a' || b == 'b' ? 1 : 0) << b;
    }
    /* More than 127 listed bytes: the count is unsigned. */
    std::string pipe = "|";
    // Builds "|00 01 ... c7 |". Each snprintf writes two hex digits, a space and the terminator,
    // which fills hex exactly.
    for (int b = 0; b < 200; b++) {
        char hex[4];
        snprintf(hex, sizeof hex, "%02x ", b);
        pipe += hex;
    }
    pipe += "|";
    type_body("<munch pat=\"" + pipe + "\"/>");
    ASSERT_EQ(rc, 0) << err;
    // Bytes 0 through 199 are in the set; the rest are not.
    for (int b = 0; b < 256; b++)
        EXPECT_EQ(ps->byte_sets.data[b], b < 200 ? 1 : 0) << b;
}

/* break inside an if right after do: the if opens where the loop body
 * starts, yet the break still leaves the loop. */
TEST_F(ZvcTypedef, WhileWithBreakInsideIf)
{
    // Indices count the header as 0. The loop starts at 1, the inner if jumps past itself to 6,
    // and both the break and the exit of the loop go to 8, the ret after the loop.
    EXPECT_EQ(type_body("<while><byte/><do/><if><peek/><then/><break/></if><byte/></while><ret/>"),
              (entries{{0, 1}, {38, 8}, {17, 1}, {37, 6}, {36, 8}, {0, 1}, {36, 1}, {55, 0}, {55, 0}}));
    EXPECT_EQ(rc, 0) << err;
}

TEST_F(ZvcTypedef, ContinueUnwindsTheFramesItLeaves)
{
    // The loop's first entry is at index 1 and the type's closing at 12. So {38, 12} names the
    // entry past the loop, and each {36, 1} goes back to the loop's start. continue's entries come
    // before the try's closing entries at 7 to 9 and the limit's at 10.
    EXPECT_EQ(type_body("<while><do/><limit len=\"4\"><try><continue/></try></limit></while>"),
              (entries{{38, 12}, {40, 4}, {42, 7}, {39, 2}, {36, 1}, {36, 9}, {44, 3}, {45, 3}, {43, 3}, {41, 2},
                       {36, 1}, {55, 0}}));
    EXPECT_EQ(rc, 0) << err;
}

TEST_F(ZvcTypedef, TryClosings)
{
    // A try writes one entry when it opens and four when it closes: 36, 44, 45 and 43. A catch
    // body sits between 44 and 45, which moves the target of {36, ...} from 6 to 7.
    EXPECT_EQ(type_body("<try><byte/></try>"), (entries{{42, 4}, {0, 1}, {36, 6}, {44, 1}, {45, 1}, {43, 1}, {55, 0}}));
    EXPECT_EQ(type_body("<try><byte/><catch/><peek/></try>"),
              (entries{{42, 4}, {0, 1}, {36, 7}, {44, 1}, {17, 1}, {45, 1}, {43, 1}, {55, 0}}));
    EXPECT_EQ(rc, 0) << err;
}

/* Five nested tries write twenty entries at their closings. */
TEST_F(ZvcTypedef, NestedClosingsGrowTheProgram)
{
    // Five tries give 5 × (1 + 4) entries, plus the type's closing, which makes 26. No entry may
    // be left with kind 35.
    entries e = type_body("<try><try><try><try><try/></try></try></try></try>");
    ASSERT_EQ(rc, 0) << err;
    ASSERT_EQ(e.size(), 26u);
    for (const zvc_entry &x : e)
        EXPECT_NE(x.kind, 35u);
}

TEST_F(ZvcTypedef, IfElseChains)
{
    // With the header at 0, {37, 5} targets the else body at index 5, and {36, 6} targets the
    // entry after the if.
    EXPECT_EQ(type_body("<if><peek/><then/><byte/><else/><t/></if>"),
              (entries{{17, 1}, {37, 5}, {0, 1}, {36, 6}, {53, 0}, {55, 0}}));
    // Each branch ends with {36, 10}, the index after the whole chain. Each test (37) targets the
    // next elseif or else: 5, then 9.
    EXPECT_EQ(type_body("<if><peek/><then/><byte/><elseif/><f/><then/><t/><else/><byte/></if>"),
              (entries{{17, 1}, {37, 5}, {0, 1}, {36, 10}, {54, 0}, {37, 9}, {53, 0}, {36, 10}, {0, 1}, {55, 0}}));
    /* a try opening where its if opens: each keeps its own jump target */
    EXPECT_EQ(type_body("<if><try><peek/></try><then/><byte/><else/><t/></if>"),
              (entries{{42, 4}, {17, 1}, {36, 6}, {44, 1}, {45, 1}, {43, 1}, {37, 10}, {0, 1}, {36, 11}, {53, 0},
                       {55, 0}}));
    // rc reflects only the last compile, the try-inside-if case.
    EXPECT_EQ(rc, 0) << err;
}

TEST_F(ZvcTypedef, ChoicesAndCases)
{
    // Each case ends with {33, 9}, the index of the ret after the choice's closing {21, 0}. val=1
    // writes {22, 1}, and the default writes {23, 0}.
    EXPECT_EQ(type_body("<choice><case val=\"1\"><byte/></case><case default=\"1\"><peek/></case></choice><ret/>"),
              (entries{{20, 0}, {22, 1}, {0, 1}, {33, 9}, {23, 0}, {17, 1}, {33, 9}, {21, 0}, {55, 0}, {55, 0}}));
    EXPECT_EQ(rc, 0) << err;
    /* outside a choice the case is an error, and both compile */
    EXPECT_EQ(type_body("<case val=\"2\"/><choice><case val=\"3\"/></choice>"),
              (entries{{22, 2}, {33, 0}, {20, 0}, {22, 3}, {33, 7}, {21, 0}, {55, 0}}));
    EXPECT_TRUE(has("error: apptype=\"app\": case can only be used inside a choice\n")) << err;
}

TEST_F(ZvcTypedef, LimitsAndTokenBuffers)
{
    // The limit's closing entry carries 1 when the limit wraps byte. An empty limit's closing
    // carries 0 and comes after the byte.
    EXPECT_EQ(type_body("<limit len=\"3\"><byte/></limit>"), (entries{{40, 3}, {0, 1}, {41, 1}, {55, 0}}));
    /* an empty limit ends at the next closing */
    EXPECT_EQ(type_body("<limit len=\"3\"/><byte/>"), (entries{{40, 3}, {0, 1}, {41, 0}, {55, 0}}));
    // |20| is the hex form of one space, so the delim pool string is a single space.
    entries e = type_body("<tokbuf><tok delim=\"|20|\" cont=\"1\"/><tok pat=\",\"/><tokcmp pat=\"GET\"/></tokbuf>");
    ASSERT_EQ(rc, 0) << err;
    ASSERT_EQ(e.size(), 7u);
    EXPECT_EQ(e[0], (zvc_entry{46, 0}));
    EXPECT_EQ(e[1].kind, 16u);
    EXPECT_EQ(pool_edit_string(e[1].arg), " ");
    EXPECT_EQ(e[2], (zvc_entry{48, 0}));
    EXPECT_EQ(pool_edit_string(e[3].arg), ",");
    EXPECT_EQ(e[4].kind, 49u);
    EXPECT_EQ(pool_edit_string(e[4].arg), "GET");
    EXPECT_EQ(e[5], (zvc_entry{47, 1}));
}

TEST_F(ZvcTypedef, TypesByName)
{
    // Two types in one document. x:y is not a known plug, which gives a note, not an error.
    compile_apptype("<type name=\"p:a\"><byte/></type>\n"
                    "<type name=\"p:b\"><struct name=\"p:a\"/><p:a/><onerror handler=\"p:a\"/>"
                    "<plug plug=\"hash:judge\"/><plug plug=\"http:uri\"/><plug plug=\"x:y\"/><dbg dbg=\"here\"/>"
                    "</type>\n");
    ASSERT_EQ(rc, 0) << err;
    // The map gives each type's first entry after its header: p:a's header is at 0 and p:b's at 3.
    // So struct, the bare name and onerror all carry 1, p:a's body.
    EXPECT_EQ(smap_find(&ps->types, "p:a"), 1);
    EXPECT_EQ(smap_find(&ps->types, "p:b"), 4);
    entries e = decoder();
    // p:a takes three entries and p:b eight. The unknown plug x:y writes no entry.
    ASSERT_EQ(e.size(), 11u);
    EXPECT_EQ(entries(e.begin() + 4, e.begin() + 9),
              (entries{{6, 1}, {6, 1}, {34, 1}, {51, 0x1000Cu}, {51, 1}}));
    EXPECT_EQ(e[9].kind, 52u);
    EXPECT_EQ(pool_string(e[9].arg), "here");
    EXPECT_TRUE(has("note: apptype=\"app\": plug name 'x:y' not known\n")) << err;
}

TEST_F(ZvcTypedef, CodeBlocksInsideATypeAndExec)
{
    compile_apptype("<type name=\"p:t\"><byte/>\neq r1 1\n<exec>\nmodinsert scan 1\n</exec>\n"
                    "<exec></exec>\n<peek/>\neq r1 2\n</type>\n");
    ASSERT_EQ(rc, 0) << err;
    entries e = decoder();
    ASSERT_EQ(e.size(), 8u);
    EXPECT_EQ(entries(e.begin() + 1, e.end()),
              (entries{{0, 1}, {30, 1}, {27, 0}, {30, 4}, {17, 1}, {30, 7}, {55, 0}}));
    // Each code block is followed by two instructions of opcode 1. So the blocks start at 1, 4 and
    // 7, the args of the kind-30 entries, and the empty exec adds none.
    const zvc_insn want[] = {{2, 1, 1, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {70, 1, 1, 0}, {1, 0, 0, 0},
                             {1, 0, 0, 0}, {2, 1, 2, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}};
    ASSERT_EQ(op_count(), 10);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(insn(i + 1), want[i]) << i + 1;
    EXPECT_TRUE(has("note: apptype=\"app\": empty exec block\n")) << err;

    /* code in an exec runs in the sub and context state */
    type_body("<exec>\ndrop \"x\"\n</exec>");
    EXPECT_TRUE(has("instruction not allowed in this context")) << err;
}

TEST_F(ZvcTypedef, MisplacedElementsAndMissingAttributes)
{
    const struct {
        const char *body;
        const char *message;
    } cases[] = {
        {"<if><peek/><then/><else/><else/></if>", "extraneous else clause"},
        {"<if><peek/><then/><elseif/><else/></if>", "else without preceding <then> clause"},
        {"<then/>", "<then/> not directly inside <if>"},
        {"<else/>", "else/elsif not directly inside <if>"},
        {"<if><then/><then/></if>", "misplaced <then/> clause"},
        {"<if><peek/></if>", "missing <then> clause"},
        {"<catch/>", "catch must be at top level inside try block"},
        {"<try><catch/><catch/></try>", "catch must be at top level inside try block"},
        {"<while><byte/></while>", "error in while loop, possible missing <do/> clause?"},
        {"<do/>", "do must be inside while loop"},
        {"<break/>", "break/continue not within loop"},
        {"<while><do/><choice><continue/></choice></while>", ""},
        {"<loop/><loop/>", "nested loop not allowed"},
        {"<rep/>", "no loop start defined for rep"},
        {"<choice><choice/></choice>", "choices can not be nested"},
        {"<struct/>", "missing <name> for type"},
        {"<struct name=\"x:y\"/>", "struct name not found"},
        {"<onerror/>", "missing handler= for <onerror>"},
        {"<onerror handler=\"x:y\"/>", "handler struct name not found"},
        {"<tok/>", "missing delim set"},
        {"<tokcmp/>", "missing tokcmp pat"},
        {"<plug/>", "missing plugin name"},
        {"<dbg/>", "missing dbg name"},
        {"<num base=\"17\"/>", "base=\"17\": not a number from 2 to 16"},
        {"<num base=\"0\"/>", "base=\"0\": not a number from 2 to 16"},
        {"<num base=\"1\"/>", "base=\"1\": not a number from 2 to 16"},
        {"<bytescan byte=\"256\"/>", "byte=\"256\": not a number from 0 to 255"},
        {"<bytescan pat=\"\"/>", "pat=\"\": no byte to scan for, one character is needed"},
        {"<bytescan pat=\"ab\"/>", "pat=\"ab\": one byte to scan for, not 2"},
        {"<bytescan byte=\"0\" pat=\"a\"/>", "bytescan takes byte or pat, not both"},
        {"<byte/>\njump 100\n", "jump outside instruction block"},
        {"<byte/>\neq r1 1\n<exec>\njump 100\n</exec>", "jump outside instruction block"},
        {"<dstring reg=\"99\"/>", "reg=\"99\": not a number from 0 to 15"},
        {"<dstring reg=\"4294967295\"/>", "reg=\"4294967295\": not a number from 0 to 15"},
        {"<dstring reg=\"16\"/>", "reg=\"16\": not a number from 0 to 15"},
        {"<scan tag=\"16\"/>", "tag=\"16\": not a number from 0 to 15"},
        {"<scan tag=\"4294967296\"/>", "tag=\"4294967296\": not a number from 0 to 15"},
        {"<process tag=\"99\"/>", "tag=\"99\": not a number from 0 to 15"},
        {"<bytescan/>", "missing byte for bytescan"},
        {"<munch/>", "missing munch set"},
        {"<regex/>", "missing <name> for type"},
        {"<limit/>", "limit missing required len attribute"},
        {"<dstring/>", "missing <reg> for dstring"},
        {"<frob><byte/></frob>", "unrecognised element"},
        {"<peek x=\"1\"/>", "unrecognised attribute"},
        {"<string pat=\"\\q\"/>", "unrecognised escape char"},
    };
    for (const auto &c : cases) {
        type_body(c.body);
        // An empty message marks a body that must compile, such as continue in a choice inside a
        // loop.
        if (!*c.message) {
            EXPECT_EQ(rc, 0) << c.body << "\n" << err;
            continue;
        }
        expect_apptype_error(c.body, c.message);
        // A misplaced element must be reported by its own message and not also fail at fixup.
        EXPECT_FALSE(has("internal symbol fixup error")) << c.body << "\n" << err;
    }
}

TEST_F(ZvcTypedef, TwoCompilesGiveTheSameProgram)
{
    // The body touches byte order, choice, limit, dstring, a byte set, a scan table and a regex.
    const std::string body = "<le/><int2/><choice><case default=\"1\"/></choice><limit len=\"1\"/><peek/>"
                             "<dstring reg=\"1\"/><munch pat=\"^a\"/><string pat=\"x\"/><regex pat=\"[^a]\"/>";
    entries first = type_body(body);
    std::vector<uint8_t> sets(ps->byte_sets.data, ps->byte_sets.data + 256);
    // A compile in between, with a different munch and dstring, must leave nothing behind that
    // changes the next program.
    entries second = type_body("<munch pat=\"|00 ff|\"/><dstring reg=\"9\"/>");
    second = type_body(body);
    EXPECT_EQ(first, second);
    // Only the first 256-byte set, the one from the body's munch, is compared.
    EXPECT_EQ(std::vector<uint8_t>(ps->byte_sets.data, ps->byte_sets.data + 256), sets);
}

} // namespace
