/* Behaviour-monitor and ADC reports, engine configuration records. */
#include "qorb_behavior_report.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <new>

/* The command handler reads the report by this layout. */
static_assert(sizeof(void *) != 8 || sizeof(qorb_bm_report_event_t) == 352,
              "behaviour-monitor report is 352 bytes");

// Offsets of the report's heap strings; qorb_event_bm_report_free walks this list to release each
// one.
static const size_t bm_report_strings[] = {
    offsetof(qorb_bm_report_event_t, policy_id),
    offsetof(qorb_bm_report_event_t, section_id),
    offsetof(qorb_bm_report_event_t, file_path),
    offsetof(qorb_bm_report_event_t, command_line),
    offsetof(qorb_bm_report_event_t, target),
    offsetof(qorb_bm_report_event_t, user_name),
    offsetof(qorb_bm_report_event_t, group_name),
    offsetof(qorb_bm_report_event_t, file_md5),
    offsetof(qorb_bm_report_event_t, file_sha1),
    offsetof(qorb_bm_report_event_t, file_sha256),
    offsetof(qorb_bm_report_event_t, cve),
    offsetof(qorb_bm_report_event_t, mitre),
    offsetof(qorb_bm_report_event_t, malware_name),
    offsetof(qorb_bm_report_event_t, report_text1),
    offsetof(qorb_bm_report_event_t, report_text2),
    offsetof(qorb_bm_report_event_t, report_text3),
    offsetof(qorb_bm_report_event_t, obj_command_line),
    offsetof(qorb_bm_report_event_t, obj_user_name),
    offsetof(qorb_bm_report_event_t, target_md5),
    offsetof(qorb_bm_report_event_t, target_sha1),
    offsetof(qorb_bm_report_event_t, target_sha256),
    offsetof(qorb_bm_report_event_t, process_chain),
};
// A string member added to the report must also be listed in bm_report_strings, or
// qorb_event_bm_report_free will not release it.
static_assert(sizeof(bm_report_strings) / sizeof(bm_report_strings[0]) == 22, "22 owned strings");

/* 1, or 0 for a missing side or when the string set cannot be copied (no
 * exception leaves the C functions). */
template <typename T>
static int copy_config(const T *src, T *dst)
{
    if (src == NULL || dst == NULL)
        return 0;
    try {
        *dst = *src;
    } catch (...) {
        return 0;
    }
    return 1;
}

extern "C" {

qorb_bm_report_event_t *qorb_event_bm_report_new(void)
{
    // calloc zeroes the record, so every listed string starts NULL and freeing an unused report
    // releases only the block.
    return (qorb_bm_report_event_t *)calloc(1, sizeof(qorb_bm_report_event_t));
}

void qorb_event_bm_report_free(qorb_bm_report_event_t *report)
{
    if (report == NULL)
        return;
    // Each offset names a char * member; the pointer stored there is read through the offset and
    // freed.
    for (size_t off : bm_report_strings)
        free(*(char **)((char *)report + off));
    free(report);
}

qorb_adc_report_event_s *qorb_event_adc_report_new(void)
{
    /* Value-initialised: the plain members and the SHA-1 text are zero. */
    return new (std::nothrow) qorb_adc_report_event_s();
}

void qorb_event_adc_report_free(qorb_adc_report_event_s *report)
{
    if (report == NULL)
        return;
    // The report owns its items. Each item is deleted before the report, whose own destruction
    // then drops the container.
    for (qorb_adc_report_item *item : report->items)
        delete item;
    delete report;
}

int qorb_bm_config_init(qorb_bmengine_config *c)
{
    if (c == NULL)
        return 0;
    c->enabled = 0;
    c->report_enabled = 0;
    c->path_exclusion_enabled = 0;
    c->action = 0;
    c->detection_level = 0;
    // The list is cleared, not replaced, so c must already be a constructed object.
    c->path_exclusions.clear();
    return 1;
}

int qorb_bm_config_copy(const qorb_bmengine_config *src, qorb_bmengine_config *dst)
{
    return copy_config(src, dst);
}

int qorb_brask_config_init(qorb_brask_config *c)
{
    if (c == NULL)
        return 0;
    c->enabled = 0;
    c->report_enabled = 0;
    // Unlike the behaviour-monitor defaults, ransomware detection starts on and both levels start
    // at 2.
    c->ransomware_detection = 1;
    c->action = 0;
    c->detection_level = 2;
    c->prevention_level = 2;
    c->rule_exclusions.clear();
    return 1;
}

int qorb_brask_config_copy(const qorb_brask_config *src, qorb_brask_config *dst)
{
    return copy_config(src, dst);
}

} /* extern "C" */
