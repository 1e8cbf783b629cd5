/* A file name as log lines show it.  A line's fields are parted by " | ",
 * and a file name is anyone's to choose, so "|" and "\" are escaped with a
 * backslash: a name can never forge a field or a line of its own. */
#ifndef QORB_SHOWN_H
#define QORB_SHOWN_H

#include <stddef.h>

/* name escaped into buf of cap bytes, cut to fit and always terminated
 * (cap > 0); returns buf.  A NULL name shows as "". */
static inline const char *qorb_shown_into(const char *name, char *buf, size_t cap)
{
    size_t n = 0;

    for (; name != NULL && *name != '\0'; name++) {
        int esc = *name == '|' || *name == '\\';
        if (n + (size_t)esc + 1 >= cap)
            break;
        if (esc)
            buf[n++] = '\\';
        buf[n++] = *name;
    }
    buf[n] = '\0';
    return buf;
}

#ifdef __cplusplus
#include <string>

inline std::string qorb_shown(const std::string &name)
{
    std::string shown;
    shown.reserve(name.size());
    for (char c : name) {
        if (c == '|' || c == '\\')
            shown += '\\';
        shown += c;
    }
    return shown;
}

inline std::string qorb_shown(const char *name)
{
    return qorb_shown(std::string(name != nullptr ? name : ""));
}
#endif

#endif /* QORB_SHOWN_H */
