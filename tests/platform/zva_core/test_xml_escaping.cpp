/* Every value the writer is given comes out as a document that a conforming
 * XML 1.0 parser reads: characters XML cannot carry become U+FFFD, all
 * others are read back exactly. */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "xml_conforming_reader.h"
#include "xml_test_objects.h"

using namespace ZvaCore;

namespace {

const char kReplacement[] = "\xef\xbf\xbd";

/* The characters XML 1.0 allows (its Char production). */
bool IsXmlChar(uint32_t cp)
{
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

std::string Utf8Of(uint32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

wxString TextOf(const std::vector<uint32_t> &cps)
{
    wxString s;
    for (uint32_t cp : cps)
        s += wxUniChar(cp);
    return s;
}

/* Writes `value` as the "text" attribute and reads it back with expat. */
std::string WriteAndReadConforming(const wxString &value)
{
    TDoc doc;
    doc.m_text = value;
    doc.SetAttributeNull(&doc.m_text, false);
    std::string text = write_text(doc);
    std::vector<ConformingElement> elements;
    std::string error = ReadConforming(text, &elements);
    EXPECT_EQ("", error);
    if (!error.empty() || elements.empty() || elements[0].Attr("text") == nullptr)
        return "(unreadable)";
    return *elements[0].Attr("text");
}

struct CharCase {
    const char *what;
    std::vector<uint32_t> value;
    std::string readBack;
};

TEST(XMLEscaping, CharactersXmlCannotCarryBecomeReplacement)
{
    const std::string r = kReplacement;
    const std::vector<CharCase> cases = {
        {"NUL", {'a', 0x0, 'b'}, "a" + r + "b"},
        {"SOH and US", {0x1, 0x1F}, r + r},
        {"escape", {0x1B, '[', '0', 'm'}, r + "[0m"},
        {"backspace and form feed", {0x8, 0xC}, r + r},
        {"U+FFFE", {'x', 0xFFFE}, "x" + r},
        {"U+FFFF", {0xFFFF, 'y'}, r + "y"},
        {"lone surrogate", {0xD800, 0xDFFF}, r + r},
        {"beyond U+10FFFF", {0x110000}, r},
        {"tab, line feed, carriage return", {0x9, 0xA, 0xD}, "\t\n\r"},
        {"DEL and C1 controls", {0x7F, 0x80, 0x9F}, "\x7f\xc2\x80\xc2\x9f"},
        {"U+FFFD itself", {0xFFFD}, r},
        {"private use and the last plane", {0xE000, 0x10FFFF}, "\xee\x80\x80\xf4\x8f\xbf\xbf"},
        {"markup", {'<', '&', '"', '>', '\''}, "<&\">'"},
    };
    for (const CharCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.readBack, WriteAndReadConforming(TextOf(c.value)));
    }
}

/* Every code point in one value: the document stays readable, and each
 * character comes back as itself or, where XML forbids it, as U+FFFD. */
TEST(XMLEscaping, EveryCodePointKeepsTheDocumentReadable)
{
    std::vector<uint32_t> cps;
    std::string want;
    for (uint32_t cp = 0; cp <= 0x110001; cp++) {
        cps.push_back(cp);
        want += IsXmlChar(cp) ? Utf8Of(cp) : std::string(kReplacement);
    }
    std::string got = WriteAndReadConforming(TextOf(cps));
    ASSERT_EQ(want.size(), got.size());
    EXPECT_TRUE(want == got);
}

/* What was replaced stays replaced: a second pass writes the same bytes. */
TEST(XMLEscaping, ReplacedValuesAreStableOverReadAndWrite)
{
    TDoc doc;
    doc.m_text = TextOf({'p', 0x0, 0x1, 0xFFFE, 0xD800, '\t', 0x10FFFF});
    doc.SetAttributeNull(&doc.m_text, false);
    std::string once = write_text(doc);
    TDoc back;
    ASSERT_EQ(0, parse_text(back, once)) << ToUTF8(back.GetParseError());
    EXPECT_EQ(once, write_text(back));
    EXPECT_EQ("", ReadConforming(once, nullptr));
}

} // namespace
