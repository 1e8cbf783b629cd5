/* Real-time scan filters and configuration. */
#include "qorb_rtscan_config.h"

#include <stdlib.h>

#include "qorb_rec_util.h"

// On 64-bit builds the filter must stay 88 bytes, the layout scan control uses; other pointer
// sizes are not checked.
static_assert(sizeof(void *) != 8 || sizeof(qorb_rtscan_filter) == 88,
              "scan control lays the filter out in 88 bytes");

extern "C" {

// Accepts NULL; each array is freed with its own count, so a count must never exceed its array.
void qorb_event_free_rtscan_filter(qorb_rtscan_filter *f)
{
    if (f == NULL)
        return;
    rec_free_strv(f->ext_process, f->n_ext_process);
    rec_free_strv(f->scan_dir, f->n_scan_dir);
    rec_free_strv(f->ext_exclude, f->n_ext_exclude);
    rec_free_strv(f->exception_dir, f->n_exception_dir);
    rec_free_strv(f->extra, f->n_extra);
    free(f);
}

// Deep copy: every string array is duplicated and skip_network copied; NULL on NULL input or any
// failed allocation, with the partial copy freed first.
qorb_rtscan_filter *qorb_event_copy_rtscan_filter(const qorb_rtscan_filter *src)
{
    if (src == NULL)
        return NULL;
    qorb_rtscan_filter *f = (qorb_rtscan_filter *)calloc(1, sizeof(*f));
    if (f == NULL)
        return NULL;
    /* A count travels with its array only once the array is copied, so the
     * free below never walks past a partial copy. */
    if (rec_copy_strv(&f->ext_process, src->ext_process, src->n_ext_process) != 0)
        goto fail;
    // A NULL copy (NULL source array, or a count of 0 or less) leaves the count at 0, so an empty
    // array never carries a positive count.
    f->n_ext_process = f->ext_process != NULL ? src->n_ext_process : 0;
    if (rec_copy_strv(&f->scan_dir, src->scan_dir, src->n_scan_dir) != 0)
        goto fail;
    f->n_scan_dir = f->scan_dir != NULL ? src->n_scan_dir : 0;
    if (rec_copy_strv(&f->ext_exclude, src->ext_exclude, src->n_ext_exclude) != 0)
        goto fail;
    f->n_ext_exclude = f->ext_exclude != NULL ? src->n_ext_exclude : 0;
    if (rec_copy_strv(&f->exception_dir, src->exception_dir, src->n_exception_dir) != 0)
        goto fail;
    f->n_exception_dir = f->exception_dir != NULL ? src->n_exception_dir : 0;
    if (rec_copy_strv(&f->extra, src->extra, src->n_extra) != 0)
        goto fail;
    f->n_extra = f->extra != NULL ? src->n_extra : 0;
    f->skip_network = src->skip_network;
    return f;
fail:
    qorb_event_free_rtscan_filter(f);
    return NULL;
}

void qorb_event_free_rtscan_filters(qorb_rtscan_filter **filters, int count)
{
    if (filters == NULL)
        return;
    for (int i = 0; i < count; i++)
        qorb_event_free_rtscan_filter(filters[i]);
    free(filters);
}

// Returns NULL for no input, a count of 0 or less, or any failure. Absent entries stay NULL in the
// copy; the zeroed array lets a failure midway free every slot.
qorb_rtscan_filter **qorb_event_copy_rtscan_filters(const qorb_rtscan_filter **filters, int count)
{
    if (filters == NULL || count <= 0)
        return NULL;
    qorb_rtscan_filter **v = (qorb_rtscan_filter **)calloc((size_t)count, sizeof(*v));
    if (v == NULL)
        return NULL;
    for (int i = 0; i < count; i++) {
        if (filters[i] == NULL)
            continue;
        v[i] = qorb_event_copy_rtscan_filter(filters[i]);
        if (v[i] == NULL) {
            qorb_event_free_rtscan_filters(v, count);
            return NULL;
        }
    }
    return v;
}

// Frees the filter array using n_filter as its length, then the config.
void qorb_event_free_rtscan_config(qorb_rtscan_config *config)
{
    if (config == NULL)
        return;
    qorb_event_free_rtscan_filters(config->filters, config->n_filter);
    free(config);
}

} /* extern "C" */
