/* Real-time scan filters: the scan lists of a configuration info as
 * counted string arrays, the reply to an on-demand scan start, and the
 * per-machine record that gathers one filter per configuration. */
#include <stdlib.h>
#include <string.h>

#include "scanctrl_module.h"

// Returns a heap array of strdup'd copies of a NULL-terminated list and sets *count. A NULL or
// empty list gives NULL with count 0, so NULL alone does not mean failure. Free the array with
// scanctrl_strv_free and the same count.
extern "C" char **scanctrl_strv_copy(char *const *list, int32_t *count)
{
    *count = 0;
    int32_t n = 0;
    // Counts entries up to the terminating NULL. The copy has no terminator of its own, so callers
    // must go by count.
    while (list && list[n])
        n++;
    if (n == 0)
        return NULL;
    char **copy = (char **)calloc((size_t)n, sizeof *copy);
    if (!copy)
        return NULL;
    for (int32_t i = 0; i < n; i++) {
        copy[i] = strdup(list[i]);
        if (!copy[i]) {
            // Frees only the i strings already copied, then the array. *count is still 0.
            scanctrl_strv_free(copy, i);
            return NULL;
        }
    }
    *count = n;
    return copy;
}

extern "C" void scanctrl_strv_free(char **list, int32_t count)
{
    if (!list)
        return;
    for (int32_t i = 0; i < count; i++)
        free(list[i]);
    free(list);
}

/* Copies one list into its pair; false when memory ran out. */
static bool copy_list(char *const *from, char ***to, int32_t *count)
{
    // An absent source list leaves the pair as calloc left it: NULL and 0.
    if (!from)
        return true;
    *to = scanctrl_strv_copy(from, count);
    // An empty source also yields NULL. NULL is a failure only when the source had entries.
    return *to != NULL || from[0] == NULL;
}

extern "C" qorb_rtscan_filter *generate_rtscan_filter(scanctrl_am_config_info_t *info)
{
    if (!info)
        return NULL;
    qorb_rtscan_filter *f = (qorb_rtscan_filter *)calloc(1, sizeof *f);
    if (!f)
        return NULL;
    /* The fifth list has no source list in the info: it stays empty. */
    if (!copy_list(info->scan_dir_list, &f->scan_dir, &f->n_scan_dir) ||
        !copy_list(info->exception_dir_list, &f->exception_dir, &f->n_exception_dir) ||
        !copy_list(info->extlist_Process, &f->ext_process, &f->n_ext_process) ||
        !copy_list(info->extlist_ProcessExclude, &f->ext_exclude, &f->n_ext_exclude)) {
        // The partly filled filter goes through the normal delete path.
        rtscan_filter_delete(f);
        return NULL;
    }
    // This is 1 only when a config is present and its scan_network_dir is 0. With no config,
    // network directories are not skipped.
    f->skip_network = info->config && info->config->scan_network_dir == 0 ? 1 : 0;
    return f;
}

extern "C" qorb_rtscan_config *generate_rtscan_config(const qorb_vm_config *config, scanctrl_am_config_info_t **infos)
{
    if (!config || config->n_am_config < 0)
        return NULL;
    qorb_rtscan_config *r = (qorb_rtscan_config *)calloc(1, sizeof *r);
    if (!r)
        return NULL;
    memcpy(r->vm_uuid, config->vm_uuid, sizeof r->vm_uuid);
    // Forces a terminator even when the source uuid fills the whole field.
    r->vm_uuid[sizeof r->vm_uuid - 1] = '\0';
    if (config->n_am_config > 0) {
        r->filters = (qorb_rtscan_filter **)calloc((size_t)config->n_am_config, sizeof *r->filters);
        if (!r->filters) {
            free(r);
            return NULL;
        }
        r->n_filter = config->n_am_config;
        // A filter that cannot be built stays NULL in its slot and the record is still returned.
        // With n_am_config 0, filters stays NULL and n_filter stays 0.
        for (int32_t i = 0; i < config->n_am_config; i++)
            r->filters[i] = infos ? generate_rtscan_filter(infos[i]) : NULL;
    }
    const qorb_am_assignment &a = config->assignment;
    for (int i = 0; i < QORB_HOURS_PER_WEEK; i++) {
        r->realtime_index[i] = a.realtime_scan_index[i];
        // The real-time flag is set when any hour of the week has an index of 0 or more. An
        // all-negative table leaves it clear.
        if (a.realtime_scan_index[i] >= 0)
            r->flags |= QORB_RTSCAN_HAS_REALTIME;
    }
    r->manual_index = a.manual_scan_index;
    r->schedule_index = a.schedule_scan_index;
    if (config->sensor.indicator_enabled)
        r->flags |= QORB_RTSCAN_SENSOR_ON;
    return r;
}

extern "C" void rtscan_filter_delete(void *filter)
{
    qorb_event_free_rtscan_filter((qorb_rtscan_filter *)filter);
}

extern "C" void rtscan_config_delete(void *config)
{
    qorb_event_free_rtscan_config((qorb_rtscan_config *)config);
}
