// Decoders of the text toolkit: HTML references, base64, URL escapes, UTF-7.
#include <gtest/gtest.h>

#include "bt_codec_driver.h"

namespace {

// gtest owns the environment and runs its SetUp before the first test. The pointer exists only so
// that the registration happens during static initialization.
const testing::Environment *const tables = testing::AddGlobalTestEnvironment(new CodecTables);

// A case whose input and output are ASCII, run in all three encodings:
// consumed counts units, out is text of the input's encoding (or raw bytes
// for base64 and URL decoding, whose output is never UTF-16).
struct TextCase {
    // Label shown in the failure trace together with the encoding name.
    const char *name;
    std::string in;
    // BT_DECODE_FINAL in these flags is stripped before the decoder is made and passed to run_once
    // as its final switch instead.
    int flags;
    uint32_t cap;   // in units of output; 0: plenty
    // Expected input taken, in units of the input encoding; check_cases doubles it for the
    // two-byte encodings.
    uint32_t consumed;
    // Expected output as ASCII text, turned by check_cases into units of the encoding, or into
    // plain bytes for raw decoders.
    std::string out;
};

// Marks a case run with no output room at all, since a cap of 0 already means plenty.
const uint32_t NO_ROOM = 0xFFFFFFFF;

// Runs each case in encodings 0, 1 and 2, where 0 has one-byte units and 1 and 2 have two-byte
// units. Input and consumed are scaled by the input unit, and cap and out by the output unit,
// which stays 1 for raw output. For example, cap 2 in encoding 1 is 4 bytes for the HTML decoder
// but 2 bytes for base64.
void check_cases(const std::vector<TextCase> &cases, Decoder (*make)(bt_encoding, int), bool raw_output)
{
    for (bt_encoding enc : {0, 1, 2}) {
        uint32_t unit = enc == 0 ? 1 : 2;
        uint32_t out_unit = raw_output ? 1 : unit;
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " [" << enc_name(enc) << "]");
            // For example, NO_ROOM gives 0 bytes, a cap of 0 gives 64 bytes, and a cap of 3 with
            // two-byte text output gives 6 bytes.
            uint32_t cap = c.cap == NO_ROOM ? 0 : c.cap ? c.cap * out_unit : 64;
            Result r = run_once(make(enc, c.flags & ~BT_DECODE_FINAL), units_of(c.in, enc), cap,
                                (c.flags & BT_DECODE_FINAL) != 0);
            EXPECT_EQ(r.consumed, c.consumed * unit);
            EXPECT_EQ(r.out, raw_output ? bytes_of(c.out) : units_of(c.out, enc));
        }
    }
}

Decoder make_html(bt_encoding enc, int flags) { return html_decoder(enc, flags); }
Decoder make_base64(bt_encoding enc, int flags) { return base64_decoder(enc, flags); }
// The URL decoder takes no flags, so a case can change it only through the final switch.
Decoder make_url(bt_encoding enc, int) { return url_decoder(enc); }

const int F = BT_DECODE_FINAL;
const int DROP = BT_HTML_DROP_CTRL;

TEST(BtHtmlDecode, NamedAndNumericReferences)
{
    using namespace std::string_literals;
    // Without F, a reference cut off at the buffer's end is left unconsumed for the next buffer:
    // "&lt" takes 0. With F it is decided: "&lt" gives "<", and "&am" is copied as it stands. A
    // numeric reference with no digits writes a zero character. A full output stops before a
    // reference rather than writing part of it.
    check_cases({
        {"named", "a&lt;b", 0, 0, 6, "a<b"},
        {"named cut off", "&lt", 0, 0, 0, ""},
        {"named cut off, final", "&lt", F, 0, 3, "<"},
        {"semicolon optional", "&ltx", 0, 0, 4, "<x"},
        {"upper-case rows", "&LT;&AMP;&QUOT;&Tab;&NewLine;", F, 0, 29, "<&\"\t\n"},
        {"mixed case is no row", "&Lt;", F, 0, 4, "&Lt;"},
        {"every special", "&amp;&lt;&gt;&quot;&apos;&equals;&lpar;&rpar;&excl;&quest;&percnt;&colon;&sol;"
                          "&semi;&comma;&plus;&ast;&midast;&num;", F, 0, 115, "&<>\"'=()!?%:/;,+**#"},
        {"double decoding is not done", "&amp;lt;", F, 0, 8, "&lt;"},
        {"ampersands", "&&lt;", 0, 0, 5, "&<"},
        {"capital X is hexadecimal as in a browser", "&#X41;", F, 0, 6, "A"},
        {"capital X without digits", "&#X;z", F, 0, 5, "\0z"s},
        {"capital X prefix cut off", "&#X", 0, 0, 0, ""},
        {"capital X digits cut off", "x&#X4", 0, 0, 1, "x"},
        {"leading zeros", "&#0000000065;", F, 0, 13, "A"},
        {"hex", "&#x3c;script&#X3E;", F, 0, 18, "<script>"},
        {"digits cut off", "x&#65", 0, 0, 1, "x"},
        {"digits cut off, final", "x&#65", F, 0, 5, "xA"},
        {"hex prefix cut off", "&#", 0, 0, 0, ""},
        {"hex prefix cut off, final", "&#", F, 0, 2, "\0"s},
        {"empty hex", "&#x;z", F, 0, 5, "\0z"s},
        {"no row continues", "&foo", 0, 0, 4, "&foo"},
        {"undecided", "&am", 0, 0, 0, ""},
        {"undecided, final", "&am", F, 0, 3, "&am"},
        {"lone ampersand", "&", 0, 0, 0, ""},
        {"lone ampersand, final", "&", F, 0, 1, "&"},
        {"drop controls", "java&#x09;scr\tipt&Tab;&NewLine;\r\n", F | DROP, 0, 33, "javascript"},
        {"controls kept", "a&#9;\r", F, 0, 6, "a\t\r"},
        {"output full", "a&lt;b", 0, 1, 1, "a"},
        {"output full before reference", "ab&lt;", F, 2, 2, "ab"},
        {"no output", "abc", F, NO_ROOM, 0, ""},
    }, make_html, false);
}

TEST(BtHtmlDecode, ReferencesBeyondAsciiFollowTheInputEncoding)
{
    struct Case {
        bt_encoding enc;
        uint32_t cap;
        Bytes out;
        uint32_t consumed_units;
    };
    const std::string in = "&#x1F600;";
    // Each encoding writes the character in four bytes, and encodings 1 and 2 hold the same two
    // units in opposite byte order. Capacities of 3 and 2 bytes cannot hold it, so nothing is
    // written and nothing is consumed.
    const Case cases[] = {
        {0, 16, {0xF0, 0x9F, 0x98, 0x80}, 9},
        {0, 3, {}, 0},
        {1, 16, {0x3D, 0xD8, 0x00, 0xDE}, 9},
        {2, 16, {0xD8, 0x3D, 0xDE, 0x00}, 9},
        {2, 2, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(enc_name(c.enc));
        Result r = run_once(html_decoder(c.enc, 0), units_of(in, c.enc), c.cap, true);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.consumed, c.consumed_units * (c.enc == 0 ? 1 : 2));
    }
    /* No character lies past U+10FFFF: such a number, however long, reads
     * as U+FFFD and never wraps round to a real character. */
    for (const char *past : {"&#x110000;", "&#1114112;", "&#4294967402;", "&#x10000006a;", "&#99999999999999999999106;"}) {
        // Each number is checked in the one-byte encoding and in encoding 1, with 8 bytes of room.
        Result r = run_once(html_decoder(0, 0), bytes_of(past), 8, true);
        EXPECT_EQ(r.out, (Bytes{0xEF, 0xBF, 0xBD})) << past;
        r = run_once(html_decoder(1, 0), units_of(past, 1), 8, true);
        EXPECT_EQ(r.out, (Bytes{0xFD, 0xFF})) << past;
    }
    // Text that is not a reference is copied as it is, invalid bytes included.
    Result raw = run_once(html_decoder(0, 0), Bytes{0xFF, 0xC3, '&', 0xA9}, 8, true);
    EXPECT_EQ(raw.out, (Bytes{0xFF, 0xC3, '&', 0xA9}));
}

TEST(BtHtmlDecode, OddLengthUtf16LeavesTheLastByte)
{
    // Three bytes in a two-byte encoding: only the first whole unit is read, and the lone '<' byte
    // is left unconsumed even though the call is final.
    Result r = run_once(html_decoder(1, 0), Bytes{'a', 0, '<'}, 8, true);
    EXPECT_EQ(r.consumed, 2u);
    EXPECT_EQ(r.out, (Bytes{'a', 0}));
    Result small = run_once(html_decoder(2, 0), Bytes{0, 'a', 0, 'b'}, 3, true);
    EXPECT_EQ(small.consumed, 2u);   // an odd capacity holds one unit
    EXPECT_EQ(small.out, (Bytes{0, 'a'}));
}

TEST(BtHtmlDecode, TypeOfTheReferenceAtTheStart)
{
    // Numeric references give their kind, even with no digits ("&#" counts as decimal). A named
    // reference gives a positive value, with or without its semicolon. Text that is not a
    // reference, or that cannot be decided yet ("&am", "&"), gives -1.
    const std::pair<const char *, int> cases[] = {
        {"&#x41;", BT_HTML_ENTITY_HEX}, {"&#X41;", BT_HTML_ENTITY_HEX}, {"&#41", BT_HTML_ENTITY_DEC},
        {"&#", BT_HTML_ENTITY_DEC},
        {"&lt", 1}, {"&ltx", 1}, {"&midast;", 18}, {"&am", -1}, {"&zz", -1}, {"lt", -1}, {"&", -1}, {"", -1},
    };
    for (bt_encoding enc : {0, 1, 2})
        for (const auto &c : cases) {
            Bytes in = units_of(c.first, enc);
            EXPECT_EQ(bt_html_decode_get_type(in.data(), uint32_t(in.size()), enc), c.second)
                << c.first << " " << enc_name(enc);
        }
}

TEST(BtBase64Decode, QuantaPaddingEscapesAndStrayCharacters)
{
    const int NO_ESC = BT_BASE64_NO_ESCAPES, NO_SPACE = BT_BASE64_NO_SPACE;
    // Without F, an incomplete quantum, pad or escape waits for more input. With F it is consumed
    // but writes nothing. A stray character, a bad escape or misplaced padding consumes the rest
    // of the buffer, and only the quanta before it give output. Output room of under three bytes
    // stops before a quantum.
    check_cases({
        {"plain", "YWJj", 0, 0, 4, "abc"},
        {"short", "YW", 0, 0, 0, ""},
        {"short, final drops it", "YW", F, 0, 2, ""},
        {"padding then more", "YQ==YQ==", 0, 0, 8, "aa"},
        {"one pad", "YWI=", 0, 0, 4, "ab"},
        {"pad cut off", "YQ=", 0, 0, 0, ""},
        {"pad cut off, final", "YQ=", F, 0, 3, ""},
        {"escape", "YW%4Aj", 0, 0, 6, "abc"},
        {"escape refused", "YW%4Aj", NO_ESC, 0, 6, ""},
        {"escape cut off", "YW%4", 0, 0, 0, ""},
        {"escape cut off, final", "YW%4", F, 0, 4, ""},
        {"percent at end", "YWJj%", 0, 0, 4, "abc"},
        {"invalid escape", "YWJjYW%zzj", 0, 0, 10, "abc"},
        {"stray character", "YW*j", 0, 0, 4, ""},
        {"stray after a quantum", "YWJj*YWJj", 0, 0, 9, "abc"},
        {"white space", " YW\tJj\r\n", 0, 0, 6, "abc"},
        {"white space, final", " YW\tJj\r\n", F, 0, 8, "abc"},
        {"white space refused", "YW Jj", NO_SPACE, 0, 5, ""},
        {"first pad", "=YWJ", 0, 0, 4, ""},
        {"second pad", "Y=WJ", 0, 0, 4, ""},
        {"data after pad", "YQ=x", 0, 0, 4, ""},
        {"pad run", "YWJj====", 0, 0, 8, "abc"},
        {"missing padding", "YWJjZA", 0, 0, 4, "abc"},
        {"missing padding, final", "YWJjZA", F, 0, 6, "abc"},
        {"output full", "YWJjYWJj", 0, 4, 4, "abc"},
        {"output too small for a quantum", "YWJj", 0, 2, 0, ""},
        {"no output", "YWJj", 0, NO_ROOM, 0, ""},
        {"empty", "", F, 0, 0, ""},
    }, make_base64, true);
}

TEST(BtBase64Decode, OutputIsRawBytesForUtf16Input)
{
    // Three decoded bytes come from four UTF-16 units and fit a capacity of 3, because the output
    // is not in units.
    Result r = run_once(base64_decoder(1, 0), units_of("/+7/", 1), 3, true);
    EXPECT_EQ(r.out, (Bytes{0xFF, 0xEE, 0xFF}));
    // A unit above 0xFF is never a base64 character.
    Bytes in = units_of("YWJj", 1);
    // Setting the high byte of the first little-endian unit makes it no base64 character. The
    // whole 8-byte buffer is then consumed with no output, as with a stray character.
    in[1] = 0x01;
    Result bad = run_once(base64_decoder(1, 0), in, 8, false);
    EXPECT_EQ(bad.consumed, 8u);
    EXPECT_TRUE(bad.out.empty());
}

TEST(BtUrlDecode, EscapesAndTheCutOffPercent)
{
    // An escape with two hex digits in either case decodes. A bad or half escape is copied as it
    // stands, and '+' stays '+'. A '%' with too few units after it at the buffer's end is left
    // unconsumed, as "a%" taking 1 shows.
    check_cases({
        {"mixed", "%41%zz%4", 0, 0, 6, "A%zz"},
        {"percent at end", "a%", 0, 0, 1, "a"},
        {"lone percent", "%", 0, 0, 0, ""},
        {"case", "%4a%4A", 0, 0, 6, "JJ"},
        {"plus stays", "a+b", 0, 0, 3, "a+b"},
        {"nul", "%00", 0, 0, 3, std::string(1, '\0')},
        {"output full", "%41%42", 0, 1, 3, "A"},
        {"half escape", "%4g", 0, 0, 3, "%4g"},
    }, make_url, true);
}

// Plain text is copied eight bytes at a time: an escape, a byte above 0x7f or
// the end of the output at each offset of such a block stops the copy there.
TEST(BtUrlDecode, PlainRunsStopAtEveryOffset)
{
    // Plain runs of 0 to 19 bytes move the escape across every offset of an eight-byte block. Each
    // capacity from 0 up to the full output is tried, and the trailing '%' is never consumed.
    for (size_t k = 0; k < 20; k++) {
        std::string plain(k, 'x');
        std::string in = plain + "%41" + std::string(9, 'y') + "\xC3\xA9" + std::string(8, 'z') + "%";
        std::string out = plain + "A" + std::string(9, 'y') + "\xC3\xA9" + std::string(8, 'z');
        for (uint32_t cap = 0; cap <= out.size(); cap++) {
            SCOPED_TRACE(testing::Message() << "run " << k << " cap " << cap);
            Result r = run_once(url_decoder(0), bytes_of(in), cap, false);
            // The two-byte character is written whole or not at all.
            uint32_t kept = cap == k + 11 ? cap - 1 : cap;
            // The output before the two-byte character is k plain bytes, 'A' and nine 'y', k + 10
            // bytes in all, so only cap = k + 11 would split it.
            EXPECT_EQ(r.out, bytes_of(out.substr(0, kept)));
            // The escape takes 3 input bytes for 1 output byte, so once past it consumed runs 2
            // ahead of the output. For example, k = 5 and cap 8 give 10 consumed.
            EXPECT_EQ(r.consumed, kept <= k ? kept : kept + 2);
        }
    }
}

// Each kind of non-plain text at each offset of an eight-byte block and at
// the end of the input.
TEST(BtUrlDecode, EveryKindOfStopAtEveryOffset)
{
    const std::pair<std::string, std::string> pieces[] = {
        {"%41", "A"}, {"%zz", "%zz"}, {"%4g", "%4g"}, {"%%41", "%A"}, {"\xC3\xA9", "\xC3\xA9"}, {"\xFF", "\xED\xB3\xBF"},
    };
    for (const auto &piece : pieces)
        for (size_t k = 0; k < 20; k++) {
            SCOPED_TRACE(testing::Message() << piece.first << " after " << k);
            // Each piece appears at offset k and again after nine 'y', and the input ends with a
            // cut-off "%4". That "%4" is never consumed, which is why the expected count is
            // in.size() - 2.
            std::string in = std::string(k, 'x') + piece.first + std::string(9, 'y') + piece.first + "%4";
            std::string out = std::string(k, 'x') + piece.second + std::string(9, 'y') + piece.second;
            // Three times the input size is room enough even for the invalid byte, which grows
            // from one byte to three.
            Result r = run_once(url_decoder(0), bytes_of(in), uint32_t(in.size() * 3), false);
            EXPECT_EQ(r.out, bytes_of(out));
            EXPECT_EQ(r.consumed, in.size() - 2);
        }
}

// Decoded in place, over its own input, escapes and plain runs of every
// length give what a separate output gets: the output, behind the input,
// never overwrites input not yet read.
TEST(BtUrlDecode, InPlaceMatchesSeparateOutput)
{
    // Six escapes, each followed by run + k plain bytes and a bad escape "%zz", plus nine closing
    // 'q', give plain runs of every length from 0 to 16 after an escape.
    for (size_t run = 0; run < 12; run++) {
        std::string in;
        for (int k = 0; k < 6; k++)
            in += "%4" + std::string(1, char('1' + k)) + std::string(run + size_t(k), 'p') + "%zz";
        in += std::string(9, 'q');
        SCOPED_TRACE(in);
        Result apart = run_once(url_decoder(0), bytes_of(in), uint32_t(in.size()), false);
        Bytes buf = bytes_of(in);
        uint32_t n = uint32_t(buf.size());
        // Input and output are the same buffer. n goes in as the output capacity and comes back as
        // the number of bytes written.
        EXPECT_EQ(bt_url_decode(buf.data(), uint32_t(buf.size()), buf.data(), &n, BT_ENC_UTF8), apart.consumed);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), apart.out);
    }
}

TEST(BtUrlDecode, OutputIsUtf8WhateverTheInput)
{
    struct Case {
        const char *name;
        Bytes in;
        bt_encoding enc;
        uint32_t cap;
        uint32_t consumed;
        Bytes out;
    };
    // The output is UTF-8 whatever the input encoding. For UTF-16 input, escape digits count only
    // in units whose high byte is zero, so in "digit with high byte" the unit 0x0134 ends the
    // escape and is written as a character of its own. A UTF-16 unit cut off at an odd length is
    // left unconsumed.
    const Case cases[] = {
        {"utf8 kept", {0xC3, 0xA9}, 0, 8, 2, {0xC3, 0xA9}},
        {"invalid byte re-encoded", {0xFF}, 0, 8, 1, {0xED, 0xB3, 0xBF}},
        {"no room for a sequence", {0xC3, 0xA9}, 0, 1, 0, {}},
        {"le to utf8", {0xE9, 0x00}, 1, 8, 2, {0xC3, 0xA9}},
        {"be pair to utf8", {0xD8, 0x3D, 0xDE, 0x00}, 2, 8, 4, {0xF0, 0x9F, 0x98, 0x80}},
        {"escape bytes are raw", {'%', 0, 'f', 0, 'f', 0}, 1, 8, 6, {0xFF}},
        {"digit with high byte", {'%', 0, '4', 1, '1', 0}, 1, 8, 6, {'%', 0xC4, 0xB4, '1'}},
        {"odd length", {'a', 0, 'b'}, 1, 8, 2, {'a'}},
        // A character cut off by the end of the buffer waits like a cut-off escape.
        {"sequence cut off", {'a', 0xE2, 0x82}, 0, 8, 1, {'a'}},
        {"lead byte cut off", {0xF0}, 0, 8, 0, {}},
        {"broken sequence is no cut", {0xE2, 0x28}, 0, 8, 2, {0xED, 0xB3, 0xA2, '('}},
        {"never a lead", {'a', 0xC0}, 0, 8, 2, {'a', 0xED, 0xB3, 0x80}},
        {"high surrogate cut off", {'a', 0, 0x3D, 0xD8}, 1, 8, 2, {'a'}},
        {"lone high surrogate", {0x3D, 0xD8, 'a', 0}, 1, 8, 4, {0xED, 0xA0, 0xBD, 'a'}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = run_once(url_decoder(c.enc), c.in, c.cap, false);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(r.out, c.out);
    }
}

struct Utf7Case {
    const char *name;
    std::string in;
    // The decoder state before and after the call, built from BT_UTF7_FINAL and BT_UTF7_IN_RUN; an
    // open run carries over to the next buffer through it.
    int state_in;
    uint32_t cap;   // bytes of output (in units for UTF-16); 0: plenty
    uint32_t consumed;
    std::string out;
    int state_out;
};

TEST(BtUtf7Decode, RunsAndTheirEnds)
{
    const int FIN = BT_UTF7_FINAL, RUN = BT_UTF7_IN_RUN;
    // A run cut off without FIN consumes only the '+' and reports RUN, so the next call starts
    // inside the run, as "run continues" shows. With FIN the partial run is decoded and the flags
    // stay set. A group that decodes to three units waits until there is room for all three.
    const Utf7Case cases[] = {
        {"script", "+ADw-script+AD4-", 0, 0, 16, "<script>", 0},
        {"plus", "a+-b", 0, 0, 4, "a+b", 0},
        {"run cut off", "+ADw", 0, 0, 1, "", RUN},
        {"run continues", "ADw-x", RUN, 0, 5, "<x", 0},
        {"run cut off, final", "+ADw", FIN, 0, 4, "<", FIN | RUN},
        {"plus at end", "ab+", 0, 0, 2, "ab", 0},
        {"plus at end, final", "ab+", FIN, 0, 3, "ab+", FIN},
        {"three units", "+AGEAYgBj-", 0, 0, 10, "abc", 0},
        {"closed by other", "+AGE.", 0, 0, 5, "a.", 0},
        {"closed at once", "+!x", 0, 0, 1, "", 0},
        {"group waits for room", "+AGEAYgBj-", 0, 2, 1, "", RUN},
        {"direct text fills the room", "abc", 0, 2, 2, "ab", 0},
        {"two groups", "+AGEAYgBjAGQ-", 0, 0, 13, "abcd", 0},
        {"bits of one character", "+AG-", 0, 0, 4, "`", 0},
    };
    for (bt_encoding enc : {0, 1, 2}) {
        uint32_t unit = enc == 0 ? 1 : 2;
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " [" << enc_name(enc) << "]");
            int state = c.state_in;
            Bytes in = units_of(c.in, enc);
            // cap counts output units of the encoding, so the buffer holds cap * unit bytes; a cap
            // of 0 gives 64 bytes.
            std::vector<uint8_t> out(c.cap ? c.cap * unit : 64);
            uint32_t out_len = uint32_t(out.size());
            uint32_t consumed = bt_utf7_decode(in.data(), uint32_t(in.size()), out.data(), &out_len, enc, &state);
            EXPECT_EQ(consumed, c.consumed * unit);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + out_len), units_of(c.out, enc));
            EXPECT_EQ(state, c.state_out);
        }
    }
}

TEST(BtUtf7Decode, SurrogatesAreWrittenAsSeparateUnits)
{
    int state = 0;
    const std::string in = "+2D3eAA-";
    uint8_t out[16];
    uint32_t out_len = sizeof(out);
    // The two units of a pair each become their own three-byte sequence in the one-byte output,
    // six bytes in all, not one four-byte character.
    EXPECT_EQ(bt_utf7_decode(in.data(), uint32_t(in.size()), out, &out_len, 0, &state), in.size());
    EXPECT_EQ(Bytes(out, out + out_len), (Bytes{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}));
}

// Every decoder gives the same output however its input is split and
// however small (within one construct) its output room is.  (Base64 input
// stays well-formed here: a stray character discards the rest of the buffer
// it was offered, so after one the output depends on the split.)
TEST(BtDecoders, StreamingMatchesOneShotDecoding)
{
    // A fixed seed makes a failing round repeat with the same pieces and splits.
    std::mt19937 rng(2024);
    struct Stream {
        const char *name;
        Decoder (*make)(bt_encoding);
        std::vector<std::string> pieces;
        // Checked only where it is true: the URL pieces "%" and "%4" can end the text as a cut-off
        // escape that even a final call leaves unconsumed.
        bool final_consumes_all;
    };
    const Stream streams[] = {
        {"html", [](bt_encoding e) { return html_decoder(e, 0); },
         {"a", "&lt;", "&lt", "&#65;", "&#x1F600;", "&#X41;", "&amp", "&", "&foo", "&midast;", "\t", "&#",
          "&#x", "&Tab;", ";", "&AMP;", "x"}, true},
        {"base64", [](bt_encoding e) { return base64_decoder(e, 0); },
         {"YWJj", "YQ==", "YW%4Aj", " ", "\n", "YWI=", "%2B%2fYW", "Zm9v"}, true},
        {"url", [](bt_encoding e) { return url_decoder(e); },
         {"a", "%41", "%zz", "%", "%4", "\xC3\xA9", "+", "%e9"}, false},
        {"utf7", [](bt_encoding e) { return utf7_decoder(e); },
         {"a", "+ADw-", "+-", "+AGEAYgBj-", "+AGE.", "script", "+2D3eAA-", "-", "+ZeVnLIqe-"}, true},
    };
    for (const auto &s : streams) {
        for (bt_encoding enc : {0, 1, 2}) {
            Decoder dec = s.make(enc);
            for (int round = 0; round < 300; round++) {
                std::string text;
                // Each round joins 1 to 12 random pieces, so constructs meet each other at random
                // boundaries.
                int n = 1 + int(rng() % 12);
                for (int k = 0; k < n; k++)
                    text += s.pieces[rng() % s.pieces.size()];
                Bytes in = units_of(text, enc);
                // Four times the input plus 16 bytes keeps the output from ever limiting the
                // one-shot run, so any difference comes from the splits.
                Result once = run_once(dec, in, uint32_t(in.size() * 4 + 16), true);
                Result streamed = run_streamed(dec, in, rng, 9, true);
                ASSERT_EQ(streamed.out, once.out) << s.name << " " << enc_name(enc) << " " << text;
                ASSERT_EQ(streamed.consumed, once.consumed) << s.name << " " << enc_name(enc) << " " << text;
                if (s.final_consumes_all) {
                    ASSERT_EQ(once.consumed, in.size()) << s.name << " " << text;
                }
            }
        }
    }
}

}  // namespace
