// Helpers of the text-toolkit tests: byte strings in the three encodings.
#ifndef BT_TEST_UTIL_H
#define BT_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

#include "bt_text.h"

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// Each byte of s becomes one unit of enc (ASCII and Latin-1 text).
inline Bytes units_of(const std::string &s, bt_encoding enc)
{
    Bytes out;
    for (unsigned char c : s) {
        if (enc == BT_ENC_UTF8) {
            out.push_back(c);
        } else if (enc == BT_ENC_UTF16LE) {
            out.push_back(c);
            out.push_back(0);
        } else {
            out.push_back(0);
            out.push_back(c);
        }
    }
    return out;
}

inline std::string text_of(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}

inline const char *enc_name(bt_encoding enc)
{
    return enc == BT_ENC_UTF8 ? "utf8" : enc == BT_ENC_UTF16LE ? "utf16le" : "utf16be";
}

#endif
