/* The children of payload filters: rule elements and their records, the
 * control forms in rules, subs, contexts and exec blocks, and the logging,
 * URI and filter options. */
#include <gtest/gtest.h>

#include <string>

#include "zvc_filter_fixture.h"

namespace {

// Helpers over ZvcFilterCompile, whose compile calls fill ps, cfg and err for the checks below.
class ZvcFilter : public ZvcFilterCompile {
protected:
    /* The filter definition that the compile kept (the only one). */
    const uint8_t *filter_def() const { return zvc_at(&ps->filters, 1, ZVX_FLTDEF_SIZE); }

    /* The first instruction at or after from with the opcode. */
    int find_op(int opcode, int from = 1) const
    {
        // The scan starts at from, 1 by default, so slot 0 is never matched. -1 means the opcode
        // is absent, and some tests assert exactly that.
        for (int i = from; i < op_count(); i++)
            if (insn(i).opcode == opcode)
                return i;
        return -1;
    }

    void expect_error(const std::string &body, const std::string &message)
    {
        // compile_filter returns -1 on a failed compile.
        EXPECT_EQ(compile_filter(body), -1) << body;
        // The message must follow ": " and end its line, so a message that is only a prefix of a
        // longer one does not match.
        EXPECT_TRUE(has(": " + message + "\n")) << body << "\n" << err;
    }
};

/* ---- control forms ---- */

TEST_F(ZvcFilter, IfThenElseJumpsPastTheOtherBranch)
{
    // Expected layout from t, the IFTHEN: t IFTHEN to t+4, t+1 add, t+2 NOP, t+3 JUMP to t+6, t+4
    // add, t+5 NOP, t+6 BREAK. With t = 5, a failed test goes to 9 (the else add) and the then
    // branch's jump lands on 11.
    ASSERT_EQ(compile_filter("<rule pat=\"x\">\neq r1 1\n<if>\neq r1 2\n<then/>\nadd r1 1\n<else/>\nadd r1 2\n"
                             "</if>\n</rule>\n"),
              0)
        << err;
    int t = find_op(OP_IFTHEN);
    ASSERT_GT(t, 0);
    EXPECT_EQ(insn(t - 1), (zvc_insn{OP_NOP, 0, 0, 0}));   /* at then */
    EXPECT_EQ(insn(t + 2), (zvc_insn{OP_NOP, 0, 0, 0}));   /* at else */
    EXPECT_EQ(insn(t + 3), (zvc_insn{OP_JUMP, 0, (uint32_t)t + 6, 0}));
    EXPECT_EQ(insn(t), (zvc_insn{OP_IFTHEN, 0, (uint32_t)t + 4, 0})); /* just past the jump */
    EXPECT_EQ(insn(t + 5), (zvc_insn{OP_NOP, 0, 0, 0}));   /* the end of the if */
    EXPECT_EQ(insn(t + 6).opcode, OP_BREAK);
    // No SYMJUMP is left, so every branch target is already a resolved instruction number.
    EXPECT_EQ(find_op(OP_SYMJUMP), -1);
}

TEST_F(ZvcFilter, ElseifChainsAllJumpToTheEnd)
{
    // Two tests, three branches. Each IFTHEN falls to the instruction just after the preceding
    // branch's JUMP, and both JUMPs land on the end.
    ASSERT_EQ(compile_filter("<rule pat=\"x\">\n<if>\neq r1 1\n<then/>\nadd r1 1\n<elseif/>\neq r1 2\n<then/>\n"
                             "add r1 2\n<else/>\nadd r1 3\n</if>\n</rule>\n"),
              0)
        << err;
    int first = find_op(OP_IFTHEN), second = find_op(OP_IFTHEN, first + 1);
    // The BREAK after the second IFTHEN closes the rule. Branch ends are measured against its
    // index.
    int end = find_op(OP_BREAK, second); /* the rule's closing, right after the if's NOP */
    EXPECT_EQ(insn(end - 1).opcode, OP_NOP);
    int j1 = find_op(OP_JUMP), j2 = find_op(OP_JUMP, j1 + 1);
    EXPECT_EQ(insn(j1).a, (uint32_t)end);
    EXPECT_EQ(insn(j2).a, (uint32_t)end);
    EXPECT_EQ(insn(first).a, (uint32_t)j1 + 1);  /* on to the elseif's test */
    EXPECT_EQ(insn(second).a, (uint32_t)j2 + 1); /* on to the else branch */
}

/* Two ifs opened at one instruction keep their ends apart. */
TEST_F(ZvcFilter, NestedIfsOpenedTogetherKeepTheirOwnEnds)
{
    // The inner if has no else, so the only JUMP in the rule belongs to the outer else.
    ASSERT_EQ(compile_filter("<rule pat=\"x\">\n<if><if>\neq r1 1\n<then/>\nadd r1 1\n</if>\n<then/>\nadd r1 2\n"
                             "<else/>\nadd r1 3\n</if>\n</rule>\n"),
              0)
        << err;
    int jump = find_op(OP_JUMP);
    int end = find_op(OP_BREAK, jump);
    EXPECT_EQ(insn(jump).a, (uint32_t)end) << "the outer else must skip to the outer end";
}

TEST_F(ZvcFilter, ForLoopsWithBreakAndContinue)
{
    // A for loop whose body tests r2 and then either breaks or continues.
    ASSERT_EQ(compile_filter("<rule pat=\"x\">\n<for map=\"t1\" i=\"t2\" v=\"t3\">\neq r1 1\n<if>\neq r2 0\n<then/>\n"
                             "<break/>\n<else/>\n<continue/>\n</if>\n</for>\n</rule>\n"),
              0)
        << err;
    int first = find_op(119);
    ASSERT_GT(first, 0);
    // The opening opcode 119 takes flags 0x21 and operands 2 and 3, the same values that
    // TABLE_NEXT takes below.
    EXPECT_EQ(insn(first), (zvc_insn{119, 0x21, 2, 3}));
    int loop = first + 1;
    int next = find_op(OP_TABLE_NEXT), endfor = find_op(OP_TABLE_ENDFOR);
    EXPECT_EQ(insn(next), (zvc_insn{OP_TABLE_NEXT, 0x21, 2, 3}));
    EXPECT_EQ(insn(next + 1), (zvc_insn{OP_JUMP, 0, (uint32_t)loop, 0}));
    // Loop layout: first (119), loop (IFTHEN out to endfor), the body, next (TABLE_NEXT), a JUMP
    // back to loop, then endfor. This makes endfor next + 2.
    EXPECT_EQ(endfor, next + 2);
    EXPECT_EQ(insn(loop), (zvc_insn{OP_IFTHEN, 0, (uint32_t)endfor, 0}));
    int inner = find_op(OP_IFTHEN, loop + 1);
    // Inside the inner if, inner + 1 is the then branch and inner + 4 is the else branch, past the
    // NOP and the jump over the else. A break jumps to endfor and a continue jumps to next, so the
    // table advances before the loop test.
    EXPECT_EQ(insn(inner + 1), (zvc_insn{OP_JUMP, 0, (uint32_t)endfor, 0})); /* break */
    EXPECT_EQ(insn(inner + 4), (zvc_insn{OP_JUMP, 0, (uint32_t)next, 0}));   /* continue */
}

TEST_F(ZvcFilter, MisplacedControlFormsAreReported)
{
    const char *for3 = "<for map=\"t1\" i=\"t2\" v=\"t3\">";
    const struct {
        std::string body;
        const char *message;
    } cases[] = {
        {"<then/>", "<then/> not directly inside <if>"},
        {"<if>\neq r1 1\n<then/><then/></if>", "misplaced <then/> clause"},
        {"<else/>", "else/elsif not directly inside <if>"},
        {"<if><else/></if>", "else without preceding <then> clause"},
        {"<if><then/><else/><else/></if>", "extraneous else clause"},
        {"<if><then/><elseif/><else/></if>", "else without preceding <then> clause"},
        {"<if>\neq r1 1\n</if>", "missing <then> clause"},
        {"<break/>", "<break/continue> not inside <for>"},
        {"<if><then/><continue/></if>", "<break/continue> not inside <for>"},
        {"<for map=\"t1\" i=\"t2\">\neq r1 1\n</for>", "for syntax: <for map=\"tx\" i=\"tx\" v=\"tx\">"},
        {"<for map=\"t1\" i=\"5\" v=\"t3\">\neq r1 1\n</for>", "for syntax: <for map=\"tx\" i=\"tx\" v=\"tx\">"},
        {std::string("<for map=\"t1\" i=\"t2\" v=\"t3\" x=\"1\">\neq r1 1\n</for>"), "unrecognised attribute"},
        {for3 + std::string("<if><then/>\neq r1 1\n</if><then/></for>"), "<then/> not directly inside <if>"},
    };
    // Each case follows an eq inside a rule, so the body is the only misplaced thing.
    for (const auto &c : cases)
        expect_error("<rule pat=\"x\">\neq r1 1\n" + c.body + "\n</rule>\n", c.message);
}

/* Subs, contexts and the exec blocks of decoder types take the control
 * forms and variables, and nothing else. */
TEST_F(ZvcFilter, ControlFormsOutsideFilters)
{
    // A sub and the exec block of a decoder type both take if and for. Their targets are resolved
    // as in rules, with no SYMJUMP left.
    ASSERT_EQ(compile_apptype("<sub name=\"s\"><if>\neq r1 1\n<then/>\nadd r1 1\n</if></sub>\n"
                              "<type name=\"p:t\"><byte/><exec><for map=\"t1\" i=\"t2\" v=\"t3\">\neq r1 1\n"
                              "<break/>\n</for></exec></type>\n"),
              0)
        << err;
    EXPECT_GT(find_op(OP_IFTHEN), 0);
    EXPECT_GT(find_op(OP_TABLE_ENDFOR), 0);
    EXPECT_EQ(find_op(OP_SYMJUMP), -1);
    // A context outside any conType also takes an if.
    ASSERT_EQ(compile("<fset><SystemSetting name=\"agentPort\" value=\"1\"/><context id=\"1\" name=\"c\">"
                      "<if>\neq r1 1\n<then/>\nadd r1 1\n</if></context></fset>"),
              0)
        << err;
    // Both bad elements in the sub are reported in one run, so the compile goes on after the first
    // error.
    compile_apptype("<sub name=\"s\"><rule pat=\"x\"/><log_options band=\"uri\"/></sub>");
    expect_apptype_error("sub", "unrecognised element rule");
    EXPECT_TRUE(has("unrecognised element log_options\n")) << err;
    compile("<fset><context id=\"1\" name=\"c\"><then/></context></fset>");
    // Errors in a context are prefixed with context="c" rather than an apptype.
    EXPECT_TRUE(has("error: context=\"c\": <then/> not directly inside <if>\n")) << err;
}

/* ---- rule elements ---- */

TEST_F(ZvcFilter, RuleElementsChooseTheirTag)
{
    const struct {
        const char *body;
        int tag;
    } cases[] = {
        {"<rule pat=\"a\">", 0}, {"<fwd pat=\"a\">", 0}, {"<bwd pat=\"a\">", 1}, {"<rev pat=\"a\">", 1},
        {"<uri pat=\"a\">", 2}, {"<uriquery pat=\"a\">", 3}, {"<rule reverse=\"1\" pat=\"a\">", 1},
        {"<rule reverse=\"false\" pat=\"a\">", 0}, {"<rule tag=\"#9\" pat=\"a\">", 9},
        {"<bwd tag=\"5\" pat=\"a\">", 5}, {"<rule tag=\"uri\" pat=\"a\">", 2},
        /* a default tag selected between the rules replaces forward and backward */
        {"#pragma tag(5)\n<rule pat=\"a\">", 5}, {"#pragma tag(5)\n<bwd pat=\"a\">", 5},
        {"#pragma tag(5)\n<uri pat=\"a\">", 2}, {"#pragma tag(5)\n<rule tag=\"4\" pat=\"a\">", 4},
    };
    for (const auto &c : cases) {
        std::string open = c.body;
        std::string name = open.substr(open.find('<') + 1, open.find(' ', open.find('<')) - open.find('<') - 1);
        ASSERT_EQ(compile_filter(open + "\nbreak\n</" + name + ">\n"), 0) << c.body << "\n" << err;
        EXPECT_EQ(rule_count(c.tag), 1) << c.body;
        EXPECT_EQ(ps->highest_tag, c.tag) << c.body;
        // The pattern tag count is one more than the highest tag: tag 9 gives 10.
        EXPECT_EQ(zvx_get32(cfg.payload + ZVX_PL_PATTERN_TAG_COUNT), (uint32_t)c.tag + 1) << c.body;
    }
}

/* A rule's own tag is not the default of the rules after it. */
TEST_F(ZvcFilter, ARulesTagDoesNotCarryOver)
{
    ASSERT_EQ(compile_filter("<bwd pat=\"a\">\nbreak\n</bwd>\n<rule pat=\"b\">\nbreak\n</rule>\n"
                             "#pragma tag(3)\n<uri pat=\"c\">\nbreak\n</uri>\n<rule pat=\"d\">\nbreak\n</rule>\n"),
              0)
        << err;
    // The bwd went to tag 1, and the rule after it still went to 0.
    EXPECT_EQ(rule_count(1), 1);
    EXPECT_EQ(rule_count(0), 1);
    EXPECT_EQ(pattern(0, 0), "b");
    EXPECT_EQ(rule_count(2), 1);
    EXPECT_EQ(rule_count(3), 1);
    EXPECT_EQ(pattern(3, 0), "d");
    EXPECT_EQ(ps->current_tag, 0); /* the end of the filter resets the default */
}

TEST_F(ZvcFilter, InboundTypesMoveForwardAndBackwardRules)
{
    const std::string before = "<conType ctype=\"2\" name=\"in\" tcp=\"1\" inbound=\"1\" port=\"81\"/>\n";
    auto doc = [&](const std::string &body) {
        return compile("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>\n" + before +
                       "<filter ctype=\"2\" name=\"f\" id=\"7\">\n" + body + "</filter></fset>\n");
    };
    ASSERT_EQ(doc("<rule pat=\"a\">\nbreak\n</rule>\n<bwd pat=\"b\">\nbreak\n</bwd>\n<uri pat=\"c\">\nbreak\n"
                  "</uri>\n"),
              0)
        << err;
    // In the inbound type ctype 2, the forward rule lands in tag 6 and the bwd in tag 7, while uri
    // stays at 2.
    EXPECT_EQ(rule_count(6), 1);
    EXPECT_EQ(rule_count(7), 1);
    EXPECT_EQ(rule_count(2), 1);
    /* the marks of the type's first record go by the tag before the move */
    EXPECT_EQ(ps->port_records.data[CT_FLAGS] & 0x60, 0x60);
    ASSERT_EQ(doc("#pragma tag(3)\n<rule pat=\"a\">\nbreak\n</rule>\n"), 0) << err;
    EXPECT_EQ(rule_count(3), 1);
}

TEST_F(ZvcFilter, TheRuleRecordStartsFromItsFilter)
{
    // The filter gives state 4, cmask 1 and ctest 7. The first rule overrides all three, and the
    // second rule inherits them.
    ASSERT_EQ(compile_filter("<rule pat=\"ab\" state=\"3\" cmask=\"0x5\" ctest=\"2\" case=\"1\" gap=\"\\s\" "
                             "distmax=\"9\">\nbreak\n</rule>\n<rule pat=\"cd\">\nbreak\n</rule>\n",
                             " state=\"4\" cmask=\"1\" ctest=\"7\""),
              0)
        << err;
    const uint8_t *r = rule(0, 0);
    EXPECT_EQ(zvx_get16(r + RL_FILTER), 0);
    EXPECT_EQ(r[RL_TYPE], 1);
    EXPECT_EQ(r[RL_STATE], 3);
    // The control byte is ctest in the high nibble and cmask in the low one: 2 and 5 give 0x25,
    // and the filter's 7 and 1 give 0x71.
    EXPECT_EQ(r[RL_CONTROL], 0x25);
    // gap \s is stored as 4. case=1 adds RLF_CASE, and the tcp type adds RLF_TCP.
    EXPECT_EQ(r[RL_GAP], 4);
    EXPECT_EQ(r[RL_FLAGS], RLF_CASE | RLF_TCP);
    EXPECT_EQ(zvx_get32(r + RL_FIRST_OP), 1u);
    const uint8_t *d = rule(0, 1);
    EXPECT_EQ(d[RL_STATE], 4);
    EXPECT_EQ(d[RL_CONTROL], 0x71);
    EXPECT_EQ(zvx_get32(d + RL_FIRST_OP), 4u); /* after the first rule's code and BREAKs */
    // With forward rules only, the type's first record gets only mark 0x20 of 0x60.
    EXPECT_EQ(ps->port_records.data[CT_FLAGS] & 0x60, 0x20);
    EXPECT_EQ(zvx_get16(filter_def() + FD_NUMBER), 0);

    // An init block becomes a rule flagged RLF_INIT. It sets both marks and counts once in tag 0's
    // init and extra rule tallies.
    ASSERT_EQ(compile_filter("<init>\nbreak\n</init>\n"), 0) << err;
    EXPECT_EQ(rule(0, 0)[RL_FLAGS] & RLF_INIT, RLF_INIT);
    EXPECT_EQ(ps->port_records.data[CT_FLAGS] & 0x60, 0x60);
    EXPECT_EQ(ps->tag_init_rules[0], 1);
    EXPECT_EQ(ps->tag_extra_rules[0], 1);
}

TEST_F(ZvcFilter, RulesWithoutAttributesCreateNothing)
{
    // Without pat or event, neither element makes a rule.
    EXPECT_EQ(compile_filter("<rule/>\n<bwd>\n</bwd>\n", "", ""), 0) << err;
    EXPECT_EQ(rule_count(0) + rule_count(1), 0);
    // filter_def reads the kept filter at index 1, so a count of 1 means none was kept.
    EXPECT_EQ(ps->filters.count, 1); /* the filter without rules is dropped */
    EXPECT_EQ(ps->ctype_filter_count[1], 0u);
    EXPECT_EQ(zvx_get32(ps->port_records.data + CT_BWD), 0u); /* no type init code either */
}

TEST_F(ZvcFilter, BadRuleElementsAreReported)
{
    const struct {
        const char *body;
        const char *message;
    } cases[] = {
        {"<rule pat=\"a\" event=\"ev\">\nbreak\n</rule>", "pattern cannot be specified for event rule"},
        {"<rule event=\"nope\">\nbreak\n</rule>", "event name 'nope' not defined"},
        {"<rule pat=\"a\" gap=\"\\d\">\nbreak\n</rule>", "must specify (max)distance constraint with gap"},
        {"<rule pat=\"a\" gap=\"\" within=\"3\">\nbreak\n</rule>", "invalid gap class"},
        {"<rule pat=\"a\" gap=\"x\" within=\"3\">\nbreak\n</rule>", "invalid gap class"},
        {"<rule pat=\"a\" gap=\"\\q\" within=\"3\">\nbreak\n</rule>", "invalid gap class"},
        {"<rule pat=\"a\" colour=\"red\">\nbreak\n</rule>", "unrecognised attribute\n"},
        {"<rule pat=\"a\" tag=\"nosuch\">\nbreak\n</rule>", "invalid tag name"},
        {"<rule pat=\"a\">\nstartcount r1\n</rule>\n<rule pat=\"b\">\nbreak\n</rule>", "missing counter"},
        {"<rule pat=\"a\">\nstartcount r1\n</rule>\n", "missing counter"},
        {"<counter pat=\"b\">\nbreak\n</counter>", "counter without rule"},
        {"<rule pat=\"a\">\n<rule pat=\"b\"/>\nbreak\n</rule>", "unexpected element"},
        {"<pattern/>", "unexpected element"},
    };
    for (const auto &c : cases)
        expect_error(c.body, c.message);
}

/* The numbers of a filter and its rules fit their fields or are errors
 * naming the attribute and its value; a state may also be a name (0). */
TEST_F(ZvcFilter, NumbersOfFiltersAndRulesFitTheirFields)
{
    // Each attribute is range-checked against its field width. cmask 0x15 is 21, over 15.
    // interfaces allows signed values down to -2147483648 and unsigned values up to 4294967295.
    const struct {
        const char *body, *filter_attrs, *message;
    } cases[] = {
        {"<rule pat=\"a\" cmask=\"0x15\">\nbreak\n</rule>", "", "cmask=\"0x15\": not a number from 0 to 15"},
        {"<rule pat=\"a\" state=\"256\">\nbreak\n</rule>", "", "state=\"256\": not a number from 0 to 255"},
        {"<rule pat=\"a\" case=\"yes\">\nbreak\n</rule>", "", "case=\"yes\": not a number from 0 to 4294967295"},
        {"<rule pat=\"a\" dist=\"abc\">\nbreak\n</rule>", "", "dist=\"abc\": not a distance"},
        {"<rule pat=\"a\" offset=\"1,2x\">\nbreak\n</rule>", "", "offset=\"1,2x\": not a distance"},
        {"<rule pat=\"a\" within=\"40000\">\nbreak\n</rule>", "", "distance out of range"},
        {"<urioptions max_pathlen=\"-40000\"/>", "", "max_pathlen=\"-40000\": not a number from -32768 to 32767"},
        {"<filter_options packet_reset=\"true\"/>", "", "packet_reset=\"true\": not a number from 0 to 4294967295"},
        {"<rule pat=\"a\">\nbreak\n</rule>", " time=\"65536:0,1:0\"", "time=\"65536:0,1:0\": a number not from 0 to 65535"},
        {"<rule pat=\"a\">\nbreak\n</rule>", " yr=\"!2026,4294967297\"",
         "yr=\"!2026,4294967297\": a number not from 0 to 65535"},
        {"<rule pat=\"a\">\nbreak\n</rule>", " day=\"1\"", "expected day attribute day dd,dd"},
        {"<rule pat=\"a\">\nbreak\n</rule>", " init=\"70000\"", "init=\"70000\": not a number from 0 to 65535"},
        {"<rule pat=\"a\">\nbreak\n</rule>", " ctest=\"16\"", "ctest=\"16\": not a number from 0 to 15"},
        {"<rule pat=\"a\">\nbreak\n</rule>", " interfaces=\"-2147483649\"",
         "interfaces=\"-2147483649\": not a number from -2147483648 to 4294967295"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(compile_filter(c.body, c.filter_attrs), -1) << c.body << c.filter_attrs;
        EXPECT_TRUE(has(std::string(": ") + c.message + "\n")) << c.body << c.filter_attrs << "\n" << err;
    }
    /* A distance may stand between blanks, as any other number may. */
    EXPECT_EQ(compile_filter("<rule pat=\"a\" dist=\" 5 \" offset=\" -3 , 4\">\nbreak\n</rule>", ""), 0) << err;
    // The window attributes hold: time hour:minute, date month-day with a leading ! for negation,
    // yr years and day a pair. init and state may be names, which store 0.
    ASSERT_EQ(compile_filter("<rule pat=\"a\" state=\"idle\" offset=\"-3,4\">\nbreak\n</rule>",
                             " time=\"8:30,17:0\" date=\"!12-24,12-26\" yr=\"2026,2027\" day=\"1,5\" init=\"busy\""),
              0)
        << err;
    const uint8_t *fd = filter_def();
    const struct {
        uint32_t offset;
        uint16_t value;
    } window[] = {{FD_WIN_START, 8}, {FD_WIN_START + 2, 30}, {FD_WIN_START + 4, 2026}, {FD_WIN_START + 6, 24},
                  {FD_WIN_START + 8, 12}, {FD_WIN_START + 10, 1}, {FD_WIN_END, 17}, {FD_WIN_END + 2, 0},
                  {FD_WIN_END + 4, 2027}, {FD_WIN_END + 6, 26}, {FD_WIN_END + 8, 12}, {FD_WIN_END + 10, 5},
                  {FD_INIT, 0}};
    for (const auto &w : window)
        EXPECT_EQ(zvx_get16(fd + w.offset), w.value) << w.offset;
    EXPECT_EQ(fd[FD_WIN_NOT], 1);
    const uint8_t *r = rule(0, 0);
    EXPECT_EQ(r[RL_STATE], 0);
    // offset -3,4 gives the minimum and maximum, and RL_MIN is read back as signed.
    EXPECT_EQ((int16_t)zvx_get16(r + RL_MIN), -3);
    EXPECT_EQ(zvx_get16(r + RL_MAX), 4);
}

TEST_F(ZvcFilter, EventRulesGoToTheEventTable)
{
    // Two rules on event b and one pattern rule. Only the pattern rule goes to tag 0.
    ASSERT_EQ(compile("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>\n"
                      "<conType ctype=\"1\" name=\"app\" tcp=\"1\" port=\"80\"><event name=\"a\"/>"
                      "<event name=\"b\"/></conType>\n<filter ctype=\"1\" name=\"f\" id=\"7\">\n"
                      "<rule event=\"b\" state=\"2\">\nbreak\n</rule>\n<rule event=\"b\">\nbreak\n</rule>\n"
                      "<rule pat=\"x\">\nbreak\n</rule>\n</filter></fset>\n"),
              0)
        << err;
    EXPECT_EQ(rule_count(0), 1);
    ASSERT_EQ(ps->event_rules.count, 3); /* two and the closing rule */
    const uint8_t *first = zvc_at(&ps->event_rules, 0, ZVX_RULE_SIZE);
    EXPECT_EQ(zvx_get32(first + RL_PATTERN), 1u);
    EXPECT_EQ(first[RL_STATE], 2);
    EXPECT_EQ(zvx_get32(first + RL_FIRST_OP), 1u);
    // The second event rule's code starts at 4, in the same instruction numbering as the first.
    EXPECT_EQ(zvx_get32(zvc_at(&ps->event_rules, 1, ZVX_RULE_SIZE) + RL_FIRST_OP), 4u);
    EXPECT_EQ(zvx_get32(zvc_at(&ps->event_rules, 2, ZVX_RULE_SIZE) + RL_PATTERN), 3u);
    // An unused event gives only a note, and the compile still succeeds.
    EXPECT_TRUE(has("note: event \"a\" defined but never used\n")) << err;
    /* event rules mark no direction of the type */
    EXPECT_EQ(ps->port_records.data[CT_FLAGS] & 0x60, 0x20);
}

TEST_F(ZvcFilter, FilterScopedVariables)
{
    ASSERT_EQ(compile_filter("<var name=\"n\" scope=\"filter\"/>\n<rule pat=\"x\">\nloadvar r1 n\n</rule>\n"), 0)
        << err;
    // The variable is indexed as 7:n, the prefix, a colon and the name, at slot 0. A name that
    // already has a colon is rejected.
    EXPECT_EQ(smap_find(&ps->conn_var_index, "7:n"), 0);
    // loadvar r1 n gives opcode 28 with flags 1 for r1, and slot 0 in the low 16 bits of a.
    EXPECT_EQ(insn(1), (zvc_insn{28, 1, (1u << 16) | 0, 0}));
    expect_error("<var name=\"a:n\" scope=\"filter\"/>", "filter scoped variable 'a:n' does not have prefix:name form");
}

/* ---- options ---- */

TEST_F(ZvcFilter, LogOptionsSwitchBands)
{
    // The compile fails on band "other", which counts as no band. The earlier elements' flags stay
    // in log_band_flags, and expected is the state after all five.
    ASSERT_EQ(compile_filter("<log_options band=\"uri\" drop=\"0\" data=\"0\"/>\n"
                             "<log_options drop=\"1\" band=\"global\" passive=\"1\"/>\n"
                             "<log_options band=\"sys\" data=\"2\"/>\n<log_options band=\"#8\" drop=\"0\"/>\n"
                             "<log_options band=\"other\"/>\n<rule pat=\"x\">\nbreak\n</rule>\n"),
              -1);
    const uint32_t expected[9] = {1, 7, 5, 7, 7, 0, 7, 7, 6};
    for (int band = 0; band < 9; band++)
        EXPECT_EQ(ps->log_band_flags[band], expected[band]) << band;
    EXPECT_TRUE(has("no log band specified\n")) << err;

    const struct {
        const char *body;
        const char *message;
    } cases[] = {
        {"<log_options band=\"#9\" data=\"0\"/>", "invalid log band"},
        {"<log_options band=\"#-1\" data=\"0\"/>", "invalid log band"},
        {"<log_options band=\"uri\" colour=\"1\"/>", "unrecognised log option"},
        {"<log_options drop=\"1\"/>", "no log band specified"},
    };
    for (const auto &c : cases)
        expect_error(c.body, c.message);
    compile_filter("<log_options band=\"#9\" data=\"0\"/>");
    // The rejected band #9 still left a write to band 0 with data 0.
    EXPECT_EQ(ps->log_band_flags[0], 0u); /* band 0 took it */
}

TEST_F(ZvcFilter, UriOptionsFillTheOptionRecord)
{
    // Each hex list sets bits in a 32-byte map: raw at 0, uri at 32 and query at 64. Byte 0x7f is
    // bit 7 of byte 15, so u[15] is 0x80. The range 41-42 is bits 1 and 2 of byte 8, 0x06. 0xff is
    // u[64 + 31] bit 0x80.
    ASSERT_EQ(compile_filter("<urioptions raw_disallowed=\"|00 7f|\" uri_disallowed=\"|41-42|\" "
                             "query_disallowed=\"|ff|\" latin1_raw=\"1\" ctrl_raw=\"3\" latin1_uri=\"0\" "
                             "latin1_query=\"1\" nocheck_traversal=\"1\" max_pathdepth=\"12\" max_pathlen=\"-1\" "
                             "detect_pathdepth=\"1\" detect_traversal=\"2\" detect_illegalchar=\"3\" "
                             "detect_invalidutf8=\"4\" detect_invalidhex=\"5\" detect_uripathlen=\"6\" "
                             "detect_disabledchar=\"7\" detect_doubledecode=\"8\"/>\n"
                             "<rule pat=\"x\">\nbreak\n</rule>\n"),
              0)
        << err;
    const uint8_t *u = ps->uri_options;
    EXPECT_EQ(u[0], 0x01);
    EXPECT_EQ(u[15], 0x80);
    EXPECT_EQ(u[32 + 8], 0x06);
    EXPECT_EQ(u[64 + 31], 0x80);
    // Five of the boolean options gather into byte 100, and byte 101 stays 0.
    EXPECT_EQ(u[100], 0x01 | 0x02 | 0x04 | 0x10 | 0x20);
    EXPECT_EQ(u[101], 0);
    const struct {
        uint32_t offset;
        int16_t value;
    } fields[] = {{96, 12}, {98, -1}, {102, 1}, {104, 2}, {106, 3}, {108, 0}, {110, 4}, {112, 5},
                  {114, 6}, {116, 7}, {118, 8}, {120, 0}};
    for (const auto &f : fields)
        EXPECT_EQ((int16_t)zvx_get16(u + f.offset), f.value) << f.offset;

    // A list must be two-digit hex bytes between | marks. Bare, unclosed, trailing text,
    // one-digit, lone | and empty lists are all rejected.
    const char *bad[] = {"41", "|41", "|41|x", "|4|", "|", ""};
    for (const char *list : bad)
        expect_error(std::string("<urioptions uri_disallowed=\"") + list + "\"/>", "invalid hex char list");
    expect_error("<urioptions colour=\"1\"/>", "unrecognised attribute");
}

TEST_F(ZvcFilter, FilterOptionsSetTheFilterDefinition)
{
    ASSERT_EQ(compile_filter("<filter_options packet_reset=\"1\" message_reset=\"3\" debug_mode=\"1\"/>\n"
                             "<rule pat=\"x\">\nbreak\n</rule>\n"),
              0)
        << err;
    // packet_reset and message_reset set the two low log flags of the filter definition, and
    // debug_mode sets FD_FLAGS 0x02 and the context debug flag.
    EXPECT_EQ(filter_def()[FD_LOGFLAGS] & 0x03, 0x03);
    EXPECT_EQ(filter_def()[FD_FLAGS] & 0x02, 0x02);
    EXPECT_TRUE(ps->ctx_flags & ZVC_CTX_DEBUG);

    /* debug_mode 0 still says that some filter asks for debugging: the
     * debug variant of the mode flags */
    ASSERT_EQ(compile_filter("<filter_options debug_mode=\"0\"/>\n<rule pat=\"x\">\nbreak\n</rule>\n", "",
                             "<SystemSetting name=\"debugMode\" value=\"true\"/>\n"),
              0)
        << err;
    EXPECT_EQ(filter_def()[FD_FLAGS] & 0x02, 0);
    EXPECT_EQ(cfg.payload[ZVX_PL_MODE_FLAGS], 2 | 4);
    expect_error("<filter_options colour=\"1\"/>", "unrecognised attribute");
}

TEST_F(ZvcFilter, SystemSettingsInsideAFilter)
{
    // A SystemSetting inside a filter still sets the global setting, number 44 here.
    ASSERT_EQ(compile_filter("<SystemSetting name=\"debugMode\" value=\"true\"/>\n<rule pat=\"x\">\nbreak\n</rule>\n"),
              0)
        << err;
    EXPECT_EQ(zvc_setting(ps, 44), 1u);
    // With debugMode set and no filter asking for debugging, the mode flags are 1 | 4.
    // FilterOptionsSetTheFilterDefinition gets 2 | 4 when a filter asks.
    EXPECT_EQ(cfg.payload[ZVX_PL_MODE_FLAGS], 1 | 4);
}

} // namespace
