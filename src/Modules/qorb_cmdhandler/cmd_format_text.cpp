/* Texts formatted to their own length. */
#include "cmd_format_text.h"

#include <stdarg.h>
#include <stdio.h>

std::string format_text(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The first vsnprintf uses up ap, so the second pass needs its own copy of the arguments.
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(NULL, 0, format, ap);
    va_end(ap);
    std::string out;
    try {
        if (n > 0) {
            // One byte more for the NUL that vsnprintf writes, then trimmed: "%d" with 42 gives
            // n=2, a buffer of 3, and the result "42". When n is 0 or less the text stays empty.
            out.resize((size_t)n + 1);
            vsnprintf(&out[0], out.size(), format, again);
            out.resize((size_t)n);
        }
    } catch (...) {
        // The copy must be ended even when resize throws std::bad_alloc.
        va_end(again);
        throw;
    }
    va_end(again);
    return out;
}
