/* Hexadecimal text of byte strings. */
#include "zva_core/hex.h"

#include <string>

namespace ZvaCore {

// Writes the high nibble first, so byte 0x3A gives "3a" or "3A"; zero length gives an empty
// string.
wxString toHexString(const void *data, size_t length, bool upperCase)
{
    const char *digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned char *p = static_cast<const unsigned char *>(data);
    std::string text;

    text.reserve(length * 2);
    for (size_t i = 0; i < length; i++) {
        text += digits[p[i] >> 4];
        text += digits[p[i] & 0x0F];
    }
    return wxString::FromAscii(text.c_str());
}

wxString toHexString(const wxMemoryBuffer &bytes, bool upperCase)
{
    return toHexString(bytes.GetData(), bytes.GetDataLen(), upperCase);
}

wxString toHexString(const wxMemoryOutputStream &bytes, bool upperCase)
{
    // Copies the stream's bytes out, and an empty stream skips the copy.
    std::string raw(bytes.GetLength(), '\0');
    if (!raw.empty())
        bytes.CopyTo(&raw[0], raw.size());
    return toHexString(raw.data(), raw.size(), upperCase);
}

// Returns -1 for anything but 0-9, a-f and A-F, non-ASCII characters included.
static int hex_digit(wxUniChar c)
{
    uint32_t v = c.GetValue();
    if (v >= '0' && v <= '9')
        return int(v - '0');
    if (v >= 'a' && v <= 'f')
        return int(v - 'a' + 10);
    if (v >= 'A' && v <= 'F')
        return int(v - 'A' + 10);
    return -1;
}

// Odd lengths and non-hex characters fail and leave bytes as it was. Empty text succeeds with an
// empty buffer, and "0aFF" gives the bytes 0x0A, 0xFF.
bool fromHexString(const wxString &text, wxMemoryBuffer &bytes)
{
    size_t n = text.length();
    if (n % 2 != 0)
        return false;

    // At least one byte is allocated, even for empty text.
    wxMemoryBuffer out(n / 2 > 0 ? n / 2 : 1);
    unsigned char *p = static_cast<unsigned char *>(out.GetWriteBuf(n / 2));
    for (size_t i = 0; i < n; i += 2) {
        int hi = hex_digit(text[i]);
        int lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        p[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
    }
    // Sets the data length to the decoded byte count.
    out.UngetWriteBuf(n / 2);
    bytes = out;
    return true;
}

// Failure also gives an empty buffer, so it cannot be told apart from empty text.
wxMemoryBuffer fromHexString(const wxString &text)
{
    wxMemoryBuffer bytes;
    if (!fromHexString(text, bytes))
        return wxMemoryBuffer();
    return bytes;
}

} // namespace ZvaCore
