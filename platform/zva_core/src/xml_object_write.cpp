/* XML object framework: writing an element.  Attribute values escape & < > "
 * and write tab, line feed and carriage return as character references, so
 * that any XML parser reads back the exact value; what XML 1.0 cannot carry
 * at all is written as U+FFFD, so that one odd character never makes the
 * whole document unreadable. */
#include "zva_core/xml_object.h"

#include <cstdint>
#include <cstring>

#include "zva_core/xml_utf8.h"

namespace ZvaCore {

/* U+FFFD in UTF-8. */
static const char replacement_utf8[] = "\xEF\xBF\xBD";

/* `value` is UTF-8 from ToUTF8, which already replaced the code points XML
 * forbids outside the C0 range. */
static void append_escaped(std::string &out, const std::string &value)
{
    for (unsigned char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        /* as references, never raw: a parser would normalise them to blanks */
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
            /* NUL and the other controls are not XML 1.0 characters, not
             * even as references */
            if (c < 0x20)
                out += replacement_utf8;
            else
                out += char(c);
        }
    }
}

static void append_indent(std::string &out, int depth)
{
    if (depth > 0)
        out.append(static_cast<size_t>(depth) * 2, ' ');
}

/* XML 1.0 name characters; a name starts with one of the first kind. */
static bool is_name_start_char(uint32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

static bool is_name_char(uint32_t c)
{
    return is_name_start_char(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

/* An element whose name was never given (the classes named per instance
 * start unnamed), or is no XML name, would make the whole document
 * unreadable; such an element is refused instead of written. */
static bool is_xml_name(const wxString &name)
{
    if (name.empty())
        return false;
    bool first = true;
    for (wxString::const_iterator it = name.begin(); it != name.end(); ++it) {
        uint32_t c = static_cast<uint32_t>((*it).GetValue());
        if (first ? !is_name_start_char(c) : !is_name_char(c))
            return false;
        first = false;
    }
    return true;
}

bool XMLObject::writeChildren(std::string &out, int depth, bool all) const
{
    for (const XMLObject *child : m_children)
        if (!child->writeElement(out, depth, all, false))
            return false;
    return true;
}

bool XMLObject::writeElement(std::string &out, int depth, bool all, bool force) const
{
    wxString elementName = GetElementName();
    if (!is_xml_name(elementName))
        return false;

    std::string attrs;
    std::vector<bool> written(m_attributes.size(), false);

    for (size_t i = 0; i < m_attributes.size(); i++) {
        const XMLAttribute &a = m_attributes[i];
        if (a.null && !all)
            continue;
        /* A name registered twice is written once, from the first
         * registration that is present: a repeated attribute is not XML. */
        bool again = false;
        for (size_t j = 0; j < i && !again; j++)
            again = written[j] && strcmp(m_attributes[j].name, a.name) == 0;
        if (again)
            continue;
        written[i] = true;
        attrs += ' ';
        attrs += a.name;
        attrs += "=\"";
        append_escaped(attrs, ToUTF8(AttributeValueText(i)));
        attrs += '"';
    }

    std::string children;
    if (!writeChildren(children, depth + 1, all))
        return false;
    if (!force && !m_writeWhenEmpty && attrs.empty() && children.empty())
        return true;

    std::string name = ToUTF8(elementName);
    append_indent(out, depth);
    out += '<';
    out += name;
    out += attrs;
    if (children.empty()) {
        out += "/>\n";
        return true;
    }
    out += ">\n";
    out += children;
    append_indent(out, depth);
    out += "</";
    out += name;
    out += ">\n";
    return true;
}

int XMLObject::ToXML(wxOutputStream &out, int indent, bool all) const
{
    std::string text;
    if (!writeElement(text, indent < 0 ? 0 : indent, all, true))
        return -1;
    out.Write(text.data(), text.size());
    return (out.LastWrite() == text.size() && out.IsOk()) ? 0 : -1;
}

wxString XMLObject::toString(bool all) const
{
    std::string text;
    if (!writeElement(text, 0, all, true))
        return wxString();
    return wxString::FromUTF8Unchecked(text.data(), text.size());
}

} // namespace ZvaCore
