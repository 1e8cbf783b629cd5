// Character classes, single patterns and pattern groups.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bt_match.h"
#include "bt_test_util.h"

namespace {

// Builds a table row with the first field zero, the text, its length narrowed to one byte and the
// id; callers keep texts under 256 bytes.
bt_row row(const char *text, uint16_t id)
{
    return bt_row{0, text, uint8_t(strlen(text)), id};
}

// The leading tags that mark a file as HTML.
std::vector<bt_row> leading_tags()
{
    // The 29 ordinary tags all carry id 2; with the five rows below the table holds 34 items, the
    // count the first test expects.
    std::vector<bt_row> rows;
    for (const char *t : {"<a", "<abbr", "<acronym", "<address", "<applet", "<area", "<b", "<base", "<bdo",
                          "<big", "<blockquote", "<body", "<br", "<button", "<div", "<font", "<h1", "<head",
                          "<html", "<iframe", "<img", "<meta", "<p", "<param", "<pre", "<script", "<style",
                          "<table", "<title"})
        rows.push_back(row(t, 2));
    // These rows carry distinct single-bit ids. The DOCTYPE text is 40 bytes, the longest, and
    // "<a", "<b", "<p" are the two-byte shortest, which gives the expected max_len 40 and min_len
    // 2.
    rows.push_back(row("<?xml", 8));
    rows.push_back(row("<svg", 16));
    rows.push_back(row("<xsl:stylesheet", 32));
    rows.push_back(row("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML", 64));
    rows.push_back(row("<HTA:APPLICATION", 256));
    return rows;
}

// Encoding 1 adds BT_BUILD_UTF16LE and 2 adds BT_BUILD_UTF16BE; 0 adds nothing. The group's stored
// bytes then follow the same layout as input of that encoding.
uint32_t flags_for(bt_encoding enc, uint32_t base)
{
    return base | (enc == 1 ? BT_BUILD_UTF16LE : enc == 2 ? BT_BUILD_UTF16BE : 0);
}

// Owns one bt_gstrs: the constructor builds it and keeps the return code in rc, and the destructor
// releases it. Tests assert rc is 0 before matching.
class Group {
public:
    Group(const std::vector<bt_row> &rows, uint32_t flags)
    {
        // Build failures return negative codes; BuildFailuresLeaveTheGroupZeroed covers them.
        rc = bt_gstrs_init(&g, rows.data(), uint32_t(rows.size()), flags);
    }
    ~Group() { bt_gstrs_fini(&g); }
    // Result and item text ("" for null); "untouched" when the pointer was left alone.
    std::pair<int, std::string> match(const Bytes &in, int keep, bt_encoding enc) const
    {
        // Seeding item with the address of a static object that is never one of the group's items
        // lets a pointer left alone be told apart from one set to null or to an item.
        static const bt_str sentinel{};
        const bt_str *item = &sentinel;
        int r = bt_gstrs_match(&g, in.data(), uint32_t(in.size()), keep, &item);
        if (item == &sentinel)
            return {r, "untouched"};
        return {r, item ? ascii_of(*item, enc) : ""};
    }
    // Takes one byte per unit: each byte for encoding 0, the low byte at the even offset for
    // little-endian, and the byte at i + 1 for big-endian. For example, big-endian bytes
    // 0,'<',0,'a' give "<a". High bytes are dropped, so only ASCII items print faithfully.
    static std::string ascii_of(const bt_str &s, bt_encoding enc)
    {
        std::string out;
        uint32_t unit = enc == 0 ? 1 : 2;
        // The bound i + unit <= size stops before a trailing partial unit.
        for (uint32_t i = 0; i + unit <= s.size; i += unit)
            out += char(enc == 2 ? s.data[i + 1] : s.data[i]);
        return out;
    }
    // Public so tests can inspect the built prefix, index and items directly.
    bt_gstrs g;
    int rc;
};

// Starts item at nullptr, so an untouched pointer and a null result both come back as "".
std::pair<int, std::string> match_null_first(const Group &grp, const Bytes &in, int keep, bt_encoding enc)
{
    const bt_str *item = nullptr;
    int r = bt_gstrs_match(&grp.g, in.data(), uint32_t(in.size()), keep, &item);
    return {r, item ? Group::ascii_of(*item, enc) : ""};
}

TEST(BtGstrs, LeadingTagsShareTheAngleBracketAndBucketBySecondByte)
{
    auto rows = leading_tags();
    Group grp(rows, BT_NOCASE);
    ASSERT_EQ(grp.rc, 0);
    // Every item starts with '<', so the shared prefix is that one byte, and the index buckets
    // items by the byte after it.
    EXPECT_EQ(grp.g.prefix_len, 1u);
    EXPECT_EQ(grp.g.prefix[0], '<');
    EXPECT_EQ(grp.g.count, 34u);
    EXPECT_EQ(grp.g.min_len, 2u);
    EXPECT_EQ(grp.g.max_len, 40u);
    // Items sorted; every bucket contiguous and ending where the next begins.
    for (uint32_t i = 1; i < grp.g.count; i++)
        EXPECT_LE(memcmp(grp.g.items[i - 1].data, grp.g.items[i].data,
                         std::min(grp.g.items[i - 1].size, grp.g.items[i].size)), 0);
    // An index entry is one plus the position of the bucket's first item, with zero meaning no
    // bucket. Under BT_NOCASE, 'A' and 'a' lead to the same bucket.
    uint32_t a = grp.g.index['a'];
    ASSERT_NE(a, 0u);
    EXPECT_EQ(grp.g.index['A'], a);
    const bt_str &first = grp.g.items[a - 1];
    EXPECT_EQ(Group::ascii_of(first, 0), "<a");
    // The first item's last field is the position of the bucket's last item. The 'a' bucket runs
    // in sorted order from "<a" through "<abbr", "<acronym", "<address" and "<applet" to "<area",
    // and the item after it starts with 'b'.
    EXPECT_EQ(Group::ascii_of(grp.g.items[first.last], 0), "<area");
    EXPECT_EQ(grp.g.items[first.last + 1].data[1], 'b');
}

TEST(BtGstrs, LongestMatchWinsAndKeepDecidesUndecidedResults)
{
    auto rows = leading_tags();
    for (bt_encoding enc : {0, 1, 2}) {
        SCOPED_TRACE(enc_name(enc));
        Group grp(rows, flags_for(enc, BT_NOCASE));
        ASSERT_EQ(grp.rc, 0);
        using R = std::pair<int, std::string>;
        // "<abbr>" fully matches both "<a" and "<abbr", and no longer item can still match, so the
        // result is 0 with the longer item.
        EXPECT_EQ(match_null_first(grp, units_of("<abbr>", enc), 0, enc), R(0, "<abbr"));
        // "<ab" fully matches "<a" but is only a prefix of "<abbr". With keep 0 this undecided
        // case returns 0 and a null item, meaning more input is needed.
        EXPECT_EQ(match_null_first(grp, units_of("<ab", enc), 0, enc), R(0, ""));
        // With keep 1 the same undecided input returns the best full match so far.
        EXPECT_EQ(match_null_first(grp, units_of("<ab", enc), 1, enc), R(0, "<a"));
        // One unit is below the group's minimum length, so the call returns 0 and leaves item as
        // it was.
        EXPECT_EQ(grp.match(units_of("<", enc), 0, enc), R(0, "untouched"));
        // No item continues "<z", so the result is 1: nothing can match.
        EXPECT_EQ(match_null_first(grp, units_of("<zz", enc), 0, enc), R(1, ""));
        // Matching is anchored at the first unit, so a leading 'x' fails the '<' prefix even
        // though "<a" follows.
        EXPECT_EQ(match_null_first(grp, units_of("x<a", enc), 0, enc), R(1, ""));
        // BT_NOCASE folds "<BODY" onto "<body", and the space after it ends the comparison.
        EXPECT_EQ(match_null_first(grp, units_of("<BODY ", enc), 0, enc), R(0, "<body"));
        EXPECT_EQ(match_null_first(grp, units_of("<hta:application>", enc), 1, enc), R(0, "<hta:application"));
    }
}

TEST(BtGstrs, CaseFoldingTouchesOnlyAsciiLettersWithZeroHighByte)
{
    std::vector<bt_row> rows = {row("<script", 1), row("<applet", 2), row("<!--", 12)};
    for (bt_encoding enc : {0, 1, 2}) {
        SCOPED_TRACE(enc_name(enc));
        Group grp(rows, flags_for(enc, BT_NOCASE));
        ASSERT_EQ(grp.rc, 0);
        // Folding accepts any mix of upper and lower case in the letters.
        EXPECT_EQ(match_null_first(grp, units_of("<SCRIPT", enc), 0, enc).second, "<script");
        EXPECT_EQ(match_null_first(grp, units_of("<ScRiPt>", enc), 0, enc).second, "<script");
        EXPECT_EQ(match_null_first(grp, units_of("<!--", enc), 0, enc).second, "<!--");
        // '!' | 0x20 is '\x01'-free but '\x01' | 0x20 == '!': non-letters compare exactly.
        EXPECT_EQ(match_null_first(grp, units_of("<\x01--", enc), 0, enc).first, 1);
    }
    // Only a little-endian group is needed to show that the high byte blocks folding.
    Group le(rows, BT_NOCASE | BT_BUILD_UTF16LE);
    Bytes hi = units_of("<SCRIPT", 1);
    hi[3] = 0x01;   // 'S' with a non-zero high byte
    // The unit is 0x0153, not 0x0053, so it is not folded to 's' and the match fails with 1.
    EXPECT_EQ(match_null_first(le, hi, 0, 1).first, 1);
    // Without BT_NOCASE no mask is built, and capitals never match lowercase items.
    Group exact(rows, 0);
    EXPECT_EQ(match_null_first(exact, units_of("<SCRIPT", 0), 0, 0).first, 1);
}

TEST(BtGstrs, Utf16PrefixNeverSplitsAUnit)
{
    // "<a" caps the shared prefix at three bytes in UTF-16; a split unit
    // would compare the low byte of 'a' without folding.
    std::vector<bt_row> rows = {row("<a", 1), row("<abbr", 2)};
    for (bt_encoding enc : {1, 2}) {
        SCOPED_TRACE(enc_name(enc));
        Group grp(rows, flags_for(enc, BT_NOCASE));
        ASSERT_EQ(grp.rc, 0);
        // The shared prefix length is even, so it ends on a unit boundary.
        EXPECT_EQ(grp.g.prefix_len % 2, 0u);
        EXPECT_EQ(match_null_first(grp, units_of("<A ", enc), 0, enc).second, "<a");
        EXPECT_EQ(match_null_first(grp, units_of("<ABBR", enc), 0, enc).second, "<abbr");
    }
}

TEST(BtGstrs, MatchFlags)
{
    std::vector<bt_row> rows = {row("ab", 1), row("abc", 2), row("abcdef", 3)};
    // BT_FIRST_MATCH returns "ab", the first full match, where the default returns the longest.
    Group first(rows, BT_FIRST_MATCH);
    EXPECT_EQ(match_null_first(first, bytes_of("abcdef"), 0, 0).second, "ab");
    Group longest(rows, 0);
    EXPECT_EQ(match_null_first(longest, bytes_of("abcdef"), 0, 0).second, "abcdef");
    // "abcx" fails "abcdef" at 'x', leaving "abc" as the longest full match.
    EXPECT_EQ(match_null_first(longest, bytes_of("abcx"), 0, 0).second, "abc");
    Group assume(rows, BT_ASSUME_PARTIAL);
    // Without comparing, "abcd" counts as a possible match of "abcdef"; so does "abcX".
    EXPECT_EQ(match_null_first(assume, bytes_of("abcX"), 0, 0), std::make_pair(0, std::string()));
    // By default "abcX" is compared against "abcdef" and fails there, so "abc" wins.
    EXPECT_EQ(match_null_first(longest, bytes_of("abcX"), 0, 0).second, "abc");
}

TEST(BtGstrs, BuildFailuresLeaveTheGroupZeroed)
{
    bt_gstrs g;
    std::vector<bt_row> rows = {row("<a", 1)};
    // Filling the group with 0x5A lets the later zero comparison prove that init cleared every
    // byte.
    memset(&g, 0x5A, sizeof(g));
    // A zero row count is refused with -22.
    EXPECT_EQ(bt_gstrs_init(&g, rows.data(), 0, 0), -22);

    // An index entry and a bucket end are one byte: 256 items cannot be told apart.
    std::vector<std::string> texts;
    for (int i = 0; i < 256; i++)
        texts.push_back("t" + std::to_string(i));
    std::vector<bt_row> many;
    // texts is complete before any row takes a c_str pointer into it, so no reallocation can move
    // those texts afterwards.
    for (auto &t : texts)
        many.push_back(row(t.c_str(), 1));
    EXPECT_EQ(bt_gstrs_init(&g, many.data(), 256, 0), -22);
    // With 255 rows every item still gets a distinct one-byte index and bucket end, so the build
    // succeeds.
    ASSERT_EQ(bt_gstrs_init(&g, many.data(), 255, 0), 0);
    for (int i : {0, 17, 254}) {
        const bt_str *item = nullptr;
        // The ';' rules out longer items such as "t170" as possible matches. The longest full
        // match then wins, for example "t17" over "t1", and "t254" over "t25" and "t2".
        std::string probe = texts[size_t(i)] + ";";
        EXPECT_EQ(bt_gstrs_match(&g, probe.data(), uint32_t(probe.size()), 0, &item), 0);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(item->data), item->size), texts[size_t(i)]);
    }
    bt_gstrs_fini(&g);

    // The second row has an empty text of size 0.
    std::vector<bt_row> bad = {row("<a", 1), bt_row{0, "", 0, 2}};
    memset(&g, 0x5A, sizeof(g));
    // An empty row text gives -1, a different code from the -22 for bad counts.
    EXPECT_EQ(bt_gstrs_init(&g, bad.data(), 2, 0), -1);
    // After a failed build every byte of the group is zero, not only the fields a match reads.
    bt_gstrs zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&g, &zero, sizeof(g)), 0);
    const bt_str *item = nullptr;
    // A zeroed group returns 1, no match, even for empty input.
    EXPECT_EQ(bt_gstrs_match(&g, "<a", 2, 0, &item), 1);
    EXPECT_EQ(bt_gstrs_match(&g, "", 0, 0, &item), 1);
    bt_gstrs_fini(&g);
    // fini accepts both a zeroed group and a null pointer.
    bt_gstrs_fini(nullptr);
}

// Reference outcome of a group match, item by item with no index.
std::pair<int, const bt_str *> naive_match(const bt_gstrs &g, const Bytes &in, int keep)
{
    // Checks each item over the shorter of its length and the input. Each input byte is ORed with
    // the item's mask byte before it is compared with the stored bytes, which hold lowercase
    // letters. A full match means the whole item was compared; a partial match means the input ran
    // out first.
    const bt_str *best = nullptr;
    bool partial = false;
    for (uint32_t i = 0; i < g.count; i++) {
        const bt_str &it = g.items[i];
        uint32_t n = std::min<uint32_t>(it.size, uint32_t(in.size()));
        bool eq = true;
        for (uint32_t k = 0; k < n && eq; k++)
            eq = uint8_t(in[k] | (it.mask ? it.mask[k] : 0)) == it.data[k];
        if (!eq)
            continue;
        // The strict > keeps the first of equally long full matches.
        if (n == it.size) {
            if (!best || it.size > best->size)
                best = &it;
        } else {
            partial = true;
        }
    }
    // If some item could still match a longer input and keep is 0, the result is undecided: 0 with
    // no item.
    if (partial && !keep)
        return {0, nullptr};
    if (best)
        return {0, best};
    // Without a full match the result is 0 while some item is still possible, and 1 otherwise.
    return {partial ? 0 : 1, nullptr};
}

TEST(BtGstrs, AgreesWithItemByItemMatchingOnRandomInput)
{
    auto rows = leading_tags();
    // The alphabet mixes both cases of letters from the tag names with separators, so random
    // strings often run into real prefixes.
    const std::string alphabet = "<>aAbBrRdDpPhHtTmMlL1?xX!-sS: ";
    // A fixed seed makes any failing input reproducible.
    std::mt19937 rng(12345);
    for (bt_encoding enc : {0, 1, 2}) {
        Group grp(rows, flags_for(enc, BT_NOCASE));
        ASSERT_EQ(grp.rc, 0);
        for (int n = 0; n < 20000; n++) {
            std::string s = "<";
            size_t len = rng() % 12;
            for (size_t k = 0; k < len; k++)
                s += alphabet[rng() % alphabet.size()];
            Bytes in = units_of(s, enc);
            // Inputs below min_len return 0 and leave item untouched, as shown for "<" earlier;
            // the reference does not model that case, so such inputs are skipped.
            if (in.size() < grp.g.min_len)
                continue;
            int keep = int(rng() % 2);
            const bt_str *item = nullptr;
            int r = bt_gstrs_match(&grp.g, in.data(), uint32_t(in.size()), keep, &item);
            auto want = naive_match(grp.g, in, keep);
            ASSERT_EQ(r, want.first) << s << " " << enc_name(enc);
            // Item pointers are compared, so the indexed match must pick the same item as the
            // reference, not just one with equal text.
            ASSERT_EQ(item, want.second) << s << " " << enc_name(enc);
        }
    }
}

// Owns one bt_str for the length of a test, in the same way Group owns a group.
class Pattern {
public:
    Pattern(const char *text, uint32_t flags) { rc = bt_str_init(&s, text, uint32_t(strlen(text)), flags); }
    ~Pattern() { bt_str_fini(&s); }
    bt_str s;
    int rc;
};

TEST(BtStr, MatchHasThreeOutcomes)
{
    Pattern p("-->", BT_NOCASE);
    ASSERT_EQ(p.rc, 0);
    int m = 7;
    // "--" is a prefix of "-->", so the result is 0 with m 0: undecided.
    EXPECT_EQ(bt_str_match(&p.s, "--", 2, &m), 0);
    EXPECT_EQ(m, 0);
    // A mismatch returns 1 and clears m.
    EXPECT_EQ(bt_str_match(&p.s, "-x>", 3, &m), 1);
    EXPECT_EQ(m, 0);
    // A full match followed by more input returns 0 with m 1.
    EXPECT_EQ(bt_str_match(&p.s, "-->z", 4, &m), 0);
    EXPECT_EQ(m, 1);

    Pattern fold("<![endif]>", BT_NOCASE);
    EXPECT_EQ(bt_str_match(&fold.s, "<![ENDIF]>", 10, &m), 0);
    EXPECT_EQ(m, 1);
    // ']' and '}' differ only in bit 0x20, yet they do not match: the mask covers letters only,
    // and other bytes compare exactly.
    EXPECT_EQ(bt_str_match(&fold.s, "<![ENDIF}>", 10, &m), 1);
}

TEST(BtStr, BuildsFoldedUtf16AndRefusesWhatCannotFit)
{
    Pattern le("Ab", BT_NOCASE | BT_BUILD_UTF16LE | BT_BUILD_UTF16BE);
    ASSERT_EQ(le.rc, 0);
    // With both UTF-16 flags set, the stored layout is little-endian. Each letter is stored
    // lowercase in the low byte, and the mask puts 0x20 only on those bytes.
    ASSERT_EQ(le.s.size, 4);
    EXPECT_EQ(Bytes(le.s.data, le.s.data + 4), (Bytes{'a', 0, 'b', 0}));
    EXPECT_EQ(Bytes(le.s.mask, le.s.mask + 4), (Bytes{0x20, 0, 0x20, 0}));
    // The UTF-8 input decodes to 'A' and U+00E9 and is stored big-endian. The accented letter gets
    // a zero mask because only ASCII letters fold.
    Pattern be("A\xC3\xA9", BT_NOCASE | BT_BUILD_UTF16BE);
    ASSERT_EQ(be.rc, 0);
    EXPECT_EQ(Bytes(be.s.data, be.s.data + be.s.size), (Bytes{0, 'a', 0, 0xE9}));
    EXPECT_EQ(Bytes(be.s.mask, be.s.mask + be.s.size), (Bytes{0, 0x20, 0, 0}));
    // Without BT_NOCASE no mask is built, and the text keeps its case.
    Pattern exact("Ab", 0);
    EXPECT_EQ(exact.s.mask, nullptr);
    EXPECT_EQ(Bytes(exact.s.data, exact.s.data + 2), (Bytes{'A', 'b'}));

    std::string t255(255, 'x'), t256(256, 'x'), t127(127, 'x'), t128(128, 'x');
    bt_str s;
    // The 0x5A fill shows that a refused build resets data to null and size to 0.
    memset(&s, 0x5A, sizeof(s));
    EXPECT_EQ(bt_str_init(&s, t256.data(), 256, 0), -22);   // size is one byte
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.size, 0);
    // 128 units take 256 bytes in UTF-16, one more than the size byte can hold.
    EXPECT_EQ(bt_str_init(&s, t128.data(), 128, BT_BUILD_UTF16LE), -22);
    EXPECT_EQ(s.data, nullptr);
    // Empty text is refused.
    EXPECT_EQ(bt_str_init(&s, "", 0, 0), -22);
    ASSERT_EQ(bt_str_init(&s, t255.data(), 255, BT_NOCASE), 0);
    EXPECT_EQ(s.size, 255);
    bt_str_fini(&s);
    ASSERT_EQ(bt_str_init(&s, t127.data(), 127, BT_BUILD_UTF16BE), 0);
    // 127 UTF-16 units take 254 bytes, which fits.
    EXPECT_EQ(s.size, 254);
    bt_str_fini(&s);
    bt_str_fini(nullptr);
}

// One search scenario. hay is written as text and converted per encoding, and expect is counted in
// units.
struct SearchCase {
    const char *name;
    std::string hay;
    uint32_t expect;
    int matched;   // -1: not written
};

TEST(BtStr, SearchFindsTheFirstUnitExactlyAndFoldsTheRest)
{
    // Only the first unit 'v' is compared exactly; the remaining units fold. So "VAR" is never
    // found and the result is the haystack length. "vax" fails at 'x' before the next candidate at
    // 4 matches. "va" at the end runs out and reports m 0, a possible match.
    const SearchCase cases[] = {
        {"capitals not found", "x VAR y", 7, -1},
        {"folded rest", "x vAR y", 2, 1},
        {"second candidate", "vax var", 4, 1},
        {"cut off at end", "abc va", 4, 0},
        {"empty", "", 0, -1},
    };
    for (bt_encoding enc : {0, 1, 2}) {
        Pattern p("var", flags_for(enc, BT_NOCASE));
        ASSERT_EQ(p.rc, 0);
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " " << enc_name(enc));
            Bytes hay = units_of(c.hay, enc);
            int m = -1;
            uint32_t unit = enc == 0 ? 1 : 2;
            // The result is a byte offset, so the expected unit count is scaled by the unit size.
            // When nothing is found it equals the haystack length.
            EXPECT_EQ(bt_str_search(&p.s, hay.data(), uint32_t(hay.size()), enc, &m), c.expect * unit);
            EXPECT_EQ(m, c.matched);
        }
    }
}

TEST(BtStr, Utf16SearchIgnoresMisalignedBytes)
{
    Pattern p("ab", BT_BUILD_UTF16LE);
    // 'a' 0 at an odd offset is the tail of one unit and the head of the next.
    const Bytes hay = {'x', 'a', 0, 'b', 0, 0, 'a', 0, 'b', 0, 0x41};
    int m = -1;
    // The search steps only on unit boundaries. The 'a',0 starting at odd byte 1 is never seen,
    // the match lands at byte 6, and the trailing odd byte is ignored.
    EXPECT_EQ(bt_str_search(&p.s, hay.data(), uint32_t(hay.size()), 1, &m), 6u);
    EXPECT_EQ(m, 1);
    Pattern be("ab", BT_BUILD_UTF16BE);
    const Bytes bhay = {'a', 0, 'a', 0, 'b', 0};   // units 0x6100 0x6100 0x6200: no 'a' unit
    m = -1;
    EXPECT_EQ(bt_str_search(&be.s, bhay.data(), uint32_t(bhay.size()), 2, &m), 6u);
    // Nothing is found: the result is the length 6 and m is left as it was.
    EXPECT_EQ(m, -1);
    const Bytes bhay2 = {0, 'x', 0, 'a', 0, 'b'};
    // The big-endian 'a' unit begins at byte 2.
    EXPECT_EQ(bt_str_search(&be.s, bhay2.data(), uint32_t(bhay2.size()), 2, &m), 2u);
    EXPECT_EQ(m, 1);
}

// Whitespace goes into class bit 0x02 and '<' into 0x100; each add returns the number of
// characters added.
class Classes : public testing::Test {
protected:
    void SetUp() override
    {
        bt_chars_init(t);
        EXPECT_EQ(bt_chars_add(t, " \t\r\n", 4, 0x02), 4);
        EXPECT_EQ(bt_chars_add(t, "<", 1, 0x100), 1);
    }
    bt_chars t;
};

TEST_F(Classes, ForwardAndReverseScans)
{
    // find returns the offset of the first unit in any class of the mask, or the length 3 when
    // none is. rfind returns the distance from the end to the last such unit, or length plus one
    // unit, here 4, when none is.
    EXPECT_EQ(bt_chars_find(t, 0x4000, "abc", 3, 0), 3u);
    EXPECT_EQ(bt_chars_rfind(t, 0x4000, "abc", 3, 0), 4u);
    // rskip skips class members from the end and returns the distance to the first other unit. In
    // "ab  " that unit is 'b' at 1, giving 4 - 1 = 3. The all-space "  " gives length plus one, 3.
    EXPECT_EQ(bt_chars_rskip(t, 0x02, "ab  ", 4, 0), 3u);
    EXPECT_EQ(bt_chars_rskip(t, 0x02, "  ", 2, 0), 3u);
    // skip returns the offset of the first unit outside the class: 2 for " \tx ", and 0 when the
    // first unit already is outside.
    EXPECT_EQ(bt_chars_skip(t, 0x02, " \tx ", 4, 0), 2u);
    EXPECT_EQ(bt_chars_skip(t, 0x02, "x ", 2, 0), 0u);
    // A mask can combine classes; 0x102 finds '<' at 2.
    EXPECT_EQ(bt_chars_find(t, 0x102, "ab<c", 4, 0), 2u);
    EXPECT_EQ(bt_chars_rfind(t, 0x100, "<a<bc", 5, 0), 3u);

    Bytes le = units_of("ab  ", 1);
    le.push_back('x');   // a trailing odd byte is counted in distances, never read
    // The nine bytes hold four units and an odd 'x'. The last non-space unit 'b' starts at byte 2,
    // so the result is 9 - 2 = 7.
    EXPECT_EQ(bt_chars_rskip(t, 0x02, le.data(), 9, 1), 7u);
    // No unit is in the class: the result is the length 9 plus one unit of 2.
    EXPECT_EQ(bt_chars_rfind(t, 0x4000, le.data(), 9, 1), 11u);
    // The first space unit begins at byte 4.
    EXPECT_EQ(bt_chars_find(t, 0x02, le.data(), 9, 1), 4u);
    // No unit is found, so the result is 8, the end of the last whole unit, not the byte length 9.
    EXPECT_EQ(bt_chars_find(t, 0x4000, le.data(), 9, 1), 8u);
    // Both big-endian units are spaces, so skip returns the full length 4.
    EXPECT_EQ(bt_chars_skip(t, 0x02, units_of("  ", 2).data(), 4, 2), 4u);
}

TEST_F(Classes, Utf16UnitsAboveFFAreInNoClass)
{
    const uint8_t le[] = {0x3C, 0x01, 0x3C, 0x00};
    // The unit 0x013C has the same low byte as '<' but is in no class, so the first '<' is the
    // unit at byte 2.
    EXPECT_EQ(bt_chars_find(t, 0x100, le, 4, 1), 2u);
    const uint8_t be[] = {0x01, 0x3C, 0x00, 0x3C};
    EXPECT_EQ(bt_chars_find(t, 0x100, be, 4, 2), 2u);
    // From the end, 0x003C is in the class and 0x013C at byte 0 is not, so the result is 4 - 0 =
    // 4.
    EXPECT_EQ(bt_chars_rskip(t, 0x100, le, 4, 1), 4u);
}

}  // namespace
