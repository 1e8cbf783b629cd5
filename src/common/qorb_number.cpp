/* Whole-text numbers of module options and command-line arguments. */
#include "qorb_number.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

extern "C" int qorb_parse_ulong(const char *text, unsigned long max, unsigned long *out)
{
    bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *digits = hex ? text + 2 : text;
    /* strtoul would take blanks and a sign before the digits */
    if (!isxdigit((unsigned char)digits[0]))
        return 0;
    char *end = NULL;
    errno = 0;
    unsigned long v = strtoul(digits, &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || v > max)
        return 0;
    *out = v;
    return 1;
}
