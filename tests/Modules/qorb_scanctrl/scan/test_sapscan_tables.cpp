// The scanner's tables: the exported rows, the groups and patterns built
// from them in every form, the character classes, and their life cycle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "scan_test_util.h"

namespace {

// Checks the exported tables row by row, then the matchers built from them and their life cycle.
// Rows are compared as text of a given length, so embedded NUL bytes count, together with their
// ids. Three-form groups and patterns are indexed by encoding, 0 for 8-bit and 1 and 2 for UTF-16
// little- and big-endian, and must match their rows in capitals; the one-form ones are 8-bit and
// case-sensitive. Each 256-entry character class is checked bit by bit against an exact byte list.
// The last test tears the tables down and rebuilds them, leaving them built afterwards.
const testing::Environment *const tables = testing::AddGlobalTestEnvironment(new ScannerTables);

// Expected names in table order; the test compares position by position, so a name added to
// utf8_html_event_tags must be added here at the same place.
const char *const kEventNames[] = {
    "onabort", "onactivate", "onafterprint", "onafterupdate", "onbeforeactivate", "onbeforecopy", "onbeforecut",
    "onbeforedeactivate", "onbeforeeditfocus", "onbeforepaste", "onbeforeprint", "onbeforeunload",
    "onbeforeupdate", "onbegin", "onblur", "onbounce", "oncanplay", "oncanplaythrough", "oncellchange", "onchange",
    "onclick", "oncontextmenu", "oncontrolselect", "oncopy", "oncut", "ondataavailable", "ondatasetchanged",
    "ondatasetcomplete", "ondblclick", "ondeactivate", "ondrag", "ondragdrop", "ondragend", "ondragenter",
    "ondragleave", "ondragover", "ondragstart", "ondrop", "ondurationchange", "onemptied", "onend", "onended",
    "onerror", "onerrorupdate", "onfilterchange", "onfinish", "onfocus", "onfocusin", "onfocusout",
    "onhashchange", "onhelp", "oninput", "oninvalid", "onkeydown", "onkeypress", "onkeyup", "onlayoutcomplete",
    "onload", "onloadeddata", "onloadedmetadata", "onloadstart", "onlosecapture", "onmediacomplete",
    "onmediaerror", "onmessage", "onmousedown", "onmouseenter", "onmouseleave", "onmousemove", "onmouseout",
    "onmouseover", "onmouseup", "onmousewheel", "onmove", "onmoveend", "onmovestart", "onoffline", "ononline",
    "onopen", "onoutofsync", "onpagehide", "onpageshow", "onpaste", "onpause", "onplay", "onplaying",
    "onpopstate", "onprogress", "onpropertychange", "onratechange", "onreadystatechange", "onrepeat", "onreset",
    "onresize", "onresizeend", "onresizestart", "onresume", "onreverse", "onrowsdelete", "onrowexit",
    "onrowsinserted", "onrowenter", "onscroll", "onsearch", "onseeked", "onseeking", "onselect",
    "onselectionchange", "onselectstart", "onshow", "onstalled", "onstart", "onstop", "onstorage", "onsubmit",
    "onsuspend", "onsyncrestored", "ontimeupdate", "ontoggle", "ontouchcancel", "ontouchend", "ontouchmove",
    "ontouchstart", "ontrackchange", "onundo", "onunload", "onurlflip", "onvolumechange", "onwaiting", "onwheel",
};

std::string row_text(const bt_row &r)
{
    // Rows are not NUL-terminated strings: exactly len bytes are taken, so "CAR\0" "2.00" keeps
    // its NUL.
    return std::string(r.text, r.len);
}

TEST(SapscanRows, EventTagsHoldThe130NamesInOrder)
{
    // Both counts are checked first so the loop cannot read past either array.
    ASSERT_EQ(sizeof(utf8_html_event_tags) / sizeof(bt_row), 130u);
    ASSERT_EQ(sizeof(kEventNames) / sizeof(kEventNames[0]), 130u);
    for (size_t i = 0; i < 130; i++) {
        EXPECT_EQ(row_text(utf8_html_event_tags[i]), kEventNames[i]) << i;
        // Every event name carries id 10, the id the stream samples report for event attributes.
        EXPECT_EQ(utf8_html_event_tags[i].id, 10) << i;
    }
}

TEST(SapscanRows, RowLayoutIs24Bytes)
{
    // Pins the size and field offsets, so any change to bt_row's fields shows up here.
    EXPECT_EQ(sizeof(bt_row), 24u);
    EXPECT_EQ(offsetof(bt_row, text), 8u);
    EXPECT_EQ(offsetof(bt_row, len), 16u);
    EXPECT_EQ(offsetof(bt_row, id), 18u);
}

struct RowTable {
    const char *name;
    const bt_row *rows;
    size_t count;
    // Each pair holds the row text and its id, in table order.
    std::vector<std::pair<std::string, int>> expect;
};

// Expands to the table's name as a string, the table itself and its row count, filling the first
// three fields of RowTable.
#define ROWS(t) #t, t, sizeof(t) / sizeof(t[0])

// The double quote is appended as a char.
const std::string kXhtml = std::string("<!DOCTYPE html PUBLIC ") + '"' + "-//W3C//DTD XHTML";

// "CAR\0" "2.00" is split so the digit 2 is not taken into the octal escape \0, and the explicit
// length 8 keeps the NUL.
const RowTable kRowTables[] = {
    {ROWS(utf8_file_type_tags),
     {{"CAR 2.00", 1}, {std::string("CAR\0" "2.00", 8), 1}, {"CAR 2.01", 1}, {std::string("CAR\0" "2.01", 8), 1},
      {std::string("\x50\x02\x00", 3), 2}, {"iTut", 3}, {"\xEF\xBB\xBF", 4}, {"\xFF\xFE", 5}, {"\xFE\xFF", 6}}},
    {ROWS(utf8_pdf_js_tags),
     {{"/JS", 7}, {"/#4aS", 7}, {"/#4AS", 7}, {"/J#53", 7}, {"/#4a#53", 7}, {"/#4A#53", 7}}},
    {ROWS(utf8_html_script_tags),
     {{"<script", 1},     {"<applet", 2},       {"<object", 3},        {"<embed", 4},
      {"<?xml-stylesheet", 11}, {"<!--", 12},   {"<!--!>", 12},        {"<!---!>", 12},
      {"<!--[if", 13},    {"<![if", 14},        {"<![endif]-->", 15},  {"<iframe", 16},
      {"<xsl:element", 26}, {"<xsl:attribute", 27}, {"</xsl:attribute", 47}, {"<xsl:value-of", 48},
      {"<xsl:text", 49},  {"<noframes", 32},    {"<noscript", 33},     {"<style", 30},
      {"<textarea", 31},  {"<title", 29},       {"<meta", 34},         {"</iframe", 43},
      {"</noframes", 44}, {"</noscript", 45}}},
    {ROWS(utf8_html_xsl_script_tags),
     {{"script", 1}, {"applet", 2}, {"object", 3}, {"embed", 4}, {"%", 38}, {"?php", 39}}},
    {ROWS(utf8_html_attr_tags),
     {{"action", 18},   {"background", 18}, {"cite", 18},     {"classid", 18},  {"codebase", 18}, {"content", 35},
      {"data", 18},     {"dynsrc", 18},     {"formaction", 18}, {"href", 18},   {"icon", 18},     {"longdesc", 18},
      {"lowsrc", 18},   {"manifest", 18},   {"name", 28},     {"profile", 18},  {"poster", 18},   {"src", 18},
      {"srcdoc", 17},   {"usemap", 18},     {"style", 40},    {"charset", 36}}},
    {ROWS(utf8_html_pcdata_end_tags),
     {{"</iframe", 16}, {"</noframes", 32}, {"</noscript", 33}, {"</script", 1}, {"</style", 30},
      {"</textarea", 31}, {"</title", 29}, {"<!--", 12}}},
    {ROWS(utf8_html_file_tags),
     {{"<a href", 2}, {"<body", 2}, {"<head", 2}, {"<html", 2}, {"<img", 2}, {"<pre", 2}, {"<script", 6},
      {"<table", 2}, {"<title", 2}, {"<?xml", 8}, {"<svg", 16}, {"<xsl:stylesheet", 32}, {kXhtml, 64},
      {"<HTA:APPLICATION", 256}}},
    {ROWS(utf8_html_file_leading_tags),
     {{"<a", 2},      {"<abbr", 2},   {"<acronym", 2}, {"<address", 2}, {"<applet", 2}, {"<area", 2},
      {"<b", 2},      {"<base", 2},   {"<bdo", 2},     {"<big", 2},     {"<blockquote", 2}, {"<body", 2},
      {"<br", 2},     {"<button", 2}, {"<div", 2},     {"<font", 2},    {"<h1", 2},     {"<head", 2},
      {"<html", 2},   {"<iframe", 2}, {"<img", 2},     {"<meta", 2},    {"<p", 2},      {"<param", 2},
      {"<pre", 2},    {"<script", 2}, {"<style", 2},   {"<table", 2},   {"<title", 2},  {"<?xml", 8},
      {"<svg", 16},   {"<xsl:stylesheet", 32}, {kXhtml, 64}, {"<HTA:APPLICATION", 256}}},
    {ROWS(utf8_vbs_tags), {{"sub", 128}, {"if", 128}}},
    {ROWS(utf8_uri_scheme_tags),
     {{"data:", 19}, {"http://", 20}, {"https://", 20}, {"javascript:", 21}, {"vbscript:", 22}}},
    {ROWS(utf8_uri_charset_tags), {{"utf-8", 23}, {"utf-16", 24}, {"utf-16le", 24}, {"utf-16be", 25}}},
    {ROWS(utf8_asp_tags), {{"<%", 5}, {"<%--", 37}, {"<?php", 6}}},
    {ROWS(utf8_css_tags), {{"url(", 41}, {"expression(", 42}}},
    {ROWS(utf8_swift_tags), {{"{1:", 50}, {"{2:", 51}, {"{3:", 52}, {"{4:", 53}, {"{5:", 54}}},
    {ROWS(utf8_swift_mt940_tags),
     {{":20:", 55}, {":25:", 56}, {":25A:", 57}, {":28C:", 58}, {":60A:", 59}, {":60F:", 60}, {":62A:", 61},
      {":62F:", 62}, {":86:", 63}}},
};

TEST(SapscanRows, EveryTableHoldsItsRowsInOrder)
{
    for (const RowTable &t : kRowTables) {
        ASSERT_EQ(t.count, t.expect.size()) << t.name;
        for (size_t i = 0; i < t.count; i++) {
            // Every row's reserved field must be 0.
            EXPECT_EQ(t.rows[i].reserved, 0u) << t.name << " " << i;
            EXPECT_EQ(row_text(t.rows[i]), t.expect[i].first) << t.name << " " << i;
            EXPECT_EQ(t.rows[i].id, t.expect[i].second) << t.name << " " << i;
        }
    }
    // 22 bytes of "<!DOCTYPE html PUBLIC ", the quote and the 17 bytes after it make 40.
    EXPECT_EQ(kXhtml.size(), 40u);
}

// ---- built groups ----

std::string upper(std::string s)
{
    // ASCII only: bytes outside a to z, including those above 0x7F, pass unchanged.
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return s;
}

struct GroupCase {
    const char *name;
    bt_gstrs *group;   // three forms
    const bt_row *rows;
    size_t count;
};

// Like ROWS, but also names the built group; the count comes from the source rows, because the
// group's own count is what is checked.
#define GROUP3(g, r) #g, g, r, sizeof(r) / sizeof(r[0])

const GroupCase kGroups[] = {
    {GROUP3(bt_gstrs_html_script_tags, utf8_html_script_tags)},
    {GROUP3(bt_gstrs_html_xsl_script_tags, utf8_html_xsl_script_tags)},
    {GROUP3(bt_gstrs_html_event_tags, utf8_html_event_tags)},
    {GROUP3(bt_gstrs_html_attr_tags, utf8_html_attr_tags)},
    {GROUP3(bt_gstrs_html_pcdata_end_tags, utf8_html_pcdata_end_tags)},
    {GROUP3(bt_gstrs_html_file_tags, utf8_html_file_tags)},
    {GROUP3(bt_gstrs_html_file_leading_tags, utf8_html_file_leading_tags)},
    {GROUP3(bt_gstrs_vbs_tags, utf8_vbs_tags)},
    {GROUP3(bt_gstrs_uri_scheme_tags, utf8_uri_scheme_tags)},
    {GROUP3(bt_gstrs_uri_charset_tags, utf8_uri_charset_tags)},
    {GROUP3(bt_gstrs_asp_tags, utf8_asp_tags)},
    {GROUP3(bt_gstrs_css_tags, utf8_css_tags)},
    {GROUP3(bt_gstrs_swift_tags, utf8_swift_tags)},
    {GROUP3(bt_gstrs_swift_mt940_tags, utf8_swift_mt940_tags)},
};

// Every row of a three-form group matches itself, in capitals, followed by
// a blank, in each encoding, with its own id.
TEST(SapscanGroups, EveryRowMatchesWithoutCaseInEveryEncoding)
{
    for (const GroupCase &g : kGroups) {
        for (bt_encoding enc : {0, 1, 2}) {
            // g.group holds one built form per encoding.
            const bt_gstrs &group = g.group[enc];
            ASSERT_EQ(group.count, g.count) << g.name << " " << enc;
            // All three forms ignore case; the UTF-16 forms also carry their byte-order flag.
            EXPECT_EQ(group.flags & (BT_NOCASE | BT_BUILD_UTF16LE | BT_BUILD_UTF16BE),
                      enc == 0 ? BT_NOCASE : enc == 1 ? BT_NOCASE | BT_BUILD_UTF16LE : BT_NOCASE | BT_BUILD_UTF16BE);
            for (size_t i = 0; i < g.count; i++) {
                // For example, "<script" becomes "<SCRIPT ", turned into one- or two-byte units.
                std::string text = text_units(upper(row_text(g.rows[i])) + " ", enc);
                const bt_str *item = nullptr;
                // 0 means a match, and item then points at the matched entry.
                EXPECT_EQ(bt_gstrs_match(&group, text.data(), uint32_t(text.size()), 1, &item), 0)
                    << g.name << " " << i << " " << enc;
                ASSERT_NE(item, nullptr) << g.name << " " << row_text(g.rows[i]) << " enc " << enc;
                EXPECT_EQ(item->id, g.rows[i].id) << g.name << " " << row_text(g.rows[i]);
                // size counts bytes, so the UTF-16 forms of the 7-character "<script" row give 14.
                EXPECT_EQ(item->size, g.rows[i].len * (enc == 0 ? 1u : 2u));
            }
        }
    }
}

TEST(SapscanGroups, ScriptTagsInUtf16LeMatchCapitalScript)
{
    const std::string text = text_units("<SCRIPT", BT_ENC_UTF16LE);
    const bt_str *item = nullptr;
    EXPECT_EQ(bt_gstrs_match(&bt_gstrs_html_script_tags[1], text.data(), uint32_t(text.size()), 1, &item), 0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->id, 1);
    // The 8-bit form does not read UTF-16.
    item = nullptr;
    // [0] is the 8-bit form; the zero bytes between the letters keep it from matching, so it
    // returns 1.
    EXPECT_EQ(bt_gstrs_match(&bt_gstrs_html_script_tags[0], text.data(), uint32_t(text.size()), 1, &item), 1);
}

TEST(SapscanGroups, OneFormGroupsAreCaseSensitiveEightBit)
{
    struct Case {
        const bt_gstrs *group;
        std::string text;
        int id;   // 0: no match
    } cases[] = {
        {&bt_gstrs_pdf_js, "/JS ", 7},
        {&bt_gstrs_pdf_js, "/#4a#53(", 7},
        {&bt_gstrs_pdf_js, "/js ", 0},
        {&bt_gstrs_file_type_tags, std::string("CAR\0" "2.01 x", 10), 1},
        {&bt_gstrs_file_type_tags, "car 2.01 x", 0},
        {&bt_gstrs_file_type_tags, std::string("\x50\x02\x00\x01", 4), 2},
        {&bt_gstrs_file_type_tags, "iTut....", 3},
        {&bt_gstrs_file_type_tags, "\xEF\xBB\xBF<html>", 4},
        {&bt_gstrs_file_type_tags, "\xFF\xFE<\x00", 5},
        {&bt_gstrs_file_type_tags, "\xFE\xFF\x00<", 6},
    };
    for (const Case &c : cases) {
        const bt_str *item = nullptr;
        // One-form groups take the text as given, with no case folding or conversion.
        int r = bt_gstrs_match(c.group, c.text.data(), uint32_t(c.text.size()), 1, &item);
        if (c.id == 0) {
            EXPECT_EQ(item, nullptr) << c.text;
            // No match gives 1 and leaves item null.
            EXPECT_EQ(r, 1) << c.text;
        } else {
            ASSERT_NE(item, nullptr) << c.text;
            EXPECT_EQ(item->id, c.id) << c.text;
        }
    }
    // Flags 0 means no BT_NOCASE and no UTF-16 build, which is why "/js " and "car 2.01 x" fail.
    EXPECT_EQ(bt_gstrs_pdf_js.flags, 0u);
    EXPECT_EQ(bt_gstrs_file_type_tags.flags, 0u);
}

TEST(SapscanPatterns, BuiltInTheirForms)
{
    struct One {
        const bt_str *str;
        std::string text;
    } ones[] = {{&bt_str_pkzip, "PK\x03\x04"}, {&bt_str_pdf_script, "/SCRIPT"}, {&bt_str_gif_89, "GIF89a"},
                {&bt_str_gif_87, "GIF87a"}};
    for (const One &o : ones) {
        int m = 0;
        EXPECT_EQ(o.str->mask, nullptr) << o.text;
        // bt_str_match returns 0 and sets m to 1 on a match.
        EXPECT_EQ(bt_str_match(o.str, o.text.data(), uint32_t(o.text.size()), &m), 0);
        EXPECT_EQ(m, 1) << o.text;
        std::string lower = o.text;
        for (char &c : lower)
            c = char(tolower(c));
        // Only texts that contain letters are tried in lower case, and they must fail, so these
        // patterns are case-sensitive.
        if (lower != o.text) {
            EXPECT_EQ(bt_str_match(o.str, lower.data(), uint32_t(lower.size()), &m), 1) << o.text;
        }
    }

    struct Three {
        const bt_str *str;
        const char *text;
    } threes[] = {
        {bt_str_html_comment_end, "-->"},    {bt_str_html_comment_excl_end, "--!>"},
        {bt_str_html_style_end, "</style"},  {bt_str_html_cond_reveal_end, "<![endif]>"},
        {bt_str_uri_charset, "charset"},     {bt_str_uri_base64, "base64"},
        {bt_str_meta_content_url, "url"},    {bt_str_meta_content_charset, "charset"},
        {bt_str_meta_content_utf7, "utf-7"}, {bt_str_js_var, "var"},
        {bt_str_js_function, "function"},    {bt_str_vbs_dim, "dim"},
        {bt_str_vbs_end, "end"},             {bt_str_asp_rem, "rem"},
        {bt_str_asp_comment, "<%--"},        {bt_str_asp_comment_end, "--%>"},
        {bt_str_asp_php, "<?php"},
    };
    for (const Three &t : threes) {
        for (bt_encoding enc : {0, 1, 2}) {
            // The three-form patterns are indexed by encoding, like the groups, and must match
            // their text in capitals in each form.
            std::string text = text_units(upper(t.text), enc);
            int m = 0;
            EXPECT_EQ(bt_str_match(&t.str[enc], text.data(), uint32_t(text.size()), &m), 0) << t.text << enc;
            EXPECT_EQ(m, 1) << t.text << " enc " << enc;
            // The size in bytes doubles for UTF-16: "<![endif]>" is 10 bytes in 8-bit form and 20
            // in the others.
            EXPECT_EQ(t.str[enc].size, strlen(t.text) * (enc == 0 ? 1 : 2));
        }
    }
}

// ---- character classes ----

struct ClassCase {
    const char *name;
    // 256 entries, one per byte value, each a mask of class bits.
    const uint16_t *chars;
    std::vector<std::pair<uint16_t, std::string>> bits;   // mask, exactly the bytes that carry it
};

std::string range(int first, int last)
{
    std::string s;
    for (int c = first; c <= last; c++)
        s += char(c);
    return s;
}

const std::string kLetters = range('A', 'Z') + range('a', 'z');
const std::string kDigits = range('0', '9');
// A one-byte string holding NUL; a "\0" literal would give an empty std::string.
const std::string kNul(1, '\0');

// A byte may carry several bits: NUL carries both 0x040 and 0x080 in the html class. The asp bit
// 0x001 includes \x01, the byte in the non_text_byte_abandons sample.
const ClassCase kClasses[] = {
    {"html", bt_chars_html_chars,
     {{0x001, ">"}, {0x002, " \t\r\n\f"}, {0x004, "'"}, {0x008, "\""}, {0x010, "="}, {0x020, "/"},
      {0x040, kNul + "\v"}, {0x080, kNul}, {0x100, "<"}, {0x200, "`"}}},
    {"uri", bt_chars_uri_chars,
     {{0x01, "jJ"}, {0x02, "dD"}, {0x04, " \t\r\n\v\f"}, {0x08, ",;"}, {0x10, "`" + range(1, 0x20)}}},
    {"meta_content", bt_chars_meta_content_chars, {{0x01, " \t\r\n\v\f"}, {0x02, ";,"}}},
    {"js", bt_chars_js_chars,
     {{0x01, "vdDeEfF"}, {0x02, kLetters + kDigits + "$_"}, {0x04, "\t\v\f "}, {0x08, "\n\r"}, {0x10, "(){"}}},
    {"asp", bt_chars_asp_chars,
     {{0x001, range(1, 8) + "\v\f" + range(0x0E, 0x1F) + range(0x7F, 0xFF)},
      {0x002, "'/Rr\"<%\\"},
      {0x004, "\n"},
      {0x008, "*"},
      {0x010, "-"},
      {0x020, "\""},
      {0x040, "<"},
      {0x080, "%"},
      {0x100, "\\"}}},
    {"css", bt_chars_css_chars,
     {{0x01, "ueUE"}, {0x02, " \t\r\n\f"}, {0x04, "'"}, {0x08, "\""}, {0x10, ")"}, {0x20, "/"}}},
    {"pdf", bt_chars_pdf_chars, {{0x01, " \t\r\n\f\v"}}},
    {"swift", bt_chars_swift_chars, {{0x01, " \t"}, {0x02, "\n"}, {0x04, "{}"}}},
};

TEST(SapscanClasses, EveryBitHoldsExactlyItsCharacters)
{
    for (const ClassCase &c : kClasses) {
        uint16_t all = 0;
        for (const auto &bit : c.bits) {
            all |= bit.first;
            // Each byte must carry the bit exactly when it is listed, so a byte missing from or
            // added to a class fails.
            for (int b = 0; b < 256; b++) {
                bool want = bit.second.find(char(b)) != std::string::npos;
                EXPECT_EQ((c.chars[b] & bit.first) != 0, want)
                    << c.name << " bit 0x" << std::hex << bit.first << " byte 0x" << b;
            }
        }
        // No byte may carry a bit outside the listed masks.
        for (int b = 0; b < 256; b++)
            EXPECT_EQ(c.chars[b] & ~all, 0) << c.name << " byte " << b;
    }
}

// ---- life cycle ----

TEST(SapscanInit, FiniClearsAndInitRebuilds)
{
    // Tears the built tables down: counts go back to 0 and data pointers to null.
    sapscan_scan_fini();
    EXPECT_EQ(bt_gstrs_html_event_tags[2].count, 0u);
    EXPECT_EQ(bt_str_asp_php[1].data, nullptr);
    EXPECT_EQ(bt_gstrs_pdf_js.items, nullptr);
    LogCapture log;
    // The rebuild logs xslt_init() done at level 4 and restores all 130 event names.
    EXPECT_EQ(sapscan_scan_init(), 0);
    EXPECT_TRUE(log.has_line(4, "xslt_init() done"));
    EXPECT_EQ(bt_gstrs_html_event_tags[2].count, 130u);
    // A second initialisation rebuilds in place without leaking.
    EXPECT_EQ(sapscan_scan_init(), 0);
    // 26 is the row count of utf8_html_script_tags, so the second build did not add entries twice.
    EXPECT_EQ(bt_gstrs_html_script_tags[1].count, 26u);
    EXPECT_EQ(bt_html_entities[0].count, 28u);   // the decoders' tables too
}

}  // namespace
