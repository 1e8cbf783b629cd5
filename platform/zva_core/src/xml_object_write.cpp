/* XML object framework: writing an element.  Attribute values escape & < > "
 * and write tab, line feed and carriage return as character references, so
 * that any XML parser reads back the exact value; what XML 1.0 cannot carry
 * at all is written as U+FFFD, so that one odd character never makes the
 * whole document unreadable. */
#include "zva_core/xml_object.h"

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

void XMLObject::writeChildren(std::string &out, int depth, bool all) const
{
    for (const XMLObject *child : m_children)
        child->writeElement(out, depth, all, false);
}

void XMLObject::writeElement(std::string &out, int depth, bool all, bool force) const
{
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
    writeChildren(children, depth + 1, all);
    if (!force && !m_writeWhenEmpty && attrs.empty() && children.empty())
        return;

    std::string name = ToUTF8(GetElementName());
    append_indent(out, depth);
    out += '<';
    out += name;
    out += attrs;
    if (children.empty()) {
        out += "/>\n";
        return;
    }
    out += ">\n";
    out += children;
    append_indent(out, depth);
    out += "</";
    out += name;
    out += ">\n";
}

int XMLObject::ToXML(wxOutputStream &out, int indent, bool all) const
{
    std::string text;
    writeElement(text, indent < 0 ? 0 : indent, all, true);
    out.Write(text.data(), text.size());
    return (out.LastWrite() == text.size() && out.IsOk()) ? 0 : -1;
}

wxString XMLObject::toString(bool all) const
{
    std::string text;
    writeElement(text, 0, all, true);
    return wxString::FromUTF8Unchecked(text.data(), text.size());
}

} // namespace ZvaCore
