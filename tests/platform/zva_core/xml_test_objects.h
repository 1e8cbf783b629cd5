/* Small document classes for exercising the framework: one attribute of
 * every kind, an embedded child, a list, and a name registered twice. */
#ifndef XML_TEST_OBJECTS_H
#define XML_TEST_OBJECTS_H

#include <string>

#include <wx/mstream.h>

#include "zva_core/xml.h"

class TItem : public ZvaCore::XMLObject {
public:
    TItem() : XMLObject(false, true)
    {
        /* n defaults to 7, which the list tests expect of a freshly created item. */
        AddAttribute("n", &m_n, 7, false);
        AddAttribute("s", &m_s, false);
    }
    ZVA_XML_ELEMENT(L"Item")
    int32_t m_n;
    wxString m_s;
};

/* A hand-written list, the reference for the template: its two overrides name the children after
   TItem and create TItem items. */
class TItems : public ZvaCore::XMLObjectList {
public:
    TItems() : XMLObjectList(true, false) {}
    ZVA_XML_ELEMENT(L"Items")
    wxString ChildElementName() const override { return TItem::ElementName(); }
    XMLObject *CreateListElement() const override { return new TItem; }
    /* Lets tests cap the item count through SetMaxItems. */
    void Bound(size_t n) { SetMaxItems(n); }
};

class TChild : public ZvaCore::XMLObject {
public:
    TChild() : XMLObject(false, true) { AddAttribute("on", &m_on, true); }
    ZVA_XML_ELEMENT(L"Child")
    bool m_on;
};

class TDoc : public ZvaCore::XMLObject {
public:
    TDoc() : XMLObject(false, true)
    {
        AddAttribute("flag", &m_flag);
        AddAttribute("b", &m_b, false);
        AddAttribute("i32", &m_i32, -1, false);
        AddAttribute("i64", &m_i64, 0, true);
        AddAttribute("text", &m_text, false);
        /* Two members are bound to the one attribute name "text", the name registered twice. */
        AddAttribute("text", &m_text2, false);   /* same name, second member */
        /* The child and the list are members of the document, handed over by address. */
        AddChild(&m_child);
        AddChild(&m_items);
    }
    ZVA_XML_ELEMENT(L"Doc")
    TChild m_child;
    TItems m_items;
    bool m_flag;
    bool m_b;
    int32_t m_i32;
    int64_t m_i64;
    wxString m_text;
    wxString m_text2;
};

/* Another class with the same element name, for CopyFrom. */
class TOtherDoc : public ZvaCore::XMLObject {
public:
    TOtherDoc() : XMLObject(false, true) { AddAttribute("b", &m_b, false); }
    ZVA_XML_ELEMENT(L"Doc")
    bool m_b;
};

inline int parse_text(ZvaCore::XMLObject &obj, const std::string &text)
{
    wxMemoryInputStream in(text.data(), text.size());
    /* Gives back FromXML's result code unchanged, so tests compare it with the XML_PARSE_ values. */
    return obj.FromXML(in);
}

inline std::string write_text(const ZvaCore::XMLObject &obj, bool all = false, int indent = 0)
{
    wxMemoryOutputStream out;
    /* On a non-zero result a fixed marker is returned instead of partial output, so a failed write
       still compares as text. */
    if (obj.ToXML(out, indent, all) != 0)
        return "(write failed)";
    /* The string is sized from the stream's length and the written bytes are copied into it. */
    std::string text(out.GetLength(), '\0');
    out.CopyTo(&text[0], text.size());
    return text;
}

#endif
