/* Name tables of the module and event identifiers. */
#include "qorb_ids.h"

// X-macro step: each list entry becomes {id, "name"}, with the name made into a string by the
// preprocessor.
#define QORB_IDS_TABLE_ENTRY(name, id) {(id), #name},

extern "C" {

const qorb_id_name qorb_module_catalogue[] = {QORB_MODULE_LIST(QORB_IDS_TABLE_ENTRY)};
const size_t qorb_module_catalogue_count =
    sizeof(qorb_module_catalogue) / sizeof(qorb_module_catalogue[0]);

const qorb_id_name qorb_event_catalogue[] = {QORB_EVENT_LIST(QORB_IDS_TABLE_ENTRY)};
const size_t qorb_event_catalogue_count =
    sizeof(qorb_event_catalogue) / sizeof(qorb_event_catalogue[0]);

}

/* The tables are sorted, so a binary search finds a name. */
static const char *qorb_id_lookup(const qorb_id_name *table, size_t count, uint32_t id)
{
    // Searches the half-open range [lo, hi). With count 5 and the id at index 3: mid 2 is smaller
    // so lo becomes 3, mid 4 is larger so hi becomes 4, then mid 3 matches.
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (table[mid].id == id)
            return table[mid].name;
        if (table[mid].id < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    // An id that is not in the table gives NULL.
    return NULL;
}

extern "C" const char *qorb_module_id_name(QORB_MODULE_ID id)
{
    return qorb_id_lookup(qorb_module_catalogue, qorb_module_catalogue_count, id);
}

extern "C" const char *qorb_event_id_name(QORB_EVENT_ID id)
{
    return qorb_id_lookup(qorb_event_catalogue, qorb_event_catalogue_count, id);
}
