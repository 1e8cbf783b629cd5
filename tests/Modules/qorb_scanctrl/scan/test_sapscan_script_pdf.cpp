// Active content outside markup: server script read by the stream every
// text scan opens (in the three encodings), JavaScript names in PDF, a ZIP
// header inside a GIF and a GIF signature at the start of a JAR, each
// through its entry point and every read size.
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "scan_handler_test_util.h"

namespace {

// Runs each sample through a scan entry point and compares the return value with the expected id,
// where 0 means nothing was found. The server script samples go through expect_sample_found. The
// PDF samples are wrapped in a one-object PDF and read by sapscan_scan_pdf. The GIF and JAR cases
// call sapscan_scan_gifar and sapscan_scan_gifar_jar directly. Each check is repeated with
// MemFile's max_chunk set to several read sizes, so a pattern split across reads must still match.
// The ScannerTables environment registered here is set up by gtest before any test runs.
const testing::Environment *const tables = testing::AddGlobalTestEnvironment(new ScannerTables);

class ServerScript : public testing::TestWithParam<Sample> {};

TEST_P(ServerScript, FoundInEveryEncodingAndReadSize)
{
    // The ids come from the scanner's tables: 5 is the "<%" row and 6 is the "<?php" row of
    // utf8_asp_tags. The list holds the read sizes, as in the max_chunk loops below.
    expect_sample_found(GetParam(), {0u, 1u, 3u});
}

INSTANTIATE_TEST_SUITE_P(
    Part, ServerScript,
    testing::Values(Sample{"block", "<% x %>", 5},
                    Sample{"block_after_markup", "<p>a</p>\n<% Response.Write(1) %>", 5},
                    Sample{"block_not_closed", "<% x", 0},
                    Sample{"end_inside_string", "<%= \"%>\"", 0},
                    Sample{"end_after_string", "<%= \"%>\" %>", 5},
                    Sample{"escaped_quote_in_string", "<% \"\\\" %>\" %>", 5},
                    Sample{"escaped_quote_string_open", "<% \"\\\"%>", 0},
                    Sample{"vbscript_comment", "<% ' %> \n%>", 5},
                    Sample{"vbscript_comment_only", "<% ' %> ", 0},
                    Sample{"rem_comment", "<% REM %>\n%>", 5},
                    Sample{"rem_comment_only", "<% rem %>", 0},
                    Sample{"line_comment", "<% // %>\n%>", 5},
                    Sample{"block_comment", "<% /* %> */ %>", 5},
                    Sample{"block_comment_only", "<% /* %> */", 0},
                    Sample{"asp_comment_then_end", "<%-- note --%>%>", 5},
                    Sample{"asp_comment_only", "<%-- note %> --%>", 0},
                    Sample{"asp_comment_in_block", "<% x <%-- %> --%> %>", 5},
                    Sample{"non_text_byte_abandons", "<% x \x01 %>", 0},
                    Sample{"php", "<p>x</p><?php echo 1; ?>", 6},
                    Sample{"php_capitals", "<?PHP echo 1;", 6},
                    Sample{"php_in_block", "<% x <?php", 6},
                    Sample{"php_in_string", "<% \"<?php\" %>", 6},
                    Sample{"percent_as_text", "<p>100% sure</p> %>", 0}),
    sample_name);

// ---- PDF ----

class Pdf : public testing::TestWithParam<Sample> {};

TEST_P(Pdf, FoundThroughItsEntryPoint)
{
    const Sample &s = GetParam();
    // The no_js case shows the wrapper alone gives 0, so /JavaScript there is not taken for /JS
    // and any finding comes from the sample text.
    std::string file = "%PDF-1.4\n1 0 obj << /Type /Action /S /JavaScript " + s.text + " >> endobj\n%%EOF\n";
    // A fresh MemFile is made for each read size, so every pass starts from the beginning of the
    // file.
    for (uint32_t chunk : {0u, 1u, 2u, 5u}) {
        MemFile f(file);
        f.max_chunk = chunk;
        EXPECT_EQ(sapscan_scan_pdf(f.plugin(), "x.pdf", 0, 0), s.found) << "chunk " << chunk;
    }
}

// The name must be exactly /JS or one of its escaped spellings from utf8_pdf_js_tags, matched
// case-sensitively, so /JSX and /js give 0. It counts when followed by a literal string, a hex
// string, an object reference or the name /SCRIPT, across any whitespace including \v. A
// dictionary or another name after it is passed over, and a later /JS is still found.
INSTANTIATE_TEST_SUITE_P(Part, Pdf,
                         testing::Values(Sample{"literal_string", "/JS (app.alert(1))", 1},
                                         Sample{"object_reference", "/JS 12 0 R", 1},
                                         Sample{"hex_string", "/JS<616c>", 1},
                                         Sample{"escaped_name", "/#4a#53 (x)", 1},
                                         Sample{"escaped_name_upper", "/#4A#53 (x)", 1},
                                         Sample{"escaped_s", "/J#53 (x)", 1},
                                         Sample{"newline", "/JS\n(x)", 1},
                                         Sample{"vertical_tab", "/JS\v(x)", 1},
                                         Sample{"script_name", "/JS /SCRIPT", 1},
                                         Sample{"longer_name", "/JSX (x)", 0},
                                         Sample{"lower_case", "/js (x)", 0},
                                         Sample{"dictionary", "/JS <<", 0},
                                         Sample{"dictionary_then_string", "/JS << /JS (x)", 1},
                                         Sample{"dictionary_holding_js", "/JS <</S /JavaScript /JS (x)>>", 1},
                                         Sample{"name_then_string", "/JS /Other (x) /JS 3 0 R", 1},
                                         Sample{"no_js", "/Title (x) /Author <616c>", 0}),
                         sample_name);

// What follows /JS not being a script does not end the PDF scan.
TEST(PdfScan, UnexpectedValueGoesOnWithoutGettingStuck)
{
    // Captures the scanner's log so the stuck message can be looked for afterwards.
    LogCapture log;
    // There is no wrapper: the first /JS is followed by a dictionary opener, and the scan must
    // pass it and find the /JS (x) on the next line, giving 1.
    MemFile f("/JS <<\n/JS (x)");
    EXPECT_EQ(sapscan_scan_pdf(f.plugin(), "x.pdf", 0, 0), 1);
    EXPECT_FALSE(log.contains("scan html content failed (get stuck)"));
}

// ---- GIF with a JAR inside, JAR starting as a GIF ----

TEST(Gifar, ZipHeaderAnywhere)
{
    // found is 1 when a ZIP local header lies anywhere after the GIF signature. Strings with \x00
    // take an explicit length, for example 18 bytes for header_inside (6 of signature, 4, 4 of
    // header, 4 of "rest"). Only the full four-byte PK\x03\x04 counts: PK\x05\x06 and a bare
    // trailing PK give 0. header_far_inside puts the header after 9000 'P' bytes, far past every
    // read size, and any of those P bytes could start a "PK".
    struct {
        const char *name;
        std::string file;
        int found;
    } cases[] = {
        {"header_inside", std::string("GIF89a\x01\x00\x01\x00PK\x03\x04rest", 18), 1},
        {"header_far_inside", std::string("GIF89a") + std::string(9000, 'P') + std::string("PK\x03\x04", 4), 1},
        {"other_pk_record", std::string("GIF89aPK\x05\x06", 10), 0},
        {"pk_at_the_end", std::string("GIF89a....PK", 12), 0},
        {"no_header", "GIF89a plain image data", 0},
    };
    for (const auto &c : cases) {
        // Each case is read whole and then one and three bytes at a time, so the header is split
        // across reads.
        for (uint32_t chunk : {0u, 1u, 3u}) {
            MemFile f(c.file);
            f.max_chunk = chunk;
            EXPECT_EQ(sapscan_scan_gifar(f.plugin(), "x.gif", 0, 0), c.found) << c.name << " chunk " << chunk;
        }
    }
}

TEST(GifarJar, GifSignatureAtTheStart)
{
    // The signature must be the first six bytes, in capitals, ending in 87a or 89a. A file shorter
    // than six bytes, or one with the signature at offset one, gives 0.
    struct {
        const char *name;
        std::string file;
        int found;
    } cases[] = {
        {"gif89a", "GIF89a" + std::string(100, 'x'), 1}, {"gif87a", "GIF87a", 1}, {"at_offset_one", "xGIF89a", 0},
        {"short_file", "GIF8", 0},                        {"lower_case", "gif89a", 0}, {"zip", "PK\x03\x04", 0},
    };
    for (const auto &c : cases) {
        for (uint32_t chunk : {0u, 1u}) {
            MemFile f(c.file);
            f.max_chunk = chunk;
            EXPECT_EQ(sapscan_scan_gifar_jar(f.plugin(), "x.jar", 0), c.found) << c.name << " chunk " << chunk;
            // The check reads no further than the six-byte signature, even for the 106-byte gif89a
            // case.
            EXPECT_LE(f.pos, 6u);
        }
    }
}

}  // namespace
