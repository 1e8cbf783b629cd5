/* Anti-malware scan configuration record: defaults, free, deep copy,
 * equality and dump. */
#include "qorb_am_config.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "qorb_log.h"
#include "qorb_rec_util.h"

/* Every owned string of the record, so that free and copy cannot drift
 * apart from the layout. */
static const size_t am_owned_strings[] = {
    offsetof(qorb_am_config, extlist_ArchProcessExclude),
    offsetof(qorb_am_config, extlist_ArchProcessBlock),
    offsetof(qorb_am_config, extlist_ArchProcess),
    offsetof(qorb_am_config, extlist_ProcessExclude),
    offsetof(qorb_am_config, extlist_ProcessBlock),
    offsetof(qorb_am_config, extlist_Process),
    offsetof(qorb_am_config, scan_dir_list),
    offsetof(qorb_am_config, exception_file_list),
    offsetof(qorb_am_config, exception_dir_list),
    offsetof(qorb_am_config, exception_proc_list),
    offsetof(qorb_am_config, mime_typelist_ArchProcessExclude),
    offsetof(qorb_am_config, mime_typelist_ArchProcessBlock),
    offsetof(qorb_am_config, mime_typelist_ArchProcess),
    offsetof(qorb_am_config, mime_typelist_ProcessExclude),
    offsetof(qorb_am_config, mime_typelist_ProcessBlock),
    offsetof(qorb_am_config, mime_typelist_Process),
    offsetof(qorb_am_config, urvo_rule_exclusion),
    offsetof(qorb_am_config, bmConfig) + offsetof(qorb_am_bm_config, path_exclusion),
    offsetof(qorb_am_config, bmConfig) + offsetof(qorb_am_bm_config, rule_exclusion),
};

// Returns the address of the char pointer stored at byte offset off in the record, so writing
// through it changes that field. The offsets in am_owned_strings for the two bmConfig strings are
// sums of the outer and inner offsets, so this one helper reaches nested fields too, and a single
// loop over the table serves both free and copy.
static char **am_string_at(qorb_am_config *c, size_t off)
{
    return (char **)((char *)c + off);
}

// Expects a zeroed record, as calloc gives: only the non-zero defaults are written here, so every
// field not named (action_other, verbose_level, cpu_limit, the owned strings) stays zero or NULL.
static void am_set_defaults(qorb_am_config *c)
{
    c->flags = QORB_AM_CONFIG_DEFAULT_FLAGS;
    c->scanlayer_decompress = 20;
    c->scanlayer_msg = 5;
    c->scanlayer_ole = 20;
    c->scanlayer_rtf = 5;
    c->extract_file_count = 10;
    c->extract_file_ratio = 0;
    c->extract_file_size = 2147483647;
    c->cfg_spyware = 1;
    c->cfg_greyarea = 255;
    c->cfg_product_id = 2;
    c->cfg_PETrapSensitivity = 1;
    c->cfg_MailTrap = 1;
    c->cfg_aggressive = 1;
    // The paths point at constant strings and are not in am_owned_strings, so the record borrows
    // them: free never releases them, and a copy shares the same pointers.
    c->path_hospital = QORB_AM_PATH_HOSPITAL;
    c->path_tmp = QORB_AM_PATH_TMP;
    c->path_extract = QORB_AM_PATH_EXTRACT;
    c->path_log = QORB_AM_PATH_LOG;
    c->heuristic_level = 2;
    c->memory_decompress_size = 409600;
    c->active_action_enable = 1;
    c->action_1st = 25;
    c->action_2nd = 25;
    // memset sets every byte of each action array to 25, the same value that action_1st and
    // action_2nd get.
    memset(c->action_by_type, 25, sizeof(c->action_by_type));
    memset(c->action2_by_type, 25, sizeof(c->action2_by_type));
    c->cfg_scanole = 1;
    c->cfg_scanole_exploit = 1;
    c->scan_network_dir = 1;
    c->cpu_usage_level = 3;
    c->cfg_reserved = 1;
    c->scan_mode = 3;
    c->cfg_urvo_aggressive_level = 4;
    memset(c->action_urvo_level, 25, sizeof(c->action_urvo_level));
    memset(c->action2_urvo_level, 25, sizeof(c->action2_urvo_level));
    c->overwrite_cdf_act = 255;
    c->overwrite_udf_act = 255;
    c->cfg_urvo_detection_level = 2;
    c->cfg_urvo_prevention_level = 2;
}

extern "C" {

// calloc zeroes the whole record, padding included, before the defaults go in. The byte-wise
// compares in the equality helpers depend on that. On allocation failure it returns NULL, with no
// defaults applied.
qorb_am_config *qorb_event_new_am_config(void)
{
    qorb_am_config *c = (qorb_am_config *)calloc(1, sizeof(*c));

    if (c != NULL)
        am_set_defaults(c);
    return c;
}

// A NULL record is ignored. Each owned string is freed through its offset (free of a NULL slot
// does nothing), then the record itself; the borrowed paths are left alone.
void qorb_event_free_am_config(qorb_am_config *config)
{
    if (config == NULL)
        return;
    for (size_t off : am_owned_strings)
        free(*am_string_at(config, off));
    free(config);
}

qorb_am_config *qorb_am_config_copy(const qorb_am_config *pold_config)
{
    if (pold_config == NULL) {
        QORB_LOG(QORB_LOG_ERR, "qorb_am_config_t_copy(): pold_config is NULL.");
        return NULL;
    }
    // A whole-record memcpy follows, so the copy's padding bytes are the source's, and
    // memcmp-based equality can still hold between the two.
    qorb_am_config *c = (qorb_am_config *)malloc(sizeof(*c));
    if (c == NULL) {
        QORB_LOG(QORB_LOG_ERR, "qorb_am_config_t_copy(): calloc() failed.");
        return NULL;
    }
    // After this the copy's owned-string slots still point at the source's strings. Freeing the
    // copy now would free the source's strings, hence the reset loop below.
    memcpy(c, pold_config, sizeof(*c));
    /* Detach every owned string first, so that a failure half way frees
     * only what the copy made. */
    for (size_t off : am_owned_strings)
        *am_string_at(c, off) = NULL;
    // Each string is duplicated into the copy's own slot. If, say, the third duplication fails,
    // the free call releases only the two strings made so far, because every later slot is still
    // NULL from the reset.
    for (size_t off : am_owned_strings) {
        const char *src = *am_string_at((qorb_am_config *)pold_config, off);
        if (rec_strdup(am_string_at(c, off), src) != 0) {
            QORB_LOG(QORB_LOG_ERR, "qorb_am_config_t_copy(): calloc() failed.");
            qorb_event_free_am_config(c);
            return NULL;
        }
    }
    // A NULL path in the source is replaced by its built-in default. These are borrowed constants,
    // so assigning them needs no allocation and free never touches them.
    if (c->path_hospital == NULL)
        c->path_hospital = QORB_AM_PATH_HOSPITAL;
    if (c->path_tmp == NULL)
        c->path_tmp = QORB_AM_PATH_TMP;
    if (c->path_log == NULL)
        c->path_log = QORB_AM_PATH_LOG;
    return c;
}

} /* extern "C" */

/* Both absent, or both present with the same characters. */
static bool am_str_equal(const char *a, const char *b)
{
    // NULL matches only NULL. An empty string and NULL therefore count as different.
    if (a == NULL || b == NULL)
        return a == b;
    return strcmp(a, b) == 0;
}

// Compares the list strings by content. The chain of && stops at the first difference.
static bool am_lists_equal(const qorb_am_config *a, const qorb_am_config *b)
{
    return am_str_equal(a->exception_dir_list, b->exception_dir_list) &&
           am_str_equal(a->scan_dir_list, b->scan_dir_list) &&
           am_str_equal(a->exception_file_list, b->exception_file_list) &&
           am_str_equal(a->exception_proc_list, b->exception_proc_list) &&
           am_str_equal(a->extlist_ArchProcess, b->extlist_ArchProcess) &&
           am_str_equal(a->extlist_ArchProcessExclude, b->extlist_ArchProcessExclude) &&
           am_str_equal(a->extlist_Process, b->extlist_Process) &&
           am_str_equal(a->extlist_ProcessBlock, b->extlist_ProcessBlock) &&
           am_str_equal(a->extlist_ProcessExclude, b->extlist_ProcessExclude) &&
           am_str_equal(a->mime_typelist_ArchProcess, b->mime_typelist_ArchProcess) &&
           am_str_equal(a->mime_typelist_ArchProcessExclude, b->mime_typelist_ArchProcessExclude) &&
           am_str_equal(a->mime_typelist_Process, b->mime_typelist_Process) &&
           am_str_equal(a->mime_typelist_ProcessBlock, b->mime_typelist_ProcessBlock) &&
           am_str_equal(a->mime_typelist_ProcessExclude, b->mime_typelist_ProcessExclude);
}

// Besides the named fields, memcmp compares every byte from the start of action_urvo_level to the
// end of overwrite_udf_act. Any field laid out in that span, and its padding, takes part as well.
// For example, an array at offset 100 and a 4-byte overwrite_udf_act at offset 140 give 44 bytes
// compared.
static bool am_urvo_equal(const qorb_am_config *a, const qorb_am_config *b)
{
    const size_t act_from = offsetof(qorb_am_config, action_urvo_level);
    // Adding the field's size makes the range include overwrite_udf_act itself, not only up to
    // where it starts.
    const size_t act_to = offsetof(qorb_am_config, overwrite_udf_act) + sizeof(a->overwrite_udf_act);

    return a->cfg_urvo_aggressive_level == b->cfg_urvo_aggressive_level &&
           a->soDetectionEnabled == b->soDetectionEnabled &&
           a->soSubmissionEnabled == b->soSubmissionEnabled &&
           am_str_equal(a->urvo_rule_exclusion, b->urvo_rule_exclusion) &&
           a->urvo_rule_exclusion_enabled == b->urvo_rule_exclusion_enabled &&
           a->cfg_urvo_detection_level == b->cfg_urvo_detection_level &&
           a->cfg_urvo_prevention_level == b->cfg_urvo_prevention_level &&
           memcmp((const char *)a + act_from, (const char *)b + act_from, act_to - act_from) == 0 &&
           a->file_hash_flags == b->file_hash_flags &&
           a->file_hash_max_mb == b->file_hash_max_mb &&
           am_str_equal(a->bmConfig.path_exclusion, b->bmConfig.path_exclusion);
}

/* The engine settings from flags through scan_mode, compared as bytes; the
 * borrowed paths take part as pointer values.  Records are allocated zeroed
 * and copied whole, so their padding bytes agree. */
static bool am_engine_block_equal(const qorb_am_config *a, const qorb_am_config *b)
{
    const size_t from = offsetof(qorb_am_config, flags);
    // The end is just past scan_mode, so scan_mode's own bytes are compared as well.
    const size_t to = offsetof(qorb_am_config, scan_mode) + sizeof(a->scan_mode);

    return memcmp((const char *)a + from, (const char *)b + from, to - from) == 0;
}

// Takes void pointers and returns 1 for equal, 0 otherwise. A NULL on either side is logged and
// gives 0, so two NULLs are not equal. The cheap scalar checks come first, then the strings, then
// the byte blocks. Only a mismatch in the engine block is logged.
extern "C" int qorb_am_config_t_equal(const void *pa, const void *pb)
{
    const qorb_am_config *a = (const qorb_am_config *)pa;
    const qorb_am_config *b = (const qorb_am_config *)pb;

    if (a == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[AmConfig] qorb_am_config_t_equal(): a is NULL.");
        return 0;
    }
    if (b == NULL) {
        QORB_LOG(QORB_LOG_ERR, "[AmConfig] qorb_am_config_t_equal(): b is NULL.");
        return 0;
    }
    if (a->config_id != b->config_id || a->list_allow_blank_item != b->list_allow_blank_item)
        return 0;
    // am_urvo_equal also checks the bmConfig path exclusion, so a change there counts as a
    // difference here.
    if (!am_lists_equal(a, b) || !am_urvo_equal(a, b))
        return 0;
    if (!am_engine_block_equal(a, b)) {
        QORB_LOG(QORB_LOG_INFO, "qorb_am_config_t_equal(): flags are not equal!\n");
        return 0;
    }
    // The wildcard flag is checked last, after all the blocks have matched.
    return a->exception_proc_wildcard_enabled == b->exception_proc_wildcard_enabled;
}

// Joined to each format string by literal concatenation, so every dump line carries the same
// prefix.
#define AM_TAG "[AmConfig] "

// Every string field passes through rec_str before it reaches %s.
static void dump_am_lists(const qorb_am_config *c)
{
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==scan_dir_list = %s", rec_str(c->scan_dir_list));
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==extlist_ArchProcessExclude = %s",
             rec_str(c->extlist_ArchProcessExclude));
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==extlist_ArchProcessBlock = %s",
             rec_str(c->extlist_ArchProcessBlock));
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==extlist_ArchProcess = %s", rec_str(c->extlist_ArchProcess));
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==extlist_ProcessExclude = %s",
             rec_str(c->extlist_ProcessExclude));
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==extlist_ProcessBlock = %s",
             rec_str(c->extlist_ProcessBlock));
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==extlist_Process = %s", rec_str(c->extlist_Process));
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==mime_typelist_ProcessExclude = %s",
             rec_str(c->mime_typelist_ProcessExclude));
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==mime_typelist_ProcessBlock = %s",
             rec_str(c->mime_typelist_ProcessBlock));
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==mime_typelist_Process = %s",
             rec_str(c->mime_typelist_Process));
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==exception_file_list = %s", rec_str(c->exception_file_list));
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==exception_dir_list = %s", rec_str(c->exception_dir_list));
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==exception_proc_list = %s", rec_str(c->exception_proc_list));
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==exception_proc_wildcard_enabled = %d",
             c->exception_proc_wildcard_enabled);
}

static void dump_am_engine(const qorb_am_config *c)
{
    // The whole flag word is printed as eight hex digits, then four single bits each as 0 or 1.
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==flags = %08x", c->flags);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==SFLAG_ACTIVE_SCAN = %d",
             (c->flags & SFLAG_ACTIVE_SCAN) ? 1 : 0);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==SFLAG_PROCESS_ALL_FILE = %d",
             (c->flags & SFLAG_PROCESS_ALL_FILE) ? 1 : 0);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==SFLAG_EXTRACT_ARCHIVE = %d",
             (c->flags & SFLAG_EXTRACT_ARCHIVE) ? 1 : 0);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==SFLAG_EXPAND_LITE = %d",
             (c->flags & SFLAG_EXPAND_LITE) ? 1 : 0);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==scanlayer_decompress = %d", c->scanlayer_decompress);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==scanlayer_msg = %d", c->scanlayer_msg);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==scanlayer_ole = %d", c->scanlayer_ole);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==scanlayer_rtf = %d", c->scanlayer_rtf);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==extract_file_count = %d", c->extract_file_count);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==extract_file_ratio = %d", c->extract_file_ratio);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==extract_file_size = %d", c->extract_file_size);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==cfg_spyware = %d", c->cfg_spyware);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==cfg_greyarea = %d", c->cfg_greyarea);
    // The product ID is printed in hex while its neighbours use decimal.
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==cfg_product_id = %x", c->cfg_product_id);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==cfg_PETrapSensitivity = %d", c->cfg_PETrapSensitivity);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==cfg_ScriptPatternOption = %d", c->cfg_ScriptPatternOption);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==cfg_MailTrap = %d", c->cfg_MailTrap);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==cfg_aggressive = %d", c->cfg_aggressive);
}

static void dump_am_urvo(const qorb_am_config *c)
{
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==cfg_urvo_detection_level=%d", c->cfg_urvo_detection_level);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==cfg_urvo_prevention_level=%d", c->cfg_urvo_prevention_level);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==URVO rule exclusion enabled = %d",
             c->urvo_rule_exclusion_enabled);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==URVO rule exclusion = %s", rec_str(c->urvo_rule_exclusion));
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==cfg_urvo_aggressive_level=%d", c->cfg_urvo_aggressive_level);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==soDetectionEnabled=%d", c->soDetectionEnabled);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==soSubmissionEnabled=%d", c->soSubmissionEnabled);
}

static void dump_am_actions(const qorb_am_config *c)
{
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==path_hospital = %s", rec_str(c->path_hospital));
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==path_tmp = %s", rec_str(c->path_tmp));
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==path_log = %s", rec_str(c->path_log));
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==heuristic_level = %d", c->heuristic_level);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==memory_decompress_size = %d", c->memory_decompress_size);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==verbose_level = %d", c->verbose_level);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==active_action_enable = %d", c->active_action_enable);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==action_1st = %d", c->action_1st);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==action_2nd = %d", c->action_2nd);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==action_other = %d", c->action_other);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==action_generic = %d", c->action_generic);
    // Levels are printed counting from 1: element 0 is shown as level 1.
    for (int i = 0; i < QORB_AM_URVO_LEVELS; i++)
        QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==action URVO aggressive level %d = %d", i + 1,
                 c->action_urvo_level[i]);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==overwrite_cdf_act = %d", c->overwrite_cdf_act);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==overwrite_udf_act = %d", c->overwrite_udf_act);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==scan_mode = %d", c->scan_mode);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==cpu_usage_level = %d", c->cpu_usage_level);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==cpu_limit = %d", c->cpu_limit);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==config->cfg_scanole = %d", c->cfg_scanole);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==cfg_scanole_exploit = %d", c->cfg_scanole_exploit);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==BM path exclusion = %s",
             rec_str(c->bmConfig.path_exclusion));
}

// Returns before any formatting when debug logging is off, so a call costs little in normal runs.
// A NULL record is skipped without a message. The pointer printed at entry and exit brackets the
// lines of one dump.
extern "C" void dump_am_config(const qorb_am_config *config)
{
    if (!QORB_LOG_ENABLED(QORB_LOG_DEBUG) || config == NULL)
        return;
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "-->dump_am_config %p", (const void *)config);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==config_id = %d", config->config_id);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "==list_allow_blank_item = %d", config->list_allow_blank_item);
    dump_am_lists(config);
    dump_am_engine(config);
    dump_am_urvo(config);
    dump_am_actions(config);
    QORB_LOG(QORB_LOG_DEBUG, AM_TAG "<--dump_am_config %p", (const void *)config);
}
