// The encoding sniffer and the pre-scan transforms, called as the feeder
// calls them: output appended at the context's data_end, unconsumed input
// offered again with the next piece.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "scan_test_util.h"

namespace {

// Set up once for every test in this binary, as in the feeder tests.
const testing::Environment *const tables = testing::AddGlobalTestEnvironment(new ScannerTables);

// ---- sniff_encoding ----

struct SniffCase {
    const char *name;
    std::string bytes;
    // Nonzero means no more input will come.
    int final;
    // -1 means undecided, 0 means 8-bit, 1 means UTF-16LE and 2 means UTF-16BE, as the cases below
    // use them.
    int expect;
};

std::string repeat(const std::string &s, size_t times)
{
    std::string out;
    while (times--)
        out += s;
    return out;
}

class SniffEncoding : public testing::TestWithParam<SniffCase> {};

TEST_P(SniffEncoding, Decides)
{
    const SniffCase &c = GetParam();
    EXPECT_EQ(sniff_encoding(reinterpret_cast<const uint8_t *>(c.bytes.data()), int(c.bytes.size()), c.final),
              c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SniffEncoding,
    testing::Values(
        SniffCase{"eight_bytes_no_zero", "abcdefgh", 0, 0},
        SniffCase{"seven_bytes_no_zero_waits", "abcdefg", 0, -1},
        SniffCase{"short_utf16le_waits", text_units("<script", BT_ENC_UTF16LE), 0, -1},
        SniffCase{"short_utf16le_final", text_units("<script", BT_ENC_UTF16LE), 1, 1},
        SniffCase{"short_utf16be_final", text_units("<script", BT_ENC_UTF16BE), 1, 2},
        SniffCase{"ascii_utf16le_128", text_units(repeat("abcdefgh", 8), BT_ENC_UTF16LE), 0, 1},
        SniffCase{"ascii_utf16be_128", text_units(repeat("abcdefgh", 8), BT_ENC_UTF16BE), 0, 2},
        SniffCase{"no_zero_in_first_8_then_utf16", "ABCDEFGH" + text_units(repeat("x", 60), BT_ENC_UTF16LE), 0, 0},
        SniffCase{"zeros_on_both_sides", std::string(16, '\0'), 0, 0},
        SniffCase{"binary_few_zeros_final", std::string("a\0bcdefghijklmnop", 17), 1, 0},
        SniffCase{"one_byte_final", "a", 1, 0},
        SniffCase{"nothing_waits", "", 0, -1},
        SniffCase{"nothing_final", "", 1, 0},
        SniffCase{"odd_trailing_zero_counts_even", std::string("\0a\0b\0c\0", 7), 1, 2},
        SniffCase{"only_first_128_bytes_count",
                  text_units(repeat("abcdefgh", 8), BT_ENC_UTF16LE) + std::string(200, '\0'), 0, 1}),
    [](const testing::TestParamInfo<SniffCase> &i) { return std::string(i.param.name); });

// ---- transforms ----

// Runs a transform over pieces the way the feeder does, carrying what it
// left unconsumed into the next piece; returns the output of every call.
struct Streamed {
    // One entry per transform call, in order.
    std::vector<std::string> outputs;
    std::vector<uint32_t> consumed;
    // Input left unconsumed after the last call.
    std::string pending;
};

// Before each call, the leftover input is put in front of the next piece, the final arg is set
// only on the last piece, and the buffer is grown so at least 8 bytes more than the input are
// free.
Streamed stream(scan_transform transform, const std::vector<std::string> &pieces, int enc, int arg_bits,
                bool final_last, scan_ctx *ctx)
{
    Streamed s;
    for (size_t i = 0; i < pieces.size(); i++) {
        std::string in = s.pending + pieces[i];
        int arg = arg_bits | (final_last && i + 1 == pieces.size() ? SCAN_ARG_FINAL : 0);
        if (uint32_t(ctx->buf_end - ctx->data_end) < in.size() + 8) {
            EXPECT_EQ(scan_increase_buf(ctx, int(in.size() + 8)), 0);
        }
        // Kept as an offset because growing can move buf, which would leave a saved pointer stale.
        ptrdiff_t start = ctx->data_end - ctx->buf;   // the transform may grow the buffer
        // Starts as a sentinel, so a transform that never sets out fails the check below.
        uint32_t out = 12345;
        uint32_t used = transform(ctx, reinterpret_cast<const uint8_t *>(in.data()), uint32_t(in.size()), &out,
                                  enc, arg);
        EXPECT_LE(used, in.size());
        EXPECT_EQ(out, uint32_t(ctx->data_end - (ctx->buf + start)));
        s.outputs.push_back(str_of(ctx->buf + start, ctx->data_end));
        s.consumed.push_back(used);
        s.pending = in.substr(used);
        // Emptying the data lets each call's output be read alone, and the context's mask still
        // carries state into the next call.
        ctx->data_end = ctx->data;   // the handler took it
    }
    return s;
}

std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &x : v)
        s += x;
    return s;
}

class Transform : public testing::Test {
protected:
    CtxPtr ctx{scan_new_ctx(nullptr, 4096, 0)};
};

TEST_F(Transform, CssPieceExamples)
{
    // The trailing slash of "a/" is consumed but not written, since it may begin a comment; the
    // next piece opens and closes the comment, and all CSS state bits are clear afterwards.
    Streamed s = stream(pre_scan_css, {"a/", "*x*/b"}, 0, 0, false, ctx.get());
    EXPECT_EQ(s.outputs, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s.consumed, (std::vector<uint32_t>{2, 5}));
    EXPECT_FALSE(ctx->mask & (SCAN_CSS_SLASH | SCAN_CSS_STAR | SCAN_CSS_COMMENT));

    // When that piece is final, the held slash is written out.
    Streamed f = stream(pre_scan_css, {"a/"}, 0, 0, true, ctx.get());
    EXPECT_EQ(f.outputs, std::vector<std::string>{"a/"});

    Streamed q = stream(pre_scan_css, {"x:'/*';y"}, 0, 0, false, ctx.get());
    EXPECT_EQ(q.outputs, std::vector<std::string>{"x:'/*';y"});
}

struct CssCase {
    std::string in;
    std::string out;
};

// Inputs paired with the text expected after comments are removed; the tenth also expects &#114;
// to become 'r'.
const CssCase kCssCases[] = {
    {"a/*x*/b", "ab"},
    {"a/**/b", "ab"},
    {"a/* x **/b", "ab"},
    {"a/***/b", "ab"},
    {"x:expression/* c */(alert(1))", "x:expression(alert(1))"},
    {"'/*' \"/*\" /*c*/z", "'/*' \"/*\" z"},
    {"\"a'/*\"b/**/c", "\"a'/*\"bc"},
    {"a/b/c", "a/b/c"},
    {"a/*never closed", "a"},
    {"u&#114;l(/**/x)", "url(x)"},
    {"a/", "a/"},
};

// Every cut of every sample gives the same text, in all three encodings.
TEST_F(Transform, CssCommentsAcrossEveryCut)
{
    for (const CssCase &c : kCssCases) {
        for (bt_encoding enc : {0, 1, 2}) {
            std::string in = text_units(c.in, enc), expect = text_units(c.out, enc);
            size_t unit = enc == 0 ? 1 : 2;
            // Cuts fall only on whole units: each byte in 8-bit and every second byte in UTF-16.
            for (size_t cut = 0; cut <= in.size(); cut += unit) {
                // CSS state lives in the mask, so it is cleared before each run.
                ctx->mask = 0;
                Streamed s = stream(pre_scan_css, {in.substr(0, cut), in.substr(cut)}, enc, 0, true, ctx.get());
                EXPECT_EQ(joined(s.outputs), expect) << c.in << " enc " << enc << " cut " << cut;
                EXPECT_EQ(s.pending, "") << c.in;
            }
            ctx->mask = 0;
            std::vector<std::string> units;
            for (size_t i = 0; i < in.size(); i += unit)
                units.push_back(in.substr(i, unit));
            EXPECT_EQ(joined(stream(pre_scan_css, units, enc, 0, true, ctx.get()).outputs), expect)
                << c.in << " unit by unit, enc " << enc;
        }
    }
}

TEST_F(Transform, CssHeldSlashFindsRoomWhenTheBufferIsFull)
{
    CtxPtr small(scan_new_ctx(nullptr, 64 + 4, 0));
    uint32_t out;
    // The slash is held, so only "ab" is written.
    ASSERT_EQ(pre_scan_css(small.get(), reinterpret_cast<const uint8_t *>("ab/"), 3, &out, 0, 0), 3u);
    EXPECT_EQ(data_of(small.get()), "ab");
    // Two bytes of room are left, as the feeder guarantees; the held slash
    // needs one more.
    small->data_end = small->data + 2;
    ASSERT_EQ(pre_scan_css(small.get(), reinterpret_cast<const uint8_t *>("cd"), 2, &out, 0, 0), 2u);
    // Three bytes come out with only two bytes of room: the held slash followed by "cd".
    EXPECT_EQ(out, 3u);
    EXPECT_EQ(str_of(small->data_end - out, small->data_end), "/cd");
}

TEST_F(Transform, HtmlDecodeStripsALongNumericReferenceAcrossPieces)
{
    // "&#", forty zeros and "60;" make 45 units, which are cut into pieces of 20, 20 and 5.
    std::string ref = "&#" + std::string(40, '0') + "60;";
    for (bt_encoding enc : {0, 1, 2}) {
        std::string in = text_units(ref, enc);
        size_t u = enc == 0 ? 1 : 2;
        Streamed s = stream(pre_scan_html_decode, {in.substr(0, 20 * u), in.substr(20 * u, 20 * u), in.substr(40 * u)},
                            enc, 0, false, ctx.get());
        // The leading zeros are consumed and dropped without being carried over as pending input.
        // Decimal 60 is '<', and both the strip flags and num_value are clear afterwards.
        EXPECT_EQ(s.outputs, (std::vector<std::string>{"", "", text_units("<", enc)})) << enc;
        EXPECT_EQ(s.consumed, (std::vector<uint32_t>{uint32_t(20 * u), uint32_t(20 * u), uint32_t(5 * u)}));
        EXPECT_FALSE(ctx->mask & (SCAN_STRIP_HEX_REF | SCAN_STRIP_DEC_REF));
        EXPECT_EQ(ctx->num_value, 0u);
    }
}

struct HtmlCase {
    const char *name;
    std::vector<std::string> pieces;
    // Extra arg bits such as SCAN_ARG_DROP_CTRL.
    int arg;
    bool final_last;
    std::string out;
};

class HtmlDecode : public testing::TestWithParam<HtmlCase> {};

TEST_P(HtmlDecode, Streams)
{
    const HtmlCase &c = GetParam();
    CtxPtr ctx(scan_new_ctx(nullptr, 4096, 0));
    Streamed s = stream(pre_scan_html_decode, c.pieces, 0, c.arg, c.final_last, ctx.get());
    EXPECT_EQ(joined(s.outputs), c.out);
    // Every case must end with no strip flag set.
    EXPECT_FALSE(ctx->mask & (SCAN_STRIP_HEX_REF | SCAN_STRIP_DEC_REF));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlDecode,
    testing::Values(
        HtmlCase{"short_reference_waits", {"a&#6", "0;b"}, 0, false, "a<b"},
        HtmlCase{"hex_stripped", {"&#x" + std::string(30, '0'), "3c;x"}, 0, false, "<x"},
        HtmlCase{"zeros_over_many_pieces",
                 {"&#" + std::string(20, '0'), std::string(20, '0'), std::string(20, '0'), "65;"},
                 0,
                 false,
                 "A"},
        HtmlCase{"final_ends_the_digits", {"&#" + std::string(20, '0'), "65"}, 0, true, "A"},
        HtmlCase{"no_semicolon_needed", {"&#" + std::string(20, '0'), "65x"}, 0, false, "Ax"},
        HtmlCase{"stripped_tab_dropped", {"java&#x" + std::string(20, '0'), "9;script"}, SCAN_ARG_DROP_CTRL, false,
                 "javascript"},
        HtmlCase{"stripped_tab_kept", {"a&#" + std::string(20, '0'), "9;b"}, 0, false, "a\tb"},
        HtmlCase{"stripped_past_the_last_character", {"a&#x" + std::string(20, '0'), "10000006a;b"}, 0, false,
                 "a\xEF\xBF\xBD" "b"},
        HtmlCase{"astral_value", {"&#x" + std::string(20, '0'), "1F600;"}, 0, false, "\xF0\x9F\x98\x80"},
        HtmlCase{"named_references", {"&lt;scr", "ipt&gt"}, 0, true, "<script>"}),
    [](const testing::TestParamInfo<HtmlCase> &i) { return std::string(i.param.name); });

TEST_F(Transform, StrippedValueFindsRoomInAFullBuffer)
{
    CtxPtr small(scan_new_ctx(nullptr, 64 + 16, 0));
    // 16 bytes, consumed whole while the zeros are stripped.
    std::string first = "&#x" + std::string(13, '0');
    uint32_t out;
    ASSERT_EQ(pre_scan_html_decode(small.get(), reinterpret_cast<const uint8_t *>(first.data()),
                                   uint32_t(first.size()), &out, 0, 0),
              first.size());
    small->data_end = small->buf_end;   // the handler left the buffer full
    ASSERT_EQ(pre_scan_html_decode(small.get(), reinterpret_cast<const uint8_t *>("1F600;"), 6, &out, 0, 0), 6u);
    // The 4-byte UTF-8 form of U+1F600 still comes out when the buffer was left full.
    EXPECT_EQ(out, 4u);
    EXPECT_EQ(str_of(small->data_end - 4, small->data_end), "\xF0\x9F\x98\x80");
}

TEST_F(Transform, StripNulDropsNulUnits)
{
    // In 8-bit text every zero byte goes, so 10 bytes become 7.
    Streamed s = stream(pre_scan_strip_nul, {std::string("<\0sc\0\0ript", 10)}, 0, 0, false, ctx.get());
    EXPECT_EQ(s.outputs, std::vector<std::string>{"<script"});
    EXPECT_EQ(s.consumed, std::vector<uint32_t>{10});

    // In UTF-16 only a whole 0x0000 unit is dropped; U+0100 has a zero byte but stays.
    std::string le = std::string("<\0\0\0s\0\0\x01t\0", 10);   // a 0x0000 unit and U+0100
    Streamed u = stream(pre_scan_strip_nul, {le}, 1, 0, false, ctx.get());
    EXPECT_EQ(u.outputs, std::vector<std::string>{std::string("<\0s\0\0\x01t\0", 8)});

    std::string be = std::string("\0<\0\0\0s", 6);
    Streamed b = stream(pre_scan_strip_nul, {be}, 2, 0, false, ctx.get());
    EXPECT_EQ(b.outputs, std::vector<std::string>{std::string("\0<\0s", 4)});
}

TEST_F(Transform, StripNulStopsAtTheFreeSpace)
{
    CtxPtr small(scan_new_ctx(nullptr, 64 + 2, 0));
    uint32_t out;
    // There are two bytes of room: 'a' and 'b' are written and the NUL between them is consumed,
    // giving 3 consumed, and 'c' is left.
    EXPECT_EQ(pre_scan_strip_nul(small.get(), reinterpret_cast<const uint8_t *>("a\0bc"), 4, &out, 0, 0), 3u);
    EXPECT_EQ(data_of(small.get()), "ab");
    EXPECT_EQ(out, 2u);
}

TEST_F(Transform, CopyStopsAtTheFreeSpace)
{
    CtxPtr small(scan_new_ctx(nullptr, 64 + 3, 0));
    uint32_t out;
    // Only 3 of the 6 bytes fit, and the return reports just those 3.
    EXPECT_EQ(pre_scan_copy(small.get(), reinterpret_cast<const uint8_t *>("abcdef"), 6, &out, 0, 0), 3u);
    EXPECT_EQ(data_of(small.get()), "abc");
}

TEST_F(Transform, Utf7RunStateLivesInTheMask)
{
    // Only the '+' is consumed from "+ADw" and the rest is offered again with the next piece; the
    // open run is tracked by SCAN_UTF7_RUN.
    Streamed s = stream(pre_scan_utf7_decode, {"+ADw", "-script+AD4-"}, 0, 0, true, ctx.get());
    EXPECT_EQ(s.consumed[0], 1u);   // the run is open, its characters wait
    EXPECT_EQ(joined(s.outputs), "<script>");
    EXPECT_FALSE(ctx->mask & SCAN_UTF7_RUN);

    ctx->mask = 0;
    Streamed open = stream(pre_scan_utf7_decode, {"a+ADw"}, 0, 0, false, ctx.get());
    // Non-final input that ends inside a run leaves the flag set and gives out only the text
    // before it.
    EXPECT_EQ(open.outputs, std::vector<std::string>{"a"});
    EXPECT_TRUE(ctx->mask & SCAN_UTF7_RUN);
}

TEST_F(Transform, UrlAndBase64Decode)
{
    // The cut "%3" waits for the next piece; UTF-16LE input still comes out as 8-bit bytes.
    Streamed u = stream(pre_scan_url_decode, {"%3Cscript%3", "E"}, 0, 0, false, ctx.get());
    EXPECT_EQ(u.outputs, (std::vector<std::string>{"<script", ">"}));
    Streamed u16 = stream(pre_scan_url_decode, {text_units("%3cb", BT_ENC_UTF16LE)}, 1, 0, false, ctx.get());
    EXPECT_EQ(u16.outputs, std::vector<std::string>{"<b"});   // 8-bit output

    Streamed b = stream(pre_scan_base64_decode, {"PHNjcm", "lwdD4="}, 0, 0, true, ctx.get());
    EXPECT_EQ(joined(b.outputs), "<script>");
}

TEST_F(Transform, LogLinesShowTheDecoding)
{
    LogCapture log;
    uint32_t out;
    pre_scan_url_decode(ctx.get(), reinterpret_cast<const uint8_t *>("%41b%4"), 6, &out, 0, 0);
    // %41 decodes to 'A' and 'b' is copied, so 4 of 6 bytes are consumed and 2 written; the cut
    // "%4" stays unconsumed.
    EXPECT_TRUE(log.has_line(5, "[0:0]:bt_url_decode(0,0) = in[4/6],out[2]{Ab}"));
    ctx->data_end = ctx->data;
    pre_scan_css(ctx.get(), reinterpret_cast<const uint8_t *>("a/**/b"), 6, &out, 0, 1);
    // The CSS line also reports arg 1 and an extra [0] field.
    EXPECT_TRUE(log.has_line(5, "[0:0][0]:pre_scan_css(0,1) = in[6/6],out[2]{ab}"));
}

}  // namespace
