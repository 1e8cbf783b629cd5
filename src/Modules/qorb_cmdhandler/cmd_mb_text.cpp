/* Texts of the daemon's records in the locale's multibyte encoding. */
#include "cmd_mb_text.h"

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <mutex>

/* The plain C locale cannot carry any non-ASCII character: there the path
 * is read as UTF-8, so that a non-ASCII name is reported, not a row of
 * "?".  Any other locale decodes in its own encoding. */
static locale_t zvam_path_locale(void)
{
    static std::once_flag once;
    static locale_t utf8 = (locale_t)0;
    if (MB_CUR_MAX > 1 || strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") != 0)
        return (locale_t)0;
    std::call_once(once, [] { utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0); });
    return utf8;
}

/* Character by character through mbrtowc: an invalid or incomplete
 * sequence becomes "?" and costs one byte; a NUL ends the text. */
wxString zvam_decode_mb(const std::string &bytes)
{
    locale_t loc = zvam_path_locale();
    locale_t prev = loc != (locale_t)0 ? uselocale(loc) : (locale_t)0;
    std::wstring out;
    mbstate_t st;
    memset(&st, 0, sizeof(st));
    const char *p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        wchar_t wc;
        size_t n = mbrtowc(&wc, p, left, &st);
        if (n == 0)
            break;
        if (n == (size_t)-1 || n == (size_t)-2) {
            out += L'?';
            p++;
            left--;
            memset(&st, 0, sizeof(st));
            continue;
        }
        out += wc;
        p += n;
        left -= n;
    }
    if (loc != (locale_t)0)
        uselocale(prev);
    return wxString(out);
}
