// File-type re-classification through a memory plug-in: each starting pair,
// content and extension gives the expected pair; the text check, the tag
// match and the three classifiers on their own; the trace lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "scan_handler_test_util.h"

namespace {

// Registers ScannerTables as a global environment, so the scanner tables are built once before any
// test in this program runs and freed after the last one. The variable exists only so that the
// call runs during static initialisation.
const testing::Environment *const tables = testing::AddGlobalTestEnvironment(new ScannerTables);

// The frame bytes are kept as separate one-byte strings so that cases can put them around a
// message body or leave one out. Both SWIFT classifier cases without the trailing ETX expect no
// SWIFT result.
const std::string kSoh = "\x01", kEtx = "\x03";

// A SWIFT message: blocks 1, 2 and the text block 4, framed by SOH and ETX.
const std::string kSwift = kSoh + "{1:F01BANKBEBBAXXX0000000000}{2:I940BANKDEFFXXXXN}{4:\r\n:20:REF1\r\n"
                                  ":25:12345\r\n-}" + kEtx;

// An MT940 statement as plain text, a ":86:" field over two lines.
const std::string kMt940 = ":20:STMT1\n:25:DE44500105175407324931\n:28C:1/1\n:60F:C240101EUR1,00\n"
                           ":61:2401010101C1,00NTRFNONREF\n:86:transfer\nsecond line\n:62F:C240101EUR2,00\n";

// Widens each ASCII character to one UTF-16LE unit through in_enc and adds no byte order mark; the
// rows that want a mark prepend it themselves.
std::string utf16le(const std::string &ascii)
{
    return in_enc(ascii, BT_ENC_UTF16LE);
}

std::string utf16be(const std::string &ascii)
{
    return in_enc(ascii, BT_ENC_UTF16BE);
}

// The type and subtype that sapscan_check_dtype reads and rewrites through its two int pointers.
// Equality and the stream operator let EXPECT_EQ compare two pairs and print both sides when they
// differ.
struct Pair {
    int type, subtype;
    bool operator==(const Pair &o) const { return type == o.type && subtype == o.subtype; }
};

std::ostream &operator<<(std::ostream &os, const Pair &p)
{
    return os << "(" << p.type << "," << p.subtype << ")";
}

// Runs sapscan_check_dtype from the given starting pair and returns the pair it leaves behind. The
// call must also return 0. When file is given, its plug-in is used and data is ignored, so callers
// can pass a MemFile set up to fail. For example, TextCheckReadFailureMeansNotText passes "" as
// data while its file holds "plain words\n".
Pair check(const std::string &data, const char *ext, Pair start, MemFile *file = nullptr)
{
    MemFile own(data);
    // own is always constructed, even when unused; the reference only chooses which of the two
    // files supplies the plug-in.
    MemFile &f = file != nullptr ? *file : own;
    Pair p = start;
    EXPECT_EQ(sapscan_check_dtype(f.plugin(), ext, &p.type, &p.subtype), 0);
    return p;
}

// One table row: the test name, the starting pair, the file content, the extension (null for none)
// and the pair expected afterwards.
struct DtypeCase {
    const char *name;
    Pair start;
    std::string data;
    const char *ext;
    Pair expected;
};

class Dtype : public testing::TestWithParam<DtypeCase> {};

TEST_P(Dtype, GivesThePair)
{
    const DtypeCase &c = GetParam();
    EXPECT_EQ(check(c.data, c.ext, c.start), c.expected) << c.name;
}

const std::string kHtml = "<html><body><p>x</p></body></html>\n";
const std::string kXhtml =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x.dtd\">\n<html><body/></html>\n";
// "a", U+1F600 as a surrogate pair, then more text, after a little-endian mark.
const std::string kSurrogateText = std::string("\xFF\xFE" "a\0" "\x3D\xD8\x00\xDE" "b\0c\0\n\0", 14);

// Several rows differ in a single element to isolate one rule. The "one csv line" content gives
// (28,-1) but (-1,16) when named csv. The bell-byte text gives (-1,11) with no extension, (-1,1)
// named js or ".JS", and (-1,2) named es. So extension matching ignores case and a leading dot.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dtype,
    testing::Values(
        DtypeCase{"sap archive", {18, -1}, "CAR 2.01 data", "txt", {-1, 4}},
        DtypeCase{"sap archive, NUL form", {117, -1}, std::string("CAR\0" "2.00xx", 10), nullptr, {-1, 4}},
        DtypeCase{"sap archive named .js", {28, -1}, "CAR 2.01", "js", {-1, 4}},
        DtypeCase{"kep", {117, -1}, std::string("\x50\x02\x00rest", 7), "bin", {-1, 7}},
        DtypeCase{"sim", {18, -1}, "iTut data", nullptr, {-1, 8}},
        DtypeCase{"html", {28, -1}, kHtml, "htm", {28, 1}},
        DtypeCase{"html of type 18", {18, -1}, "\n  " + kHtml, nullptr, {28, 1}},
        DtypeCase{"utf-16le html with mark", {117, -1}, "\xFF\xFE" + utf16le(kHtml), "html", {28, 1}},
        DtypeCase{"utf-16be html with mark", {117, -1}, "\xFE\xFF" + utf16be(kHtml), "html", {28, 1}},
        DtypeCase{"utf-16le html without mark", {117, -1}, utf16le(kHtml), "html", {28, 1}},
        DtypeCase{"utf-16be html without mark", {117, -1}, utf16be(kHtml), "html", {28, 1}},
        DtypeCase{"utf-8 mark then html", {18, -1}, "\xEF\xBB\xBF" + kHtml, nullptr, {28, 1}},
        DtypeCase{"namespaced first tag", {28, -1}, "<a:b>", nullptr, {28, -1}},
        DtypeCase{"script later in text", {18, -1}, "text first\n<script>x</script>\n", nullptr, {28, 1}},
        DtypeCase{"root element closed at the end", {18, -1}, "<root>\n<x>1</x>\n</root>\n  \t\n", nullptr, {-1, 10}},
        DtypeCase{"root element not closed", {18, -1}, "<root>\n<x>1</x>\n</other>\n", nullptr, {28, -1}},
        DtypeCase{"xml declaration", {18, -1}, "<?xml version=\"1.0\"?>\n<r/>\n", nullptr, {-1, 10}},
        DtypeCase{"svg", {18, -1}, "<svg xmlns=\"x\"><rect/></svg>", nullptr, {-1, 12}},
        DtypeCase{"xsl", {18, -1}, "<xsl:stylesheet version=\"1.0\"></xsl:stylesheet>", nullptr, {-1, 13}},
        DtypeCase{"xhtml", {28, 1}, kXhtml, nullptr, {-1, 15}},
        DtypeCase{"hta", {18, -1}, "<HTA:APPLICATION ID=\"x\"/>\n<p>x</p>", nullptr, {-1, 17}},
        DtypeCase{"empty closing name", {18, -1}, "<r>x</>", nullptr, {28, -1}},
        DtypeCase{"surrogate pair then text", {18, -1}, kSurrogateText, nullptr, {28, -1}},
        DtypeCase{"lone surrogate then text", {18, -1},
                  std::string("\xFF\xFE" "a\0" "\x3D\xD8" "b\0", 8), nullptr, {-1, 11}},
        DtypeCase{"three csv lines", {18, -1}, "a,b,c\nd,e,f\ng,h,i\n", nullptr, {-1, 16}},
        DtypeCase{"three csv lines, no last line end", {18, -1}, "a;b\r\nc;d\r\ne;f", nullptr, {-1, 16}},
        DtypeCase{"quoted commas", {18, -1}, "\"a,x\",b\nc,d\n", nullptr, {-1, 16}},
        DtypeCase{"one csv line", {18, -1}, "a,b,c\n", nullptr, {28, -1}},
        DtypeCase{"one csv line named .csv", {18, -1}, "a,b,c\n", "csv", {-1, 16}},
        DtypeCase{"uneven columns", {18, -1}, "a,b,c\nd,e\n", "csv", {28, -1}},
        DtypeCase{"bell byte", {18, -1}, "text \x07 more", nullptr, {-1, 11}},
        DtypeCase{"bell byte named .js", {18, -1}, "text \x07 more", "js", {-1, 1}},
        DtypeCase{"bell byte named .es", {18, -1}, "text \x07 more", "es", {-1, 2}},
        DtypeCase{"bell byte named .JS", {28, -1}, "text \x07 more", ".JS", {-1, 1}},
        DtypeCase{"javascript", {28, -1}, "var x = 1;\nfunction f(a, b) {\n  return a;\n}\n", nullptr, {-1, 1}},
        DtypeCase{"javascript, anonymous function", {18, -1}, "var t;\nt = function (a) { };\n", "txt", {-1, 1}},
        DtypeCase{"vbscript", {28, -1}, "Dim x\nSub s()\n  x = 1\nEnd Sub\n", nullptr, {-1, 14}},
        DtypeCase{"var only", {28, -1}, "var x", nullptr, {28, -1}},
        DtypeCase{"var inside a word", {28, -1}, "covar x\nfunction f() {\n", nullptr, {28, -1}},
        DtypeCase{"swift message named .txt", {18, -1}, kSwift, "txt", {28, -1}},
        DtypeCase{"swift message named .dat", {18, -1}, kSwift, "dat", {-1, 11}},
        DtypeCase{"swift without its end", {18, -1}, kSwift.substr(0, kSwift.size() - 1), "txt", {-1, 11}},
        DtypeCase{"com program", {5, -1}, std::string("\xE9\x10\x01\x00\xCD\x21", 6), "com", {5, -1}},
        DtypeCase{"com type named .exe", {5, -1}, std::string("\xE9\x10\x01\x00\xCD\x21", 6), "exe", {-1, 11}},
        DtypeCase{"com type without extension", {5, -1}, std::string("\xE9\x10\x01", 3), nullptr, {-1, 11}},
        DtypeCase{"silverlight", {4003, -1}, std::string("PK\x03\x04\x14\x00", 6), "xap", {4003, 3}},
        DtypeCase{"zip", {4003, -1}, std::string("PK\x03\x04\x14\x00", 6), "zip", {4003, -1}},
        DtypeCase{"alf", {18, -1}, "hello\n", "alf", {-1, 5}},
        DtypeCase{"otf", {18, -1}, "hello\n", "OTF", {-1, 6}},
        DtypeCase{"sap shortcut", {18, -1}, "[System]\nName=x\n", "sap", {-1, 9}},
        DtypeCase{"sap shortcut, long extension", {18, -1}, "[System]\nName=x\n", "sapc", {-1, 9}},
        DtypeCase{"html named .js", {28, 1}, kHtml, "js", {-1, 1}},
        DtypeCase{"html keeps its subtype named .alf", {28, 1}, kHtml, "alf", {28, 1}},
        DtypeCase{"pdf untouched", {6015, -1}, "%PDF-1.4\n", "pdf", {6015, -1}},
        DtypeCase{"empty file", {18, -1}, "", nullptr, {-1, 11}},
        DtypeCase{"binary of unknown type", {117, -1}, std::string("\x00\x01\x02\x03", 4), nullptr, {117, -1}}),
    [](const testing::TestParamInfo<DtypeCase> &info) {
        // Builds the gtest parameter name from the case name by turning each character that is not
        // a letter or digit into '_'. For example, "sap archive, NUL form" becomes
        // "sap_archive__NUL_form". Names must stay unique after this mapping.
        std::string n;
        for (const char *p = info.param.name; *p; p++)
            n += isalnum((unsigned char)*p) ? *p : '_';
        return n;
    });

// With the seek failing, the content is never examined, so only the extension and the starting
// pair decide the result. js gives (-1,1), no extension keeps (18,-1), xap turns (4003,-1) into
// (4003,3), and txt keeps (117,-1).
TEST(DtypeFailures, FailedSeekLeavesThePairToTheExtension)
{
    struct {
        const char *ext;
        Pair start, expected;
    } cases[] = {{"js", {18, -1}, {-1, 1}}, {nullptr, {18, -1}, {18, -1}}, {"xap", {4003, -1}, {4003, 3}},
                 {"txt", {117, -1}, {117, -1}}};
    for (const auto &c : cases) {
        MemFile f(kHtml);
        f.fail_seek = 1;
        EXPECT_EQ(check(kHtml, c.ext, c.start, &f), c.expected) << (c.ext ? c.ext : "none");
    }
}

TEST(DtypeFailures, FailedReadLeavesThePairToTheExtension)
{
    // With the first read failing, the es extension still yields (-1,2). A call with no plug-in
    // and null pair pointers must still return 0.
    MemFile f(kHtml);
    f.fail_read_at = 0;
    EXPECT_EQ(check(kHtml, "es", {28, -1}, &f), (Pair{-1, 2}));
    EXPECT_EQ(sapscan_check_dtype(nullptr, "js", nullptr, nullptr), 0);
}

// A failed read in the text check makes the file no text; the steps after it still run.
TEST(DtypeFailures, TextCheckReadFailureMeansNotText)
{
    MemFile f("plain words\n");
    f.fail_read_at = 2;   // the head is read (to its end), the text check's read fails
    // The empty data string is ignored because f is passed. The expected (-1,11) is the same pair
    // the "empty file" and "bell byte" rows get for content that is not text.
    EXPECT_EQ(check("", nullptr, {18, -1}, &f), (Pair{-1, 11}));
}

// ---- the text check and the tag match ----

TEST(TextCheck, FlagsAndLines)
{
    // Each row holds the data, the enc and alt values passed to check_text_file, and the expected
    // flags and line count. Per the rows, alt lets tags be found in a UTF-16 layout even when enc
    // is 0: LE "<html>" needs alt 1 and BE needs alt 2, while BE with alt 0 gets only TF_TEXT.
    // "a,b\nc,d\ne;f\n" gets no TF_CSV because its separators differ.
    struct {
        std::string data;
        int enc, alt, flags, lines;
    } cases[] = {
        {"<html>", 0, 0, TF_TEXT | TF_HTML, 0},
        {"<p>x</p>\n<script>", 0, 0, TF_TEXT | TF_HTML | TF_SCRIPT, 1},
        {"<svg>\n", 0, 0, TF_TEXT | TF_SVG, 1},
        {"a\tb\nc\td\n", 0, 0, TF_TEXT | TF_CSV, 2},
        {"a,b\nc,d\ne;f\n", 0, 0, TF_TEXT, 3},
        {"plain\n", 0, 0, TF_TEXT, 1},
        {"x\x1fy", 0, 0, 0, 0},
        {std::string("x\vy\0z\f", 6), 0, 0, TF_TEXT, 0},   // VT, NUL and FF are text
        {utf16le("<html>"), 1, 1, TF_TEXT | TF_HTML, 0},
        {utf16le("<html>"), 0, 1, TF_TEXT | TF_HTML, 0},
        {utf16be("<html>"), 0, 2, TF_TEXT | TF_HTML, 0},
        {utf16be("<html>"), 0, 0, TF_TEXT, 0},
        {std::string("\x01\x01", 2), 1, 1, TF_TEXT, 0},   // U+0101 is a letter, not a control
    };
    for (const auto &c : cases) {
        MemFile f(c.data);
        // Starting at -1 catches a path that returns without writing the line count; "<html>" must
        // report 0 because it has no line end.
        int lines = -1;
        EXPECT_EQ(check_text_file(f.plugin(), 0, c.enc, c.alt, &lines), c.flags) << c.data;
        EXPECT_EQ(lines, c.lines) << c.data;
    }
}

// The bell and the tag sit just past the first 4096 bytes, so neither is seen and only TF_TEXT is
// returned. In h, the bell at offset 4000 lies inside the limit, so 100-byte reads still reach it
// and the result is 0.
TEST(TextCheck, ReadsTheFirst4096BytesOnly)
{
    std::string late = std::string(4096, 'x') + "\x07<html>";
    MemFile f(late);
    EXPECT_EQ(check_text_file(f.plugin(), 0, 0, 0, nullptr), TF_TEXT);
    // Short reads are gathered up to the same limit.
    MemFile g(late);
    g.max_chunk = 64;
    EXPECT_EQ(check_text_file(g.plugin(), 0, 0, 0, nullptr), TF_TEXT);
    MemFile h(std::string(4000, 'x') + "\x07");
    h.max_chunk = 100;
    EXPECT_EQ(check_text_file(h.plugin(), 0, 0, 0, nullptr), 0);
}

// "</doc>" ends within the last 128 bytes of f, which gives TF_XML. Adding 130 trailing spaces
// pushes the closing tag out of that window, so g loses the XML flag.
TEST(TextCheck, RootTagOnlyInTheLast128Bytes)
{
    std::string body = "<doc>\n" + std::string(200, 'x') + "\n</doc>";
    MemFile f(body);
    EXPECT_EQ(check_text_file(f.plugin(), 0, 0, 0, nullptr), TF_TEXT | TF_XML);
    MemFile g(body + std::string(130, ' '));
    EXPECT_EQ(check_text_file(g.plugin(), 0, 0, 0, nullptr), TF_TEXT);
    // The '>' must not be the first byte of those read.
    MemFile h("<doc>" + std::string(200, 'x') + ">" + std::string(127, ' '));
    // h is 5 + 200 + 1 + 127 = 333 bytes long, so its last 128 bytes begin exactly at the '>'.
    EXPECT_EQ(check_text_file(h.plugin(), 0, 0, 0, nullptr), TF_TEXT);
}

// An empty file, a failed seek and a null plug-in all give 0 flags, not TF_TEXT.
TEST(TextCheck, SizeAndSeekFailures)
{
    MemFile empty("");
    EXPECT_EQ(check_text_file(empty.plugin(), 0, 0, 0, nullptr), 0);
    MemFile f("<html>");
    f.fail_seek = 1;
    EXPECT_EQ(check_text_file(f.plugin(), 0, 0, 0, nullptr), 0);
    EXPECT_EQ(check_text_file(nullptr, 0, 0, 0, nullptr), 0);
}

// match_tags returns an id for the tag at p, and every row is run in all three encodings. With
// leading set, the tag name must end inside the buffer with a recognised end: "<html", "<htmlx>"
// and "<html1" give 0. "<b>" gives 2 only with leading set, and "<script>" gives 6 without leading
// but 2 with it.
TEST(MatchTags, TagMustEndInTheBuffer)
{
    struct {
        std::string text;
        int leading, enc, id;
    } cases[] = {
        {"<html>", 1, 0, 2}, {"<HTML ", 0, 0, 2}, {"<a:b>", 1, 0, 0}, {"<a href=x>", 0, 0, 2},
        {"<script>", 0, 0, 6}, {"<script>", 1, 0, 2}, {"<html", 1, 0, 0}, {"<htmlx>", 1, 0, 0},
        {"<b>", 0, 0, 0}, {"<b>", 1, 0, 2}, {"<?xml ", 0, 0, 8}, {"<svg/", 0, 0, 16},
        {"<xsl:stylesheet ", 0, 0, 32}, {"<hta:application ", 0, 0, 256}, {"<html1", 1, 0, 0},
    };
    for (const auto &c : cases) {
        for (int enc : {0, 1, 2}) {
            std::string b = in_enc(c.text, enc);
            const uint8_t *p = reinterpret_cast<const uint8_t *>(b.data());
            EXPECT_EQ(match_tags(c.leading, p, p, p + b.size(), enc), c.id) << c.text << " enc " << enc;
        }
    }
}

// ---- the classifiers ----

int classify(const std::string &data, int enc, scan_handler handler, uint32_t chunk = 0)
{
    // Scans the data with the classify length limit and the given handler. A non-zero chunk caps
    // each read, so the handler sees keywords and frames split across calls.
    MemFile f(data);
    f.max_chunk = chunk;
    return scan_file(f.plugin(), nullptr, SAPSCAN_CLASSIFY_MAX_LEN, enc, handler);
}

// Rows must give the same result in every encoding and with 1- and 3-byte reads. JavaScript needs
// var plus a function header reaching '{'. VBScript needs dim plus "end if", "end sub" or a
// Function line. Keyword prefixes or suffixes such as "avar" or "dimension" do not count.
TEST(Classifiers, JsKeywords)
{
    struct {
        std::string text;
        int result;
    } cases[] = {
        {"var a;\nfunction f(x, y) {", SAPSCAN_CLASS_JAVASCRIPT},
        {"function f (x)\n{\n}\nvar a\n", SAPSCAN_CLASS_JAVASCRIPT},   // the body brace may start a line
        {"function\tf\t(x)\t{ } var\ta", SAPSCAN_CLASS_JAVASCRIPT},
        {"var a; f = function($x, _y) {", SAPSCAN_CLASS_JAVASCRIPT},
        {"dim a\nend if\n", SAPSCAN_CLASS_VBSCRIPT},
        {"DIM a\nEND   SUB\n", SAPSCAN_CLASS_VBSCRIPT},
        {"dim a\nFunction f(x)\r\n", SAPSCAN_CLASS_VBSCRIPT},
        {"dim a\nend while\n", 0},
        {"avar a; function f() {", 0},
        {"dimension x\nend sub\n", 0},
        {"var a", 0},
        {"", 0},
    };
    for (const auto &c : cases) {
        for (int enc : {0, 1, 2}) {
            for (uint32_t chunk : {0u, 1u, 3u}) {
                int r = classify(in_enc(c.text, enc), enc, scan_js_keyword, chunk);
                // Results of 0 or below are compared as 0, so the rows list 0 for "no class".
                EXPECT_EQ(r > 0 ? r : 0, c.result) << c.text << " enc " << enc << " chunk " << chunk;
            }
        }
    }
}

// The SWIFT heading needs blocks 1, 2 and 4 in that order, with the text of block 4 starting on
// its own line and ETX at the end. Leading blanks are allowed. Each row is also run with one-byte
// reads.
TEST(Classifiers, SwiftHeading)
{
    struct {
        std::string text;
        int result;
    } cases[] = {
        {kSwift, SAPSCAN_CLASS_SWIFT},
        {" \t" + kSwift, SAPSCAN_CLASS_SWIFT},
        {kSoh + "{1:A}{2:B}{4:\n:20:R\n-}" + kEtx, SAPSCAN_CLASS_SWIFT},
        {kSoh + "{2:B}{1:A}{4:\n-}" + kEtx, 0},          // blocks out of order
        {kSoh + "{1:A}{2:B}{4:x\n-}" + kEtx, 0},        // the text block starts on its own line
        {kSoh + "{1:A}{2:B}{4:\n-}x", 0},               // no ETX
    };
    for (const auto &c : cases) {
        for (uint32_t chunk : {0u, 1u}) {
            int r = classify(c.text, 0, scan_swift_heading, chunk);
            EXPECT_EQ(r > 0 ? r : 0, c.result) << c.text << " chunk " << chunk;
        }
    }
    // Nested braces within one read: the depth is counted within each call.
    int r = classify(kSoh + "{1:A}{2:B}{3:{108:X}}{4:\n:20:R\n-}{5:{CHK:1}}" + kEtx, 0, scan_swift_heading);
    EXPECT_EQ(r, SAPSCAN_CLASS_SWIFT);
}

// Statement rows need the :20:, :25:, :28C:, opening and closing balance fields, each with a value
// and each line ended. Only a :86: field may run onto a following line. Rows run in 8-bit and
// UTF-16LE.
TEST(Classifiers, Mt940)
{
    struct {
        std::string text;
        int result;
    } cases[] = {
        {kMt940, SAPSCAN_CLASS_SWIFT},
        {":20:A\n:25A:B\n:28C:C\n:60A:D\n:62A:E\n", SAPSCAN_CLASS_SWIFT},
        {":20:A\n:25:B\n:28C:C\n:60F:D\n", 0},              // no closing balance
        {":20:A\nfree text\n:25:B\n:28C:C\n:60F:D\n:62F:E\n", 0},   // text outside a :86: field
        {":20:A\n:25:B\n:28C:C\n\n:60F:D\n:62F:E\n", 0},     // an empty line
        {":20:\n:25:B\n:28C:C\n:60F:D\n:62F:E\n", 0},        // a field without its value
        {":20:A :25:B :28C:C :60F:D :62F:E", 0},             // one line without its end
    };
    for (const auto &c : cases) {
        for (int enc : {0, 1}) {
            int r = classify(in_enc(c.text, enc), enc, scan_text_buf_for_swift_mt940);
            EXPECT_EQ(r > 0 ? r : 0, c.result) << c.text << " enc " << enc;
        }
    }
}

// ---- trace lines ----

TEST(DtypeTrace, LinesOfTheSteps)
{
    // In "ab\x07", the control byte at offset 2 of 3 makes the file not text, so it becomes
    // (-1,11). The log shows that the file and MT940 classifiers still run on that pair.
    LogCapture log;
    EXPECT_EQ(check("ab\x07", "txt", {18, -1}), (Pair{-1, 11}));
    for (const char *line : {"bt_gstrs_match(bt_gstrs_file_type_tags,1,3) = 0,1@0",
                             "[SCAN] re-classify(0,0) doing: kxd_type(18.-1)", "check_text_file(0,0) doing: ...",
                             "check_text_file(0,0) found: 0x07@2/3",
                             "[SCAN] re-classify(0) done: kxd_type(-1.11) matched =0",
                             "[SCAN] re-classify file (encoding=0) doing: kxd_type(-1.11)",
                             "[SCAN] re-classify file for SWIFT MT940 (encoding=0) doing: kxd_type(-1.11)",
                             "[SCAN] re-classify file for SWIFT MT940 (encoding=0) done: kxd_type(-1.11)",
                             "[SCAN] re-classify file done: kxd_type(-1.11)", "check_dtype() done: dt_type(-1,11)"})
        EXPECT_TRUE(log.has_line(5, line)) << line;

    // Starting from (28,-1), script text goes through the text-file classifier. check_text_file
    // reports 0 flags, yet the pair still ends as (-1,1).
    LogCapture text_log;
    EXPECT_EQ(check("var a; function f() {", nullptr, {28, -1}), (Pair{-1, 1}));
    for (const char *line : {"[SCAN] re-classify text file (encoding=0) doing: kxd_type(28.-1)",
                             "[SCAN] re-classify text file done: kxd_type(-1.1)", "check_text_file(0,0) done: 0"})
        EXPECT_TRUE(text_log.has_line(5, line)) << line;
}

// A failed seek is logged at level 3 with the call, its return value -1 and the code -5.
TEST(DtypeTrace, FailuresAtLevelThree)
{
    LogCapture log;
    MemFile f("x");
    f.fail_seek = 1;
    check("", nullptr, {18, -1}, &f);
    EXPECT_TRUE(log.contains("[zv_am/3] | ioplugin->cf_Seek() = -1 failed: -5 | "));
}

}  // namespace
