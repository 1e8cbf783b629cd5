/* Greedy matching with one backtrack point (the last '*'): linear in the
 * common case, never exponential. */
#include <stddef.h>

#include "match_wildcard.h"

/* Length of the UTF-8 character starting at p (1 for a stray byte). */
static size_t utf8_len(const unsigned char *p)
{
    size_t n = *p < 0x80 ? 1 : (*p & 0xe0) == 0xc0 ? 2 : (*p & 0xf0) == 0xe0 ? 3 : (*p & 0xf8) == 0xf0 ? 4 : 1;
    for (size_t i = 1; i < n; i++)
        if ((p[i] & 0xc0) != 0x80)
            return 1;
    return n;
}

static unsigned char fold(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c;
}

int match_wildcard_utf8(const char *pattern, const char *text)
{
    if (!pattern || !text)
        return 0;
    const unsigned char *p = (const unsigned char *)pattern, *t = (const unsigned char *)text;
    const unsigned char *star = NULL, *resume = NULL;
    while (*t) {
        if (*p == '*') {
            while (*p == '*')
                p++;
            if (!*p)
                return 1;
            star = p;
            resume = t;
            continue;
        }
        if (*p == '?') {
            p++;
            t += utf8_len(t);
            continue;
        }
        if (*p && fold(*p) == fold(*t)) {
            p++;
            t++;
            continue;
        }
        if (!star)
            return 0;
        /* Let the last '*' swallow one more character and retry. */
        resume += utf8_len(resume);
        t = resume;
        p = star;
    }
    while (*p == '*')
        p++;
    return *p == '\0';
}
