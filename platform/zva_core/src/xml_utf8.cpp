/* UTF-8 checking and encoding for attribute values. */
#include "zva_core/xml_utf8.h"

#include <cstring>

namespace ZvaCore {

/* The length of the well-formed sequence that starts p (left bytes there),
 * or 0 when there is none; *bad then holds how many bytes its longest
 * start that could still have become one takes (at least 1): they stand
 * for one replaced character. */
static size_t utf8_sequence(const unsigned char *p, size_t left, size_t *bad)
{
    unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    size_t need;
    /* The second byte's range rules out overlong forms, surrogates and code
     * points above U+10FFFF; later bytes are any continuation. */
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    size_t k = 1;
    for (; k <= need && k < left; k++) {
        if (p[k] < lo || p[k] > hi)
            break;
        lo = 0x80;
        hi = 0xBF;
    }
    if (k == need + 1)
        return k;
    *bad = k;
    return 0;
}

bool IsValidUTF8(const char *text, size_t length)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    size_t bad;

    while (i < length) {
        size_t n = utf8_sequence(p + i, length - i, &bad);
        if (n == 0)
            return false;
        i += n;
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
    if (IsValidUTF8(text + ascii, len - ascii))
        return wxString::FromUTF8Unchecked(text, len);
    /* One bad byte must not cost the whole text (a file name the reader
     * still has to recognise): as the XML writer does, it becomes U+FFFD. */
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    std::string mended(text, ascii);
    for (size_t i = ascii; i < len;) {
        size_t bad = 0;
        size_t n = utf8_sequence(p + i, len - i, &bad);
        if (n != 0) {
            mended.append(text + i, n);
            i += n;
        } else {
            AppendUTF8(mended, 0xFFFD);
            i += bad;
        }
    }
    return wxString::FromUTF8Unchecked(mended.data(), mended.size());
}

wxString FromWellFormedUTF8(const char *text)
{
    if (text == nullptr)
        return wxString();
    size_t len = strlen(text);
    return IsValidUTF8(text, len) ? wxString::FromUTF8Unchecked(text, len) : wxString();
}

} // namespace ZvaCore
