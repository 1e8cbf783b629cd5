/* Taking the configured actions on a scanned file.  The first action is
 * taken; when it fails the second one is.  A result is the full int of the
 * step that failed, never cut to 8 bits (a plug-in's 256 would read as
 * success).  For an archive whose detections lie inside it, the engine has
 * already acted on the members and the counts decide what is left to do. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "am_engine_action.h"
#include "qorb_log.h"
#include "quarantine.h"
#include "sctrl_callbacks.h"
#include "qorb_shown.h"

namespace {

// A missing target is logged as "", so the %s never receives NULL.
const char *target_of(const qorb_scan_result *r)
{
    return r->target ? r->target : "";
}

void keep_quarantine_id(qorb_scan_result *r, const char *qid, uint64_t size, int32_t type)
{
    // A size of 0 means nothing was stored, so any earlier quarantine id, size and type stay. The
    // old id is freed only after its copy succeeds.
    if (size == 0)
        return;
    char *copy = strdup(qid);
    if (!copy)
        return;
    free(r->quarantine_file_id);
    r->quarantine_file_id = copy;
    r->quarantine_file_size = (int64_t)size;
    r->quarantine_type = type;
}

// When the plug-in is missing, its callers return 0. That counts as success, so the second action
// is never tried.
bool no_plugin(const qorb_scan_result *r, const qorb_ioplugin *p)
{
    if (p)
        return false;
    QORB_LOG(QORB_LOG_ERR, "[SCAN/%X] sctrl_engine_take_action_local() iolpugin == NULL", r->scan_id);
    return true;
}

int quarantine_action(qorb_ioplugin *p, qorb_scan_result *r)
{
    if (no_plugin(r, p))
        return 0;
    char qid[QTN_ID_MAX] = {0};
    uint64_t size = 0;
    // The last argument and the kept type are 0 for a quarantine and 1 for a pass's backup.
    int rc = quarantine_file(p, r, qid, &size, 0);
    keep_quarantine_id(r, qid, size, 0);
    QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] sctrl_engine_take_action_local() - quarantine virus file: %s ret=%d", r->scan_id,
             qorb_shown(target_of(r)).c_str(), rc);
    return rc;
}

int delete_action(qorb_ioplugin *p, qorb_scan_result *r)
{
    if (no_plugin(r, p))
        return 0;
    // A plug-in without a replace callback gives -ENOSYS, a nonzero result, so the second action
    // is taken.
    int rc = p->cf_Replace ? p->cf_Replace(p->handle, NULL) : -ENOSYS;
    QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] sctrl_engine_take_action_local() - delete virus file:%s ret=%d", r->scan_id,
             qorb_shown(target_of(r)).c_str(), rc);
    return rc;
}

int clean_action(qorb_ioplugin *p, KXHANDLE h, qorb_scan_result *r)
{
    if (no_plugin(r, p))
        return 0;
    int rc = sctrl_clean_file(p, h, r);
    QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] sctrl_engine_take_action_local() - KXCleanVirus():%s ret=%d", r->scan_id,
             qorb_shown(target_of(r)).c_str(), rc);
    return rc;
}

/* A pass keeps a copy of a suspicious file for submission. */
int pass_action(qorb_ioplugin *p, qorb_scan_result *r)
{
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] bypass file: soSubmissionEnabled=%d, urvo_detection_level=%d, target=%s",
             r->scan_id, r->so_flag, r->urvo_detection_level, qorb_shown(target_of(r)).c_str());
    // A backup is made only with submission on, a detection level of 2 or more and a size up to
    // 2147483647; otherwise the result is 0 and nothing is kept.
    if (!r->so_flag || r->urvo_detection_level <= 1 || r->target_size > 2147483647u)
        return 0;
    if (!p) {
        QORB_LOG(QORB_LOG_ERR,
                 "[SCAN/%X] Backup suspicious file failed - ioplugin == NULL (urvo_detection_level=%d, target=%s)",
                 r->scan_id, r->urvo_detection_level, qorb_shown(target_of(r)).c_str());
        return 0;
    }
    char qid[QTN_ID_MAX];
    memset(qid, 0, sizeof qid);
    uint64_t size = 0;
    int rc = quarantine_file(p, r, qid, &size, 1);
    keep_quarantine_id(r, qid, size, 1);
    QORB_LOG(QORB_LOG_INFO,
             "[SCAN/%X] Backup suspicious file done - ret=%d, quarantine_info=%s, quarantine_size=%jd, "
             "quarantine_type=%d, urvo_detection_level=%d, target=%s",
             r->scan_id, rc, qid, (intmax_t)size, 1, r->urvo_detection_level, qorb_shown(target_of(r)).c_str());
    return rc;
}

// DENY, RENAME, NONE and any unknown code act on nothing and return 0, which ends the chain as
// success.
int take_action(int action, qorb_ioplugin *p, KXHANDLE h, qorb_scan_result *r)
{
    switch (action) {
    case SCTRL_ACTION_DENY:
        QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] sctrl_engine_take_action_local() - Deny Access:%s ret=%d", r->scan_id,
                 qorb_shown(target_of(r)).c_str(), 0);
        return 0;
    case SCTRL_ACTION_QUARANTINE:
        return quarantine_action(p, r);
    case SCTRL_ACTION_CLEAN:
        return clean_action(p, h, r);
    case SCTRL_ACTION_DELETE:
        return delete_action(p, r);
    case SCTRL_ACTION_PASS:
        return pass_action(p, r);
    }
    return 0;
}

int take_logged(const char *nth, int action, qorb_ioplugin *p, KXHANDLE h, qorb_scan_result *r)
{
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] sctrl_engine_take_action_local(): taking %s action: %d", r->scan_id, nth,
             action);
    int rc = take_action(action, p, h, r);
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] sctrl_engine_take_action_local(): %s action result: %d", r->scan_id, nth, rc);
    return rc;
}

}  // namespace

extern "C" sctrl_archive_verdict sctrl_archive_rule(const qorb_scan_result *r, uint8_t *action_1st,
                                                    uint8_t *action_2nd)
{
    *action_1st = r->action_1st;
    *action_2nd = r->action_2nd;
    // Only a virus status for an archive whose scan reached members (max_layer > 0) and finished
    // is decided here; anything else keeps its configured actions.
    if (!(r->virus_found == SCTRL_STATUS_VIRUS && r->max_layer > 0 && r->final_done))
        return SCTRL_ARCHIVE_NOT_ONE;
    // Any error or member quarantine is checked before deny access: the whole archive is
    // quarantined, falling back to deny.
    if (r->nr_error || r->nr_action_error || r->nr_action_quarantine) {
        *action_1st = SCTRL_ACTION_QUARANTINE;
        *action_2nd = SCTRL_ACTION_DENY;
        return SCTRL_ARCHIVE_TAKE;
    }
    // Deny changes only the first action; action_2nd keeps the configured one.
    if (r->nr_action_deny) {
        *action_1st = SCTRL_ACTION_DENY;
        return SCTRL_ARCHIVE_SKIP;
    }
    // Example: 3 viruses with 3 acted on give CLEAN and SKIP. With 1 of 3 acted on and no virus
    // counted in the compressed file, the result is TAKE with the configured actions; otherwise it
    // is PASS and SKIP.
    if (r->nr_action_done == r->nr_virus) {
        *action_1st = SCTRL_ACTION_CLEAN;
        return SCTRL_ARCHIVE_SKIP;
    }
    if (r->nr_virus_in_compressed_file == 0)
        return SCTRL_ARCHIVE_TAKE;
    *action_1st = SCTRL_ACTION_PASS;
    return SCTRL_ARCHIVE_SKIP;
}

extern "C" int am_engine_clean_virus(qorb_ioplugin *plugin, KXHANDLE handle, qorb_scan_result *r)
{
    // Without a result, nothing is done and 0 is returned.
    if (!r)
        return 0;
    uint8_t first = 0, second = 0;
    sctrl_archive_verdict verdict = sctrl_archive_rule(r, &first, &second);
    if (verdict != SCTRL_ARCHIVE_NOT_ONE) {
        bool act = verdict == SCTRL_ARCHIVE_TAKE;
        // The rule's actions are stored in the result, so the log below and the actions taken use
        // them.
        r->action_1st = first;
        r->action_2nd = second;
        QORB_LOG(QORB_LOG_INFO,
                 "[SCAN/%X] %ssctrl_engine_take_action_local(%d,%d) for compressed file nr_error(%d), "
                 "nr_action_error(%d), nr_virus(%d/%d), nr_virus_in_compressed_file(%d), nr_action_deny(%d) "
                 "nr_action_quarantine(%d)",
                 r->scan_id, act ? "" : "SKIP ", r->action_1st, r->action_2nd, r->nr_error, r->nr_action_error,
                 r->nr_action_done, r->nr_virus, r->nr_virus_in_compressed_file, r->nr_action_deny,
                 r->nr_action_quarantine);
        if (!act) {
            // A skip clears only the first result; action_result_2nd is left as it was.
            r->action_result_1st = 0;
            return 0;
        }
    }
    // The full int of the first action is kept. A nonzero result, even 256, leads to the second
    // action.
    r->action_result_1st = take_logged("1st", r->action_1st, plugin, handle, r);
    if (r->action_result_1st == 0) {
        r->action_result_2nd = 0;
        return 0;
    }
    r->action_result_2nd = take_logged("2nd", r->action_2nd, plugin, handle, r);
    // The return is 0 on every path; outcomes live only in the result's fields.
    return 0;
}
