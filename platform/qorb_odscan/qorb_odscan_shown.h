/* A file name as the scan's log lines show it. */
#ifndef QORB_ODSCAN_SHOWN_H
#define QORB_ODSCAN_SHOWN_H

#include <string>

#include "qorb_shown.h"

/* "|" and "\" escaped with a backslash: a line's fields are parted by
 * " | ", and a name is anyone's to choose, so it must not forge one. */
inline std::string odscan_shown(const std::string &name)
{
    return qorb_shown(name);
}

#endif /* QORB_ODSCAN_SHOWN_H */
