/* XML object framework: writing an element.  Attribute values escape & < > "
 * and write tab, line feed and carriage return as character references, so
 * that any XML parser reads back the exact value; what XML 1.0 cannot carry
 * at all is written as U+FFFD, so that one odd character never makes the
 * whole document unreadable. */
#include "zva_core/xml_object.h"

#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "zva_core/xml_utf8.h"

namespace ZvaCore {

/* Names and values are read as code points straight from the string. */
static_assert(wxUSE_UNICODE_WCHAR && sizeof(wxStringCharType) == 4, "wxString holds UTF-32");

/* U+FFFD in UTF-8. */
static const char replacement_utf8[] = "\xEF\xBF\xBD";

/* How many of the n characters at p, from the start, are printable ASCII
 * that an attribute value or a name carries as it is. */
static size_t plain_ascii_run(const wxStringCharType *p, size_t n)
{
    size_t i = 0;
    while (i < n) {
        uint32_t c = static_cast<uint32_t>(p[i]);
        if (c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"')
            break;
        i++;
    }
    return i;
}

/* Appends the n plain ASCII characters at p, one byte each, narrowed a
 * block at a time so that the string grows once per block. */
static void append_ascii(std::string &out, const wxStringCharType *p, size_t n)
{
    char block[64];
    while (n > 0) {
        size_t k = n < sizeof block ? n : sizeof block;
        for (size_t i = 0; i < k; i++)
            block[i] = static_cast<char>(p[i]);
        out.append(block, k);
        p += k;
        n -= k;
    }
}

/* Appends `text` as UTF-8 with the escapes of an attribute value. */
static void append_escaped(std::string &out, const wxString &text)
{
    const wxStringCharType *p = text.wx_str();
    size_t n = text.length();

    out.reserve(out.size() + n);
    size_t i = 0;
    while (i < n) {
        /* most values are plain text: their runs go in whole */
        size_t run = plain_ascii_run(p + i, n - i);
        append_ascii(out, p + i, run);
        i += run;
        if (i == n)
            break;
        uint32_t c = static_cast<uint32_t>(p[i++]);
        if (c >= 0x80) {
            /* U+FFFE, U+FFFF and lone surrogates become U+FFFD there */
            AppendUTF8(out, c);
            continue;
        }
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

/* Appends the attribute's value as it is written; numbers and booleans
 * need no escapes. */
static void append_value(std::string &out, const XMLAttribute &a)
{
    char digits[24];
    std::to_chars_result r;

    switch (a.type) {
    case XML_ATTR_BOOL:
        out += *static_cast<const bool *>(a.member) ? "true" : "false";
        return;
    case XML_ATTR_INT32:
        r = std::to_chars(digits, digits + sizeof digits, *static_cast<const int32_t *>(a.member));
        out.append(digits, r.ptr);
        return;
    case XML_ATTR_INT64:
        r = std::to_chars(digits, digits + sizeof digits, *static_cast<const int64_t *>(a.member));
        out.append(digits, r.ptr);
        return;
    case XML_ATTR_STRING:
        append_escaped(out, *static_cast<const wxString *>(a.member));
        return;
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
static bool is_xml_name(const wxStringCharType *p, size_t n)
{
    if (n == 0 || !is_name_start_char(static_cast<uint32_t>(p[0])))
        return false;
    for (size_t i = 1; i < n; i++)
        if (!is_name_char(static_cast<uint32_t>(p[i])))
            return false;
    return true;
}

static void append_name(std::string &out, const wxStringCharType *p, size_t n)
{
    size_t run = plain_ascii_run(p, n);
    append_ascii(out, p, run);
    for (size_t i = run; i < n; i++)
        AppendUTF8(out, static_cast<uint32_t>(p[i]));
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
    /* A class-wide literal is used as it is; otherwise the name is asked for. */
    const wxStringCharType *name = ElementNameLiteral();
    assert(name == nullptr || GetElementName() == name);
    size_t name_len = name != nullptr ? wcslen(name) : 0;
    wxString asked;
    if (name == nullptr) {
        asked = GetElementName();
        name = asked.wx_str();
        name_len = asked.length();
    }
    if (!is_xml_name(name, name_len))
        return false;

    /* The element is written in place; one that turns out to have nothing
     * to show is cut off again. */
    size_t start = out.size();
    append_indent(out, depth);
    out += '<';
    append_name(out, name, name_len);

    bool any_attribute = false;
    for (size_t i = 0; i < m_attributes.size(); i++) {
        const XMLAttribute &a = m_attributes[i];
        if (a.null && !all)
            continue;
        /* A name registered twice is written once, from the first
         * registration that is present: a repeated attribute is not XML. */
        bool again = false;
        for (size_t j = 0; j < i && !again; j++) {
            const XMLAttribute &b = m_attributes[j];
            again = (!b.null || all) && b.name[0] == a.name[0] && strcmp(b.name, a.name) == 0;
        }
        if (again)
            continue;
        any_attribute = true;
        out += ' ';
        out += a.name;
        out += "=\"";
        append_value(out, a);
        out += '"';
    }

    out += ">\n";
    size_t children = out.size();
    if (!writeChildren(out, depth + 1, all))
        return false;
    if (out.size() == children) {
        if (!force && !m_writeWhenEmpty && !any_attribute) {
            out.resize(start);
            return true;
        }
        out.resize(children - 2);
        out += "/>\n";
        return true;
    }
    append_indent(out, depth);
    out += "</";
    append_name(out, name, name_len);
    out += ">\n";
    return true;
}

/* Room for a small document, so that one like a status reply is written
 * without growing its buffer. */
enum { XML_WRITE_FIRST_BYTES = 256 };

int XMLObject::ToXML(wxOutputStream &out, int indent, bool all) const
{
    std::string text;
    text.reserve(XML_WRITE_FIRST_BYTES);
    if (!writeElement(text, indent < 0 ? 0 : indent, all, true))
        return -1;
    out.Write(text.data(), text.size());
    return (out.LastWrite() == text.size() && out.IsOk()) ? 0 : -1;
}

wxString XMLObject::toString(bool all) const
{
    std::string text;
    text.reserve(XML_WRITE_FIRST_BYTES);
    if (!writeElement(text, 0, all, true))
        return wxString();
    return wxString::FromUTF8Unchecked(text.data(), text.size());
}

} // namespace ZvaCore
