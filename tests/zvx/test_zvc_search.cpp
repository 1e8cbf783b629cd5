/* Bit-parallel expressions and Horspool tables: what the compiler writes
 * and what the two scan routines find with it. */
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "zvc.h"
#include "zvc_search.h"

namespace {

struct expr {
    uint8_t rec[ZVX_REGEX_SIZE] = {};
    int rc;
    explicit expr(const std::string &text) { rc = bpreg_compile(text.c_str(), (int)text.size(), rec); }
    uint32_t word(unsigned w) const { return zvx_get32(rec + 4 * w); }
    uint32_t byte(int b) const { return word(BP_BYTES + (unsigned)b); }
    /* Index of the byte where the first match ends, or -1. */
    long find(const std::string &data) const
    {
        uint32_t state = 0;
        return bpreg_scan(rec, &state, (const uint8_t *)data.data(), (long)data.size());
    }
};

TEST(ZvcBpreg, OptionalRepeatedPositionCompilesAndMatches)
{
    expr e("ab*c");
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(e.word(BP_OPTIONAL), 2u);
    EXPECT_EQ(e.word(BP_REPEAT), 2u);
    EXPECT_EQ(e.word(BP_RUN_BEFORE), 1u);
    EXPECT_EQ(e.word(BP_RUN_LAST), 2u);
    EXPECT_EQ(e.word(BP_INITIAL), 1u);
    EXPECT_EQ(e.word(BP_FINAL), 4u);
    EXPECT_EQ(e.byte('a'), 1u);
    EXPECT_EQ(e.byte('b'), 2u);
    EXPECT_EQ(e.byte('c'), 4u);
    EXPECT_EQ(e.word(BP_FLAGS), 0u);
    const struct {
        const char *data;
        long at;
    } cases[] = {{"ac", 1}, {"abc", 2}, {"abbbc", 4}, {"xxabbc", 5}, {"abd", -1}, {"bc", -1}, {"", -1}};
    for (const auto &c : cases)
        EXPECT_EQ(e.find(c.data), c.at) << c.data;
}

TEST(ZvcBpreg, AlternativesAndTheirEnds)
{
    expr e("a|bc");
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(e.word(BP_INITIAL), 3u);
    EXPECT_EQ(e.word(BP_FINAL), 5u);
    EXPECT_EQ(e.find("xxa"), 2);
    EXPECT_EQ(e.find("xbc"), 2);
    EXPECT_EQ(e.find("xbd"), -1);
}

TEST(ZvcBpreg, SyntaxErrors)
{
    const struct {
        const char *text;
        int rc;
    } cases[] = {
        {"ab*", -1}, {"ab+", -1}, {"ab?", -1}, {"|a", -1}, {"^a|b", -1}, {"a*|b", -1}, {"*a", -1},
        {"a|*b", -1}, {"a\\q", -1}, {"a\\", -1}, {"\\x4", -1}, {"\\xzz", -1}, {"[a|b]", -1}, {"[a*]", -1},
        {"[a-\\d]", -1}, {"[ab", -1}, {"ab[cd", ~1}, {"abc[", ~2}, {"[\\q]", -1},
        /* an empty alternative would match everywhere */
        {"a||b", -1}, {"ab|", -1}, {"a|", -1}, {"a|b|", -1}, {"|", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(expr(c.text).rc, c.rc) << c.text;
    EXPECT_EQ(expr("").rc, 0); /* no positions is no error */
}

TEST(ZvcBpreg, BracketClasses)
{
    expr range("[a-c]");
    ASSERT_EQ(range.rc, 0);
    for (int b = 0; b < 256; b++)
        EXPECT_EQ(range.byte(b), b >= 'a' && b <= 'c' ? 1u : 0u) << b;
    expr negated("[^a]");
    ASSERT_EQ(negated.rc, 0);
    for (int b = 0; b < 256; b++)
        EXPECT_EQ(negated.byte(b), b == 'a' ? 0u : 1u) << b;
    expr high("[\\x80-\\xff]x"); /* a range up to 255 ends */
    ASSERT_EQ(high.rc, 0);
    for (int b = 0; b < 256; b++)
        EXPECT_EQ(high.byte(b) & 1, b >= 128 ? 1u : 0u) << b;
    EXPECT_EQ(high.byte('x'), 2u);
    expr mixed("[^\\d_-]");
    ASSERT_EQ(mixed.rc, 0);
    EXPECT_EQ(mixed.byte('5'), 0u);
    EXPECT_EQ(mixed.byte('_'), 0u);
    EXPECT_EQ(mixed.byte('-'), 0u);
    EXPECT_EQ(mixed.byte('a'), 1u);
    expr empty_range("[z-a]");
    ASSERT_EQ(empty_range.rc, 0);
    for (int b = 0; b < 256; b++)
        EXPECT_EQ(empty_range.byte(b), 0u) << b;
    expr plain("a^-]");
    ASSERT_EQ(plain.rc, 0); /* outside a class these are characters */
    EXPECT_EQ(plain.byte('^'), 2u);
    EXPECT_EQ(plain.byte('-'), 4u);
    EXPECT_EQ(plain.byte(']'), 8u);
}

TEST(ZvcBpreg, ClassLettersAndEscapes)
{
    const struct {
        char letter;
        int in, out;
    } classes[] = {
        {'a', 'Q', '1'}, {'d', '7', 'x'}, {'w', 'z', ' '}, {'s', '\r', 'a'}, {'p', '~', 'a'}, {'A', '1', 'Q'},
        {'D', 'x', '7'}, {'W', ' ', 'z'}, {'S', 'a', ' '}, {'P', 'a', '@'}, {'C', 0, -1}, {'.', 255, -1},
    };
    for (const auto &c : classes) {
        std::string text = std::string("\\") + c.letter;
        expr e(text);
        ASSERT_EQ(e.rc, 0) << text;
        EXPECT_EQ(e.byte(c.in), 1u) << text;
        if (c.out >= 0) {
            EXPECT_EQ(e.byte(c.out), 0u) << text;
        }
    }
    expr none("\\c");
    for (int b = 0; b < 256; b++)
        EXPECT_EQ(none.byte(b), 0u);
    expr esc("\\n\\r\\x41\\\"\\|\\?\\[");
    ASSERT_EQ(esc.rc, 0);
    EXPECT_EQ(esc.byte('\n'), 1u);
    EXPECT_EQ(esc.byte('\r'), 2u);
    EXPECT_EQ(esc.byte('A'), 4u);
    EXPECT_EQ(esc.byte('"'), 8u);
    EXPECT_EQ(esc.byte('|'), 16u);
    EXPECT_EQ(esc.byte('?'), 32u);
    EXPECT_EQ(esc.byte('['), 64u);
    uint8_t rec[ZVX_REGEX_SIZE] = {}, marks[256] = {};
    EXPECT_EQ(fillspecial(rec, 0, 'd', marks), 0);
    EXPECT_EQ(marks['3'], 1);
    EXPECT_EQ(marks['a'], 0);
    EXPECT_EQ(zvx_get32(rec + 4 * (BP_BYTES + '3')), 0u); /* marked, not set */
    EXPECT_EQ(fillspecial(rec, 0, 'q', nullptr), -1);
}

TEST(ZvcBpreg, ThirtyTwoPositionsAtMost)
{
    EXPECT_EQ(expr(std::string(32, 'a')).rc, 0);
    EXPECT_EQ(expr(std::string(33, 'a')).rc, -1);
    EXPECT_EQ(expr(std::string(31, 'a') + "b*c").rc, -1);
    EXPECT_EQ(expr(std::string(32, 'a') + "[b").rc, -1);
    expr last(std::string(31, 'a') + "b");
    ASSERT_EQ(last.rc, 0);
    EXPECT_EQ(last.word(BP_FINAL), 0x80000000u);
    EXPECT_EQ(last.find(std::string(40, 'a') + "b"), 40);
}

TEST(ZvcBpreg, AnchoredExpressionsStopWhereTheStateDies)
{
    expr e("^ab");
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(e.word(BP_FLAGS), 1u);
    uint32_t state = 0;
    EXPECT_EQ(bpreg_scan(e.rec, &state, (const uint8_t *)"ab", 2), 1);
    EXPECT_EQ(state & e.word(BP_FINAL), 2u);
    state = 0;
    EXPECT_EQ(bpreg_scan(e.rec, &state, (const uint8_t *)"xab", 3), 0);
    EXPECT_EQ(state, 0u);
}

/* The anchor holds while the state lives: a byte that could start the
 * expression again starts nothing away from the first. */
TEST(ZvcBpreg, AnchoredExpressionsStartAtTheFirstByteOnly)
{
    const struct {
        const char *expression, *data;
        long match; /* where a match ends, -1 for none */
    } cases[] = {
        {"^ab", "aab", -1}, {"^ab", "ab", 1},     {"^a+b", "aab", 2},  {"^ab?c", "aac", -1},
        {"^ab?c", "ac", 1}, {"^a\\dc", "a1cc", 2}, {"^a\\db", "a11b", -1}, {"^aa", "aaa", 1},
    };
    for (const auto &c : cases) {
        expr e(c.expression);
        ASSERT_EQ(e.rc, 0) << c.expression;
        uint32_t state = 0;
        long at = bpreg_scan(e.rec, &state, (const uint8_t *)c.data, (long)strlen(c.data));
        EXPECT_EQ(at >= 0 && (state & e.word(BP_FINAL)) ? at : -1, c.match) << c.expression << " over " << c.data;
    }
}

/* The state carries a match across calls. */
TEST(ZvcBpreg, StateCarriesOverPieces)
{
    expr e("abc");
    uint32_t state = 0;
    EXPECT_EQ(bpreg_scan(e.rec, &state, (const uint8_t *)"xxa", 3), -1);
    EXPECT_EQ(bpreg_scan(e.rec, &state, (const uint8_t *)"b", 1), -1);
    EXPECT_EQ(bpreg_scan(e.rec, &state, (const uint8_t *)"cd", 2), 0);
}

/* A run of optional positions that starts an alternative has no bit before
 * it: it is open after every byte, and the first byte of a match may fall
 * on any of its positions or the one after it. */
TEST(ZvcBpreg, LeadingOptionalPosition)
{
    expr e("a?bc");
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(e.word(BP_RUN_BEFORE), 0u);
    EXPECT_EQ(e.word(BP_RUN_LAST), 1u);
    EXPECT_EQ(e.word(BP_INITIAL), 3u);
    EXPECT_EQ(e.find("xabc"), 3);
    EXPECT_EQ(e.find("bc"), 1);
    expr two("ab?c?d");
    ASSERT_EQ(two.rc, 0);
    EXPECT_EQ(two.word(BP_RUN_BEFORE), 1u);
    EXPECT_EQ(two.word(BP_RUN_LAST), 4u); /* one run over b and c */
    EXPECT_EQ(two.word(BP_INITIAL), 1u);
    EXPECT_EQ(two.find("ad"), 1);
    EXPECT_EQ(two.find("acd"), 2);
    EXPECT_EQ(two.find("abcd"), 3);
}

/* Runs at the start of an expression or of a later alternative: the
 * previous alternative's end opens nothing, and the first byte may be the
 * position after the run. */
TEST(ZvcBpreg, OptionalRunsStartingAnAlternative)
{
    const struct {
        const char *expression, *data;
        long at;
    } cases[] = {
        {"a?b", "b", 0},           {"a?b", "xab", 2},         {"a*b", "b", 0},
        {"xy|c*d", "d", 0},        {"xy|c*d", "zzd", 2},      {"xy|c*d", "cccd", 3},
        {"[ab]a|c*\\.a", "a1acaa1", 2}, {"a?b?c", "bc", 1},  {"a?b?c", "c", 0},
        {"q|a?b?c", "zc", 1},      {"xy|c?d", "xy", 1},       {"xy|c?d", "yd", 1},
    };
    for (const auto &c : cases) {
        expr e(c.expression);
        ASSERT_EQ(e.rc, 0) << c.expression;
        EXPECT_EQ(e.find(c.data), c.at) << c.expression << " over " << c.data;
    }
    /* The previous alternative's last position is not the bit before it. */
    expr alt("xy|c*d");
    EXPECT_EQ(alt.word(BP_RUN_BEFORE), 0u);
    EXPECT_EQ(alt.word(BP_INITIAL), 0xDu);
}

/* An anchored expression that opens with an optional position would never
 * die out: it is refused. */
TEST(ZvcBpreg, AnchoredLeadingOptionalIsRefused)
{
    for (const char *text : {"^a?b", "^a*b", "^a?b?c"})
        EXPECT_EQ(expr(text).rc, -1) << text;
    EXPECT_EQ(expr("^a+b").rc, 0);
    EXPECT_EQ(expr("^ab?c").rc, 0);
}

/* A literal expression ends its first match where memmem finds it. */
TEST(ZvcBpreg, LiteralsAgreeWithMemmem)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; round++) {
        std::string data(200, 0), lit(1 + rng() % 6, 0);
        for (char &c : data)
            c = (char)('a' + rng() % 3);
        for (char &c : lit)
            c = (char)('a' + rng() % 3);
        expr e(lit);
        ASSERT_EQ(e.rc, 0);
        const void *hit = memmem(data.data(), data.size(), lit.data(), lit.size());
        long want = hit ? (long)((const char *)hit - data.data()) + (long)lit.size() - 1 : -1;
        EXPECT_EQ(e.find(data), want) << lit;
    }
}

/* ---- against a reference engine ---- */

/* One position of a random expression, in both syntaxes. */
struct atom {
    const char *ours, *theirs;
};

const atom atoms[] = {
    {"a", "a"},       {"b", "b"},          {"c", "c"},           {"1", "1"},
    {".", "\\."},     {"-", "-"},          {"^", "\\^"},         {"\\d", "[0-9]"},
    {"\\a", "[A-Za-z]"}, {"\\w", "[A-Za-z0-9]"}, {"\\D", "[^0-9]"}, {"\\.", "[\\x00-\\xff]"},
    {"\\x61", "a"},   {"\\|", "\\|"},      {"\\*", "\\*"},       {"[ab]", "[ab]"},
    {"[^a]", "[^a]"}, {"[a-c]", "[a-c]"},  {"[1\\a]", "[1A-Za-z]"}, {"[^\\d.]", "[^0-9.]"},
};

struct random_expression {
    std::string ours, theirs;
    bool anchored = false, leading_optional = false;
};

/* Up to three alternatives of one to five positions, each but the last of
 * an alternative with an optional quantifier; sometimes anchored (then one
 * alternative). */
random_expression make_expression(std::mt19937 &rng)
{
    static const char *const quantifiers[] = {"?", "*", "+"};
    random_expression e;
    e.anchored = rng() % 8 == 0;
    int alternatives = e.anchored ? 1 : 1 + (int)(rng() % 3), positions = 0;
    if (e.anchored) {
        e.ours = "^";
        e.theirs = "^";
    }
    e.theirs += "(?:";
    for (int alt = 0; alt < alternatives; alt++) {
        if (alt > 0) {
            e.ours += "|";
            e.theirs += "|";
        }
        int n = 1 + (int)(rng() % 5);
        for (int k = 0; k < n && positions < BP_MAX_POSITIONS; k++, positions++) {
            const atom &a = atoms[rng() % (sizeof atoms / sizeof atoms[0])];
            /* A plain "^" in front would anchor the expression. */
            e.ours += e.ours.empty() && a.ours[0] == '^' ? "\\^" : a.ours;
            e.theirs += a.theirs;
            if (k + 1 < n && rng() % 3 == 0) {
                const char *q = quantifiers[rng() % 3];
                e.ours += q;
                e.theirs += q;
                if (k == 0 && *q != '+')
                    e.leading_optional = true;
            }
        }
    }
    e.theirs += ")";
    return e;
}

std::string make_text(std::mt19937 &rng)
{
    static const char bytes[] = "abc1.-^A|*x";
    std::string t(rng() % 24, 0);
    for (char &c : t)
        c = bytes[rng() % (sizeof bytes - 1)];
    return t;
}

/* The reference's earliest end of a match: the shortest prefix of the data
 * that a match ends, as an index; -1 without one. */
long reference_end(pcre2_code *at_end, pcre2_match_data *md, const std::string &data)
{
    for (size_t k = 1; k <= data.size(); k++)
        if (pcre2_match(at_end, (PCRE2_SPTR)data.data(), k, 0, 0, md, nullptr) > 0)
            return (long)k - 1;
    return -1;
}

TEST(ZvcBpreg, AgreesWithAReferenceEngine)
{
    std::mt19937 rng(20261212);
    int compared = 0;
    for (int round = 0; round < 3000; round++) {
        random_expression re = make_expression(rng);
        expr e(re.ours);
        if (re.anchored && re.leading_optional) {
            EXPECT_EQ(e.rc, -1) << re.ours;
            continue;
        }
        ASSERT_EQ(e.rc, 0) << re.ours;
        std::string anchored_at_end = re.theirs + "\\z";
        int code;
        PCRE2_SIZE offset;
        pcre2_code *at_end = pcre2_compile((PCRE2_SPTR)anchored_at_end.c_str(), PCRE2_ZERO_TERMINATED, 0, &code,
                                           &offset, nullptr);
        ASSERT_NE(at_end, nullptr) << anchored_at_end;
        pcre2_match_data *md = pcre2_match_data_create_from_pattern(at_end, nullptr);
        for (int t = 0; t < 8; t++) {
            std::string data = make_text(rng);
            long want = reference_end(at_end, md, data);
            uint32_t state = 0;
            long got = bpreg_scan(e.rec, &state, (const uint8_t *)data.data(), (long)data.size());
            /* An anchored scan also stops where its state dies, no match. */
            if (re.anchored && got >= 0 && !(state & e.word(BP_FINAL)))
                got = -1;
            EXPECT_EQ(got, want) << re.ours << " (" << re.theirs << ") over \"" << data << "\"";
            compared++;
        }
        pcre2_match_data_free(md);
        pcre2_code_free(at_end);
        if (HasFailure())
            break;
    }
    EXPECT_GT(compared, 20000);
}

/* ---- Horspool ---- */

class ZvcHorspool : public ::testing::Test {
protected:
    static void SetUpTestSuite() { zvc_fill_case_tables(); }
    uint8_t table[ZVX_SCAN_TABLE_SIZE] = {};
    uint32_t shift(int b) const { return zvx_get32(table + 4 * (HP_SHIFTS + (unsigned)b)); }
    long scan(const std::string &pat, const std::string &data, long start = 0) const
    {
        return hp_scan(table, (const uint8_t *)pat.data(), (const uint8_t *)data.data(), (long)data.size(), start);
    }
};

TEST_F(ZvcHorspool, FoldedTableShiftsBothCases)
{
    uint8_t pat[] = {'a', 'B', 'C'};
    ASSERT_EQ(hp_prep(pat, 3, table, 1), 0);
    EXPECT_EQ(std::string((char *)pat, 3), "abc"); /* lowered in place */
    zvx_put32(table + 4 * HP_NOCASE, 1);
    for (int b = 0; b < 256; b++) {
        uint32_t want = (b == 'a' || b == 'A') ? 2 : (b == 'b' || b == 'B') ? 1 : 3;
        EXPECT_EQ(shift(b), want) << b;
    }
    EXPECT_EQ(zvx_get32(table + 4 * HP_LENGTH), 3u);
    EXPECT_EQ(scan("abc", "xABc"), 4);
    EXPECT_EQ(scan("abc", "abABcABC", 1), 5);
    EXPECT_EQ(scan("abc", "xAB"), -1);
}

TEST_F(ZvcHorspool, ExactTableAndBounds)
{
    uint8_t pat[] = {'a', 'b', 'a'};
    hp_prep(pat, 3, table, 0);
    EXPECT_EQ(shift('a'), 2u); /* the last position gives no shift */
    EXPECT_EQ(shift('b'), 1u);
    EXPECT_EQ(shift('c'), 3u);
    EXPECT_EQ(scan("aba", "xxABAaba"), 8);
    EXPECT_EQ(scan("aba", "ab"), -1);       /* data shorter than the pattern */
    EXPECT_EQ(scan("aba", "abaaba", 4), -1); /* start leaves too little */
    EXPECT_EQ(scan("aba", "aba", 9), -1);
    EXPECT_EQ(scan("aba", "aba", -1), -1);
    uint8_t none[1] = {0};
    hp_prep(none, 0, table, 0);
    EXPECT_EQ(scan("", "xyz", 2), 2);
}

TEST_F(ZvcHorspool, AgreesWithMemmem)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 300; round++) {
        std::string data(300, 0), pat(1 + rng() % 8, 0);
        for (char &c : data)
            c = (char)('a' + rng() % 4);
        for (char &c : pat)
            c = (char)('a' + rng() % 4);
        std::string copy = pat;
        hp_prep((uint8_t *)&copy[0], (int)copy.size(), table, 0);
        long start = (long)(rng() % 50);
        const void *hit = memmem(data.data() + start, data.size() - (size_t)start, pat.data(), pat.size());
        long want = hit ? (long)((const char *)hit - data.data()) + (long)pat.size() : -1;
        EXPECT_EQ(scan(copy, data, start), want) << pat;
    }
}

/* A damaged table with zero shifts still ends. */
TEST_F(ZvcHorspool, ZeroShiftsStillEnd)
{
    zvx_put32(table + 4 * HP_LENGTH, 2);
    EXPECT_EQ(scan("zz", std::string(1000, 'a')), -1);
}

} // namespace
