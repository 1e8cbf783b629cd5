// What the text and binary scans find in markup: elements, event handlers,
// script URIs in every disguise, data: URIs, srcdoc, CSS, meta refresh,
// stylesheets and XSL constructs, and what they leave alone.  Every case
// runs in the three encodings, read whole and one byte at a time, through
// both entry points.
#include <gtest/gtest.h>

#include <string>

#include "scan_handler_test_util.h"

namespace {

// Checks the tag id the scanner reports for each markup sample, where 0 means nothing was found.
// The samples are grouped by construct into parameterized suites. Each TEST_P hands the shared
// helpers a lambda that produces the sample's bytes for a given encoding index, and the helpers
// compare the result with the sample's expected id. The ScannerTables environment is registered
// through a namespace-scope initializer, so its setup runs before any test in this binary.
// CapitalXReference passes an explicit list of read sizes instead, and WideMarkup starts from code
// points rather than 8-bit text.
const testing::Environment *const tables = testing::AddGlobalTestEnvironment(new ScannerTables);

// One test instance is created per Sample, and sample_name supplies each instance's suffix.
class Markup : public testing::TestWithParam<Sample> {};

TEST_P(Markup, FoundInEveryEncodingAndReadSize)
{
    const Sample &s = GetParam();
    // The lambda captures s by reference. This holds because the helper calls the lambda before
    // the test body returns, while GetParam's sample is still alive.
    expect_found_everywhere(s.name, [&](int enc) { return in_enc(s.text, enc); }, s.found);
}

// Element ids as the samples show them: script gives 1, applet 2, object 3 and embed 4. Three
// kinds of case must report 0: a longer tag name such as scripts, a "<script" with no closing '>',
// and a script inside textarea or title, whose contents are text. A script after a closed textarea
// is found again.
INSTANTIATE_TEST_SUITE_P(
    Elements, Markup,
    testing::Values(Sample{"script_mixed_case", "<ScRiPt >alert(1)</script>", 1},
                    Sample{"script_capitals", "<p>x</p><SCRIPT>alert(1)</SCRIPT>", 1},
                    Sample{"applet", "<applet code=x.class></applet>", 2},
                    Sample{"object", "<object data=x.swf></object>", 3},
                    Sample{"embed", "<embed src=x.swf>", 4},
                    Sample{"script_after_text", "Some text < 3 and more\n<script src=x.js></script>", 1},
                    Sample{"scripts_is_another_tag", "<scripts>alert(1)</scripts>", 0},
                    Sample{"script_at_the_very_end", "<p>x</p><script", 0},
                    Sample{"textarea_content", "<textarea><script>alert(1)</script></textarea>", 0},
                    Sample{"title_content", "<title><script>alert(1)</script></title>", 0},
                    Sample{"script_after_textarea", "<textarea>x</textarea><script>x</script>", 1},
                    Sample{"plain_page", "<html><head><title>t</title></head><body><p class=x>Hi</p></body></html>",
                           0}),
    sample_name);

// An on-name attribute inside a tag gives 10, including after '/', in capitals, after a quoted
// value and on an end tag. A name that runs on (onerrorx), a prefixed name (data-onclick) and the
// same letters in element text all give 0.
INSTANTIATE_TEST_SUITE_P(
    EventHandlers, Markup,
    testing::Values(Sample{"onerror", "<img src=x onerror=alert(1)>", 10},
                    Sample{"svg_onload_after_slash", "<svg/onload=alert(1)>", 10},
                    Sample{"capitals", "<a ONMOUSEOVER=\"x\">t</a>", 10},
                    Sample{"quoted_value_before", "<a title='t' onclick=\"go()\">t</a>", 10},
                    Sample{"on_an_end_tag", "</a onfocus=x>", 10},
                    Sample{"longer_name", "<img onerrorx=1>", 0},
                    Sample{"data_prefix", "<div data-onclick=x>t</div>", 0},
                    Sample{"event_name_as_text", "<p>onclick=alert(1)</p>", 0}),
    sample_name);

INSTANTIATE_TEST_SUITE_P(
    ScriptUris, Markup,
    testing::Values(Sample{"href", "<a href=\"javascript:alert(1)\">x</a>", 21},
                    Sample{"capitals", "<a HREF='JAVASCRIPT:alert(1)'>x</a>", 21},
                    Sample{"unquoted", "<a href=javascript:alert(1)>x</a>", 21},
                    Sample{"leading_space_and_tab", "<a href=\" \tjavascript:alert(1)\">x</a>", 21},
                    Sample{"leading_controls", "<a href=\"\x01\x02\x1f`javascript:alert(1)\">x</a>", 21},
                    Sample{"decimal_reference", "<a href=\"&#106;avascript:alert(1)\">x</a>", 21},
                    Sample{"hex_reference", "<a href=\"&#x6A;avascript:alert(1)\">x</a>", 21},
                    Sample{"colon_entity", "<a href=\"javascript&colon;alert(1)\">x</a>", 21},
                    Sample{"tab_entity", "<a href=\"java&Tab;script:alert(1)\">x</a>", 21},
                    Sample{"tab_reference", "<a href=\"java&#9;script:alert(1)\">x</a>", 21},
                    Sample{"newline_reference", "<a href=\"java&#x0A;script:alert(1)\">x</a>", 21},
                    Sample{"literal_tab", "<a href=\"jav\tascript:alert(1)\">x</a>", 21},
                    Sample{"form_action", "<form action=\"javascript:alert(1)\"></form>", 21},
                    Sample{"vbscript", "<a href=\"VBScript:msgbox(1)\">x</a>", 22},
                    Sample{"title_attribute", "<a title=\"javascript:alert(1)\">x</a>", 0},
                    Sample{"after_another_scheme", "<a href=\"https://x/?javascript:1\">x</a>", 0},
                    Sample{"after_a_path", "<a href=\"page.html#javascript:1\">x</a>", 0},
                    Sample{"http_link", "<a href=\"http://example.com/\">x</a>", 0}),
    sample_name);

// The payload of a data: URI is decoded and scanned, and its own finding is reported. A script
// gives 1 and an event handler gives 10, whether the payload is base64, percent-encoded, raw, or
// percent-encoded UTF-16 in either byte order. A missing comma before the payload gives 0, and so
// does a harmless image payload.
INSTANTIATE_TEST_SUITE_P(
    DataUris, Markup,
    testing::Values(Sample{"base64", "<iframe src=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">",
                           1},
                    Sample{"percent", "<a href=\"data:text/html,%3Cscript%3Ealert(1)%3C/script%3E\">x</a>", 1},
                    Sample{"raw_markup", "<a href='data:text/html,<script>alert(1)</script>'>x</a>", 1},
                    Sample{"utf16le_charset",
                           "<iframe src=\"data:text/html;charset=utf-16le,"
                           "%3C%00s%00c%00r%00i%00p%00t%00%3E%00\"></iframe>",
                           1},
                    Sample{"utf16be_charset",
                           "<iframe src=\"data:text/html;charset=utf-16be,"
                           "%00%3C%00s%00c%00r%00i%00p%00t%00%3E\"></iframe>",
                           1},
                    Sample{"event_in_payload", "<a href=\"data:text/html,<img src=x onerror=alert(1)>\">x</a>", 10},
                    Sample{"without_comma", "<a href=\"data:text/html;base64;PHNjcmlwdD4=\">x</a>", 0},
                    Sample{"harmless_payload", "<img src=\"data:image/png;base64,iVBORw0KGgo=\">", 0}),
    sample_name);

// Entity-escaped markup in an iframe's srcdoc is unescaped and scanned like a page. The same
// attribute on a div is not, and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Srcdoc, Markup,
    testing::Values(Sample{"iframe_srcdoc", "<iframe srcdoc=\"&lt;script&gt;alert(1)&lt;/script&gt;\"></iframe>", 1},
                    Sample{"iframe_srcdoc_event", "<iframe srcdoc='&lt;img src=x onerror=alert(1)&gt;'></iframe>", 10},
                    Sample{"srcdoc_on_a_div", "<div srcdoc=\"&lt;script&gt;alert(1)&lt;/script&gt;\"></div>", 0}),
    sample_name);

// expression( in CSS gives 42, in capitals, split by a comment, or inside a style element. A
// javascript: URL inside url(...) gives 21, the same id as in an href, whether quoted or not. An
// image url and expression( in plain text give 0.
INSTANTIATE_TEST_SUITE_P(
    Css, Markup,
    testing::Values(Sample{"expression", "<div style=\"width:expression(alert(1))\">x</div>", 42},
                    Sample{"expression_capitals", "<div style=\"WIDTH:EXPRESSION(alert(1))\">x</div>", 42},
                    Sample{"expression_split_by_comment", "<div style=\"width:expr/* x */ession(alert(1))\">x</div>",
                           42},
                    Sample{"expression_in_style_element", "<style>a{width:expression(alert(1))}</style>", 42},
                    Sample{"url_javascript", "<div style=\"background:url('javascript:alert(1)')\">x</div>", 21},
                    Sample{"url_javascript_unquoted", "<div style=\"background:url(javascript:alert(1))\">x</div>",
                           21},
                    Sample{"url_in_style_element", "<style>body{background:url(\"javascript:alert(1)\")}</style>",
                           21},
                    Sample{"url_harmless", "<div style=\"background:url('a.png')\">x</div>", 0},
                    Sample{"expression_as_text", "<p>expression(alert(1))</p>", 0}),
    sample_name);

INSTANTIATE_TEST_SUITE_P(
    MetaAndStylesheets, Markup,
    testing::Values(Sample{"meta_refresh", "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">", 21},
                    Sample{"meta_refresh_quoted", "<meta http-equiv=refresh content=\"0;URL='javascript:alert(1)'\">",
                           21},
                    Sample{"meta_refresh_data",
                           "<meta http-equiv=refresh content=\"0;url=data:text/html;base64,PHNjcmlwdD4=\">", 1},
                    Sample{"meta_refresh_harmless", "<meta http-equiv=refresh content=\"5;url=/next.html\">", 0},
                    Sample{"meta_refresh_vbscript", "<meta http-equiv=refresh content=\"0;url=vbscript:x\">", 0},
                    Sample{"xml_stylesheet_http", "<?xml-stylesheet type=\"text/xsl\" href=\"http://evil/x.xsl\"?>",
                           20},
                    Sample{"xml_stylesheet_https", "<?xml-stylesheet href='https://evil/x.xsl' type='text/xsl'?>", 20},
                    Sample{"xml_stylesheet_local", "<?xml-stylesheet type=\"text/xsl\" href=\"x.xsl\"?><r/>", 0}),
    sample_name);

// xsl:element reports the id of the element it names: 1 for script, 3 for object and 0 for p.
// xsl:attribute reports by the attribute it names: 10 for onerror, 40 for style and 0 for
// onerrorx. Its text content is checked as that attribute's value, so href text gives 21, srcdoc
// text is unescaped and gives 1, and title text gives 0.
INSTANTIATE_TEST_SUITE_P(
    Xsl, Markup,
    testing::Values(Sample{"element_script", "<xsl:element name=\"script\">alert(1)</xsl:element>", 1},
                    Sample{"element_object", "<xsl:element name='object'/>", 3},
                    Sample{"element_paragraph", "<xsl:element name=\"p\">x</xsl:element>", 0},
                    Sample{"attribute_onerror", "<img><xsl:attribute name=\"onerror\">alert(1)</xsl:attribute></img>",
                           10},
                    Sample{"attribute_style", "<p><xsl:attribute name=\"style\">x</xsl:attribute></p>", 40},
                    Sample{"attribute_longer_name", "<p><xsl:attribute name=\"onerrorx\">x</xsl:attribute></p>", 0},
                    Sample{"attribute_href_text",
                           "<a><xsl:attribute name=\"href\">javascript:alert(1)</xsl:attribute></a>", 21},
                    Sample{"attribute_srcdoc_text",
                           "<div><xsl:attribute name=\"srcdoc\">&lt;script&gt;x</xsl:attribute></div>", 1},
                    Sample{"attribute_title_text", "<a><xsl:attribute name=\"title\">javascript:x</xsl:attribute></a>",
                           0}),
    sample_name);

// Numeric references with a capital X are hexadecimal, as a browser reads
// them; their lower-case forms beside them.  A reference may break at any
// byte, so every read size up to two references' length in UTF-16.
class CapitalXReference : public testing::TestWithParam<Sample> {};

// A reference such as "&#X3c;" is six characters, so two take 12 characters, which is 24 bytes in
// UTF-16. The sizes listed here, through 25, let a read boundary fall at every offset inside them.
TEST_P(CapitalXReference, FoundInEveryEncodingAndReadSize)
{
    expect_sample_found(GetParam(), {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u,
                                     18u, 19u, 20u, 21u, 22u, 23u, 24u, 25u});
}

// Each capital-X case sits beside its lower-case twin with the same expected id. The last two
// decode to harmless text and must stay 0.
INSTANTIATE_TEST_SUITE_P(
    References, CapitalXReference,
    testing::Values(Sample{"href_first_letter", "<a href=\"&#X6a;avascript:alert(1)\">x</a>", 21},
                    Sample{"href_first_letter_lower", "<a href=\"&#x6a;avascript:alert(1)\">x</a>", 21},
                    Sample{"href_colon", "<a href=\"javascript&#X3a;alert(1)\">x</a>", 21},
                    Sample{"href_colon_lower", "<a href=\"javascript&#x3a;alert(1)\">x</a>", 21},
                    Sample{"srcdoc_script", "<iframe srcdoc=\"&#X3c;script>alert(1)&#X3c;/script>\"></iframe>", 1},
                    Sample{"srcdoc_script_lower", "<iframe srcdoc=\"&#x3c;script>alert(1)&#x3c;/script>\"></iframe>",
                           1},
                    Sample{"style_expression", "<div style=\"width:expr&#X65;ssion(alert(1))\">x</div>", 42},
                    Sample{"style_expression_lower", "<div style=\"width:expr&#x65;ssion(alert(1))\">x</div>", 42},
                    Sample{"href_harmless", "<a href=\"&#X68;ttp://example.com/\">x</a>", 0},
                    Sample{"srcdoc_harmless", "<iframe srcdoc=\"&#X3c;p>hello&#X3c;/p>\"></iframe>", 0}),
    sample_name);

// Code points that hold the byte of '<' without being one.
struct WideSample {
    // Shown as the test's name suffix and printed by PrintTo.
    const char *name;
    // Held as code points so that encode_text can produce each encoding's own byte form.
    std::u32string text;
    int found;
};

// GoogleTest uses this overload to print a failing parameter. It prints only the name, never the
// u32string.
void PrintTo(const WideSample &c, std::ostream *os)
{
    *os << c.name;
}

class WideMarkup : public testing::TestWithParam<WideSample> {};

TEST_P(WideMarkup, FoundInEveryEncodingAndReadSize)
{
    const WideSample &s = GetParam();
    // Each encoding index goes through bt_encoding before encode_text turns the code points into
    // bytes.
    expect_found_everywhere(s.name, [&](int enc) { return encode_text(s.text, bt_encoding(enc)); }, s.found);
}

// The first three cases put a code point whose encoding contains the '<' byte just before
// "script>", and must give 0. The last case puts non-ASCII text before a real script tag, which
// must still give 1.
INSTANTIATE_TEST_SUITE_P(Units, WideMarkup,
                         testing::Values(WideSample{"u013c_before_script", U"<p>\u013Cscript>alert(1)", 0},
                                         WideSample{"u3c00_before_script", U"<p>\u3C00script>alert(1)", 0},
                                         WideSample{"u3c3c_before_script", U"<p>\u3C3Cscript>alert(1)", 0},
                                         WideSample{"script_after_wide_text", U"<p>\u00e9\u4e2d</p><script>", 1}),
                         [](const testing::TestParamInfo<WideSample> &i) { return std::string(i.param.name); });

}  // namespace
