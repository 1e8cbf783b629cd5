/* Pattern texts of payload rules: decoding, chained parts, trailing
 * classes, the masks and distances they move, and every message. */
#include <gtest/gtest.h>

#include <string>

#include "zvc_filter_fixture.h"

namespace {

// Fixture that compiles one rule per call; it wraps the pattern in a rule element and reuses the
// base fixture's error text, pool and rule accessors.
class ZvcPattern : public ZvcFilterCompile {
protected:
    /* One rule with the pattern as an attribute value (XML-escaped). */
    int compile_pattern(const std::string &pat, const std::string &more = "")
    {
        // The pattern goes in unescaped, so callers supply XML escapes such as &lt; themselves;
        // more is appended inside the start tag for extra attributes.
        return compile_filter("<rule pat=\"" + pat + "\"" + more + ">\nbreak\n</rule>\n");
    }
};

TEST_F(ZvcPattern, TextsDecodeToTheirBytes)
{
    // Each case gives the source text, the bytes it should decode to, and how many leading bytes
    // are class bytes rather than literals.
    const struct {
        const char *text;
        std::string bytes;
        int lead;
    } cases[] = {
        {"abc", "abc", 0},
        {"|41 42|c", "ABc", 0},
        {"|41-42 43|", "ABC", 0},
        {"a\\x41\\n\\r", "aA\n\r", 0},
        {"x\\|y\\\\z", "x|y\\z", 0},
        {"&lt;a|0d0a|b", "<a\r\nb", 0},
        {"\\dabc", std::string("\x02" "abc"), 1},
        {"\\.\\Wab", std::string("\xff\xfc" "ab"), 2},
        {"\\s\\S\\p\\P\\c\\C\\a\\A\\w\\D1", std::string("\x04\xfb\x08\xf7\x10\xef\x01\xfe\x03\xfd" "1"), 10},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(compile_pattern(c.text), 0) << c.text << "\n" << err;
        ASSERT_EQ(rule_count(0), 1) << c.text;
        EXPECT_EQ(pattern(0, 0), c.bytes) << c.text;
        // Lead counts class escapes at the front of the text, for example two for \.\W and ten for
        // the ten-class case.
        EXPECT_EQ(rule(0, 0)[RL_LEAD], c.lead) << c.text;
        // With no class between literals the whole text is one part, so the chain length equals
        // the decoded length.
        EXPECT_EQ(rule(0, 0)[RL_CHAIN], c.bytes.size()) << c.text;
        EXPECT_EQ(zvx_get32(rule(0, 0) + RL_POSMASK), 1u) << c.text;
        /* The pool keeps only the decoded bytes. */
        EXPECT_EQ((uint32_t)ps->pl_pool_len, zvx_get32(rule(0, 0) + RL_PATTERN) + c.bytes.size()) << c.text;
    }
}

// A class escape between literals splits the text into chained rules; the later part starts with
// the class byte.
TEST_F(ZvcPattern, ClassesInsideATextChainParts)
{
    ASSERT_EQ(compile_pattern("abc\\dxyz"), 0) << err;
    ASSERT_EQ(rule_count(0), 2);
    const uint8_t *first = rule(0, 0), *second = rule(0, 1);
    EXPECT_EQ(pattern(0, 0), "abc");
    EXPECT_EQ(first[RL_MORE], 1);
    EXPECT_EQ(first[RL_EXT], 1);
    EXPECT_EQ(first[RL_CHAIN], 0);
    EXPECT_EQ(pattern(0, 1), std::string("\x02" "xyz"));
    EXPECT_EQ(second[RL_LEAD], 1);
    EXPECT_EQ(second[RL_LENGTH], 4);
    EXPECT_EQ(second[RL_CHAIN], 4);
    EXPECT_EQ(second[RL_MORE], 0);
    EXPECT_EQ(second[RL_EXT], 1);
    // The second part's pattern starts three bytes after the first one's, so the parts sit back to
    // back in the pool.
    EXPECT_EQ(zvx_get32(second + RL_PATTERN), zvx_get32(first + RL_PATTERN) + 3);
    // Bits 0 and 4 are set, 4 being the length of the first part plus its class byte.
    EXPECT_EQ(zvx_get32(second + RL_POSMASK), (1u << 4) | 1);
    EXPECT_EQ(zvx_get32(second + RL_CLASSMASK), 1u << 3); /* the class in front of xyz */
    // Both parts share one first operation, so the chain runs a single rule body.
    EXPECT_EQ(zvx_get32(first + RL_FIRST_OP), zvx_get32(second + RL_FIRST_OP));

    ASSERT_EQ(compile_pattern("ab\\dcd\\s\\sef"), 0) << err;
    ASSERT_EQ(rule_count(0), 3);
    EXPECT_EQ(rule(0, 1)[RL_MORE], 1);
    EXPECT_EQ(pattern(0, 2), std::string("\x04\x04" "ef"));
    // The third part's chain adds the second part's three bytes (\dcd) to its own four (\s\sef).
    EXPECT_EQ(rule(0, 2)[RL_CHAIN], 3 + 4); /* the chain after the first part */
    // The expected value works out to 76, that is bits 2, 3 and 6.
    EXPECT_EQ(zvx_get32(rule(0, 2) + RL_CLASSMASK), ((1u << 2) << 2 | 3) << 2);
}

TEST_F(ZvcPattern, ClassesAtTheEndBecomeTrailingPositions)
{
    // A class that ends the text stays in the same part as a trailing position rather than
    // starting a new one.
    ASSERT_EQ(compile_pattern("abc\\d"), 0) << err;
    ASSERT_EQ(rule_count(0), 1);
    const uint8_t *r = rule(0, 0);
    EXPECT_EQ(pattern(0, 0), std::string("abc\x02"));
    EXPECT_EQ(r[RL_TRAIL], 1);
    EXPECT_EQ(r[RL_MORE], 0);
    EXPECT_EQ(r[RL_EXT], 0); /* the extended number is given back */
    EXPECT_EQ(zvx_get16(r + RL_COUNTER), 1);
    EXPECT_EQ(zvx_get32(r + RL_CLASSMASK), 1u);
    EXPECT_EQ(zvx_get32(r + RL_POSMASK), 1u);
    EXPECT_EQ(ps->ext_patterns, 0);

    // A class in the middle still splits the text, while the two final dots join the second part
    // as two trailing bytes.
    ASSERT_EQ(compile_pattern("ab\\wcd\\.\\."), 0) << err;
    ASSERT_EQ(rule_count(0), 2);
    EXPECT_EQ(pattern(0, 1), std::string("\x03" "cd\xff\xff"));
    EXPECT_EQ(rule(0, 1)[RL_TRAIL], 2);
    EXPECT_EQ(rule(0, 0)[RL_MORE], 1);
    // The counter is 1 because this is the only trailing-class rule in the filter.
    EXPECT_EQ(zvx_get16(rule(0, 1) + RL_COUNTER), 1);
}

// Each minimum and maximum is moved by the part length, which is 3 for abc. A distmax of -10
// becomes -7, and an offset moves by 2, so 10 becomes 12, while an offset minimum of 0 stays 0.
TEST_F(ZvcPattern, DistancesMoveByThePartLength)
{
    const struct {
        const char *attrs;
        int min, max, offset;
    } cases[] = {
        {" dist=\"5\"", 8, 8, 0},
        {" dist=\"2,9\"", 5, 12, 0},
        {" distmin=\"4\" within=\"20\"", 7, 23, 0},
        {" distmax=\"-10\"", 0, -7, 0},
        {" offset=\"0,100\"", 0, 102, 1},
        {" offset=\"10\"", 12, 12, 1},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(compile_pattern("abc", c.attrs), 0) << c.attrs << "\n" << err;
        const uint8_t *r = rule(0, 0);
        EXPECT_EQ((int16_t)zvx_get16(r + RL_MIN), c.min) << c.attrs;
        EXPECT_EQ((int16_t)zvx_get16(r + RL_MAX), c.max) << c.attrs;
        // Comparing the masked flag with 1 depends on the offset flag being the low bit.
        EXPECT_EQ(r[RL_FLAGS] & RLF_OFFSET, c.offset) << c.attrs;
    }
}

TEST_F(ZvcPattern, BadTextsAreReported)
{
    // A run of 256 literals is one byte past what the length field holds; the chain built below
    // has 90 parts of three bytes, 270 in all.
    const std::string long_part(256, 'a');
    std::string long_chain = "a";
    for (int i = 0; i < 90; i++)
        long_chain += "\\dab";
    const struct {
        std::string text;
        const char *message;
    } cases[] = {
        {"\\d\\d", "invalid pattern: has only char class content and no fixed string part"},
        {"", "invalid pattern: has only char class content and no fixed string part"},
        {"\\d\\", "trailing \\ on pattern"},
        {"ab\\", "missing escape char"},
        {"ab\\x4", "missing escaped hex byte"},
        {"ab\\x4g", "invalid escaped hex byte"},
        {"ab\\q", "unrecognised escape sequence"},
        {"a|4|", "parse error in hexpipe"},
        {"a|4x|", "parse error in hexpipe"},
        {"a|41", "unterminated hexpipe"},
        {"||", "parse error in pattern"},
        {"\\d||", "parse error in pattern"},
        /* one-byte length fields: a longer part or chain would wrap */
        {long_part, "parse error in pattern"},
        {std::string(255, 'a') + "|41|", "parse error in pattern"},
        {long_chain, "parse error in pattern"},
        {std::string(254, 'a') + "\\d\\d", "parse error in pattern"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(compile_pattern(c.text), -1) << c.text;
        // Every message carries the filter and rule prefix and ends with a newline.
        EXPECT_TRUE(has("filter=\"f\" rule=1: " + std::string(c.message) + "\n")) << c.text << "\n" << err;
    }
    /* The longest part and chain still fit. */
    EXPECT_EQ(compile_pattern(std::string(255, 'a')), 0) << err;
    EXPECT_EQ(compile_pattern(std::string(253, 'a') + "\\d\\d"), 0) << err;
    // This checks the last compile only: 253 literals plus two trailing classes fill exactly 255.
    EXPECT_EQ(rule(0, 0)[RL_LENGTH], 255);
}

TEST_F(ZvcPattern, DistancesOutsideTheirFieldsAreReported)
{
    // Each case overflows a signed 16-bit field after the shift. For instance, within 32766 plus 3
    // gives 32769, and 1,32765 gives a maximum of 32768.
    const char *bad[] = {" dist=\"40000\"", " distmin=\"-32769\"", " within=\"32766\"", " dist=\"1,32765\"",
                         " offset=\"-40000,1\""};
    for (const char *attrs : bad) {
        EXPECT_EQ(compile_pattern("abc", attrs), -1) << attrs;
        EXPECT_TRUE(has("distance out of range\n")) << attrs << "\n" << err;
    }
    /* With the offset flag the length less one is added: 32764 + 3 - 1. */
    EXPECT_EQ(compile_pattern("abc", " offset=\"32764\""), 0) << err;
    EXPECT_EQ((int16_t)zvx_get16(rule(0, 0) + RL_MAX), 32766);
}

// Each rule has a class between literals and so uses an extended number; the sixteenth one is
// refused.
TEST_F(ZvcPattern, SixteenExtendedPatternsAreTooMany)
{
    std::string body;
    for (int i = 0; i < 16; i++)
        body += "<rule pat=\"a" + std::to_string(i) + "\\db\">\nbreak\n</rule>\n";
    EXPECT_EQ(compile_filter(body), -1);
    EXPECT_TRUE(has("rule=16: too many extended patterns in filter(16)\n")) << err;
    // Since rule 15 is not reported, fifteen extended patterns fit in one filter.
    EXPECT_FALSE(has("rule=15: too many")) << err;
    /* A filter of its own starts counting again; trailing classes give
     * their number back. */
    body.clear();
    // Twenty trailing-only rules compile, because each gives its extended number back.
    for (int i = 0; i < 20; i++)
        body += "<rule pat=\"a" + std::to_string(i) + "\\d\">\nbreak\n</rule>\n";
    EXPECT_EQ(compile_filter(body), 0) << err;
}

// The first tag numbers its trailing rules 1 and 2, and the bwd tag starts again at 1.
TEST_F(ZvcPattern, TrailingCountersAreNumberedPerTag)
{
    ASSERT_EQ(compile_filter("<rule pat=\"a\\d\">\nbreak\n</rule>\n<bwd pat=\"b\\d\">\nbreak\n</bwd>\n"
                             "<rule pat=\"c\\d\\d\">\nbreak\n</rule>\n"),
              0)
        << err;
    EXPECT_EQ(zvx_get16(rule(0, 0) + RL_COUNTER), 1);
    EXPECT_EQ(zvx_get16(rule(0, 1) + RL_COUNTER), 2);
    EXPECT_EQ(zvx_get16(rule(1, 0) + RL_COUNTER), 1);
    // The stored count for the first tag equals its highest counter.
    EXPECT_EQ(ps->tag_counters[0], 2);
}

} // namespace
