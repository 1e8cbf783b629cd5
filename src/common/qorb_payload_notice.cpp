/* Pattern-version list and notice payloads. */
#include "qorb_payload_notice.h"

#include <stdlib.h>

extern "C" {

// Frees every node of the list that starts at first; a NULL first frees nothing.
void qorb_event_free_patterns_version(qorb_patterns_version *first)
{
    while (first != NULL) {
        // The link is read before free, because the node cannot be read once it has been freed.
        qorb_patterns_version *next = first->next;
        free(first);
        first = next;
    }
}

void qorb_event_free_hc_cat_common(qorb_hc_cat_common *record)
{
    if (record == NULL)
        return;
    // The text is freed before the record that holds its pointer.
    free(record->text);
    free(record);
}

void qorb_event_free_nebu_connection(qorb_nebu_connection *record)
{
    if (record == NULL)
        return;
    free(record->server);
    free(record->reason);
    free(record);
}

void qorb_event_free_get_notifications(qorb_get_notifications *record)
{
    if (record == NULL)
        return;
    // Both fields go before the record itself.
    free(record->vm_id);
    free(record->list);
    free(record);
}

} /* extern "C" */
