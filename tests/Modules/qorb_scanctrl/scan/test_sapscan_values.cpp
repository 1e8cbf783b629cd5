// The sub-scanners the HTML machine runs over attribute values and element
// content, each in a child context fed piece by piece: URIs (with data:
// payloads), CSS, XSL names and meta charsets, meta content.  Their verdict
// never depends on where the pieces break, the end of a value reaches every
// child, and a child that cannot be made never holds its creator back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "scan_handler_test_util.h"
#include "scan_handlers_int.h"

namespace {

// Runs each sub-scanner of the HTML machine directly on the child of a fresh root (ChildOfRoot),
// either through run_handler or through scan_next_buf the way the machine feeds it, and compares
// the returned result code. The parameterised suites pair an 8-bit text with its expected result,
// plus a starting state and mask bits for the child. expect_value repeats every case in encodings
// 0, 1 and 2 and at several piece sizes. The other tests check the mask bits a scanner leaves on
// the child or the root, a verdict under any split point, an end of value that brings no new
// bytes, and that scanning goes on when no child context can be allocated. The global environment
// makes gtest set up ScannerTables before any test runs.
const testing::Environment *const tables = testing::AddGlobalTestEnvironment(new ScannerTables);

// One row of a parameterised suite. text is given in 8-bit form and converted per encoding. found
// is the expected result, with any negative return counted as 0. mask is ORed into the child's
// mask before the first piece.
struct ValueCase {
    const char *name;
    std::string text;
    int found;
    uint32_t state = 0;   // given to the child before the first piece
    uint64_t mask = 0;
};

// gtest finds this overload by argument lookup and prints a failing parameter by its name instead
// of dumping the struct's bytes.
void PrintTo(const ValueCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each instantiated case is named after its name field, so names must be unique and made only of
// letters, digits and underscores, as gtest requires.
std::string case_name(const testing::TestParamInfo<ValueCase> &i)
{
    return i.param.name;
}

// The result of a sub-scanner over text in each encoding and in pieces of
// every size from 1 to 4 and whole.
void expect_value(const ValueCase &c, scan_handler handler)
{
    // Encodings 1 and 2 use two-byte units, so the piece size is doubled to stay whole units.
    // Piece 0 is passed on as 0, the whole text at once.
    for (int enc : {0, 1, 2}) {
        for (size_t piece : {0, 1, 2, 3, 4}) {
            // A fresh root and child for every run keeps state, mask bits and held tails from
            // leaking between encodings or piece sizes.
            ChildOfRoot f;
            f.child->state = c.state;
            f.child->mask |= c.mask;
            std::string text = in_enc(c.text, enc);
            int r = run_handler(f.child, handler, text, enc, piece * (enc == 0 ? 1 : 2));
            // run_handler's negative returns are folded into 0 here, so no case ever needs a
            // negative found.
            EXPECT_EQ(r > 0 ? r : 0, c.found) << c.name << " enc " << enc << " piece " << piece;
        }
    }
}

// ---- URI scanner ----

class UriScanner : public testing::TestWithParam<ValueCase> {};

TEST_P(UriScanner, Result)
{
    // The result must not change with the piece size, because run_handler splits the text at each
    // size in turn.
    expect_value(GetParam(), scan_uri_buf_for_active_content);
}

// Blanks and control characters before the scheme are skipped, in any case. A scheme found later
// in the value (after another scheme, a path or a query) does not count. The stylesheet result
// needs SCAN_STYLESHEET_URI in the fifth field, after state 0. data: payloads are scanned as
// base64, percent or plain text in their declared charset: utf-16 without an order is read like
// utf-16le, and wide bytes under utf-8 or a payload with no comma find nothing.
INSTANTIATE_TEST_SUITE_P(
    Part, UriScanner,
    testing::Values(
        ValueCase{"javascript", "javascript:alert(1)", 21},
        ValueCase{"capitals", "JAVASCRIPT:alert(1)", 21},
        ValueCase{"vbscript", "VBScript:x", 22},
        ValueCase{"leading_blanks_and_controls", " \t\r\n\x01\x1f``javascript:x", 21},
        ValueCase{"leading_vbscript", "  vbscript:x", 22},
        ValueCase{"http_elsewhere", "http://example.com/", 0},
        ValueCase{"http_stylesheet", "http://example.com/x.xsl", 20, 0, SCAN_STYLESHEET_URI},
        ValueCase{"https_stylesheet", "https://example.com/x.xsl", 20, 0, SCAN_STYLESHEET_URI},
        ValueCase{"javascript_after_https", "https://x/?javascript:1", 0},
        ValueCase{"javascript_after_path", "a/b?c=javascript:1", 0},
        ValueCase{"javascript_after_other_scheme", "foo:javascript:1", 0},
        ValueCase{"data_base64", "data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==", 1},
        ValueCase{"data_base64_spaced", "data: text/html ; base64 ,PHNjcmlwdD4=", 1},
        ValueCase{"data_percent", "data:text/html,%3Cscript%3Ealert(1)%3C%2Fscript%3E", 1},
        ValueCase{"data_plain", "data:,<object data=x>", 3},
        ValueCase{"data_utf16le", "data:text/html;charset=utf-16le,%3C%00s%00c%00r%00i%00p%00t%00%3E%00", 1},
        ValueCase{"data_utf16_is_le", "data:text/html;charset=utf-16,%3C%00s%00c%00r%00i%00p%00t%00%3E%00", 1},
        ValueCase{"data_utf16be", "data:text/html;charset=utf-16be,%00%3C%00s%00c%00r%00i%00p%00t%00%3E", 1},
        ValueCase{"data_utf8", "data:text/html;charset=utf-8,%3Cscript%3E", 1},
        ValueCase{"data_utf8_wide_payload", "data:text/html;charset=utf-8,%3C%00s%00c%00r%00i%00p%00t%00%3E%00", 0},
        ValueCase{"data_without_comma", "data:text/html;base64;PHNjcmlwdD4=", 0},
        ValueCase{"data_harmless", "data:text/plain,hello", 0}),
    case_name);

// ---- CSS scanner ----

class CssScanner : public testing::TestWithParam<ValueCase> {};

TEST_P(CssScanner, Result)
{
    // CSS values go through the same encodings and piece sizes as the URI cases.
    expect_value(GetParam(), scan_css_buf_for_active_content);
}

// expression( matches in any case, but not as part of the quoted word expressions. url( is read
// single-quoted, double-quoted, unquoted with spaces, or percent-encoded, and its text gets the
// URI scanner's results. A quote of the other kind inside a quoted url does not end it, so the
// later expression( is still reached. An unclosed url( is still scanned when the value ends.
INSTANTIATE_TEST_SUITE_P(
    Part, CssScanner,
    testing::Values(ValueCase{"expression", "width:expression(alert(1))", 42},
                    ValueCase{"expression_capitals", "WIDTH:EXPRESSION(alert(1))", 42},
                    ValueCase{"url_single_quoted", "background:url('javascript:alert(1)')", 21},
                    ValueCase{"url_double_quoted", "background:url(\"javascript:alert(1)\")", 21},
                    ValueCase{"url_unquoted", "background:url( javascript:alert(1) )", 21},
                    ValueCase{"url_percent_encoded", "background:url(%6Aavascript:alert(1))", 21},
                    ValueCase{"url_data", "background:url(data:text/html,%3Cscript%3E)", 1},
                    ValueCase{"quote_inside_url", "background:url(\"a'b\");width:expression(1)", 42},
                    ValueCase{"url_harmless", "background:url(a.png) no-repeat", 0},
                    ValueCase{"url_cut_off_at_the_end", "background:url(data:text/html,%3Cscript%3E", 1},
                    ValueCase{"neither", "color:red;margin:0", 0},
                    ValueCase{"expressions_word", "content:'expressions'", 0}),
    case_name);

// ---- value scanner ----

class AttrValueScanner : public testing::TestWithParam<ValueCase> {};

TEST_P(AttrValueScanner, Result)
{
    // Here the child's state, not the text alone, decides what kind of name the text is.
    expect_value(GetParam(), scan_attr_value_buf_for_active_content);
}

// The fourth field is the child's state: 1 reads an element name, 2 an attribute name, 3 a charset
// value, and state 0 finds nothing. Element names match on a prefix (scripting counts as script).
// Attribute names must end at the word or at a dash, so onloadx finds nothing while onload-x does.
// charset_utf7 expects 0 because its finding is a root mask bit, checked further down.
INSTANTIATE_TEST_SUITE_P(
    Part, AttrValueScanner,
    testing::Values(ValueCase{"element_script", "script", 1, 1}, ValueCase{"element_scripting", "scripting", 1, 1},
                    ValueCase{"element_embed", "EMBED", 4, 1}, ValueCase{"element_percent", "%", 38, 1},
                    ValueCase{"element_php", "?php", 39, 1}, ValueCase{"element_p", "p", 0, 1},
                    ValueCase{"element_div", "div", 0, 1}, ValueCase{"attribute_onload", "onload", 10, 2},
                    ValueCase{"attribute_onloadx", "onloadx", 0, 2}, ValueCase{"attribute_onload_dash", "onload-x", 10, 2},
                    ValueCase{"attribute_style", "style", 40, 2}, ValueCase{"attribute_content", "content", 35, 2},
                    ValueCase{"attribute_charset", "charset", 36, 2}, ValueCase{"attribute_srcdoc", "srcdoc", 0, 2},
                    ValueCase{"attribute_name", "name", 0, 2}, ValueCase{"attribute_title", "title", 0, 2},
                    ValueCase{"charset_utf7", "utf-7", 0, 3}, ValueCase{"not_in_state_0", "script", 0, 0}),
    case_name);

// In state 2 an attribute name leaves a bit on the child saying what its text will be. srcdoc sets
// HTML_XSL_SRCDOC, and href and SRC set HTML_XSL_URI, so names match in any case. srcdocx and
// title set neither, so only whole names count.
TEST(AttrValueScanner, NamesMarkWhatTheirTextIs)
{
    struct {
        const char *name;
        uint64_t bit;
    } cases[] = {{"srcdoc", HTML_XSL_SRCDOC}, {"href", HTML_XSL_URI}, {"SRC", HTML_XSL_URI}, {"title", 0},
                 {"srcdocx", 0}};
    for (const auto &c : cases) {
        for (int enc : {0, 1, 2}) {
            ChildOfRoot f;
            f.child->state = 2;
            run_handler(f.child, scan_attr_value_buf_for_active_content, in_enc(c.name, enc), enc);
            // Only these two bits are compared, so other bits the scanner may set on the child do
            // not matter here.
            EXPECT_EQ(f.child->mask & (HTML_XSL_SRCDOC | HTML_XSL_URI), c.bit) << c.name << " enc " << enc;
        }
    }
}

// In state 3 a utf-7 charset sets HTML_CHARSET_UTF7 on the root rather than on the child. It
// matches in any case, and utf-7x counts too, so only the prefix is compared. utf-8 leaves the bit
// clear.
TEST(AttrValueScanner, Utf7CharsetMarksTheOwner)
{
    for (const char *value : {"utf-7", "UTF-7", "utf-7x"}) {
        ChildOfRoot f;
        f.child->state = 3;
        run_handler(f.child, scan_attr_value_buf_for_active_content, value, 0);
        EXPECT_TRUE(f.root->mask & HTML_CHARSET_UTF7) << value;
    }
    ChildOfRoot g;
    g.child->state = 3;
    run_handler(g.child, scan_attr_value_buf_for_active_content, "utf-8", 0);
    EXPECT_FALSE(g.root->mask & HTML_CHARSET_UTF7);
}

// ---- meta content scanner ----

class MetaContentScanner : public testing::TestWithParam<ValueCase> {};

TEST_P(MetaContentScanner, Result)
{
    // Meta content runs with the child's default state and no extra mask bits.
    expect_value(GetParam(), scan_meta_content_buf_for_active_content);
}

// A url= part, whether quoted, double-quoted or spaced around its signs, and a bare javascript:
// value get the URI scanner's results, including data: payloads up to a closing quote. vbscript
// after url=, an ordinary refresh target and a content type find nothing.
INSTANTIATE_TEST_SUITE_P(
    Part, MetaContentScanner,
    testing::Values(ValueCase{"refresh_javascript", "0; url=javascript:alert(1)", 21},
                    ValueCase{"refresh_quoted", "0;URL='javascript:alert(1)'", 21},
                    ValueCase{"refresh_double_quoted", "0;url=\"javascript:alert(1)\"", 21},
                    ValueCase{"refresh_spaced", "0 ; url = javascript:alert(1)", 21},
                    ValueCase{"bare_javascript", "javascript:alert(1)", 21},
                    ValueCase{"refresh_data", "0;url=data:text/html;base64,PHNjcmlwdD4=", 1},
                    ValueCase{"refresh_data_quoted", "0;url='data:text/html,%3Cscript%3E';x", 1},
                    ValueCase{"refresh_vbscript", "url=vbscript:x", 0},
                    ValueCase{"refresh_page", "5;url=/next.html", 0},
                    ValueCase{"content_type", "text/html; charset=utf-8", 0}),
    case_name);

// The root's utf-7 bit needs the word charset in any case, optional spaces, an equal sign and an
// optional quote before utf-7. utf-7 alone or after url= does not count.
TEST(MetaContentScanner, Utf7OnlyAfterCharsetAndEqual)
{
    struct {
        const char *value;
        bool utf7;
    } cases[] = {{"text/html; charset=utf-7", true}, {"charset = 'utf-7'", true}, {"text/html; utf-7", false},
                 {"url=utf-7", false}, {"CHARSET=UTF-7", true}};
    for (const auto &c : cases) {
        ChildOfRoot f;
        // run_handler is given no piece size here, and the finding is read from the root's mask,
        // not from the return value.
        run_handler(f.child, scan_meta_content_buf_for_active_content, c.value, 0);
        EXPECT_EQ((f.root->mask & HTML_CHARSET_UTF7) != 0, c.utf7) << c.value;
    }
}

// ---- what holds across the sub-scanners ----

// A value is decided on its first units, wherever the reads break it.
TEST(SubScanners, UriVerdictDoesNotDependOnReadBoundaries)
{
    // The javascript: text comes after an https scheme, so the value is harmless. Every cut must
    // keep it so, even one that puts javascript: at the start of the second piece.
    const std::string value = "https://x/?javascript:1";
    for (int enc : {0, 1, 2}) {
        std::string text = in_enc(value, enc);
        for (size_t cut = 1; cut < value.size(); cut++) {
            ChildOfRoot f;
            int result = 0;
            // cut counts characters. In the two-byte encodings it is doubled to a byte offset, so
            // a cut never falls inside a unit.
            size_t at = cut * (enc == 0 ? 1 : 2);
            // The first piece goes in with no final marker, so the scanner is free to hold an
            // undecided tail for the next call.
            scan_next_buf(f.child, pre_scan_copy, scan_uri_buf_for_active_content,
                          reinterpret_cast<const uint8_t *>(text.data()), int(at), enc, enc, 0, &result);
            // The last piece carries both the context's SCAN_FINAL bit and the SCAN_ARG_FINAL
            // argument.
            f.child->mask |= SCAN_FINAL;
            scan_next_buf(f.child, pre_scan_copy, scan_uri_buf_for_active_content,
                          reinterpret_cast<const uint8_t *>(text.data() + at), int(text.size() - at), enc, enc,
                          SCAN_ARG_FINAL, &result);
            // Any result up to 0 passes; only a positive finding would fail.
            EXPECT_LE(result, 0) << "cut " << cut << " enc " << enc;
        }
    }
}

// The end of a value that comes with no new bytes still reaches the child
// holding an undecided tail, and its own child.
TEST(SubScanners, EndWithoutNewBytesReachesEveryChild)
{
    // Each head stops inside a value whose verdict needs more units: part of an xsl attribute or
    // element name, a data: payload, or an escaped srcdoc. Each tail starts with the closing
    // quote, so the value ends in a read that adds nothing to it.
    struct {
        const char *name;
        std::string head, tail;
        int found;
    } cases[] = {
        {"xsl_attribute_name", "<p><xsl:attribute name=\"onerror", "\">x</xsl:attribute>", 10},
        {"xsl_element_name", "<xsl:element name='sc", "ript'>x</xsl:element>", 1},
        {"data_payload", "<a href=\"data:text/html,<script>", "\">x</a>", 1},
        {"data_payload_in_style", "<p style=\"x:url(data:text/html,%3Cscript%3E", "\">x</p>", 1},
        {"meta_refresh_data", "<meta http-equiv=refresh content=\"0;url=data:text/html,%3Cscript%3E", "\">", 1},
        {"srcdoc", "<iframe srcdoc=\"&lt;script&gt", "\"></iframe>", 1},
    };
    for (const auto &c : cases) {
        for (int enc : {0, 1, 2}) {
            // head and tail are converted separately, so head.size() is the byte offset of the
            // closing quote in all, whatever the encoding.
            std::string head = in_enc(c.head, enc), all = head + in_enc(c.tail, enc);
            // Reads of exactly the head's length: the closing quote starts one.
            EXPECT_EQ(scan_bytes(all, enc, uint32_t(head.size())), c.found) << c.name << " enc " << enc;
            // The same in a child context fed the two pieces.
            ChildOfRoot f;
            int result = 0;
            // The first piece goes in without final markers, so the tail of the open value is left
            // undecided.
            scan_next_buf(f.child, pre_scan_copy, scan_html_buf_for_active_content,
                          reinterpret_cast<const uint8_t *>(head.data()), int(head.size()), enc, enc, 0, &result);
            f.child->mask |= SCAN_FINAL;
            std::string tail = in_enc(c.tail, enc);
            scan_next_buf(f.child, pre_scan_copy, scan_html_buf_for_active_content,
                          reinterpret_cast<const uint8_t *>(tail.data()), int(tail.size()), enc, enc, SCAN_ARG_FINAL,
                          &result);
            // Here the result is compared exactly, unlike the check at or below zero used for
            // harmless values.
            EXPECT_EQ(result, c.found) << c.name << " child enc " << enc;
        }
    }
}

// A url( value's decoded text is 8-bit whatever the document's encoding.
TEST(SubScanners, CssUrlOfWideTextIsRead)
{
    // In encodings 1 and 2 the CSS scanner gets wide text, and url('javascript:x') must still give
    // 21.
    for (int enc : {1, 2}) {
        ChildOfRoot f;
        EXPECT_EQ(run_handler(f.child, scan_css_buf_for_active_content, in_enc("a:url('javascript:x')", enc), enc),
                  21);
    }
    // The same url inside a style element, scanned as a whole page by scan_bytes, gives the same
    // 21 in all three encodings.
    for (int enc : {0, 1, 2}) {
        std::string page = in_enc("<style>a{b:url('javascript:x')}</style>", enc);
        EXPECT_EQ(scan_bytes(page, enc, 0), 21) << enc;
    }
}

// Every context but the root is in use: values, style text and payloads
// go unscanned, and are passed over as they arrive.
TEST(SubScanners, ChildThatCannotBeMadeIsPassedOver)
{
    // The loop fills the root's context limit with children, so any child the machine or its
    // sub-scanners try to make is refused.
    std::vector<scan_ctx *> taken;
    CtxPtr root(scan_new_ctx(nullptr, SCAN_ROOT_SIZE, 0));
    while (scan_ctx *c = scan_new_ctx(root.get(), SCAN_CHILD_SIZE, 0))
        taken.push_back(c);
    // These root flags are set directly before the first read and stay on for the whole scan.
    root->mask |= SCAN_HAS_SERVER_SCRIPT | SCAN_HAS_OPEN_QUOTE | SCAN_HAS_IE_MODE;
    // The href value and the style text are each 3000 bytes spread over several reads. The check
    // inside the loop demands that fewer than 64 bytes stay in the root after each read, so none
    // of that text may be kept for a child that does not exist.
    std::string value(3000, 'x');
    std::vector<std::string> pieces = {"<a href=\"javascript:" + value.substr(0, 1000), value.substr(1000, 1000),
                                       value.substr(2000) + "\"><style>" + value, value + "</style>"};
    LogCapture log;
    int r = 0;
    for (const std::string &p : pieces) {
        // The pieces are written straight into the root's free space after data_end, and total
        // grows with them, as a file read would do.
        ASSERT_LE(p.size(), size_t(root->buf_end - root->data_end));
        memcpy(root->data_end, p.data(), p.size());
        root->data_end += p.size();
        root->total += p.size();
        r = scan_buf(root.get(), scan_html_buf_for_active_content, 0);
        EXPECT_LT(root->data_end - root->data, 64) << "the text is not held";
    }
    EXPECT_LE(r, 0);
    // The refused child shows up in the log as an invalid-context line.
    EXPECT_TRUE(log.contains("[NULL]:invalid context"));
    // After the closing style tag the machine is back in HTML_STATE_DATA, so passing over the
    // value and the style text did not throw it off.
    EXPECT_EQ(root->state, uint32_t(HTML_STATE_DATA));
    for (scan_ctx *c : taken)
        scan_free_ctx(c);
}

TEST(SubScanners, PayloadChildThatCannotBeMadeIsPassedOver)
{
    std::vector<scan_ctx *> taken;
    // The limit is filled only after this child exists, so the URI scanner runs but the data:
    // payload's own child cannot be made.
    ChildOfRoot f;   // the URI scanner's context
    while (scan_ctx *c = scan_new_ctx(f.root.get(), SCAN_CHILD_SIZE, 0))
        taken.push_back(c);
    std::string payload = "data:text/html," + std::string(5000, 'y');
    int result = 0;
    // The payload arrives in 500-byte pieces. Each must be reported as fully used, and the child's
    // buffer must stay at 1024 bytes or less.
    for (size_t off = 0; off < payload.size(); off += 500) {
        std::string piece = payload.substr(off, 500);
        int used = scan_next_buf(f.child, pre_scan_copy, scan_uri_buf_for_active_content,
                                 reinterpret_cast<const uint8_t *>(piece.data()), int(piece.size()), 0, 0, 0, &result);
        EXPECT_EQ(used, int(piece.size()));
    }
    EXPECT_LE(f.child->buf_size, 1024) << "the payload is not held";
    for (scan_ctx *c : taken)
        scan_free_ctx(c);
}

// A pattern that could not be built (memory ran out at initialisation)
// matches nothing.
TEST(SubScanners, PatternThatFailedToBuildMatchesNothing)
{
    // Both calls below run on a zero-initialised bt_str.
    bt_str zeroed{};
    int matched = 7;
    // bt_str_match returns 1 and sets matched to 0, both for three bytes and for an empty input.
    EXPECT_EQ(bt_str_match(&zeroed, "-->", 3, &matched), 1);
    EXPECT_EQ(matched, 0);
    EXPECT_EQ(bt_str_match(&zeroed, "", 0, &matched), 1);
    matched = 0;
    // bt_str_search returns 3, the input length, with matched 0.
    EXPECT_EQ(bt_str_search(&zeroed, "abc", 3, 0, &matched), 3u);
    EXPECT_EQ(matched, 0);
}

// ---- trace lines ----

TEST(TraceLines, MachineAndChildFeed)
{
    // LogCapture takes in the level-5 trace lines here. Each expected line names a table lookup
    // with its arguments and result, followed by @offset/length in the buffer being scanned. The
    // child that scans the href value reports offsets within its own 12 bytes, javascript:x.
    LogCapture log;
    MemFile file("<a href=\"javascript:x\">");
    EXPECT_EQ(sapscan_scan_text(file.plugin(), "x.html", 0, 0), 21);
    for (const char *line : {"[0:0]:bt_char_find('<',0) = found @0/23",
                             "[0:0]:bt_gstrs_match(bt_gstrs_html_script_tags[0],0) = 0,1 @0/23",
                             "[0:0]:bt_chars_find(0x63,0) = 20 @2/23",
                             "[0:0]:bt_gstrs_match(bt_gstrs_html_attr_tags[0],0) = 18,0 @3/23",
                             "[0:0]:bt_chars_find(0x73,0) = 3d @7/23", "[0:0]:bt_chars_skip(0x2,0) = 22 @8/23",
                             "[0:0]:Forked open quote - ctx(10,1) @9/23",
                             "[0:0]:bt_chars_find(0x88,0) = 22 @21/23",
                             "[0:0]:scan_next_buf(scan_uri_buf_for_active_content,0) doing: @9/23",
                             "[0:1]:bt_gstrs_match(bt_gstrs_uri_scheme_tags[0],1) = 21,0 @0/12",
                             "[0:0]:scan_next_buf(scan_uri_buf_for_active_content,0) done: 21(12/12) @21/23",
                             "[2:1]:bt_gstrs_match(bt_gstrs_asp_tags[0],0) = 0,1 @0/3"})
        EXPECT_TRUE(log.has_line(5, line)) << line;
}

TEST(TraceLines, OnlyFormattedWhenLevelFiveIsOn)
{
    LogCapture log;
    // The mask keeps only the levels below QORB_LOG_NOTICE. The scan's result must stay 21, and no
    // captured line may carry the [zv_am/5] tag.
    qorb_log_set_mask((1 << QORB_LOG_NOTICE) - 1);
    MemFile file("<a href=\"javascript:x\">");
    EXPECT_EQ(sapscan_scan_text(file.plugin(), "x.html", 0, 0), 21);
    for (const std::string &l : log.lines)
        EXPECT_EQ(l.find("[zv_am/5]"), std::string::npos) << l;
}

}  // namespace
