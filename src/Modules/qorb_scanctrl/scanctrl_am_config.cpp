/* Configuration infos and their manager.  Equal configurations share one
 * info; references are counted atomically so that scans can drop theirs
 * without the module lock. */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qorb_atomic.h"
#include "qorb_log.h"
#include "scanctrl_am_config.h"
#include "sctrl_generation.h"

// The check functions compare a struct's type pointer against the address of these arrays, not
// their text, so a struct passes only if its type field points at this exact array.
extern "C" const char scanctrl_am_config_info_t_str[] = "scanctrl_am_config_info_t";
extern "C" const char scanctrl_am_config_manager_t_str[] = "scanctrl_am_config_manager_t";

extern "C" scanctrl_am_config_manager_t *scanctrl_am_config_manager_new(void)
{
    // calloc leaves the list empty, last_id at zero and module NULL; module stays NULL until it is
    // set from outside, and until then scanctrl_am_config_add makes no engine.
    scanctrl_am_config_manager_t *m = (scanctrl_am_config_manager_t *)calloc(1, sizeof *m);
    if (!m) {
        QORB_LOG(QORB_LOG_ERR, "pconfig_manager calloc() failed.");
        return NULL;
    }
    m->type = scanctrl_am_config_manager_t_str;
    return m;
}

extern "C" const char *scanctrl_am_config_manager_check(const scanctrl_am_config_manager_t *m)
{
    return m && m->type == scanctrl_am_config_manager_t_str ? m->type : NULL;
}

extern "C" void scanctrl_am_config_manager_delete(scanctrl_am_config_manager_t *m)
{
    if (!scanctrl_am_config_manager_check(m)) {
        QORB_LOG(QORB_LOG_ERR, "scanctrl_am_config_manager_check() failed.");
        return;
    }
    // Every info is deleted whatever its reference count; am_config_info_delete only logs a count
    // above zero.
    for (GList *l = m->list; l; l = l->next)
        am_config_info_delete((scanctrl_am_config_info_t *)l->data);
    g_list_free(m->list);
    free(m);
}

extern "C" int32_t qorb_am_config_get_new_id(scanctrl_am_config_manager_t *m)
{
    if (!m) {
        QORB_LOG(QORB_LOG_ERR, "SCTRL object has NOT been initialized.");
        return -1;
    }
    // There is only a NULL test, not a type check; the atomic increment gives concurrent callers
    // distinct values.
    return qorb_atomic_increment_32(&m->last_id);
}

extern "C" const char *am_config_info_check(const scanctrl_am_config_info_t *info)
{
    return info && info->type == scanctrl_am_config_info_t_str ? info->type : NULL;
}

extern "C" int32_t am_config_info_ref_inc(scanctrl_am_config_info_t *info)
{
    // A NULL info yields 0 and changes nothing, so callers may pass empty machine slots directly.
    return info ? qorb_atomic_increment_32(&info->ref) : 0;
}

extern "C" int32_t am_config_info_ref_dec(scanctrl_am_config_info_t *info)
{
    return info ? qorb_atomic_decrement_32(&info->ref) : 0;
}

/* Splitting: a run of one or two commas separates items; the third comma
 * of a run stands for a literal comma and the count starts again. */
extern "C" char **am_config_strsplit(const char *text, int keep_blank)
{
    // NULL or empty text gives NULL, not an empty array.
    if (!text || !*text)
        return NULL;
    GPtrArray *items = g_ptr_array_new_with_free_func(g_free);
    std::string token;
    int run = 0;
    bool too_long = false;
    // Items are stored as g_strdup copies; an empty token is kept only when keep_blank is set.
    auto close_token = [&]() {
        if (!token.empty() || keep_blank)
            g_ptr_array_add(items, g_strdup(token.c_str()));
        token.clear();
    };
    for (const char *p = text; *p && !too_long; p++) {
        if (*p == ',') {
            // The third comma of a run becomes part of the item and resets the run, so "a,,,b"
            // gives the single item "a,b", and a fourth comma starts a new run.
            if (++run == 3) {
                token.push_back(',');
                run = 0;
            }
        } else {
            // The first non-comma after a run of one or two commas ends the item: "a,,b" gives "a"
            // and "b", and ",a" gives a leading empty item, which is kept only with keep_blank.
            if (run > 0)
                close_token();
            run = 0;
            token.push_back(*p);
        }
        // The length is tested after every character, literal commas included; once a token
        // reaches SCANCTRL_PATH_MAX the loop stops and the whole result is discarded.
        too_long = token.size() >= SCANCTRL_PATH_MAX;
    }
    if (too_long) {
        g_ptr_array_free(items, TRUE);
        return NULL;
    }
    // A trailing run adds one more, empty item: "a,b," gives "a", "b" and, with keep_blank, "".
    close_token();
    if (run > 0)
        close_token();   /* the empty item after a trailing run */
    // With keep_blank off, text made only of commas leaves no item and gives NULL.
    if (items->len == 0) {
        g_ptr_array_free(items, TRUE);
        return NULL;
    }
    // The free function is cleared before the array is freed with FALSE, so the strings survive;
    // the NULL appended last terminates the vector for g_strfreev.
    g_ptr_array_set_free_func(items, NULL);
    g_ptr_array_add(items, NULL);
    return (char **)g_ptr_array_free(items, FALSE);
}

static char **split_list(const char *text, int keep_blank)
{
    // A NULL list field leaves the array NULL with no log; an empty string reaches
    // am_config_strsplit and logs a notice.
    if (!text)
        return NULL;
    char **a = am_config_strsplit(text, keep_blank);
    if (!a)
        QORB_LOG(QORB_LOG_NOTICE, "am_config_strsplit() failed");
    return a;
}

extern "C" scanctrl_am_config_info_t *am_config_info_new(qorb_am_config *config)
{
    scanctrl_am_config_info_t *info = (scanctrl_am_config_info_t *)calloc(1, sizeof *info);
    // On failure config is not freed here; scanctrl_am_config_add frees its copy itself. On
    // success the info owns config and frees it in am_config_info_delete.
    if (!info || !config) {
        free(info);
        QORB_LOG(QORB_LOG_ERR, "pconfig_info_new() failed");
        return NULL;
    }
    info->type = scanctrl_am_config_info_t_str;
    info->config = config;
    info->created_real = g_get_real_time();
    info->created_mono = info->created_real;
    // One blank-item setting governs all nine lists.
    int blank = config->list_allow_blank_item != 0;
    info->scan_dir_list = split_list(config->scan_dir_list, blank);
    info->exception_dir_list = split_list(config->exception_dir_list, blank);
    info->exception_file_list = split_list(config->exception_file_list, blank);
    info->extlist_ProcessExclude = split_list(config->extlist_ProcessExclude, blank);
    info->extlist_ProcessBlock = split_list(config->extlist_ProcessBlock, blank);
    info->extlist_Process = split_list(config->extlist_Process, blank);
    info->mime_typelist_ProcessExclude = split_list(config->mime_typelist_ProcessExclude, blank);
    info->mime_typelist_ProcessBlock = split_list(config->mime_typelist_ProcessBlock, blank);
    info->mime_typelist_Process = split_list(config->mime_typelist_Process, blank);
    info->extlist_flags = (uint32_t)config->cfg_reserved;
    return info;
}

extern "C" void am_config_info_delete(scanctrl_am_config_info_t *info)
{
    if (!info)
        return;
    // Deletion goes ahead even while references remain; the count is only logged.
    int32_t ref = qorb_atomic_read_32(&info->ref);
    if (ref > 0)
        QORB_LOG(QORB_LOG_ERR, "pconfig_info_delete() but ref=%d", ref);
    qorb_event_free_am_config(info->config);
    g_strfreev(info->scan_dir_list);
    g_strfreev(info->exception_file_list);
    g_strfreev(info->exception_dir_list);
    g_strfreev(info->extlist_ProcessExclude);
    g_strfreev(info->extlist_ProcessBlock);
    g_strfreev(info->extlist_Process);
    g_strfreev(info->mime_typelist_ProcessExclude);
    g_strfreev(info->mime_typelist_ProcessBlock);
    g_strfreev(info->mime_typelist_Process);
    free(info);
}

/* The generation serving new work, NULL before the first. */
static sctrl_obj_t *current_generation(const scanctrl_am_config_manager_t *m)
{
    // The module is NULL before module init, and an out-of-range generation index means there is
    // no current generation.
    const sctrl_manager_t *module = (const sctrl_manager_t *)m->module;
    if (!module || module->m_cur_obj >= SCTRL_MAX_OBJS)
        return NULL;
    return module->m_objs[module->m_cur_obj];
}

extern "C" scanctrl_am_config_info_t *scanctrl_am_config_add(scanctrl_am_config_manager_t *m, const qorb_am_config *config)
{
    if (!scanctrl_am_config_manager_check(m)) {
        QORB_LOG(QORB_LOG_ERR, "ERROR qorb_am_config_t_add(): pconfig_manager type error.\n");
        return NULL;
    }
    if (!config) {
        QORB_LOG(QORB_LOG_ERR, "qorb_am_config_t_add(): pconfig is NULL.");
        return NULL;
    }
    // An equal configuration returns the existing info without adding a reference; references are
    // taken later by whoever stores the info.
    for (GList *l = m->list; l; l = l->next) {
        scanctrl_am_config_info_t *info = (scanctrl_am_config_info_t *)l->data;
        if (qorb_am_config_t_equal(info->config, config))
            return info;
    }
    // Only a deep copy is stored, so the caller keeps ownership of config.
    qorb_am_config *copy = qorb_am_config_copy(config);
    if (!copy) {
        QORB_LOG(QORB_LOG_ERR, "qorb_am_config_t_copy() ERROR.");
        return NULL;
    }
    scanctrl_am_config_info_t *info = am_config_info_new(copy);
    if (!info) {
        qorb_event_free_am_config(copy);
        QORB_LOG(QORB_LOG_ERR, "am_config_info_new() ERROR.");
        return NULL;
    }
    /* The current engine generation makes the info's engine, which takes
     * its reference on the info.  Before the first generation the info has
     * none; the generation's start makes one for every info. */
    sctrl_obj_t *generation = current_generation(m);
    if (generation)
        am_engine_new(generation->m_engine_manager, info);
    // Prepending keeps the list newest first.
    m->list = g_list_prepend(m->list, info);
    return info;
}
