/* Element names given per instance: children of one class under different
 * names are written and read each at its own place, and an element without a
 * name XML allows is refused, with nothing written, wherever it sits. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml_test_objects.h"

using namespace ZvaCore;

namespace {

/* A counter whose name its parent gives. */
class TNamed : public XMLObject {
public:
    TNamed() : XMLObject(false, true) { AddAttribute("n", &m_n, 0, false); }
    wxString GetElementName() const override { return m_name; }
    wxString m_name;
    int32_t m_n;
};

class THolder : public XMLObject {
public:
    THolder() : XMLObject(false, true)
    {
        m_first.m_name = "first";
        m_second.m_name = "second";
        AddChild(&m_first);
        AddChild(&m_second);
    }
    ZVA_XML_ELEMENT(L"Holder")
    TNamed m_first;
    TNamed m_second;
};

class TOuter : public XMLObject {
public:
    TOuter() : XMLObject(false, true)
    {
        AddAttribute("v", &m_v, 0, false);
        AddChild(&m_holder);
    }
    ZVA_XML_ELEMENT(L"Outer")
    THolder m_holder;
    int32_t m_v;
};

class TNamedList : public XMLObjectList {
public:
    TNamedList() : XMLObjectList(true, false) {}
    ZVA_XML_ELEMENT(L"List")
    wxString ChildElementName() const override { return L"item"; }
    XMLObject *CreateListElement() const override { return new TNamed; }
};

void Set(TNamed &c, int32_t n)
{
    c.m_n = n;
    c.SetAttributeNull(&c.m_n, false);
}

/* ToXML into a stream that already holds "kept": the stream is left as it
 * was when the write is refused. */
int WriteAfterKept(const XMLObject &obj, bool all, std::string *text)
{
    wxMemoryOutputStream out;
    out.Write("kept", 4);
    int rc = obj.ToXML(out, 0, all);
    text->assign(out.GetLength(), '\0');
    out.CopyTo(&(*text)[0], text->size());
    return rc;
}

TEST(XMLElementNames, ChildrenOfOneClassKeepTheirOwnNamesAndValues)
{
    THolder holder;
    Set(holder.m_first, 1);
    Set(holder.m_second, 2);
    std::string text = write_text(holder);
    EXPECT_EQ("<Holder>\n  <first n=\"1\"/>\n  <second n=\"2\"/>\n</Holder>\n", text);

    THolder back;
    ASSERT_EQ(0, parse_text(back, "<Holder><second n=\"20\"/><first n=\"10\"/></Holder>"));
    EXPECT_EQ(10, back.m_first.m_n);
    EXPECT_EQ(20, back.m_second.m_n);
}

TEST(XMLElementNames, UnnamedElementIsRefusedWhereverItSits)
{
    const struct {
        const char *what;
        bool all;
        bool fill;   /* give the unnamed element a value to write */
    } cases[] = {
        {"left out anyway", false, false},
        {"with a value", false, true},
        {"every attribute", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TOuter outer;
        outer.m_v = 5;
        outer.SetAttributeNull(&outer.m_v, false);
        Set(outer.m_holder.m_first, 1);
        outer.m_holder.m_second.m_name.clear();
        if (c.fill)
            Set(outer.m_holder.m_second, 2);

        std::string text;
        EXPECT_EQ(-1, WriteAfterKept(outer, c.all, &text));
        EXPECT_EQ("kept", text);
        EXPECT_EQ("", ToUTF8(outer.toString(c.all)));

        /* the element alone is refused too */
        EXPECT_EQ(-1, WriteAfterKept(outer.m_holder.m_second, c.all, &text));
        EXPECT_EQ("kept", text);

        /* named, the same tree is written */
        outer.m_holder.m_second.m_name = "second";
        EXPECT_EQ(0, WriteAfterKept(outer, c.all, &text));
        EXPECT_EQ(0u, text.find("kept<Outer v=\"5\">"));
    }
}

TEST(XMLElementNames, UnnamedListItemIsRefused)
{
    TNamedList list;
    TNamed *good = new TNamed;
    good->m_name = "item";
    list.AddChild(good);
    EXPECT_EQ("<List>\n  <item/>\n</List>\n", write_text(list));
    list.AddChild(new TNamed);
    std::string text;
    EXPECT_EQ(-1, WriteAfterKept(list, false, &text));
    EXPECT_EQ("kept", text);
}

TEST(XMLElementNames, OnlyNamesXmlAllowsAreWritten)
{
    const struct {
        const char *utf8;
        bool allowed;
    } names[] = {
        {"a", true},
        {"_x", true},
        {":ns", true},
        {"x-1.2", true},
        {"ZvspState", true},
        {"v\xc3\xa4rde", true},         /* U+00E4 */
        {"\xe6\x97\xa5\xe6\x9c\xac", true},
        {"a\xc2\xb7" "b", true},        /* middle dot inside a name */
        {"", false},
        {"1a", false},
        {"-a", false},
        {".a", false},
        {"\xc2\xb7" "a", false},        /* middle dot may not start one */
        {"a b", false},
        {"a<b", false},
        {"a>b", false},
        {"a&b", false},
        {"a\"b", false},
        {"a'b", false},
        {"a/b", false},
        {"a=b", false},
        {"a\tb", false},
        {"a\nb", false},
        {"\xc3\x97", false},            /* U+00D7 multiplication sign */
        {"a\xef\xbf\xbe", false},       /* U+FFFE */
    };
    for (const auto &n : names) {
        SCOPED_TRACE(n.utf8);
        TNamed c;
        c.m_name = wxString::FromUTF8(n.utf8);
        Set(c, 3);
        std::string text;
        int rc = WriteAfterKept(c, false, &text);
        if (n.allowed) {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(std::string("kept<") + n.utf8 + " n=\"3\"/>\n", text);
        } else {
            EXPECT_EQ(-1, rc);
            EXPECT_EQ("kept", text);
        }
    }
}

} // namespace
