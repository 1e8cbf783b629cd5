/* UTF-8 helpers of the XML object framework. */
#ifndef ZVA_CORE_XML_UTF8_H
#define ZVA_CORE_XML_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/string.h>

namespace ZvaCore {

/* Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. */
bool IsValidUTF8(const char *text, size_t length);

/* The text as UTF-8; a code point that UTF-8 cannot carry (a lone surrogate)
 * or that XML 1.0 refuses (U+FFFE, U+FFFF) becomes U+FFFD. */
std::string ToUTF8(const wxString &text);

/* Appends one code point to `out` as ToUTF8 writes it. */
void AppendUTF8(std::string &out, uint32_t codePoint);

/* Text of a NUL-terminated byte string: null gives the empty string, valid
 * bytes are taken as they are, and each ill-formed part (the longest start
 * of a sequence that could still have become one, else one byte) becomes
 * U+FFFD while the rest of the text stays. */
wxString FromValidatedUTF8(const char *text);

/* The same for names and settings, where a mended text would name
 * something else: null or any ill-formed byte gives the empty string. */
wxString FromWellFormedUTF8(const char *text);

} // namespace ZvaCore

#endif
