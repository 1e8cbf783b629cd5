/* UTF-8 checking and encoding for attribute values. */
#include "zva_core/xml_utf8.h"

#include <cstring>

namespace ZvaCore {

bool IsValidUTF8(const char *text, size_t length)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;

    while (i < length) {
        unsigned char c = p[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        size_t need;
        uint32_t cp, min;
        if ((c & 0xE0) == 0xC0) {
            need = 1; cp = c & 0x1F; min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            need = 2; cp = c & 0x0F; min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            need = 3; cp = c & 0x07; min = 0x10000;
        } else {
            return false;
        }
        if (length - i <= need)
            return false;
        for (size_t k = 1; k <= need; k++) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += need + 1;
    }
    return true;
}

void AppendUTF8(std::string &out, uint32_t cp)
{
    /* Lone surrogates cannot be encoded; U+FFFE and U+FFFF can, but XML 1.0
     * refuses them. */
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string ToUTF8(const wxString &text)
{
    std::string out;
    out.reserve(text.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
        AppendUTF8(out, static_cast<uint32_t>((*it).GetValue()));
    return out;
}

wxString FromValidatedUTF8(const char *text)
{
    if (text == nullptr)
        return wxString();
    size_t len = strlen(text);
    size_t ascii = 0;
    while (ascii < len && static_cast<unsigned char>(text[ascii]) < 0x80)
        ascii++;
    /* plain ASCII, as names and numbers mostly are, needs no decoding */
    if (ascii == len)
        return wxString::FromAscii(text, len);
    if (!IsValidUTF8(text + ascii, len - ascii))
        return wxString();
    return wxString::FromUTF8Unchecked(text, len);
}

} // namespace ZvaCore
