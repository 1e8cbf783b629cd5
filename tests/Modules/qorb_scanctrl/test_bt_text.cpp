// Code points, conversion and number parsers of the text toolkit.
#include <gtest/gtest.h>

#include "bt_test_util.h"

namespace {

// One decoded code point and the number of bytes it used.
struct Decoded {
    uint32_t cp;
    uint32_t len;
};

// Decodes from the front until bt_get_value returns 0. That happens when nothing is left or, in
// UTF-16, when only one trailing byte remains.
std::vector<Decoded> decode_all(const Bytes &b, bt_encoding enc)
{
    std::vector<Decoded> out;
    uint32_t pos = 0;
    while (pos < b.size()) {
        uint32_t cp = 0xFFFFFFFF;
        uint32_t n = bt_get_value(b.data() + pos, uint32_t(b.size() - pos), &cp, enc);
        if (n == 0)
            break;
        out.push_back({cp, n});
        pos += n;
    }
    return out;
}

struct GetCase {
    const char *name;
    Bytes in;
    bt_encoding enc;
    std::vector<std::pair<uint32_t, uint32_t>> expect;   // code point, bytes
};

TEST(BtGetValue, DecodesAndMarksInvalidBytes)
{
    // Each invalid UTF-8 byte b decodes alone as 0xDC00 + b with length 1; for example, 0xE0 gives
    // 0xDCE0. A three-byte encoded surrogate is still accepted. Encodings other than 0 and 1 read
    // as big-endian, and lone UTF-16 surrogates come back as single units.
    const GetCase cases[] = {
        {"ascii", {'a', 0x7F}, 0, {{'a', 1}, {0x7F, 1}}},
        {"two byte", {0xC3, 0xA9}, 0, {{0xE9, 2}}},
        {"three byte", {0xE2, 0x82, 0xAC}, 0, {{0x20AC, 3}}},
        {"four byte", {0xF0, 0x9F, 0x98, 0x80}, 0, {{0x1F600, 4}}},
        {"overlong E0", {0xE0, 0x80, 0x80}, 0, {{0xDCE0, 1}, {0xDC80, 1}, {0xDC80, 1}}},
        {"overlong C0", {0xC0, 0xAF}, 0, {{0xDCC0, 1}, {0xDCAF, 1}}},
        {"surrogate accepted", {0xED, 0xA0, 0x80}, 0, {{0xD800, 3}}},
        {"above max", {0xF4, 0x90, 0x80, 0x80}, 0, {{0xDCF4, 1}, {0xDC90, 1}, {0xDC80, 1}, {0xDC80, 1}}},
        {"max", {0xF4, 0x8F, 0xBF, 0xBF}, 0, {{0x10FFFF, 4}}},
        {"overlong F0", {0xF0, 0x8F, 0xBF, 0xBF}, 0, {{0xDCF0, 1}, {0xDC8F, 1}, {0xDCBF, 1}, {0xDCBF, 1}}},
        {"F5 never", {0xF5, 0x80}, 0, {{0xDCF5, 1}, {0xDC80, 1}}},
        {"truncated lead", {0xC3}, 0, {{0xDCC3, 1}}},
        {"truncated 3", {0xE2, 0x82}, 0, {{0xDCE2, 1}, {0xDC82, 1}}},
        {"bad continuation", {0xE2, 0x28, 0xA1}, 0, {{0xDCE2, 1}, {'(', 1}, {0xDCA1, 1}}},
        {"le pair", {0x3D, 0xD8, 0x00, 0xDE}, 1, {{0x1F600, 4}}},
        {"be pair", {0xD8, 0x3D, 0xDE, 0x00}, 2, {{0x1F600, 4}}},
        {"other enc is be", {0x00, 0x41}, 7, {{0x41, 2}}},
        {"le lone high", {0x3D, 0xD8}, 1, {{0xD83D, 2}}},
        {"le lone low", {0x00, 0xDE, 0x41, 0x00}, 1, {{0xDE00, 2}, {'A', 2}}},
        {"le high then text", {0x3D, 0xD8, 0x41, 0x00}, 1, {{0xD83D, 2}, {'A', 2}}},
        {"le odd tail ignored", {0x41, 0x00, 0x42}, 1, {{'A', 2}}},
        {"le one byte", {0x41}, 1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto got = decode_all(c.in, c.enc);
        ASSERT_EQ(got.size(), c.expect.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].cp, c.expect[i].first) << i;
            EXPECT_EQ(got[i].len, c.expect[i].second) << i;
        }
    }
}

TEST(BtGetValue, LeadByteAtEndOfBufferIsInvalidButWholeSequenceIsNot)
{
    const uint8_t b[] = {0xC3, 0xA9};
    uint32_t cp;
    // A lead byte whose sequence is cut off by the given length is invalid, even though the buffer
    // holds the rest.
    EXPECT_EQ(bt_get_value(b, 1, &cp, 0), 1u);
    EXPECT_EQ(cp, 0xDCC3u);
    EXPECT_EQ(bt_get_value(b, 2, &cp, 0), 2u);
    EXPECT_EQ(cp, 0xE9u);
    cp = 77;
    // Zero length returns 0 and sets the code point to 0.
    EXPECT_EQ(bt_get_value(b, 0, &cp, 0), 0u);
    EXPECT_EQ(cp, 0u);
    cp = 77;
    // A single byte cannot form a UTF-16 unit, so the result is again 0 with a zeroed code point.
    EXPECT_EQ(bt_get_value(b, 1, &cp, 1), 0u);
    EXPECT_EQ(cp, 0u);
}

struct PutCase {
    uint32_t cp;
    bt_encoding enc;
    uint32_t cap;
    Bytes expect;   // empty: nothing written, result 0
};

TEST(BtPutValue, WritesOnlyWhenTheWholeSequenceFits)
{
    // Nothing is written unless the whole sequence fits. 0xDC80 is written as a three-byte
    // sequence, not as a raw byte. Values above 0x10FFFF, such as 0x7FFFFFFF and 0x110000, are
    // written as 0x10FFFF.
    const PutCase cases[] = {
        {'a', 0, 1, {'a'}},
        {'a', 0, 0, {}},
        {0xE9, 0, 1, {}},
        {0xE9, 0, 2, {0xC3, 0xA9}},
        {0x20AC, 0, 2, {}},
        {0x20AC, 0, 3, {0xE2, 0x82, 0xAC}},
        {0xDC80, 0, 3, {0xED, 0xB2, 0x80}},
        {0xDCFF, 0, 3, {0xED, 0xB3, 0xBF}},
        {0x1F600, 0, 3, {}},
        {0x1F600, 0, 4, {0xF0, 0x9F, 0x98, 0x80}},
        {0x7FFFFFFF, 0, 4, {0xF4, 0x8F, 0xBF, 0xBF}},
        {'A', 1, 1, {}},
        {'A', 1, 2, {0x41, 0x00}},
        {'A', 2, 2, {0x00, 0x41}},
        {0x1F600, 1, 3, {}},
        {0x1F600, 1, 4, {0x3D, 0xD8, 0x00, 0xDE}},
        {0x1F600, 2, 4, {0xD8, 0x3D, 0xDE, 0x00}},
        {0x110000, 1, 4, {0xFF, 0xDB, 0xFF, 0xDF}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cp << " enc " << c.enc << " cap " << c.cap);
        // The 0xAA fill reveals any byte written when the result says nothing was.
        Bytes out(c.cap, 0xAA);
        uint32_t n = bt_put_value(out.data(), c.cap, c.cp, c.enc);
        ASSERT_EQ(n, c.expect.size());
        if (n == 0)
            EXPECT_EQ(out, Bytes(c.cap, 0xAA));
        else
            EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.expect);
    }
}

TEST(BtPutValue, DecodedTextRoundTripsExceptInvalidBytes)
{
    for (bt_encoding enc : {0, 1, 2}) {
        for (uint32_t cp : {0u, 0x41u, 0x7FFu, 0x800u, 0xFFFDu, 0x10000u, 0x10FFFFu}) {
            uint8_t buf[4];
            uint32_t n = bt_put_value(buf, 4, cp, enc);
            uint32_t back;
            // Reading back exactly n bytes must use all of them and give the original code point.
            ASSERT_EQ(bt_get_value(buf, n, &back, enc), n);
            EXPECT_EQ(back, cp) << enc;
        }
    }
}

struct ConvertCase {
    const char *name;
    Bytes in;
    bt_encoding in_enc;
    uint32_t cap;
    bt_encoding out_enc;
    uint32_t consumed;
    Bytes out;
};

TEST(BtConvert, OneUnitPerCodePoint)
{
    // Each code point becomes one output unit that keeps only its low bits. 0x1F600 becomes the
    // little-endian unit 0xF600, and the unit 0x013C becomes the UTF-8 byte 0x3C. consumed counts
    // input bytes. An odd capacity of 3 holds only one UTF-16 unit, and the invalid byte 0xFF,
    // decoded as 0xDCFF, is written back as 0xFF.
    const ConvertCase cases[] = {
        {"utf8 to le", {0xC3, 0xA9}, 0, 8, 1, 2, {0xE9, 0x00}},
        {"astral to le", {0xF0, 0x9F, 0x98, 0x80}, 0, 8, 1, 4, {0x00, 0xF6}},
        {"utf8 to be", {'a', 'b'}, 0, 8, 2, 2, {0, 'a', 0, 'b'}},
        {"le to utf8 low bits", {0x41, 0x00, 0xE9, 0x00, 0x3C, 0x01}, 1, 8, 0, 6, {0x41, 0xE9, 0x3C}},
        {"output full", {'a', 'b', 'c'}, 0, 2, 0, 2, {'a', 'b'}},
        {"odd capacity", {'a', 'b'}, 0, 3, 1, 1, {'a', 0}},
        {"odd input", {'a', 0, 'b'}, 1, 8, 0, 2, {'a'}},
        {"empty input", {}, 0, 8, 1, 0, {}},
        {"empty output", {'a'}, 0, 0, 1, 0, {}},
        {"invalid byte keeps its value", {0xFF}, 0, 4, 0, 1, {0xFF}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(c.cap);
        uint32_t out_len = c.cap;
        uint32_t consumed = bt_convert(c.in.data(), uint32_t(c.in.size()), c.in_enc, out.data(), &out_len,
                                       c.out_enc);
        // out_len goes in as the capacity and comes back as the number of bytes written.
        EXPECT_EQ(consumed, c.consumed);
        ASSERT_LE(out_len, c.cap);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + out_len), c.out);
    }
}

TEST(BtNumbers, StopAtFirstNonDigitAndHonourTheCount)
{
    const char *end = nullptr;
    const char *s = "12a";
    EXPECT_EQ(bt_dec32(s, 3, &end), 12u);
    EXPECT_EQ(end, s + 2);
    EXPECT_EQ(bt_hex("fFz", 3, &end), 0xFFu);
    EXPECT_EQ(end[0], 'z');
    // A zero or negative count reads nothing and leaves end at the start.
    EXPECT_EQ(bt_dec32(s, 0, &end), 0u);
    EXPECT_EQ(end, s);
    EXPECT_EQ(bt_dec32(s, -5, &end), 0u);
    EXPECT_EQ(end, s);
    // The count stops the parse even if more digits follow.
    EXPECT_EQ(bt_dec32("123", 2, &end), 12u);
    EXPECT_EQ(bt_dec64("123", 3, nullptr), 123u);
    EXPECT_EQ(bt_hex64("0x10", 4, &end), 0u);   // 'x' stops after the zero
    EXPECT_EQ(bt_hex32("DeadBeef", 8, nullptr), 0xDEADBEEFu);
}

TEST(BtNumbers, WrapSilentlyAndWidenWithoutSign)
{
    // 2^32 wraps to 0 in 32 bits, and 2^64 + 1 wraps to 1 in 64 bits.
    EXPECT_EQ(bt_dec32("4294967296", 10, nullptr), 0u);
    EXPECT_EQ(bt_dec64("18446744073709551617", 20, nullptr), 1u);
    EXPECT_EQ(bt_hex32("100000001", 9, nullptr), 1u);
    // Below ten digits bt_dec works in 32 bits; from ten on in 64.
    EXPECT_EQ(bt_dec("4294967295", 9, nullptr), 429496729u);
    EXPECT_EQ(bt_dec("4294967296", 10, nullptr), 4294967296ull);
    EXPECT_EQ(bt_hex("ffffffff", 8, nullptr), 0xFFFFFFFFull);
    EXPECT_EQ(bt_hex("100000000", 9, nullptr), 0x100000000ull);
}

TEST(BtUnitTests, LettersAndCharactersByEncoding)
{
    const uint8_t le_a[] = {'a', 0}, le_hi[] = {'a', 1}, be_z[] = {0, 'Z'}, at[] = {'@'};
    // In little-endian the letter sits in byte 0 and byte 1 must be zero, so 'a' with high byte 1
    // is not a letter.
    EXPECT_EQ(unit_is_letter(le_a, 1), 1);
    EXPECT_EQ(unit_is_letter(le_hi, 1), 0);
    EXPECT_EQ(unit_is_letter(be_z, 2), 1);
    EXPECT_EQ(unit_is_letter(at, 0), 0);
    // '@' and '[' sit just before 'A' and just after 'Z'.
    EXPECT_EQ(unit_is_letter("[", 0), 0);
    EXPECT_EQ(unit_is_char(le_a, 'a', 1), 1);
    EXPECT_EQ(unit_is_char(le_hi, 'a', 1), 0);
    EXPECT_EQ(unit_is_char(be_z, 'Z', 2), 1);
    // Read as little-endian, the bytes 0,'Z' form 0x5A00, which is not 'Z'.
    EXPECT_EQ(unit_is_char(be_z, 'Z', 1), 0);
}

}  // namespace
