/* The one reader of decimal numbers written as text inside the agent core. */
#include "number_text.h"

#include <cerrno>
#include <cstdlib>

namespace ZvaCore {

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool ParseDecimal(const char *text, int64_t min, int64_t max, int64_t *out)
{
    if (!text)
        return false;
    const char *s = text;
    while (is_blank(*s))
        s++;
    /* strtoll would also take blanks between a sign and the digits */
    const char *digits = s + (*s == '-' || *s == '+');
    if (*digits < '0' || *digits > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    long long n = strtoll(s, &end, 10);
    if (errno != 0)
        return false;
    while (is_blank(*end))
        end++;
    if (*end != '\0' || n < min || n > max)
        return false;
    *out = n;
    return true;
}

} // namespace ZvaCore
