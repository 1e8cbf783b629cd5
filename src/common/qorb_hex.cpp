/* Hexadecimal text. */
#include "qorb_hex.h"

#include <stddef.h>

extern "C" void hash_binary_to_string(const unsigned char *data, char *text, int len, int lower)
{
    const char *digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    if (text == NULL)
        return;
    int i = 0;
    for (; data != NULL && i < len; i++) {
        text[2 * i] = digits[data[i] >> 4];
        text[2 * i + 1] = digits[data[i] & 0x0F];
    }
    text[2 * i] = '\0';
}

static int qorb_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

extern "C" int hash_string_to_binary(const char *text, unsigned char *data, int len)
{
    if (text == NULL || data == NULL)
        return len > 0 ? -1 : 0;
    for (int i = 0; i < len; i++) {
        /* The high digit is checked first, so a NUL there ends the text
         * before the low digit would be read past it. */
        int hi = qorb_hex_digit(text[2 * i]);
        if (hi < 0)
            return -1;
        int lo = qorb_hex_digit(text[2 * i + 1]);
        if (lo < 0)
            return -1;
        data[i] = (unsigned char)(hi << 4 | lo);
    }
    return 0;
}
