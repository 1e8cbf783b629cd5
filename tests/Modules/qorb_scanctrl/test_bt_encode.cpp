// Encoders of the text toolkit and encode-then-decode round trips.
#include <gtest/gtest.h>

#include "bt_codec_driver.h"

namespace {

// As in the decoder tests, the tables environment is registered during static initialization
// through this otherwise unused pointer.
const testing::Environment *const tables = testing::AddGlobalTestEnvironment(new CodecTables);

// Makes one encoder call with cap bytes of room, reports the input taken through consumed, and
// returns the bytes written. The vector always has at least one byte, while out_len still passes
// cap, so a cap of 0 is tried with a real buffer. The EXPECT_LE checks that the encoder never
// claims more than it was given.
Bytes encode_with(uint32_t (*enc_fn)(const void *, uint32_t, void *, uint32_t *, bt_encoding, int), const Bytes &in,
                  uint32_t cap, bt_encoding enc, int flags, uint32_t *consumed)
{
    std::vector<uint8_t> out(cap ? cap : 1);
    uint32_t out_len = cap;
    *consumed = enc_fn(in.data(), uint32_t(in.size()), out.data(), &out_len, enc, flags);
    EXPECT_LE(out_len, cap);
    return Bytes(out.begin(), out.begin() + out_len);
}

TEST(BtHtmlEncode, SpecialsNamedOthersByFlag)
{
    struct Case {
        const char *in;
        int flags;
        uint32_t cap;   // units
        const char *out;
        uint32_t consumed;   // units
    };
    // Characters without a name are written as decimal numbers with DEC and hexadecimal with HEX,
    // and HEX wins when both are set. Named specials keep their names either way. Cap 4 has no
    // room for "&lt;" after "a", and cap 9 holds "&#97;" (5 units) but not the 10 needed for two.
    const Case cases[] = {
        {"a<", BT_HTML_ENCODE_DEC, 64, "&#97;&lt;", 2},
        {"a<", BT_HTML_ENCODE_HEX, 64, "&#x61;&lt;", 2},
        {"a<", BT_HTML_ENCODE_HEX | BT_HTML_ENCODE_DEC, 64, "&#x61;&lt;", 2},
        {"a<b", 0, 64, "a&lt;b", 3},
        {"&<>\"'=()!?%\t\n:/;,+*#", 0, 256,
         "&amp;&lt;&gt;&quot;&apos;&equals;&lpar;&rpar;&excl;&quest;&percnt;&Tab;&NewLine;&colon;&sol;&semi;"
         "&comma;&plus;&ast;&num;", 20},
        {"a<", 0, 4, "a", 1},   // a replacement is written whole or not at all
        {"ab", BT_HTML_ENCODE_DEC, 9, "&#97;", 1},
        {"x", 0, 0, "", 0},
    };
    for (bt_encoding enc : {0, 1, 2}) {
        uint32_t unit = enc == 0 ? 1 : 2;
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.in << " [" << enc_name(enc) << "]");
            uint32_t consumed;
            Bytes out = encode_with(bt_html_encode, units_of(c.in, enc), c.cap * unit, enc, c.flags, &consumed);
            EXPECT_EQ(out, units_of(c.out, enc));
            EXPECT_EQ(consumed, c.consumed * unit);
        }
    }
    // With DEC, a character beyond ASCII becomes its code point number from three input bytes.
    // With no flag it is copied unchanged.
    uint32_t consumed;
    EXPECT_EQ(encode_with(bt_html_encode, Bytes{0xE2, 0x82, 0xAC}, 16, 0, BT_HTML_ENCODE_DEC, &consumed),
              bytes_of("&#8364;"));
    EXPECT_EQ(encode_with(bt_html_encode, Bytes{0xE2, 0x82, 0xAC}, 16, 0, 0, &consumed), (Bytes{0xE2, 0x82, 0xAC}));
    // An invalid byte is re-encoded as its stand-in code point, three bytes.
    EXPECT_EQ(encode_with(bt_html_encode, Bytes{0xFF}, 16, 0, 0, &consumed), (Bytes{0xED, 0xB3, 0xBF}));
}

TEST(BtBase64Encode, StandardAlphabetAndPadding)
{
    // Every three input bytes give four characters, and a last group of one or two bytes is padded
    // to four with '='.
    const std::pair<const char *, const char *> vectors[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}, {"\xfb\xef", "++8="},
    };
    for (bt_encoding enc : {0, 1, 2})
        for (const auto &v : vectors) {
            uint32_t consumed;
            // Adapts bt_base64_encode, which takes no flags, to the signature encode_with expects.
            Bytes out = encode_with([](const void *i, uint32_t l, void *o, uint32_t *ol, bt_encoding e, int) {
                return bt_base64_encode(i, l, o, ol, e);
            }, bytes_of(v.first), 64, enc, 0, &consumed);
            EXPECT_EQ(out, units_of(v.second, enc)) << v.first << " " << enc_name(enc);
            // The input here is raw bytes in every encoding, so consumed equals the byte length,
            // and only the output takes the encoding.
            EXPECT_EQ(consumed, strlen(v.first));
        }
    uint8_t quad[8];
    // Of four bytes, 3 are taken and "YWJj" is written: the fourth byte is left over.
    EXPECT_EQ(base64_encode("abcd", 4, quad, 0), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(quad), 4), "YWJj");
    EXPECT_EQ(base64_encode("a", 1, quad, 1), 1u);
    EXPECT_EQ(Bytes(quad, quad + 8), units_of("YQ==", 1));
    EXPECT_EQ(base64_encode("", 0, quad, 0), 0u);
}

TEST(BtBase64Encode, StopsWithoutRoomForFourCharacters)
{
    uint32_t consumed;
    auto b64 = [](const void *i, uint32_t l, void *o, uint32_t *ol, bt_encoding e, int) {
        return bt_base64_encode(i, l, o, ol, e);
    };
    // In one-byte output, 7 bytes hold one group of four characters but not two, so 3 bytes are
    // consumed. In UTF-16, 15 bytes hold one 8-byte group but not 16 bytes. A cap of 3 holds no
    // group.
    EXPECT_EQ(encode_with(b64, bytes_of("abcdef"), 7, 0, 0, &consumed), bytes_of("YWJj"));
    EXPECT_EQ(consumed, 3u);
    EXPECT_EQ(encode_with(b64, bytes_of("abcdef"), 15, 1, 0, &consumed), units_of("YWJj", 1));
    EXPECT_EQ(consumed, 3u);
    EXPECT_EQ(encode_with(b64, bytes_of("abc"), 3, 0, 0, &consumed), Bytes{});
    EXPECT_EQ(consumed, 0u);
}

TEST(BtUtf7Encode, RunsOpenAndClose)
{
    struct Case {
        std::string in;
        int flags;
        const char *out;
    };
    // Characters outside the direct set go in a run opened by '+' and closed by '-'. With no flag
    // even the space and '+' are written as runs. OPTIONAL puts characters such as '<' in runs,
    // and DIRECT puts even letters in them. RUN_OPEN starts inside a run, so "x" first closes it
    // with '-'. A '-' right after a run needs its own closing '-'.
    const Case cases[] = {
        {"a<b", BT_UTF7_OPTIONAL, "a+ADw-b"},
        {"a<b", 0, "a<b"},
        {"a+b", 0, "a+ACs-b"},
        {"Hi Mom", 0, "Hi+ACA-Mom"},
        {"<<<<", BT_UTF7_OPTIONAL, "+ADwAPAA8ADw-"},
        {"<", BT_UTF7_OPTIONAL | BT_UTF7_RUN_OPEN, "ADw-"},
        {"x", BT_UTF7_RUN_OPEN, "-x"},
        {"-", BT_UTF7_OPTIONAL, "-"},
        {"<-", BT_UTF7_OPTIONAL, "+ADw--"},
        {"ab", BT_UTF7_DIRECT, "+AGEAYg-"},
    };
    for (bt_encoding enc : {0, 1, 2})
        for (const auto &c : cases) {
            uint32_t consumed;
            Bytes out = encode_with(bt_utf7_encode, units_of(c.in, enc), 64, enc, c.flags, &consumed);
            EXPECT_EQ(out, units_of(c.out, enc)) << c.in << " " << enc_name(enc);
            // Every case is taken whole, counted in bytes of the encoding.
            EXPECT_EQ(consumed, units_of(c.in, enc).size());
        }
    uint32_t consumed;
    // Beyond the Basic Multilingual Plane: a surrogate pair, taken whole.
    EXPECT_EQ(encode_with(bt_utf7_encode, Bytes{0xF0, 0x9F, 0x98, 0x80}, 64, 0, 0, &consumed), bytes_of("+2D3eAA-"));
    // A two-byte UTF-8 character becomes one UTF-16 unit inside a run.
    EXPECT_EQ(encode_with(bt_utf7_encode, Bytes{0xC3, 0xA9}, 64, 0, 0, &consumed), bytes_of("+AOk-"));
}

// Text of the Basic Multilingual Plane (no surrogates) in encoding enc.
Bytes random_bmp_text(std::mt19937 &rng, bt_encoding enc, size_t count)
{
    // The pool mixes characters special to HTML, URL and UTF-7 with values at the edges of the
    // plane. A third of the picks instead take a random value from 1 to 0xD7FF, which is below the
    // surrogates.
    static const uint32_t pool[] = {'a', 'Z', '0', ' ', '&', '<', '>', '"', '\'', '=', '#', ';', '+', '-', '%',
                                    '\t', '\n', '\r', '/', ':', 0, 0x7F, 0xE9, 0xFF, 0x100, 0x20AC, 0x4E2D,
                                    0xFFFD, 0xFEFF, 0xD7FF, 0xE000, 0xFFFF};
    Bytes out;
    for (size_t i = 0; i < count; i++) {
        uint32_t cp = rng() % 3 ? pool[rng() % (sizeof(pool) / sizeof(pool[0]))] : 1 + rng() % 0xD7FF;
        uint8_t buf[4];
        // Writes cp in the encoding into the 4-byte buffer and returns the number of bytes
        // written.
        uint32_t n = bt_put_value(buf, 4, cp, enc);
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

Bytes random_bytes(std::mt19937 &rng, size_t n)
{
    Bytes b(n);
    for (auto &x : b)
        x = uint8_t(rng());
    return b;
}

TEST(BtRoundTrip, Base64AnyBytes)
{
    std::mt19937 rng(7);
    auto b64 = [](const void *i, uint32_t l, void *o, uint32_t *ol, bt_encoding e, int) {
        return bt_base64_encode(i, l, o, ol, e);
    };
    for (bt_encoding enc : {0, 1, 2})
        for (int round = 0; round < 300; round++) {
            Bytes in = random_bytes(rng, rng() % 64);
            uint32_t consumed;
            // For example, 10 input bytes give 13 + 4 = 17 units, doubled to 34 bytes so that
            // UTF-16 output also fits the 16 characters needed.
            Bytes text = encode_with(b64, in, uint32_t(in.size() * 4 / 3 + 4) * 2, enc, 0, &consumed);
            ASSERT_EQ(consumed, in.size());
            // The decoded output is raw bytes, so room equal to the original input size is enough.
            Result back = run_once(base64_decoder(enc, 0), text, uint32_t(in.size()), true);
            ASSERT_EQ(back.out, in);
            ASSERT_EQ(back.consumed, text.size());
        }
}

TEST(BtRoundTrip, HtmlEntitiesBmpText)
{
    std::mt19937 rng(11);
    for (bt_encoding enc : {0, 1, 2})
        for (int flags : {0, BT_HTML_ENCODE_HEX, BT_HTML_ENCODE_DEC})
            for (int round = 0; round < 200; round++) {
                Bytes in = random_bmp_text(rng, enc, rng() % 40);
                uint32_t consumed;
                Bytes text = encode_with(bt_html_encode, in, uint32_t(in.size() * 12 + 4), enc, flags, &consumed);
                ASSERT_EQ(consumed, in.size());
                // Each flag setting must decode back with the decoder's default flags, and the
                // decoder must read the encoded text whole.
                Result back = run_once(html_decoder(enc, 0), text, uint32_t(in.size() + 4), true);
                ASSERT_EQ(back.out, in) << enc_name(enc) << " flags " << flags;
                ASSERT_EQ(back.consumed, text.size());
            }
}

TEST(BtRoundTrip, Utf7BmpText)
{
    std::mt19937 rng(13);
    for (bt_encoding enc : {0, 1, 2})
        for (int flags : {0, int(BT_UTF7_OPTIONAL), int(BT_UTF7_OPTIONAL | BT_UTF7_DIRECT)})
            for (int round = 0; round < 200; round++) {
                Bytes in = random_bmp_text(rng, enc, rng() % 40);
                uint32_t consumed;
                Bytes text = encode_with(bt_utf7_encode, in, uint32_t(in.size() * 6 + 8), enc, flags, &consumed);
                ASSERT_EQ(consumed, in.size());
                // Decoded with random splits, so runs broken across buffers must still come back
                // whole.
                Result back = run_streamed(utf7_decoder(enc), text, rng, 9, true);
                ASSERT_EQ(back.out, in) << enc_name(enc) << " flags " << flags;
                ASSERT_EQ(back.consumed, text.size());
            }
}

// An encoder stopped by a full output has written only whole replacements:
// what it wrote decodes to exactly the input it reports consumed.
TEST(BtRoundTrip, StoppedEncodersWroteWholeReplacements)
{
    std::mt19937 rng(17);
    for (bt_encoding enc : {0, 1, 2})
        for (int round = 0; round < 300; round++) {
            Bytes in = random_bmp_text(rng, enc, 1 + rng() % 20);
            // A random capacity of 0 to 47 bytes can stop either encoder anywhere, including
            // before its first replacement.
            uint32_t cap = uint32_t(rng() % 48);
            uint32_t consumed;
            Bytes html = encode_with(bt_html_encode, in, cap, enc, int(rng() % 3) * 4, &consumed);
            Result back = run_once(html_decoder(enc, 0), html, uint32_t(in.size() + 4), true);
            // Only the consumed prefix is expected back, so a partly written replacement would
            // show up as extra or different output.
            ASSERT_EQ(back.out, Bytes(in.begin(), in.begin() + consumed));

            Bytes utf7 = encode_with(bt_utf7_encode, in, cap, enc, BT_UTF7_OPTIONAL, &consumed);
            back = run_streamed(utf7_decoder(enc), utf7, rng, 9, true);
            ASSERT_EQ(back.out, Bytes(in.begin(), in.begin() + consumed));
        }
}

}  // namespace
