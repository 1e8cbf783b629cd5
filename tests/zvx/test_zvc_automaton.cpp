/* The pattern automata: the trie, fail links, completion and state
 * tables, checked against the tables' own rules and, over random text,
 * against a plain case-insensitive search; the one-byte maps, the counter
 * map, the statistics and the builder's memory failures. */
#include <gtest/gtest.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "zvc_acbuild.h"
#include "zvc_filter_fixture.h"

namespace {

// Pairs compare first by end position, then by first instruction, so sorting both lists makes them
// comparable as multisets; a pattern that matches twice at one end yields two equal pairs.
typedef std::vector<std::pair<size_t, uint32_t>> matches; /* {end position, rule's first instruction} */

/* Walks one tag's tables as a matcher would, checking on the way that the
 * marks of each transition agree with the state it names. */
matches walk(const zvx_view &v, int tag, const std::string &text)
{
    // Each tag's pattern descriptor sits at a fixed stride after the payload's pattern offset; the
    // full-state count divides the state ids into full states below it and sparse states from it
    // up.
    const uint8_t *d = v.payload + ZVX_PL_PATTERNS + tag * ZVX_PATTERN_DESC_SIZE;
    uint8_t *const *a = v.automaton[tag];
    uint32_t full = zvx_get32(d + ZVX_PD_FULL_STATE_COUNT), states = zvx_get32(d + ZVX_PD_STATE_COUNT);
    matches out;
    uint32_t s = 0;
    for (size_t i = 0; i < text.size(); i++) {
        uint8_t c = (uint8_t)text[i];
        uint32_t w = 0;
        // Tries the current state and then its fail chain until some state has a transition for
        // the byte. A full state always yields a word, even zero for the root, so the loop ends
        // once the chain reaches a full state.
        for (;;) {
            if (s < full) {
                // Full rows are indexed by the raw byte, so both cases of a letter need their own
                // entry; the builder tests check both.
                w = zvx_get32(a[AC_FULL] + 4 * (s * 256 + c));
                break;
            }
            uint32_t e = zvx_get32(a[AC_SPARSE_START] + 4 * s), x;
            int found = 0;
            // A sparse list holds words with the byte in the low 12 bits and the target word above
            // them, ended by 256. The byte is compared after tolower, so sparse entries hold lower
            // case only.
            while ((x = zvx_get32(a[AC_SPARSE] + 4 * e++)) != 256)
                if ((x & 0xFFF) == (uint32_t)tolower(c)) {
                    w = x >> 12;
                    found = 1;
                    break;
                }
            if (found)
                break;
            uint32_t f = zvx_get32(a[AC_FAIL] + 4 * s);
            // Bit 0 of a fail link must say whether its target is sparse; the state id is the link
            // shifted right by one.
            EXPECT_EQ(f & 1, (f >> 1) >= full ? 1u : 0u);
            s = f >> 1;
        }
        // A transition word is the target state shifted left by two, then a sparse bit and an
        // accepting bit; 'e' to state 5 sparse with rules reads (5<<2)|2|1.
        s = w >> 2;
        EXPECT_LT(s, states);
        EXPECT_EQ((w >> 1) & 1, s >= full ? 1u : 0u) << "state " << s;
        uint32_t first = zvx_get32(a[AC_FIRST_RULE] + 4 * s);
        // A first-rule index of zero means no rules, so index 0 of the rule table is never a rule
        // and the accepting bit must match a nonzero index.
        EXPECT_EQ(w & 1, first ? 1u : 0u) << "state " << s;
        if (!(w & 1))
            continue;
        // Rules of one state lie next to each other from its first rule; the run ends at the rule
        // flagged RLF_INIT.
        for (uint32_t k = first;; k++) {
            const uint8_t *rule = a[AC_RULES] + (size_t)k * ZVX_RULE_SIZE;
            out.push_back({i, zvx_get32(rule + RL_FIRST_OP)});
            if (rule[RL_FLAGS] & RLF_INIT)
                break;
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

class ZvcAutomaton : public ZvcFilterCompile {
protected:
    /* One rule a pattern, each with its own first instruction. */
    int compile_patterns(const std::vector<std::string> &pats, const std::string &element = "rule")
    {
        std::string body;
        for (const std::string &p : pats)
            body += "<" + element + " pat=\"" + p + "\">\nbreak\n</" + element + ">\n";
        return compile_filter(body);
    }
    /* The rules' first instructions in document order. */
    std::vector<uint32_t> first_ops(int tag) const
    {
        std::vector<uint32_t> v;
        for (int i = 0; i < rule_count(tag); i++)
            v.push_back(zvx_get32(rule(tag, i) + RL_FIRST_OP));
        return v;
    }
};

TEST_F(ZvcAutomaton, RandomMixedCaseTextMatchesAPlainSearch)
{
    // A fixed seed keeps the text and patterns the same on every run.
    std::mt19937 rng(20240611);
    const char alphabet[] = "abcdefABCDEF-";
    auto random_text = [&](size_t n, size_t letters) {
        std::string s;
        for (size_t i = 0; i < n; i++)
            s += alphabet[rng() % letters];
        return s;
    };
    std::vector<std::string> pats;
    // Patterns of 1 to 7 characters drawn from the twelve letters only, while the text also uses
    // '-', which no pattern holds, so some bytes fall back to the root.
    for (int i = 0; i < 300; i++)
        pats.push_back(random_text(1 + rng() % 7, 12));
    pats.push_back("aBc");
    pats.push_back("AbC"); /* the same pattern twice: two rules */
    ASSERT_EQ(compile_patterns(pats), 0) << err;
    zvx_view v;
    std::vector<uint8_t> blob = write_blob(&v);
    ASSERT_FALSE(blob.empty());
    // Asserts that some states are sparse, so the walk goes through the sparse lists and fail
    // chains as well as the full table.
    EXPECT_GT(zvx_get32(v.payload + ZVX_PL_PATTERNS + ZVX_PD_STATE_COUNT),
              zvx_get32(v.payload + ZVX_PL_PATTERNS + ZVX_PD_FULL_STATE_COUNT)); /* sparse states too */

    std::vector<uint32_t> ops = first_ops(0);
    std::string text = random_text(20000, sizeof alphabet - 1);
    matches expected;
    std::string folded = lower(text);
    for (size_t r = 0; r < pats.size(); r++) {
        std::string p = lower(pats[r]);
        // Restarting at at + 1 finds overlapping occurrences, which the automaton reports too.
        for (size_t at = folded.find(p); at != std::string::npos; at = folded.find(p, at + 1))
            expected.push_back({at + p.size() - 1, ops[r]});
    }
    std::sort(expected.begin(), expected.end());
    matches found = walk(v, 0, text);
    // More than a thousand expected matches keeps a wrong automaton from passing on a near-empty
    // result.
    EXPECT_GT(expected.size(), 1000u);
    EXPECT_TRUE(found == expected) << found.size() << " found, " << expected.size() << " expected";
}

TEST_F(ZvcAutomaton, CaseVariantsEndInOneState)
{
    ASSERT_EQ(compile_patterns({"abc", "ABC"}), 0) << err;
    // Root, a, ab, abc: case variants share one path of the trie.
    EXPECT_EQ(desc32(0, ZVX_PD_STATE_COUNT), 4u);
    EXPECT_EQ(desc32(0, ZVX_PD_RULE_COUNT), 2u);
    zvx_view v;
    std::vector<uint8_t> blob = write_blob(&v);
    std::vector<uint32_t> ops = first_ops(0);
    matches m = walk(v, 0, "xAbc");
    ASSERT_EQ(m.size(), 2u);
    // Both rules report at index 3, the 'c' of "xAbc", in rule order.
    EXPECT_EQ(m[0], std::make_pair((size_t)3, ops[0]));
    EXPECT_EQ(m[1], std::make_pair((size_t)3, ops[1]));
    /* the run: both the same length, the last closes it */
    const uint8_t *rules = v.automaton[0][AC_RULES];
    // Rules 1 and 2 form the run of the abc state; the first carries RLF_SAMELEN without RLF_INIT,
    // and RLF_INIT on the second ends the run.
    EXPECT_EQ(rules[ZVX_RULE_SIZE + RL_FLAGS] & (RLF_SAMELEN | RLF_INIT), RLF_SAMELEN);
    EXPECT_EQ(rules[2 * ZVX_RULE_SIZE + RL_FLAGS] & RLF_INIT, RLF_INIT);
}

/* One-byte patterns set their application type's bit in the row of the
 * byte; upper case in the row of lower case. */
TEST_F(ZvcAutomaton, OneBytePatternsFillTheByteMaps)
{
    // Of the four patterns only "A" and the bwd byte 00 are single bytes in the two maps checked;
    // "z" and "ab" must leave every row empty.
    ASSERT_EQ(compile("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>\n"
                      "<conType ctype=\"11\" tcp=\"1\" port=\"1\"/><conType ctype=\"12\" tcp=\"1\" port=\"2\"/>\n"
                      "<conType ctype=\"13\" tcp=\"1\" port=\"3\"/>\n<filter ctype=\"13\" name=\"f\">\n"
                      "<rule pat=\"A\">\nbreak\n</rule>\n<bwd pat=\"|00|\">\nbreak\n</bwd>\n"
                      "<uri pat=\"z\">\nbreak\n</uri>\n<rule pat=\"ab\">\nbreak\n</rule>\n</filter></fset>\n"),
              0)
        << err;
    const uint8_t *map21 = ps->bytemap[0], *map22 = ps->bytemap[1];
    // Each row is 32 bytes, 256 bits, for its byte value; only the first byte of row 0x61 in the
    // first map and of row 0 in the second may hold 0x08.
    for (int row = 0; row < 256; row++)
        for (int b = 0; b < 32; b++) {
            EXPECT_EQ(map21[row * 32 + b], row == 0x61 && b == 0 ? 0x08 : 0) << row << " " << b;
            EXPECT_EQ(map22[row * 32 + b], row == 0 && b == 0 ? 0x08 : 0) << row << " " << b;
        }
    zvx_view v;
    std::vector<uint8_t> blob = write_blob(&v);
    // The written payload holds the first map's address as a 64-bit value, and its row 'a' must
    // keep the bit.
    const uint8_t *written = (const uint8_t *)zvx_get64(v.payload + ZVX_PL_BYTEMAP_0_6);
    EXPECT_EQ(written[0x61 * 32], 0x08);
}

TEST_F(ZvcAutomaton, SuffixesListEveryRuleThatEndsThere)
{
    ASSERT_EQ(compile_patterns({"he", "SHE", "his", "hers"}), 0) << err;
    // The statistics lines are compared verbatim with what the compile reported.
    EXPECT_TRUE(has("tag 0: rules=4 pattern chars=12; orig states=10, total states=10; compressed states=10 "
                    "firstoneway=9; firstmatching=9 total accepting=1; rulesize=5\n"))
        << err;
    EXPECT_TRUE(has("total 10; simple tr: 1 totbranch=0\n")) << err;
    zvx_view v;
    std::vector<uint8_t> blob = write_blob(&v);
    std::vector<uint32_t> ops = first_ops(0);
    // In "ushers", index 3 ends both "he" and "SHE", and index 5 ends "hers"; "his" never matches.
    matches m = walk(v, 0, "ushers");
    matches expected = {{3, ops[0]}, {3, ops[1]}, {5, ops[3]}};
    EXPECT_TRUE(m == expected);
}

/* Counting rules continue at copies of their counter rules, initialisation
 * rules at copies of themselves, a rule with trailing classes at itself. */
TEST_F(ZvcAutomaton, CounterMapNamesTheRulesThatContinue)
{
    // Rules in document order: ab, counter cd, init, xy\d, then the plain counter; ops follows
    // that order.
    ASSERT_EQ(compile_filter("<rule pat=\"ab\">\nstartcount r1\n</rule>\n<counter pat=\"cd\">\nbreak\n</counter>\n"
                             "<init>\nbreak\n</init>\n<rule pat=\"xy\\d\">\nstartcount r1\n</rule>\n"
                             "<counter>\nbreak\n</counter>\n"),
              0)
        << err;
    EXPECT_EQ(desc32(0, ZVX_PD_COUNTER_COUNT), 4u);
    EXPECT_EQ(desc32(0, ZVX_PD_PARSE_COUNTER_COUNT), 3u);
    EXPECT_EQ(desc32(0, ZVX_PD_RULE_COUNT), 3u);
    EXPECT_EQ(desc32(0, ZVX_PD_EXTRA_RULE_COUNT), 3u);
    const uint8_t *map = cfg.automaton[0][AC_COUNTER_MAP];
    // Entry c names the rule table index where counter c continues; entry 0 is unused.
    const uint32_t expected_map[] = {0, 5, 3, 6, 4};
    for (int c = 0; c < 5; c++)
        EXPECT_EQ(zvx_get32(map + 4 * c), expected_map[c]) << c;
    const uint8_t *rules = cfg.automaton[0][AC_RULES];
    auto entry_op = [&](int k) { return zvx_get32(rules + k * ZVX_RULE_SIZE + RL_FIRST_OP); };
    std::vector<uint32_t> ops = first_ops(0);
    // Rule 1 is "ab", rule 3 "xy\d", rule 4 a copy of the init rule, rule 5 a copy of counter cd
    // and rule 6 a copy of the last counter.
    EXPECT_EQ(entry_op(1), ops[0]);
    EXPECT_EQ(entry_op(3), ops[3]);
    EXPECT_EQ(entry_op(4), ops[2]);
    EXPECT_EQ(entry_op(5), ops[1]);
    EXPECT_EQ(entry_op(6), ops[4]);
    EXPECT_EQ(zvx_get16(rules + 4 * ZVX_RULE_SIZE + RL_COUNTER), 4);
    // The rule with the trailing class continues at itself, counting with counter 2.
    EXPECT_EQ(rules[3 * ZVX_RULE_SIZE + RL_FLAGS] & RLF_COUNT, RLF_COUNT);
    EXPECT_EQ(zvx_get16(rules + 3 * ZVX_RULE_SIZE + RL_COUNTER), 2);

    /* the counter a code starts after trailing classes must be the next */
    compile_filter("<rule pat=\"xy\\d\">\nstartcount r1\nstartcount r2\n</rule>\n<counter>\nbreak\n</counter>\n");
    EXPECT_TRUE(has("internal error on suffix counter\n")) << err;
}

/* The builder driven by hand: the abcde case of the tables' layout. */
class AcBuilder : public ZvcParseState {
protected:
    // Only each record's length byte is set; the trie keeps the record pointers, so build reserves
    // capacity first to keep earlier records from moving.
    std::vector<std::vector<uint8_t>> records;
    ac_trie trie = {};
    uint8_t desc[ZVX_PATTERN_DESC_SIZE] = {};
    std::vector<uint8_t> arrays[ZVX_AUTOMATON_ARRAYS];

    void add(const std::string &p)
    {
        records.emplace_back(ZVX_RULE_SIZE, 0);
        records.back()[RL_LENGTH] = (uint8_t)p.size();
    }
    // Patterns go in first, then fail links, then optimisation, then the tables; the builder
    // expects this order.
    void build(const std::vector<std::string> &pats)
    {
        records.reserve(pats.size());
        for (const std::string &p : pats) {
            add(p);
            addpattern1(&trie, (const uint8_t *)p.data(), (int)p.size(), records.back().data());
        }
        add_faillinks(&trie);
        optimizepattern(&trie);
        compilepattern(ps, &trie, desc, arrays);
    }
    uint32_t word(int a, size_t i) const { return zvx_get32(arrays[a].data() + 4 * i); }
    void TearDown() override
    {
        // The trie owns node memory the fixture's base knows nothing of, so it is freed before the
        // base tears down.
        ac_trie_free(&trie);
        ZvcParseState::TearDown();
    }
};

TEST_F(AcBuilder, DeepNodesWithFewChildrenAreSparse)
{
    build({"abcde"});
    // States 0 to 3 (root, a, ab, abc) are full; abcd and abcde are sparse.
    EXPECT_EQ(zvx_get32(desc + ZVX_PD_FULL_STATE_COUNT), 4u);
    EXPECT_EQ(zvx_get32(desc + ZVX_PD_STATE_COUNT), 6u);
    // Three sparse words: 'e' and a terminator for abcd, a lone terminator for abcde.
    EXPECT_EQ(zvx_get32(desc + ZVX_PD_SPARSE_ENTRY_COUNT), 3u);
    EXPECT_EQ(word(AC_FAIL, 4), 0u);
    EXPECT_EQ(word(AC_FAIL, 5), 0u);
    EXPECT_EQ(word(AC_SPARSE_START, 4), 0u);
    EXPECT_EQ(word(AC_SPARSE_START, 5), 2u);
    EXPECT_EQ(word(AC_SPARSE, 0), 'e' | (((5u << 2) | 2 | 1) << 12));
    EXPECT_EQ(word(AC_SPARSE, 1), 256u);
    EXPECT_EQ(word(AC_SPARSE, 2), 256u);
    EXPECT_EQ(word(AC_FULL, 3 * 256 + 'd'), (4u << 2) | 2);
    EXPECT_EQ(word(AC_FULL, 3 * 256 + 'D'), (4u << 2) | 2);
    // After abc, an 'a' restarts the pattern at state 1 instead of the root.
    EXPECT_EQ(word(AC_FULL, 3 * 256 + 'a'), 1u << 2); /* back to "a" */
    EXPECT_EQ(word(AC_FULL, 0 * 256 + 'A'), 1u << 2);
    EXPECT_EQ(word(AC_FULL, 0 * 256 + 'b'), 0u);
    EXPECT_EQ(word(AC_FIRST_RULE, 5), 1u);
    // Two rule slots: the unused index 0 and the one rule.
    EXPECT_EQ(arrays[AC_RULES].size(), 2u * ZVX_RULE_SIZE);
    EXPECT_EQ(arrays[AC_SCRATCH].size(), 2u * ZVX_RULE_SCRATCH_SIZE);
    // Four bytes, which is one word at word()'s stride.
    EXPECT_EQ(arrays[AC_COUNTER_MAP].size(), 4u);
}

TEST_F(AcBuilder, FailLinksOfHeSheHisHers)
{
    build({"he", "SHE", "his", "hers"});
    /* states by id: h1 he2 s3 sh4 she5 hi6 his7 her8, hers sparse 9 */
    EXPECT_EQ(word(AC_FAIL, 5), 2u * 2);  /* she -> he */
    EXPECT_EQ(word(AC_FAIL, 9), 3u * 2);  /* hers -> s, a full state */
    EXPECT_EQ(word(AC_FAIL, 7), 3u * 2);  /* his -> s */
    EXPECT_EQ(word(AC_FAIL, 4), 1u * 2);  /* sh -> h */
    EXPECT_EQ(word(AC_FIRST_RULE, 2), 1u);
    EXPECT_EQ(word(AC_FIRST_RULE, 5), 2u); /* he, then SHE */
    EXPECT_EQ(word(AC_FIRST_RULE, 7), 4u);
    EXPECT_EQ(word(AC_FIRST_RULE, 9), 5u);
    const uint8_t *rules = arrays[AC_RULES].data();
    EXPECT_EQ(rules[2 * ZVX_RULE_SIZE + RL_LENGTH], 2);
    // Rule 2 is "he" in the she state; it has no RLF_SAMELEN because the next rule, SHE, is
    // longer.
    EXPECT_EQ(rules[2 * ZVX_RULE_SIZE + RL_FLAGS], 0); /* lengths differ; not the last */
    EXPECT_EQ(rules[3 * ZVX_RULE_SIZE + RL_FLAGS], RLF_INIT);
    EXPECT_EQ(rules[5 * ZVX_RULE_SIZE + RL_FLAGS], RLF_SAMELEN | RLF_INIT);
    /* sh on e goes to she; she on r goes to her through its fail node */
    EXPECT_EQ(word(AC_FULL, 4 * 256 + 'e'), (5u << 2) | 1);
    EXPECT_EQ(word(AC_FULL, 5 * 256 + 'r'), 8u << 2);
    EXPECT_EQ(word(AC_FULL, 8 * 256 + 's'), (9u << 2) | 2 | 1);
    // State 9 has no sparse edges, so its list is only the terminator.
    EXPECT_EQ(word(AC_SPARSE, 0), 256u);
}

TEST_F(AcBuilder, InsertionKeepsIdsOrderedAndUnique)
{
    ac_node n = {};
    uint8_t r[ZVX_RULE_SIZE] = {};
    // insertrule1 returns 1 for a new id, 0 for a duplicate and keeps ids ascending whatever the
    // insertion order.
    EXPECT_EQ(insertrule1(&n, r, 5), 1);
    EXPECT_EQ(insertrule1(&n, r, 2), 1);
    EXPECT_EQ(insertrule1(&n, r, 9), 1);
    EXPECT_EQ(insertrule1(&n, r, 5), 0);
    ASSERT_EQ(n.nlist, 3);
    EXPECT_EQ(n.rules[0].id, 2u);
    EXPECT_EQ(n.rules[1].id, 5u);
    EXPECT_EQ(n.rules[2].id, 9u);
    // The list is freed with free, so it must come from the malloc family.
    free(n.rules);
}

TEST_F(AcBuilder, DumpsDescribeNodes)
{
    records.reserve(2);
    add("he");
    addpattern1(&trie, (const uint8_t *)"he", 2, records.back().data());
    // The \x01 byte shows as \x01 in node names but as '.' after its hex code in transition lines.
    add("her\x01");
    addpattern1(&trie, (const uint8_t *)"her\x01", 4, records.back().data());
    add_faillinks(&trie);
    EXPECT_EQ(PN(&trie.nodes[0], &trie), "root");
    EXPECT_EQ(PN(&trie.nodes[2], &trie), "id 2 depth 2: he*");
    EXPECT_EQ(PN(&trie.nodes[4], &trie), "id 4 depth 4: her\\x01*!");
    testing::internal::CaptureStdout();
    dumppset(&trie);
    std::string out = testing::internal::GetCapturedStdout();
    // Only the first two lines of the dump are compared.
    EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1) + 1),
              "5 nodes\nnode 000 (root) \n");
    EXPECT_NE(out.find("\t68 'h' -> 1 (id 1 depth 1: h)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("node 004 (her\\x01) * ! \n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t01 '.' -> 4 (id 4 depth 4: her\\x01*!)\n"), std::string::npos) << out;
}

/* The allocator fails after a number of successful calls. */
int allocations_left;
// allocations_left counts the calls that still succeed; with n left, call n+1 is the first to
// return null.
void *failing_realloc(void *mem, size_t size)
{
    if (allocations_left-- <= 0)
        return nullptr;
    return realloc(mem, size);
}

TEST(AcBuilderDeathTest, MemoryThatRunsOutEndsTheCompile)
{
    uint8_t r[ZVX_RULE_SIZE] = {};
    for (int left : {0, 1, 3, 12}) {
        // The hook is set inside the lambda, which EXPECT_EXIT runs in a child process, so the
        // parent's allocator is untouched. The exit(0) at the end makes an unnoticed failure show
        // up as the wrong exit code.
        auto build = [&] {
            zvc_ac_realloc = failing_realloc;
            allocations_left = left;
            ac_trie trie = {};
            const char *pats[] = {"alpha", "beta", "gamma", "ph", "pha", "alphabet"};
            for (const char *p : pats)
                addpattern1(&trie, (const uint8_t *)p, (int)strlen(p), r);
            add_faillinks(&trie);
            optimizepattern(&trie);
            exit(0);
        };
        // Each budget fails a different allocation, yet all must exit with code 1 and the same
        // message.
        EXPECT_EXIT(build(), testing::ExitedWithCode(1), "addpatern: memory allocation failed\n") << left;
    }
    /* A node whose rule cannot be listed is no silent loss. */
    ac_node n = {};
    // Here the call runs in this process, so the hook is saved and put back right after.
    void *(*saved)(void *, size_t) = zvc_ac_realloc;
    zvc_ac_realloc = failing_realloc;
    allocations_left = 0;
    EXPECT_EQ(insertrule1(&n, r, 1), -1);
    zvc_ac_realloc = saved;
    // A failed insert leaves the list empty rather than counting a rule it could not store.
    EXPECT_EQ(n.nlist, 0);
}

/* Rule entries whose table would pass 32 bits of bytes are refused
 * rather than written short. */
TEST(AcBuilderDeathTest, TablesPastTheirFieldsEndTheCompile)
{
    auto build = [] {
        ac_trie trie = {};
        uint8_t desc[ZVX_PATTERN_DESC_SIZE] = {}, r[ZVX_RULE_SIZE] = {};
        // The descriptor's extra-rule count starts near 2^31, so the rule table's size in bytes
        // would pass 32 bits.
        zvx_put32(desc + ZVX_PD_EXTRA_RULE_COUNT, 0x7FFFFFF0);
        std::vector<uint8_t> arrays[ZVX_AUTOMATON_ARRAYS];
        addpattern1(&trie, (const uint8_t *)"ab", 2, r);
        add_faillinks(&trie);
        optimizepattern(&trie);
        compilepattern(zvc_current_pinfo(), &trie, desc, arrays);
        exit(0);
    };
    EXPECT_EXIT(build(), testing::ExitedWithCode(1), "compilepattern: automaton too large");
}

TEST_F(ZvcAutomaton, StatisticsLinesWithDashS)
{
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    // The stats file is set only around the compile and cleared before the assert, so a failure
    // does not leave it set for later tests.
    zvc_statsfp = fp;
    int rc = compile_filter("<rule pat=\"a|01|B\">\nbreak\n</rule>\n<rule pat=\"\\dxy\">\nbreak\n</rule>\n");
    zvc_statsfp = nullptr;
    ASSERT_EQ(rc, 0) << err;
    std::string stats(4096, '\0');
    rewind(fp);
    // The read is capped at 4096 bytes, and the string is shrunk to what was read.
    stats.resize(fread(&stats[0], 1, stats.size(), fp));
    fclose(fp);
    EXPECT_NE(stats.find("0\ta\\x01B\t3\tf\n"), std::string::npos) << stats;
    // The \d class is not part of the stored pattern text, so the second rule is listed as xy with
    // length 2.
    EXPECT_NE(stats.find("0\txy\t2\tf\n"), std::string::npos) << stats;
    EXPECT_NE(stats.find("0\t0\t2\t\n"), std::string::npos) << stats;  /* the root */
    EXPECT_NE(stats.find("3\t3\t0\t*\n"), std::string::npos) << stats; /* a\x01b */
}

} // namespace
