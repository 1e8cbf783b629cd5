/* Building scan results as scan control fills them, for the forwarding
 * tests and the test module that reports one to a running daemon. */
#ifndef SCAN_RESULT_BUILD_H
#define SCAN_RESULT_BUILD_H

#include <stdlib.h>
#include <string.h>

#include "qorb_scan_result.h"

namespace evttest {

/* Appends a detection at the list's tail; a 64-character name stays
 * unterminated, as the field allows.  NULL when memory is short. */
inline qorb_scan_virus_info *AddDetection(qorb_scan_result *r, const char *name, int32_t type)
{
    qorb_scan_virus_info *d = (qorb_scan_virus_info *)calloc(1, sizeof(*d));
    if (d == NULL)
        return NULL;
    memcpy(d->name, name, strnlen(name, sizeof(d->name)));
    d->kind = 2;
    d->malware_type = type;
    if (r->virus_info_tail != NULL)
        r->virus_info_tail->next = d;
    else
        r->virus_info = d;
    r->virus_info_tail = d;
    r->n_virus_info++;
    return d;
}

} // namespace evttest

#endif /* SCAN_RESULT_BUILD_H */
