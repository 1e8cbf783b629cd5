// The active-content step of a scan: each row of the dispatch by data type
// on hostile and benign files, the detection it records, the text scan's
// second reading, and the scanner's start and end with the module.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "log_capture.h"
#include "mem_plugin.h"
#include "qorb_scan_result.h"
#include "sapscan.h"
#include "scanctrl_sap_hooks.h"

namespace {

// Global gtest environment: the module's init must return 0 once before any test runs, and its
// fini runs once after all tests.
class SapHooks : public testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(am_engine_sap_init(), 0); }
    void TearDown() override { am_engine_sap_fini(); }
};

// gtest takes ownership of the environment when it is registered at namespace scope, before main
// runs the tests.
const testing::Environment *const hooks = testing::AddGlobalTestEnvironment(new SapHooks);

// Deleter that releases each scan result through the module's own free function when its ResultPtr
// goes out of scope.
struct ResultFree {
    void operator()(qorb_scan_result *r) const { qorb_event_free_scan_result(r); }
};
using ResultPtr = std::unique_ptr<qorb_scan_result, ResultFree>;

// Runs the active-content step on one in-memory file. It gives a fresh result a fixed target and
// the claimed true type and subtype, expects the call to return 0, and returns the result with
// whatever detection was recorded. It returns null only when allocation failed.
ResultPtr scan(MemFile &file, int type, int subtype)
{
    ResultPtr r(qorb_event_new_scan_result());
    EXPECT_NE(r, nullptr);
    if (r == nullptr)
        return r;
    // Static storage keeps the target valid for the call; the result only borrows it.
    static char target[] = "/data/sample";
    r->target = target;
    r->true_type = type;
    r->true_subtype = subtype;
    EXPECT_EQ(am_engine_scan_active_content(file.plugin(), r.get()), 0);
    r->target = nullptr;   // not the result's to free
    return r;
}

// Widens ASCII to UTF-16LE with no byte-order mark by putting a zero byte after each byte, so
// "<p>" becomes 6 bytes.
std::string utf16le(const std::string &ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

const std::string kScript = "<script>alert(1)</script>";

// Builds a minimal stored archive entry: a 6-byte header start, 16 zero bytes, the body length as
// two low-first bytes ("x" gives 0x01 0x00), two zero bytes, the name length in one byte, three
// zero bytes, then the name and the body. Only bodies under 65536 bytes and names under 256 bytes
// are encoded whole.
std::string zip_entry(const std::string &name, const std::string &body)
{
    std::string h("PK\x03\x04\x0a\x00", 6);
    h += std::string(16, '\0');
    h += char(body.size() & 0xff);
    h += char(body.size() >> 8);
    h += std::string(2, '\0');
    h += char(name.size());
    h += std::string(3, '\0');
    return h + name + body;
}

// One table row: the type and subtype the result claims, the file bytes, and the detection name
// expected.
struct StepCase {
    const char *name;
    int type, subtype;
    std::string data;
    const char *detection;   // nullptr: nothing found
};

class ActiveContentStep : public testing::TestWithParam<StepCase> {};

// A hit must leave exactly one info entry with kind 12, malware type 8 and no object path, and
// virus_found 12. A miss must leave no info array at all.
TEST_P(ActiveContentStep, RecordsTheDetection)
{
    const StepCase &c = GetParam();
    MemFile file(c.data);
    ResultPtr r = scan(file, c.type, c.subtype);
    ASSERT_NE(r, nullptr);
    if (c.detection == nullptr) {
        EXPECT_EQ(r->virus_found, 0);
        EXPECT_EQ(r->n_virus_info, 0);
        EXPECT_EQ(r->virus_info, nullptr);
        return;
    }
    EXPECT_EQ(r->virus_found, 12);
    ASSERT_EQ(r->n_virus_info, 1);
    ASSERT_NE(r->virus_info, nullptr);
    EXPECT_STREQ(r->virus_info->name, c.detection);
    EXPECT_EQ(r->virus_info->object_path, nullptr);
    EXPECT_EQ(r->virus_info->kind, 12);
    EXPECT_EQ(r->virus_info->malware_type, 8);
}

// Fixed 20-byte image prefixes; the rows append script text or archive markers after them.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
const std::string kGif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,", 20);
const std::string kPdf = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n";

// Limits the rows pin down: a script after 100 filler bytes of an unlisted type is found, but
// after 2000 bytes it is not; HTML text under subtype 11 is not reported. Each row's name becomes
// the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Rows, ActiveContentStep,
    testing::Values(
        StepCase{"html_script", 28, 1, "<html><body>" + kScript + "</body></html>",
                 "XQ_ACTIVE_CONTENT_JAVASCRIPT_HTML"},
        StepCase{"text_script", 18, -1, "notes\n" + kScript, "XQ_ACTIVE_CONTENT_JAVASCRIPT_HTML"},
        StepCase{"utf16_html_without_mark", 28, 1, utf16le("<html><body>" + kScript + "</body></html>"),
                 "XQ_ACTIVE_CONTENT_JAVASCRIPT_HTML"},
        StepCase{"utf16_html_with_mark", 28, 1, "\xFF\xFE" + utf16le("<p>x</p><img src=x onerror=alert(1)>"),
                 "XQ_ACTIVE_CONTENT_JAVASCRIPT_HTML"},
        StepCase{"xml_stylesheet", -1, 10, "<?xml-stylesheet type=\"text/xsl\" href=\"http://evil/x.xsl\"?><r/>",
                 "XQ_ACTIVE_CONTENT_JAVASCRIPT_HTML"},
        StepCase{"svg_onload", -1, 12, "<svg onload=\"alert(1)\"/>", "XQ_ACTIVE_CONTENT_JAVASCRIPT_HTML"},
        StepCase{"hta_script", -1, 17, "<HTA:APPLICATION/>" + kScript, "XQ_ACTIVE_CONTENT_JAVASCRIPT_HTML"},
        StepCase{"csv_script", -1, 16, "a,b\n" + kScript + ",c\n", "XQ_ACTIVE_CONTENT_JAVASCRIPT_HTML"},
        StepCase{"pdf_js", 6015, -1, kPdf + "2 0 obj << /S /JavaScript /JS (app.alert(1)) >> endobj\n",
                 "XQ_ACTIVE_CONTENT_SCRIPT_PDF"},
        StepCase{"gif_zip_header", 6005, -1, kGif + std::string("\x00\x00PK\x03\x04", 6) + "x.class",
                 "XQ_ACTIVE_CONTENT_GIFAR"},
        StepCase{"gif_script", 6005, -1, kGif + kScript, "XQ_ACTIVE_CONTENT_SCRIPT_GIF"},
        StepCase{"gif_zip_header_and_script", 6005, -1, kGif + "PK\x03\x04" + kScript, "XQ_ACTIVE_CONTENT_GIFAR"},
        StepCase{"jar_starting_as_gif", 4049, -1, "GIF89a" + zip_entry("META-INF/MANIFEST.MF", "x"),
                 "XQ_ACTIVE_CONTENT_GIFAR"},
        StepCase{"jar_holding_script", 4049, -1,
                 zip_entry("META-INF/MANIFEST.MF", "x") + zip_entry("a.html", kScript),
                 "XQ_ACTIVE_CONTENT_SCRIPT_GIF"},
        StepCase{"jpeg_script", 4002, -1, kJpeg + kScript, "XQ_ACTIVE_CONTENT_SCRIPT_JPEG"},
        StepCase{"other_type_script_at_100", 8, -1, std::string(100, '\x7f') + kScript, "XQ_ACTIVE_CONTENT_SCRIPT"},
        StepCase{"untyped_script_at_100", 117, -1, std::string(100, '\x01') + kScript, "XQ_ACTIVE_CONTENT_SCRIPT"},
        StepCase{"other_type_script_at_2000", 8, -1, std::string(2000, '\x7f') + kScript, nullptr},
        StepCase{"clean_html", 28, 1, "<html><body><p>hello</p></body></html>", nullptr},
        StepCase{"clean_text", 18, -1, "just words\n", nullptr},
        StepCase{"clean_xml", -1, 10, "<?xml version=\"1.0\"?><r a=\"1\"/>", nullptr},
        StepCase{"clean_pdf", 6015, -1, kPdf + "%%EOF\n", nullptr},
        StepCase{"clean_gif", 6005, -1, kGif + std::string(40, '\0'), nullptr},
        StepCase{"clean_jar", 4049, -1, zip_entry("META-INF/MANIFEST.MF", "Manifest-Version: 1.0"), nullptr},
        StepCase{"clean_jpeg", 4002, -1, kJpeg + std::string(64, '\x55'), nullptr},
        StepCase{"clean_binary", 117, -1, std::string(500, '\x02'), nullptr},
        StepCase{"html_script_as_other_own_type", -1, 11, std::string(1200, ' ') + kScript, nullptr}),
    [](const testing::TestParamInfo<StepCase> &info) { return std::string(info.param.name); });

// A script file is a finding without a single read.
TEST(ActiveContentStepRows, ScriptFileIsFoundUnread)
{
    // The reads counter checked below must stay 0: type -1 with subtype 1 is reported from the
    // claimed type alone.
    MemFile file("anything");
    file.fail_seek = 1;
    file.fail_read_at = 0;
    ResultPtr r = scan(file, -1, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->virus_found, 12);
    ASSERT_NE(r->virus_info, nullptr);
    EXPECT_STREQ(r->virus_info->name, "XQ_ACTIVE_CONTENT_JAVASCRIPT_FILE");
    EXPECT_EQ(file.reads, 0);
}

// UTF-16 text without a mark is read in 8-bit first, then in the guessed
// encoding; the log tells which scan found it.
TEST(ActiveContentStepRows, TextScanLogLines)
{
    // The expected lines are matched whole at level 5, trailing newline and the doubled closing
    // parenthesis included.
    LogCapture log;
    MemFile html("<p>" + kScript);
    scan(html, 28, 1);
    EXPECT_TRUE(log.has_line(5, "am_engine_scanfile_local(): found active content in HTML = 1\n"));
    EXPECT_TRUE(log.has_line(5, "am_engine_scan_active_content(): found active content = 1\n"));

    LogCapture clean_log;
    // Mark-less UTF-16 HTML without a script goes through both readings and logs no finding.
    MemFile clean(utf16le("<p>clean</p>"));
    scan(clean, 28, 1);
    EXPECT_TRUE(clean_log.has_line(5, "am_engine_scanfile_local(): no active content in HTML\n"));

    LogCapture js_log;
    MemFile js("x");
    scan(js, -1, 1);
    EXPECT_TRUE(js_log.has_line(5, "am_engine_scanfile_local(): found javascript(.js))\n"));
}

TEST(ActiveContentStepRows, NothingToScanWithoutAPlugInOrResult)
{
    MemFile file(kScript);
    // A null result, with or without a plug-in, makes the step return 0 without recording
    // anything.
    EXPECT_EQ(am_engine_scan_active_content(nullptr, nullptr), 0);
    EXPECT_EQ(am_engine_scan_active_content(file.plugin(), nullptr), 0);
}

}  // namespace
