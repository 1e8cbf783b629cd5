/* A file name as the scan's log lines show it. */
#ifndef QORB_ODSCAN_SHOWN_H
#define QORB_ODSCAN_SHOWN_H

#include <string>

/* "|" and "\" escaped with a backslash: a line's fields are parted by
 * " | ", and a name is anyone's to choose, so it must not forge one. */
inline std::string odscan_shown(const std::string &name)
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

#endif /* QORB_ODSCAN_SHOWN_H */
