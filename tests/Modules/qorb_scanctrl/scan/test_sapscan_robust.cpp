// The scanner over hostile and odd input: every prefix of the samples,
// soups of markup tokens, deep nesting and floods.  Each scan ends, and its
// result is nothing or one of the tag ids the handlers report.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "scan_handler_test_util.h"

namespace {

// Runs the scanner over samples, their prefixes, seeded random token soups, deep nesting and long
// repetitions, using the scan helpers and the ScannerTables environment registered here. Where the
// finding in mangled input is not fixed, a test only asks that the result be reportable. Where a
// known payload sits behind nesting, floods or long runs, the test checks its exact id. The input
// builders (soup, base64, nested_data_uris and chained_data_uris) are plain string code, so every
// case can be reproduced from the source alone.
const testing::Environment *const tables = testing::AddGlobalTestEnvironment(new ScannerTables);

// The tag ids a scan may return in these tests. Any other positive value fails reportable.
const std::set<int> kReported = {1, 2, 3, 4, 5, 6, 10, 20, 21, 22, 35, 36, 38, 39, 40, 42};

bool reportable(int r)
{
    // Any result at or below zero is accepted, as is a listed id.
    return r <= 0 || kReported.count(r) != 0;
}

const std::vector<std::string> &samples()
{
    // The function-local static is built once, on first call, and shared by later tests.
    static const std::vector<std::string> s = {
        "<ScRiPt >alert(1)</script>",
        "<img src=x onerror=alert(1)>",
        "<svg/onload=alert(1)>",
        "<a href=\"&#106;ava&Tab;script&colon;alert(1)\">x</a>",
        "<iframe src=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\"></iframe>",
        "<iframe srcdoc=\"&lt;script&gt;alert(1)&lt;/script&gt;\"></iframe>",
        "<div style=\"width:expr/**/ession(alert(1));background:url('javascript:x')\">x</div>",
        "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
        "<?xml-stylesheet type=\"text/xsl\" href=\"http://evil/x.xsl\"?>",
        "<xsl:element name=\"script\"/><xsl:attribute name=\"onerror\">x</xsl:attribute>",
        std::string("<scr\0ipt>x</script><img on\0error=x>", 36),
        "<!--[if IE]><script>alert(1)</script><![endif]--><![if !IE]><p><![endif]>",
        "<!-- x --!><script>x</script><!-- y ><script>x</script>",
        "<p title=\"<script>alert(1)</script>",
        "<noscript><img src=x onerror=alert(1)></noscript><iframe><p></iframe>",
        "<meta charset=\"utf-7\">+ADw-script+AD4-alert(1)+ADw-/script+AD4-",
        "<style><!--</style><img src=x onerror=alert(1)>-->",
        "<% x %><?PHP echo 1; <%-- c --%> \"%>\"",
        "<textarea><script></textarea><title><x></title>",
    };
    return s;
}

TEST(Robust, EveryPrefixOfTheSamples)
{
    // n counts bytes of the encoded text, not characters of the sample. n runs from 0 to the full
    // size inclusive, so both the empty input and the whole sample are scanned.
    for (const std::string &sample : samples()) {
        for (int enc : {0, 1, 2}) {
            std::string all = in_enc(sample, enc);
            for (size_t n = 0; n <= all.size(); n++) {
                int r = scan_bytes(all.substr(0, n), enc, 0);
                EXPECT_TRUE(reportable(r)) << sample << " prefix " << n << " enc " << enc << " = " << r;
            }
        }
    }
}

// A small deterministic generator.
struct Rng {
    uint32_t s;
    // A linear congruential step, wrapping modulo 2^32. For example, s = 1 becomes 1103527590, and
    // the return value is 1103527590 >> 8 = 4310654.
    uint32_t next()
    {
        s = s * 1103515245u + 12345u;
        // The low bits of such a generator repeat with short periods, so they are shifted away.
        return s >> 8;
    }
};

// Tag starts, quotes, NUL and control bytes, comment and conditional forms, attribute names,
// schemes, reference pieces, CSS and XSL words, and two multibyte sequences, all picked at random.
const std::vector<std::string> kTokens = {
    "<", ">", "/", "=", "\"", "'", "`", " ", "\t", "\n", std::string(1, '\0'), "\v", "\x01", "x", "p", "a",
    "<script", "<ScRiPt", "</script", "<style", "</style", "<textarea", "<title", "<iframe", "</iframe",
    "<noscript", "</noscript", "<noframes", "<meta", "<object", "<embed", "<applet", "<!--", "-->", "--!>",
    "<!--[if IE]>", "<![endif]-->", "<![if !IE]>", "<![endif]>", "<!DOCTYPE", "<?xml-stylesheet", "<?php",
    "<%", "%>", "<%--", "--%>", "rem", "//", "/*", "*/", "\\", "onerror", "onload", "href", "src", "srcdoc",
    "style", "content", "charset", "name", "utf-7", "javascript:", "vbscript:", "data:", "text/html", ";base64",
    ",", ";charset=utf-16le", "%3C", "%", "&#", "&#x", "&lt;", "&gt;", "&colon;", "&Tab;", "0000", "6A;", "url(",
    "expression(", ")", "+ADw-", "+AD4-", "<xsl:element", "<xsl:attribute", "</xsl:attribute", "<xsl:text",
    "http://", "PHNjcmlwdD4=", "\xC4\xBC", "\xE3\xB0\x80",
};

std::string soup(Rng &rng, size_t tokens)
{
    std::string s;
    for (size_t i = 0; i < tokens; i++)
        s += kTokens[rng.next() % kTokens.size()];
    return s;
}

TEST(Robust, TokenSoups)
{
    // A fixed seed gives the same 300 soups on every run, so any failure can be reproduced.
    Rng rng{20240601};
    for (int i = 0; i < 300; i++) {
        // Each soup has between 20 and 139 tokens.
        std::string text = soup(rng, 20 + rng.next() % 120);
        for (int enc : {0, 1, 2}) {
            std::string bytes = in_enc(text, enc);
            // Every third soup is read one byte at a time. The others use a size from 1 to 64. The
            // draw happens inside the encoding loop, so moving it changes every later soup.
            uint32_t chunk = i % 3 == 0 ? 1 : 1 + rng.next() % 64;
            int whole = scan_bytes(bytes, enc, 0);
            int pieces = scan_bytes(bytes, enc, chunk);
            EXPECT_TRUE(reportable(whole)) << "soup " << i << " enc " << enc << " = " << whole;
            EXPECT_TRUE(reportable(pieces)) << "soup " << i << " enc " << enc << " = " << pieces;
            // The binary entry point must give exactly the result of the text entry point at the
            // same read size, not just a reportable one.
            EXPECT_EQ(scan_bytes(bytes, enc, chunk, scan_bin_entry), pieces) << "soup " << i;
            // The PDF, GIF and JAR entry points read through separate MemFile plug-ins, so no
            // scan's reads disturb another's.
            MemFile pdf(bytes), gif(bytes), jar(bytes);
            EXPECT_TRUE(reportable(sapscan_scan_pdf(pdf.plugin(), "s.pdf", 0, enc)));
            EXPECT_TRUE(reportable(sapscan_scan_gifar(gif.plugin(), "s.gif", 0, enc)));
            EXPECT_TRUE(reportable(sapscan_scan_gifar_jar(jar.plugin(), "s.jar", enc)));
        }
    }
}

std::string base64(const std::string &in)
{
    static const char *abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Each full group of three bytes becomes four alphabet characters, taken from bits 18, 12, 6
    // and 0 of the 24-bit value.
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8 | uint8_t(in[i + 2]);
        for (int k = 18; k >= 0; k -= 6)
            out += abc[(v >> k) & 63];
    }
    // A tail of one or two bytes is padded with '='. For "ab", v = 97<<16 | 98<<8 = 6382080, which
    // gives indices 24, 22 and 8, so the output is "YWI=".
    if (i < in.size()) {
        uint32_t v = uint8_t(in[i]) << 16 | (i + 1 < in.size() ? uint8_t(in[i + 1]) << 8 : 0);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string nested_data_uris(int levels)
{
    std::string page = "<script>alert(1)</script>";
    for (int i = 0; i < levels; i++)
        page = "<iframe src=\"data:text/html;base64," + base64(page) + "\"></iframe>";
    return page;
}

// The read sizes the big inputs are scanned with: whole, a few units, and
// one byte at a time in 8-bit text.
std::vector<uint32_t> read_sizes(int enc)
{
    // A read size of 0 scans the whole input. Byte-at-a-time reads run only in encoding 0, to keep
    // the large inputs from getting slow.
    return enc == 0 ? std::vector<uint32_t>{0, 1, 7} : std::vector<uint32_t>{0, 7};
}

TEST(Robust, TwentyNestedDataUris)
{
    std::string page = nested_data_uris(20);
    for (int enc : {0, 1, 2})
        for (uint32_t chunk : read_sizes(enc))
            EXPECT_EQ(scan_bytes(in_enc(page, enc), enc, chunk), 1) << "enc " << enc << " chunk " << chunk;
}

// Unquoted data: URIs nested in each other's payload, without encoding.
std::string chained_data_uris(int levels)
{
    std::string page;
    for (int i = 0; i < levels; i++)
        page += "<iframe/src=data:text/html,";
    return page + "<script/>";
}

TEST(Robust, ChainedDataUris)
{
    for (int enc : {0, 1, 2})
        for (uint32_t chunk : read_sizes(enc))
            EXPECT_EQ(scan_bytes(in_enc(chained_data_uris(20), enc), enc, chunk), 1) << enc << " " << chunk;
}

// Deeper than the contexts one scan may hold: the innermost payloads go
// unscanned, and the scan still ends.
TEST(Robust, NestingBeyondTheContextLimit)
{
    for (int enc : {0, 1, 2})
        for (uint32_t chunk : read_sizes(enc))
            EXPECT_TRUE(reportable(scan_bytes(in_enc(chained_data_uris(100), enc), enc, chunk)));
}

TEST(Robust, HundredConditionalCommentsThenAScriptUri)
{
    std::string page;
    for (int i = 0; i < 100; i++)
        page += "<!--[if IE]><p>" + std::to_string(i) + "</p><![endif]-->";
    page += "<a href=\"javascript:alert(1)\">x</a>";
    for (int enc : {0, 1, 2})
        for (uint32_t chunk : read_sizes(enc))
            EXPECT_EQ(scan_bytes(in_enc(page, enc), enc, chunk), 21) << "enc " << enc << " chunk " << chunk;
}

// Constructs left open, each holding one more reading of the bytes after
// it, repeated past the contexts one scan may hold: the reading that holds
// the payload is still made, in every encoding and read size.
struct OpenConstruct {
    // Used in the test's failure label.
    const char *name;
    // Repeated count times in front of the payload.
    const char *construct;
    // The repeat counts tried for this construct.
    std::vector<int> counts;
};

TEST(Robust, PayloadBehindMoreOpenConstructsThanContexts)
{
    const std::vector<OpenConstruct> constructs = {
        {"hidden_conditional", "<!--[if IE]>", {61, 62, 200}},
        {"hidden_not_ie", "<!--[if !IE]>", {61, 62, 200}},
        {"revealed_conditional", "<![if IE]>", {61, 62, 200}},
        {"conditional_in_markup", "<p><!--[if IE]><b>", {62, 200}},
        // Each revealed conditional adds a reading that skips to its end.
        {"revealed_then_hidden", "<![if IE]><!--[if IE]>", {31, 32, 61, 200}},
        {"hidden_then_revealed", "<!--[if IE]><![if IE]>", {31, 32, 61, 200}},
        // A second quote closes the first: only an odd count leaves one open.
        {"open_double_quote", "<a title=\"", {61, 63, 201}},
        {"open_single_quote", "<a title='", {61, 63, 201}},
    };
    const struct {
        const char *text;
        int found;
    } payloads[] = {{"<script>alert(1)</script>", 1}, {"<img src=x onerror=alert(1)>", 10}};
    for (const OpenConstruct &c : constructs) {
        for (int n : c.counts) {
            for (const auto &p : payloads) {
                std::string page;
                // For example, n = 2 with the first construct gives "<!--[if IE]><!--[if
                // IE]><script>alert(1)</script>".
                for (int i = 0; i < n; i++)
                    page += c.construct;
                page += p.text;
                // Each page is checked in every encoding and read size against the payload's own
                // id: 1 for the script and 10 for the event handler.
                expect_found_everywhere(std::string(c.name) + " x" + std::to_string(n),
                                        [&](int enc) { return in_enc(page, enc); }, p.found);
            }
        }
    }
}

TEST(Robust, HundredThousandNulsInATag)
{
    // 100000 NUL bytes sit between "<script" and '>', and the tag must still give 1.
    std::string page = "<p>x</p><script" + std::string(100000, '\0') + ">alert(1)</script>";
    for (int enc : {0, 1, 2})
        for (uint32_t chunk : read_sizes(enc))
            EXPECT_EQ(scan_bytes(in_enc(page, enc), enc, chunk), 1) << "enc " << enc << " chunk " << chunk;
}

TEST(Robust, HundredThousandDigitReferenceInAnHref)
{
    // 99997 zeros followed by "106" make a reference of 100000 digits whose value is still 106,
    // the same value the short decimal_reference case uses. It must give 21 likewise.
    std::string page = "<a href=\"&#" + std::string(99997, '0') + "106;avascript:alert(1)\">x</a>";
    for (int enc : {0, 1, 2})
        for (uint32_t chunk : read_sizes(enc))
            EXPECT_EQ(scan_bytes(in_enc(page, enc), enc, chunk), 21) << "enc " << enc << " chunk " << chunk;
}

TEST(Robust, FloodsEndQuietly)
{
    // The floods are 5000 paragraphs with quoted attributes, 3000 comments opened but never closed
    // with "-->", a 200000-byte attribute value, and 5000 unclosed div and span pairs.
    std::string many_values, open_comments, long_value, deep;
    for (int i = 0; i < 5000; i++)
        many_values += "<p title=\"t\" class='c'>x</p>";
    for (int i = 0; i < 3000; i++)
        open_comments += "<!-- x >";
    long_value = "<a title=\"" + std::string(200000, 'v') + "\">x</a>";
    for (int i = 0; i < 5000; i++)
        deep += "<div><span style=\"a:b\">";
    for (const std::string *page : {&many_values, &open_comments, &long_value, &deep})
        for (int enc : {0, 1, 2})
            EXPECT_EQ(scan_bytes(in_enc(*page, enc), enc, 0), 0);
}

}  // namespace

