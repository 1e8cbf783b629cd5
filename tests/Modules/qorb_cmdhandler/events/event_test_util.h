/* Reading and writing event documents in tests: through the framework, and
 * through a conforming parser to see what the plugin's side reads. */
#ifndef EVENT_TEST_UTIL_H
#define EVENT_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/mstream.h>

#include "xml_conforming_reader.h"
#include "zva_core/xml_object.h"
#include "zva_core/xml_utf8.h"

inline std::string U8(const wxString &s)
{
    return ZvaCore::ToUTF8(s);
}

inline int ParseText(ZvaCore::XMLObject &obj, const std::string &text)
{
    wxMemoryInputStream in(text.data(), text.size());
    return obj.FromXML(in);
}

inline std::string WriteText(const ZvaCore::XMLObject &obj, bool all = false)
{
    wxMemoryOutputStream out;
    EXPECT_EQ(0, obj.ToXML(out, 0, all));
    std::string text(out.GetLength(), '\0');
    out.CopyTo(&text[0], text.size());
    return text;
}

/* The elements of the written document as a conforming parser reads them;
 * a document it refuses fails the test. */
inline std::vector<ConformingElement> ReadWritten(const ZvaCore::XMLObject &obj, bool all = false)
{
    std::string text = WriteText(obj, all);
    std::vector<ConformingElement> elements;
    std::string error = ReadConforming(text, &elements);
    EXPECT_EQ("", error) << text;
    return elements;
}

inline const std::string kReplacement = "\xef\xbf\xbd";

/* Values as a setter gets them (UTF-8) and as a conforming parser reads
 * them back from the written event. */
struct ValueCase {
    const char *what;
    std::string value;
    std::string readBack;
};

inline const std::vector<ValueCase> &HostileValues()
{
    static const std::vector<ValueCase> cases = {
        {"markup", "a & b < c > d \" e ' f", "a & b < c > d \" e ' f"},
        {"references as text", "&amp; &#10; &lt;", "&amp; &#10; &lt;"},
        {"non-ASCII", "v\xc3\xa4rde \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
         "v\xc3\xa4rde \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
        {"line breaks and tab", "cmd\t--x\nline\r\nend\r", "cmd\t--x\nline\r\nend\r"},
        {"blanks kept", "  two  ", "  two  "},
        {"control characters", "/tmp/a\x01\x1b" "b", "/tmp/a" + kReplacement + kReplacement + "b"},
        {"U+FFFE and U+FFFF", "x\xef\xbf\xbey\xef\xbf\xbf", "x" + kReplacement + "y" + kReplacement},
        {"CDATA end and comment", "]]> <!-- --> <?pi?>", "]]> <!-- --> <?pi?>"},
        {"empty", "", ""},
    };
    return cases;
}

/* Attribute names of one element, in document order. */
inline std::vector<std::string> AttrNames(const ConformingElement &e)
{
    std::vector<std::string> names;
    for (const auto &a : e.attrs)
        names.push_back(a.first);
    return names;
}

#endif
