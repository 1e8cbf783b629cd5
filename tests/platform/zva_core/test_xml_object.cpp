/* The XML object framework: null state, output order and escaping, parsing,
 * refusal without side effects, lists, copying. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "xml_test_objects.h"
#include "zva_core/xml_markup.h"
#include "text_match.h"

using namespace ZvaCore;

namespace {

// Turns a wxString into UTF-8 so it can be compared with std::string literals and printed in
// failure messages.
std::string u8(const wxString &s)
{
    return ToUTF8(s);
}

TEST(XMLObject, OnlyPresentAttributesAreWrittenInRegistrationOrder)
{
    TDoc doc;
    // m_flag has no default value yet reads as false, while it still counts as null.
    EXPECT_FALSE(doc.m_flag);   /* no default, still defined */
    EXPECT_TRUE(doc.IsAttributeNull(&doc.m_flag));
    EXPECT_EQ(-1, doc.m_i32);
    EXPECT_TRUE(doc.m_child.m_on);
    // With every attribute null, Child is left out entirely, but Items is still written as an
    // empty element.
    EXPECT_EQ("<Doc>\n  <Items/>\n</Doc>\n", write_text(doc));

    doc.m_i64 = -9000000000LL;
    doc.SetAttributeNull(&doc.m_i64, false);
    doc.SetAttributeNull(&doc.m_flag, false);
    // Giving the child's attribute a value brings the Child element into the output.
    doc.m_child.SetAttributeNull(&doc.m_child.m_on, false);
    EXPECT_EQ("<Doc flag=\"false\" i64=\"-9000000000\">\n"
              "  <Child on=\"true\"/>\n"
              "  <Items/>\n"
              "</Doc>\n",
              write_text(doc));

    /* Back to null: out again. */
    doc.SetAttributeNull(&doc.m_flag, true);
    EXPECT_EQ(std::string::npos, write_text(doc).find("flag="));
    // The address of a child object is not a registered attribute, so the call returns false and
    // changes nothing.
    EXPECT_FALSE(doc.SetAttributeNull(&doc.m_child, false));   /* not an attribute */
}

TEST(XMLObject, AllWritesEveryAttributeAndANameOnce)
{
    TDoc doc;
    // With all set, null attributes are written with their current values (i64 0, an empty text),
    // and "text" appears only once even though two members are registered under that name.
    EXPECT_EQ("<Doc flag=\"false\" b=\"false\" i32=\"-1\" i64=\"0\" text=\"\">\n"
              "  <Child on=\"true\"/>\n"
              "  <Items/>\n"
              "</Doc>\n",
              write_text(doc, true));

    /* The second registration of "text" is written when the first is null. */
    doc.m_text2 = "second";
    doc.SetAttributeNull(&doc.m_text2, false);
    EXPECT_NE(std::string::npos, write_text(doc).find("text=\"second\""));
    doc.m_text = "first";
    doc.SetAttributeNull(&doc.m_text, false);
    // When both registrations of "text" have values, the first one wins and the second is not
    // written at all.
    std::string out = write_text(doc);
    EXPECT_NE(std::string::npos, out.find("text=\"first\""));
    EXPECT_EQ(std::string::npos, out.find("second"));
}

TEST(XMLObject, IndentPrefixesEveryLine)
{
    TDoc doc;
    doc.m_items.AddChild(new TItem);
    // Each indent level is two spaces: a starting indent of 2 puts four spaces before Doc, and
    // every nested level adds two more.
    EXPECT_EQ("    <Doc>\n      <Items>\n        <Item/>\n      </Items>\n    </Doc>\n",
              write_text(doc, false, 2));
}

TEST(XMLObject, ValuesSurviveEscaping)
{
    struct {
        const char *value;
        const char *readBack;   /* null: the value itself */
    } values[] = {
        {"& < > \" '", nullptr},
        {"&amp; literally &lt;", nullptr},
        {"tab\there\nline\r\nend\r", nullptr},
        {"  leading and trailing  ", nullptr},
        {"v\xc3\xa4rde \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", nullptr},
        /* controls XML 1.0 cannot carry come back as U+FFFD */
        {"ctl\x01\x1f", "ctl\xef\xbf\xbd\xef\xbf\xbd"},
        {"", nullptr},
        {"]]> <!-- -->", nullptr},
    };
    for (const auto &c : values) {
        const char *v = c.value;
        std::string want = c.readBack != nullptr ? c.readBack : v;
        SCOPED_TRACE(v);
        TDoc doc;
        doc.m_text = wxString::FromUTF8(v);
        doc.SetAttributeNull(&doc.m_text, false);
        std::string text = write_text(doc);
        /* white space other than the blank never appears raw in a value */
        std::string first_line = text.substr(0, text.find('\n'));
        EXPECT_EQ(std::string::npos, first_line.find_first_of("\t\r"));

        TDoc back;
        ASSERT_EQ(0, parse_text(back, text)) << u8(back.GetParseError());
        EXPECT_EQ(want, u8(back.m_text));
        // Both members are registered as "text", so one parsed attribute fills both of them.
        EXPECT_EQ(want, u8(back.m_text2));
        EXPECT_TRUE(back.AttributeWasParsed(&back.m_text));
    }

    TDoc doc;
    doc.m_text = "a\tb\nc\rd";
    doc.SetAttributeNull(&doc.m_text, false);
    // The references are decimal: tab, line feed and carriage return become &#9;, &#10; and &#13;.
    EXPECT_NE(std::string::npos, write_text(doc).find("text=\"a&#9;b&#10;c&#13;d\""));
}

TEST(XMLObject, ParseFillsPresentAttributesAndIgnoresUnknownOnes)
{
    TDoc doc;
    // The parser accepts "TRUE" for a bool and blanks around a number, ignores unknown attributes
    // and elements together with everything inside them (the Child inside Unknown), and skips text
    // between elements.
    ASSERT_EQ(0, parse_text(doc,
                            "<?xml version=\"1.0\"?>\n"
                            "<Doc b=\"TRUE\" i32=\" 42 \" future=\"x\">"
                            "<Unknown><Child on=\"false\"/></Unknown>"
                            "<Child on=\"0\" extra=\"1\"/>text"
                            "<Items><Item n=\"1\"/><Other/><Item s=\"two\"/></Items>"
                            "</Doc>"))
        << u8(doc.GetParseError());
    EXPECT_TRUE(doc.m_b);
    EXPECT_EQ(42, doc.m_i32);
    EXPECT_FALSE(doc.m_child.m_on);
    EXPECT_TRUE(doc.AttributeWasParsed(&doc.m_b));
    // Only attributes that appear in this text count as parsed; i64 stays null because it was
    // never read.
    EXPECT_FALSE(doc.AttributeWasParsed(&doc.m_i64));
    EXPECT_FALSE(doc.AttributeWasParsed(&doc.m_flag));
    EXPECT_TRUE(doc.IsAttributeNull(&doc.m_i64));
    EXPECT_FALSE(doc.IsAttributeNull(&doc.m_i32));

    // The Other element inside Items is skipped, so only the two Item elements become list
    // entries.
    ASSERT_EQ(2u, doc.m_items.Count());
    const TItem *first = static_cast<const TItem *>(doc.m_items.Children()[0]);
    const TItem *second = static_cast<const TItem *>(doc.m_items.Children()[1]);
    EXPECT_EQ(1, first->m_n);
    EXPECT_EQ(7, second->m_n);   /* default of a fresh item */
    EXPECT_EQ("two", u8(second->m_s));

    std::string out = write_text(doc);
    // Unknown attributes and elements are not kept, so writing the object back drops them.
    EXPECT_EQ(std::string::npos, out.find("future"));
    EXPECT_EQ(std::string::npos, out.find("Unknown"));
    EXPECT_EQ(std::string::npos, out.find("Other"));
}

TEST(XMLObject, ReferencesAreReplacedByWhatTheyName)
{
    struct {
        const char *value;
        const char *stored;
    } cases[] = {
        {"&#65;&#x42;&#x0043;", "ABC"},
        {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
        {"&#9;&#10;&#13;", "\t\n\r"},
        {"&#xE9;&#x10FFFF;&#xFFFD;", "\xc3\xa9\xf4\x8f\xbf\xbf\xef\xbf\xbd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        TDoc doc;
        // &#52; is the character '4', so the i32 value "&#52;2" reads as 42, which shows
        // references are replaced before the number is parsed.
        ASSERT_EQ(0, parse_text(doc, std::string("<Doc text=\"") + c.value + "\" i32=\"&#52;2\"/>"))
            << u8(doc.GetParseError());
        EXPECT_EQ(c.stored, u8(doc.m_text));
        EXPECT_EQ(42, doc.m_i32);
        /* what was read is written so that it reads back the same */
        TDoc back;
        // Writing what was read and parsing it again must give the same stored text.
        ASSERT_EQ(0, parse_text(back, write_text(doc)));
        EXPECT_EQ(c.stored, u8(back.m_text));
    }
}

TEST(XMLObject, ParseReplacesListsAndForgetsEarlierParse)
{
    TDoc doc;
    ASSERT_EQ(0, parse_text(doc, "<Doc i32=\"5\"><Items><Item/><Item/><Item/></Items></Doc>"));
    ASSERT_EQ(3u, doc.m_items.Count());
    // The second parse replaces the three items with one and clears the parsed flag for i32, which
    // this text leaves out.
    ASSERT_EQ(0, parse_text(doc, "<Doc b=\"1\"><Items><Item n=\"9\"/></Items></Doc>"));
    ASSERT_EQ(1u, doc.m_items.Count());
    EXPECT_FALSE(doc.AttributeWasParsed(&doc.m_i32));
    EXPECT_EQ(5, doc.m_i32);   /* absent attributes keep their value */
    // A document with no Items element also empties the list, so list contents never carry over
    // from an earlier parse.
    ASSERT_EQ(0, parse_text(doc, "<Doc/>"));
    EXPECT_EQ(0u, doc.m_items.Count());
    ASSERT_EQ(0, parse_text(doc, "<Doc><Items/></Doc>"));
    EXPECT_EQ(0u, doc.m_items.Count());
}

struct BadCase {
    const char *what;
    std::string text;
    int result;
};

TEST(XMLObject, RefusedDocumentsLeaveTheObjectAlone)
{
    const std::vector<BadCase> cases = {
        {"empty", "", XML_PARSE_MALFORMED},
        {"only blanks", "  \n ", XML_PARSE_MALFORMED},
        {"unclosed", "<Doc b=\"1\"><Child>", XML_PARSE_MALFORMED},
        {"mismatched", "<Doc></Dog>", XML_PARSE_MALFORMED},
        {"two roots", "<Doc/><Doc/>", XML_PARSE_MALFORMED},
        {"text beside the root", "<Doc/>tail", XML_PARSE_MALFORMED},
        {"no element", "<?xml version=\"1.0\"?><!-- c -->", XML_PARSE_MALFORMED},
        {"repeated attribute", "<Doc b=\"1\" b=\"0\"/>", XML_PARSE_MALFORMED},
        {"repeated child", "<Doc b=\"1\"><Child on=\"1\"/><Child on=\"0\"/></Doc>", XML_PARSE_MALFORMED},
        {"repeated child apart", "<Doc b=\"1\"><Child/><Items/><Child/></Doc>", XML_PARSE_MALFORMED},
        {"repeated list", "<Doc b=\"1\"><Items><Item n=\"1\"/></Items><Items><Item n=\"2\"/></Items></Doc>",
         XML_PARSE_MALFORMED},
        {"repeated child deeper", "<Doc b=\"1\"><Child><Child/></Child><Child/></Doc>", XML_PARSE_MALFORMED},
        {"NUL byte", std::string("<Doc b=\"1\"/>\0<x/>", 17), XML_PARSE_MALFORMED},
        {"wrong root", "<Dock b=\"1\"/>", XML_PARSE_WRONG_ROOT},
        {"child as root", "<Child on=\"1\"/>", XML_PARSE_WRONG_ROOT},
        {"bool word", "<Doc b=\"yes\"/>", XML_PARSE_BAD_VALUE},
        {"bool empty", "<Doc b=\"\"/>", XML_PARSE_BAD_VALUE},
        {"int32 text", "<Doc i32=\"12abc\"/>", XML_PARSE_BAD_VALUE},
        {"int32 overflow", "<Doc i32=\"2147483648\"/>", XML_PARSE_BAD_VALUE},
        {"int32 hex", "<Doc i32=\"0x10\"/>", XML_PARSE_BAD_VALUE},
        {"int32 fraction", "<Doc i32=\"1.5\"/>", XML_PARSE_BAD_VALUE},
        {"int64 overflow", "<Doc i64=\"9223372036854775808\"/>", XML_PARSE_BAD_VALUE},
        {"text not UTF-8", "<Doc text=\"\xff\xfe\"/>", XML_PARSE_BAD_VALUE},
        {"surrogate reference", "<Doc text=\"&#xD800;\"/>", XML_PARSE_BAD_VALUE},
        {"NUL reference", "<Doc text=\"abc&#0;def\"/>", XML_PARSE_BAD_VALUE},
        {"NUL reference in a number", "<Doc i32=\"5&#0;7\"/>", XML_PARSE_BAD_VALUE},
        {"control reference", "<Doc text=\"a&#1;\"/>", XML_PARSE_BAD_VALUE},
        {"U+FFFE reference", "<Doc text=\"&#xFFFE;\"/>", XML_PARSE_BAD_VALUE},
        {"U+FFFF raw", "<Doc text=\"a\xef\xbf\xbf\"/>", XML_PARSE_BAD_VALUE},
        {"control raw", "<Doc text=\"a\x01\"/>", XML_PARSE_BAD_VALUE},
        {"empty hex reference", "<Doc text=\"&#x;\"/>", XML_PARSE_BAD_VALUE},
        {"empty reference", "<Doc text=\"&#;\"/>", XML_PARSE_BAD_VALUE},
        {"reference past U+10FFFF", "<Doc text=\"&#x110000;\"/>", XML_PARSE_BAD_VALUE},
        {"huge decimal reference", "<Doc text=\"&#99999999999999999999;\"/>", XML_PARSE_BAD_VALUE},
        {"upper-case X reference", "<Doc text=\"&#X41;\"/>", XML_PARSE_BAD_VALUE},
        {"undefined entity", "<Doc text=\"&nbsp;\"/>", XML_PARSE_BAD_VALUE},
        {"bare ampersand", "<Doc text=\"a & b\"/>", XML_PARSE_BAD_VALUE},
        {"DOCTYPE with declarations", "<!DOCTYPE Doc [<!ENTITY e \"x\">]><Doc text=\"&e;\"/>",
         XML_PARSE_MALFORMED},
        {"bad value in a child", "<Doc b=\"1\"><Child on=\"2\"/></Doc>", XML_PARSE_BAD_VALUE},
        {"bad value in the last item",
         "<Doc b=\"1\"><Items><Item n=\"1\"/><Item n=\"x\"/></Items></Doc>", XML_PARSE_BAD_VALUE},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.what);
        TDoc doc;
        // Each case starts from an object that already holds parsed values, so any change made by
        // the refused parse would show.
        ASSERT_EQ(0, parse_text(doc, "<Doc i32=\"3\" text=\"kept\"><Items><Item n=\"4\"/></Items></Doc>"));
        // The snapshot is taken with all set, so both the values and the null states are compared.
        std::string before = write_text(doc, true);

        EXPECT_EQ(c.result, parse_text(doc, c.text));
        EXPECT_FALSE(doc.GetParseError().empty());
        EXPECT_EQ(before, write_text(doc, true));
        // The parsed flags from the earlier good parse survive the refusal, even when the refused
        // text set b before it failed.
        EXPECT_TRUE(doc.AttributeWasParsed(&doc.m_i32));
        EXPECT_FALSE(doc.AttributeWasParsed(&doc.m_b));
    }

    TDoc doc;
    EXPECT_EQ(XML_PARSE_BAD_VALUE, parse_text(doc, "<Doc i32=\"x1\"/>"));
    EXPECT_NE(std::string::npos, u8(doc.GetParseError()).find("\"i32\"")) << u8(doc.GetParseError());
    // &#x31;&#0; is "1" followed by NUL; the message names both the attribute and its element.
    EXPECT_EQ(XML_PARSE_BAD_VALUE, parse_text(doc, "<Doc><Child on=\"&#x31;&#0;\"/></Doc>"));
    EXPECT_NE(std::string::npos, u8(doc.GetParseError()).find("\"on\" of element \"Child\""))
        << u8(doc.GetParseError());
    // An internal subset is refused even when it only declares an attribute default.
    EXPECT_EQ(XML_PARSE_MALFORMED, parse_text(doc, "<!DOCTYPE Doc [<!ATTLIST Doc b CDATA \"1\">]><Doc/>"));
    EXPECT_NE(std::string::npos, u8(doc.GetParseError()).find("DOCTYPE")) << u8(doc.GetParseError());
    EXPECT_EQ(XML_PARSE_MALFORMED, parse_text(doc, "<Doc><Child/><Child/></Doc>"));
    EXPECT_NE(std::string::npos, u8(doc.GetParseError()).find("element \"Child\" appears more than once in element \"Doc\""))
        << u8(doc.GetParseError());
    EXPECT_EQ(XML_PARSE_WRONG_ROOT, parse_text(doc, "<Other/>"));
    EXPECT_NE(std::string::npos, u8(doc.GetParseError()).find("Other"));
    EXPECT_EQ(XML_PARSE_BAD_VALUE, parse_text(doc, "<Doc text=\"\xff\"/>"));
    EXPECT_NE(std::string::npos, u8(doc.GetParseError()).find("the value is not UTF-8")) << u8(doc.GetParseError());
    /* A '[' inside a quoted literal opens no subset. */
    EXPECT_EQ(0, parse_text(doc, "<!DOCTYPE Doc SYSTEM \"a[1].dtd\"><Doc/>")) << u8(doc.GetParseError());
    // A '[' inside a single-quoted PUBLIC literal is also part of the literal.
    EXPECT_EQ(0, parse_text(doc, "<!DOCTYPE Doc PUBLIC 'x[' \"a[1].dtd\"><Doc/>")) << u8(doc.GetParseError());
    // Even an empty internal subset "[]" after the literal is refused.
    EXPECT_EQ(XML_PARSE_MALFORMED, parse_text(doc, "<!DOCTYPE Doc SYSTEM \"a[1].dtd\" []><Doc/>"));
}

/* The bound on elements and attributes counts the markup as the parser
 * reads it: a quote opened inside a comment, a section of character data, a
 * processing instruction or the DOCTYPE hides nothing, and tags inside them
 * are not elements. */
TEST(XMLObject, MarkupIsBoundedAsTheParserReadsIt)
{
    std::string many, equals, comments, instructions;
    for (int i = 0; i < 100001; i++) {
        // Each "<x/>" is four characters, so many.substr(8) drops two of them: 99999 children plus
        // the root make 100000 elements and pass, while 100001 children plus the root are refused.
        many += "<x/>";
        comments += "<!---->";
        instructions += "<?p?>";
    }
    // 400001 '=' signs inside a comment must not be counted as attributes.
    equals.assign(400001, '=');
    std::string attributes;
    // 1025 attributes on one tag are more than the parser allows, whether on a start tag or an end
    // tag.
    for (int i = 0; i < 1025; i++)
        attributes += " a" + std::to_string(i) + "=''";
    struct Case {
        const char *what;
        std::string text;
        int result;
    };
    const std::vector<Case> cases = {
        {"plain elements", "<Doc>" + many + "</Doc>", XML_PARSE_TOO_LARGE},
        {"as many as the bound", "<Doc>" + many.substr(8) + "</Doc>", XML_PARSE_OK},
        {"quote opened in a comment", "<Doc><!-- <x a=' -->" + many + "<!-- ' --></Doc>", XML_PARSE_TOO_LARGE},
        {"quote opened in character data", "<Doc><![CDATA[<x a=\"]]>" + many + "<![CDATA[\"]]></Doc>",
         XML_PARSE_TOO_LARGE},
        {"quote opened in an instruction", "<?pi <x a=' ?><Doc>" + many + "<?pi ' ?></Doc>", XML_PARSE_TOO_LARGE},
        {"quote opened in the DOCTYPE", "<!DOCTYPE Doc SYSTEM \"<x a='\"><Doc>" + many + "<!-- ' --></Doc>",
         XML_PARSE_TOO_LARGE},
        {"tags in a comment", "<Doc><!--" + many + "--></Doc>", XML_PARSE_OK},
        {"tags in character data", "<Doc><![CDATA[" + many + "]]></Doc>", XML_PARSE_OK},
        {"tags in an instruction", "<?pi " + many + " ?><Doc/>", XML_PARSE_OK},
        {"signs in a comment", "<Doc><!--" + equals + "--></Doc>", XML_PARSE_OK},
        {"many comments", "<Doc>" + comments + "</Doc>",
         XML_PARSE_TOO_LARGE},
        {"many instructions", "<Doc>" + instructions + "</Doc>", XML_PARSE_TOO_LARGE},
        {"quote in text", "<Doc>'" + many + "'</Doc>", XML_PARSE_TOO_LARGE},
        {"comment never closed", "<Doc><!--" + many, XML_PARSE_MALFORMED},
        {"attributes of one element", "<Doc" + attributes + "/>", XML_PARSE_TOO_LARGE},
        {"attributes in an end tag", "<Doc></Doc" + attributes + ">", XML_PARSE_TOO_LARGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TDoc doc;
        // Comments and processing instructions count toward the bound as the parser reads them,
        // while tags inside them are not counted as elements.
        EXPECT_EQ(c.result, parse_text(doc, c.text)) << u8(doc.GetParseError());
    }
}

/* Values measured as the parser reads the markup: a quote opened in a
 * comment, an instruction or the DOCTYPE hides no value after it, a
 * section of character data is a value of its own, and what a comment or
 * an instruction holds is none. */
TEST(XMLMarkup, ValuesAreMeasuredAsTheParserReadsThem)
{
    const size_t most = 64;
    // 64 characters fit the bound and 65 go over it by one.
    const std::string fits(most, 'x'), over(most + 1, 'x');
    // The first three limits are SIZE_MAX, so only the last one, the bound on the length of one
    // value, can be exceeded here.
    const XMLMarkupLimits limits = {SIZE_MAX, SIZE_MAX, SIZE_MAX, most};
    struct Case {
        const char *what;
        std::string text;
        XMLMarkupBound bound;
    };
    const std::vector<Case> cases = {
        {"attribute value", "<A a=\"" + over + "\"/>", XML_MARKUP_VALUE},
        {"attribute value in single quotes", "<A a='" + over + "'/>", XML_MARKUP_VALUE},
        {"attribute value that fits", "<A a=\"" + fits + "\" b='" + fits + "'/>", XML_MARKUP_WITHIN},
        {"text", "<A>" + over + "</A>", XML_MARKUP_VALUE},
        {"texts apart", "<A>" + fits + "<B/>" + fits + "</A>", XML_MARKUP_WITHIN},
        {"texts on both sides of a comment", "<A>" + fits + "<!-- c -->" + fits + "</A>", XML_MARKUP_WITHIN},
        {"apostrophe in a comment", "<A><!-- don't edit --><B a=\"" + fits + "\"/>" + fits + "</A>",
         XML_MARKUP_WITHIN},
        {"quote in a comment before a value", "<A><!-- \" --><B a=\"" + over + "\"/></A>", XML_MARKUP_VALUE},
        {"quote in an instruction before a value", "<?pi \" ?><A a=\"" + over + "\"/>", XML_MARKUP_VALUE},
        {"quote in the DOCTYPE before a value", "<!DOCTYPE A SYSTEM '\"'><A>" + over + "</A>", XML_MARKUP_VALUE},
        {"quote in character data before a value", "<A><![CDATA[\"]]><B a='" + over + "'/></A>",
         XML_MARKUP_VALUE},
        {"character data", "<A><![CDATA[" + over + "]]></A>", XML_MARKUP_VALUE},
        {"character data never closed", "<A><![CDATA[" + over, XML_MARKUP_VALUE},
        {"character data that fits", "<A><![CDATA[" + fits + "]]></A>", XML_MARKUP_WITHIN},
        {"tags in character data", "<A><![CDATA[<B a=\"]]>" + fits + "<![CDATA[\">]]></A>", XML_MARKUP_WITHIN},
        {"long comment", "<A><!--" + over + over + "--></A>", XML_MARKUP_WITHIN},
        {"long instruction", "<?pi " + over + over + "?><A/>", XML_MARKUP_WITHIN},
        {"quote in text", "<A>'" + fits.substr(1) + "<B a=\"" + fits + "\"/>'</A>", XML_MARKUP_WITHIN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Texts split by an element or a comment are measured as separate values, while the
        // content of a comment or an instruction is not a value at all.
        EXPECT_EQ(c.bound, XMLMarkupCheck(c.text.data(), c.text.size(), limits, nullptr));
    }
    size_t at = 0;
    const std::string hidden = "<A><!-- \" --><B a=\"" + over + "\"/></A>";
    ASSERT_EQ(XML_MARKUP_VALUE, XMLMarkupCheck(hidden.data(), hidden.size(), limits, &at));
    // The reported offset is where the value first passes the bound: the start of the 65 x's plus
    // 64, which is the 65th x.
    EXPECT_EQ(hidden.find(over) + most, at);
}

/* A list that takes a bounded number of items refuses a text of more
 * before any item is made, and the object stays as it was; elements of
 * other names in the list are no items. */
TEST(XMLObject, ListItemsAreBoundedBeforeTheyAreMade)
{
    TDoc doc;
    doc.m_items.Bound(2);
    // Elements named Other are not counted, so two items next to two Other elements stay within a
    // bound of 2.
    ASSERT_EQ(0, parse_text(doc, "<Doc><Items><Item n=\"1\"/><Other/><Item n=\"2\"/><Other/></Items></Doc>"))
        << u8(doc.GetParseError());
    EXPECT_EQ(2u, doc.m_items.Count());
    // The result is TOO_LARGE and not BAD_VALUE for the third item's n="x", so the count is
    // checked before any item is parsed.
    EXPECT_EQ(XML_PARSE_TOO_LARGE,
              parse_text(doc, "<Doc i32=\"4\"><Items><Item/><Item/><Item n=\"x\"/></Items></Doc>"));
    EXPECT_NE(std::string::npos,
              u8(doc.GetParseError()).find("element \"Items\" holds more than 2 elements \"Item\""))
        << u8(doc.GetParseError());
    EXPECT_EQ(2u, doc.m_items.Count());
    // i32 is still -1 and not 4, and the list still holds its two items, so the refused parse
    // changed nothing.
    EXPECT_EQ(-1, doc.m_i32);
}

TEST(XMLObject, RootNameCanBeGiven)
{
    TChild child;
    // 20 is the byte length of the literal without its terminating NUL.
    wxMemoryInputStream in("<Switch on=\"false\"/>", 20);
    // The given root name replaces Child's own element name for this parse.
    ASSERT_EQ(0, child.FromXML(in, L"Switch"));
    EXPECT_FALSE(child.m_on);
}

TEST(XMLObject, NumbersAtTheirLimits)
{
    TDoc doc;
    ASSERT_EQ(0, parse_text(doc, "<Doc i32=\"-2147483648\" i64=\"-9223372036854775808\"/>"));
    EXPECT_EQ(INT32_MIN, doc.m_i32);
    EXPECT_EQ(INT64_MIN, doc.m_i64);
    TDoc back;
    ASSERT_EQ(0, parse_text(back, write_text(doc)));
    EXPECT_EQ(INT32_MIN, back.m_i32);
    EXPECT_EQ(INT64_MIN, back.m_i64);
    // A leading '+' is accepted on the largest int32 value.
    ASSERT_EQ(0, parse_text(doc, "<Doc i32=\"+2147483647\" i64=\"9223372036854775807\"/>"));
    EXPECT_EQ(INT32_MAX, doc.m_i32);
    EXPECT_EQ(INT64_MAX, doc.m_i64);
}

TEST(XMLObject, CopyFromTakesValuesStatesAndItems)
{
    TDoc src;
    ASSERT_EQ(0, parse_text(src, "<Doc b=\"1\" text=\"t\"><Child on=\"0\"/>"
                                 "<Items><Item n=\"1\"/><Item n=\"2\" s=\"x\"/></Items></Doc>"));
    src.m_i64 = 77;
    src.SetAttributeNull(&src.m_i64, false);

    TDoc dst;
    // dst starts with one item and ends with two, so copying replaces the list rather than adding
    // to it.
    dst.m_items.AddChild(new TItem);
    ASSERT_TRUE(dst.CopyFrom(src));
    EXPECT_EQ(write_text(src, true), write_text(dst, true));
    // Both the full and the present-only writes match, so null states are copied along with
    // values.
    EXPECT_EQ(write_text(src), write_text(dst));
    EXPECT_TRUE(dst.AttributeWasParsed(&dst.m_b));
    // Parsed flags are copied too: b was parsed in src, while i64 was set in code and was never
    // parsed.
    EXPECT_FALSE(dst.AttributeWasParsed(&dst.m_i64));
    ASSERT_EQ(2u, dst.m_items.Count());
    // The copied items are separate objects, not pointers shared with the source.
    EXPECT_NE(src.m_items.Children()[0], dst.m_items.Children()[0]);

    /* The copy is independent: nulling in it leaves the source. */
    dst.SetAttributeNull(&dst.m_b, true);
    EXPECT_FALSE(src.IsAttributeNull(&src.m_b));
    // Copying an object onto itself succeeds.
    EXPECT_TRUE(dst.CopyFrom(dst));

    TOtherDoc other;
    std::string before = write_text(dst, true);
    // An object of another class is refused, and dst is left exactly as it was.
    EXPECT_FALSE(dst.CopyFrom(other));
    EXPECT_EQ(before, write_text(dst, true));
}

/* Streams failing on every call: the seams for I/O errors. */
class FailingInput : public wxInputStream {
protected:
    size_t OnSysRead(void *, size_t) override
    {
        m_lasterror = wxSTREAM_READ_ERROR;
        return 0;
    }
};

class FailingOutput : public wxOutputStream {
protected:
    size_t OnSysWrite(const void *, size_t) override
    {
        m_lasterror = wxSTREAM_WRITE_ERROR;
        return 0;
    }
};

/* Endless blanks: a document that never ends. */
class EndlessInput : public wxInputStream {
protected:
    size_t OnSysRead(void *buf, size_t size) override
    {
        // Every read fills the whole buffer with blanks, so end of input is never reached and only
        // a size bound can stop the reader.
        memset(buf, ' ', size);
        return size;
    }
};

TEST(XMLObject, StreamFailuresAreReported)
{
    TDoc doc;
    FailingInput bad_in;
    EXPECT_EQ(XML_PARSE_READ_FAILED, doc.FromXML(bad_in));
    EndlessInput endless;
    EXPECT_EQ(XML_PARSE_TOO_LARGE, doc.FromXML(endless));
    FailingOutput bad_out;
    // ToXML returns -1 when its output stream fails.
    EXPECT_EQ(-1, doc.ToXML(bad_out, 0, false));
}

TEST(XMLObject, ToStringMatchesToXML)
{
    TDoc doc;
    doc.m_text = wxString::FromUTF8("\xc3\xa9t\xc3\xa9");
    doc.SetAttributeNull(&doc.m_text, false);
    // toString must give the same bytes as writing to a stream, including the non-ASCII é.
    EXPECT_EQ(write_text(doc), u8(doc.toString(false)));
    EXPECT_EQ(write_text(doc, true), u8(doc.toString(true)));
}

/* Elements without attributes: kept only for the children they show. */
class TLeaf : public XMLObject {
public:
    TLeaf() : XMLObject(false, true) { AddAttribute("n", &m_n, 0, false); }
    ZVA_XML_ELEMENT(L"Leaf")
    int32_t m_n;
};

class TBranch : public XMLObject {
public:
    TBranch() : XMLObject(false, true)
    {
        AddChild(&m_a);
        AddChild(&m_b);
    }
    ZVA_XML_ELEMENT(L"Branch")
    TLeaf m_a;
    TLeaf m_b;
};

class TTree : public XMLObject {
public:
    TTree() : XMLObject(false, true)
    {
        AddChild(&m_first);
        AddChild(&m_second);
        AddChild(&m_third);
    }
    ZVA_XML_ELEMENT(L"Tree")
    TBranch m_first;
    TBranch m_second;
    TBranch m_third;
};

TEST(XMLObject, EmptyElementsAreLeftOutAtEveryDepth)
{
    TTree tree;
    // No attribute anywhere has a value, so Tree is written as a self-closing element even though
    // it has child objects.
    EXPECT_EQ("<Tree/>\n", write_text(tree));
    EXPECT_EQ("  <Tree/>\n", write_text(tree, false, 1));

    tree.m_second.m_b.m_n = -3;
    tree.m_second.m_b.SetAttributeNull(&tree.m_second.m_b.m_n, false);
    // Only the branch with a present leaf is written, and within it only that leaf.
    EXPECT_EQ("<Tree>\n  <Branch>\n    <Leaf n=\"-3\"/>\n  </Branch>\n</Tree>\n", write_text(tree));

    // n is marked present without being assigned, and it is written as 0, the value given when it
    // was registered.
    tree.m_third.m_a.SetAttributeNull(&tree.m_third.m_a.m_n, false);
    EXPECT_EQ("<Tree>\n"
              "  <Branch>\n    <Leaf n=\"-3\"/>\n  </Branch>\n"
              "  <Branch>\n    <Leaf n=\"0\"/>\n  </Branch>\n"
              "</Tree>\n",
              write_text(tree));

    std::string branch = "  <Branch>\n    <Leaf n=\"0\"/>\n    <Leaf n=\"0\"/>\n  </Branch>\n";
    // With all set, every branch and leaf is written, and leaves whose n is null show 0.
    EXPECT_EQ("<Tree>\n" + branch + "  <Branch>\n    <Leaf n=\"0\"/>\n    <Leaf n=\"-3\"/>\n  </Branch>\n" + branch +
                  "</Tree>\n",
              write_text(tree, true));
}

TEST(XMLUtf8, StrictChecking)
{
    /* mended: what FromValidatedUTF8 makes of the bytes ("~" stands for
     * U+FFFD); FromWellFormedUTF8 keeps only valid text. */
    struct {
        const char *bytes;
        bool valid;
        // A multibyte sequence cut short becomes one U+FFFD for all its bytes ("\xe2\x82" before
        // 'x' gives one), while overlong and surrogate forms give one U+FFFD per byte.
        const char *mended;
    } cases[] = {
        {"plain", true, "plain"},
        {"abc\xc3\xa4", true, "abc\xc3\xa4"},         /* ASCII, then more */
        {"abc\x80", false, "abc~"},
        {"ctl\x01\x7f", true, "ctl\x01\x7f"},
        {"\xc3\xa4", true, "\xc3\xa4"},
        {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
        {"\xc3", false, "~"},                     /* cut */
        {"\xc0\xaf", false, "~~"},                 /* overlong */
        {"\xed\xa0\x80", false, "~~~"},            /* surrogate */
        {"\xf4\x90\x80\x80", false, "~~~~"},       /* above U+10FFFF */
        {"\x80", false, "~"},
        {"\xff", false, "~"},
        /* a cut sequence is one character; the rest of the text stays */
        {"caf\xe9\xffx.exe", false, "caf~~x.exe"},
        {"\xe2\x82x\xc3\xa4", false, "~x\xc3\xa4"},
        {"\xf0\x9f\x98", false, "~"},
    };
    for (const auto &c : cases) {
        // Control characters count as valid UTF-8; only the encoding is checked.
        EXPECT_EQ(c.valid, IsValidUTF8(c.bytes, strlen(c.bytes))) << c.bytes;
        const std::string want = qorbtest::WithReplacementChars(c.mended);
        EXPECT_EQ(want, u8(FromValidatedUTF8(c.bytes))) << c.bytes;
        // FromWellFormedUTF8 returns an empty string for any invalid input instead of mending it.
        EXPECT_EQ(c.valid ? std::string(c.bytes) : std::string(), u8(FromWellFormedUTF8(c.bytes)));
    }
    // A null pointer gives an empty string from both conversions.
    EXPECT_TRUE(FromValidatedUTF8(nullptr).empty());
    EXPECT_TRUE(FromWellFormedUTF8(nullptr).empty());
}

} // namespace
