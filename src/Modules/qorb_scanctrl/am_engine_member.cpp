/* Archive members: what the engine is told to do with an infected member,
 * and the counts kept from the engine's reports after it acted on one.
 * The counts decide, after the scan, what is done with the archive. */
#include "am_engine_action.h"
#include "qorb_shown.h"
#include "qorb_log.h"

namespace {

// Reads the scan result back from the user data that engine_scan hands to KXScanResource. When the
// control block or its user data is missing this is NULL, and both callbacks then return 0 without
// touching action.
qorb_scan_result *result_of(const KXPFCB *pfcb)
{
    const sctrl_scan_userdata_t *ud = pfcb ? (const sctrl_scan_userdata_t *)pfcb->pfcb_UserData : NULL;
    return ud ? ud->result : NULL;
}

bool is_clean_or_delete(int action)
{
    return action == SCTRL_ACTION_CLEAN || action == SCTRL_ACTION_DELETE;
}

/* A member action that failed, by the configured second action.  Returns
 * what the callback hands back to the engine. */
int member_action_failed(qorb_scan_result *r, int *action)
{
    // Branches are tried in order, so the second action decides before the first. With first clean
    // and second clean, a failed clean falls through to the last branch and sets nr_action_error
    // to 1. With first clean and second delete, it reaches the delete branch, asks the engine to
    // delete the member and returns 1.
    int first = r->action_1st, second = r->action_2nd;
    if (second == SCTRL_ACTION_DENY) {
        r->nr_action_deny++;
        *action = SCTRL_ACTION_PASS;
    } else if (second == SCTRL_ACTION_PASS) {
        *action = SCTRL_ACTION_PASS;
    } else if (first == SCTRL_ACTION_CLEAN && second == SCTRL_ACTION_QUARANTINE) {
        QORB_LOG(QORB_LOG_DEBUG,
                 "[SCAN/%X] Clean compressed file failed (%d) and break KXAPI scanning to take 2nd action to "
                 "quarantine master file!",
                 r->scan_id, *action);
        r->nr_action_error++;
        *action = SCTRL_ACTION_PASS;
        // sctrl_action_callback hands this break back to the engine. The raised error count makes
        // every later member pass, both there and in sctrl_member_action.
        return SCTRL_ACT_BREAK;
    } else if (*action == SCTRL_ACTION_DELETE) {
        r->nr_action_error = 1;
        *action = SCTRL_ACTION_PASS;
    } else if (first == SCTRL_ACTION_DELETE || second == SCTRL_ACTION_DELETE) {
        *action = SCTRL_ACTION_DELETE;
        return 1;
    } else {
        r->nr_action_error = 1;
        *action = SCTRL_ACTION_PASS;
    }
    return 0;
}

}  // namespace

// Chooses the engine's action for one infected member from the configured first and second
// actions. Any recorded error passes every later member. With quarantine first, a second clean or
// delete is applied to the member itself. Otherwise the member keeps the engine's action and only
// nr_action_quarantine grows, like nr_action_deny for deny first.
extern "C" void sctrl_member_action(qorb_scan_result *r, int *action)
{
    if (!r || !action)
        return;
    int first = r->action_1st, second = r->action_2nd;
    if (r->nr_action_error != 0)
        *action = SCTRL_ACTION_PASS;
    else if (first == SCTRL_ACTION_QUARANTINE && second == SCTRL_ACTION_CLEAN)
        *action = SCTRL_ACTION_CLEAN;
    else if (first == SCTRL_ACTION_QUARANTINE && second == SCTRL_ACTION_DELETE)
        *action = SCTRL_ACTION_DELETE;
    else if (first == SCTRL_ACTION_QUARANTINE)
        r->nr_action_quarantine++;
    else if (first == SCTRL_ACTION_CLEAN)
        *action = SCTRL_ACTION_CLEAN;
    else if (first == SCTRL_ACTION_DELETE || second == SCTRL_ACTION_DELETE)
        *action = SCTRL_ACTION_DELETE;
    else if (first == SCTRL_ACTION_DENY)
        r->nr_action_deny++;
}

extern "C" int sctrl_scan_set_action_result(qorb_scan_result *r, int which, uint8_t action, unsigned status)
{
    // which is 2 from sctrl_action_callback and 3 from sctrl_action2_callback. The outcome is
    // written to the virus info at the list's tail, and the call returns -1 when there is none.
    if (!r || !r->virus_info_tail || (which != 2 && which != 3))
        return -1;
    qorb_scan_virus_info *vi = r->virus_info_tail;
    if (which == 2) {
        vi->action_1st_done = action;
        vi->action_1st_status = (int32_t)status;
    } else {
        vi->action_2nd_done = action;
        vi->action_2nd_status = (int32_t)status;
    }
    QORB_LOG(QORB_LOG_INFO, "[SCAN/%X] sctrl_scan_set_action_result(%d(%d),%d(%d)) done", r->scan_id,
             vi->action_1st_done, vi->action_1st_status, vi->action_2nd_done, vi->action_2nd_status);
    return 0;
}

extern "C" int sctrl_action_callback(void *handle, KXPFCB *pfcb, int *action)
{
    qorb_scan_result *r = result_of(pfcb);
    if (!r || !action)
        return 0;
    static const char name[] = "sctrl_action_callback";
    int status = pfcb->pfcb_Status;
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] -->%s status=%d action=%d", r->scan_id, qorb_shown(name).c_str(), status,
             *action);
    int ret = 0;
    // Layer 0 or below is the scanned file itself: its status is kept, and a failure becomes an
    // error and a pass. Members inside archives take the else branch, whose return value may be 1
    // or SCTRL_ACT_BREAK from member_action_failed.
    if (pfcb->pfcb_CompressLayer <= 0) {
        r->first_action_status = status;
        if (status != 0) {
            r->nr_action_error++;
            *action = SCTRL_ACTION_PASS;
        }
    } else {
        sctrl_scan_set_action_result(r, 2, (uint8_t)*action, (unsigned)status);
        if (r->nr_action_error != 0)
            *action = SCTRL_ACTION_PASS;
        else if (status == 0 && is_clean_or_delete(*action))
            r->nr_action_done++;
        else if (status != 0)
            ret = member_action_failed(r, action);
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN/%X] compressed layer=%d, nr_action_error(%d) action=%d", r->scan_id,
                 pfcb->pfcb_CompressLayer, r->nr_action_error, *action);
    }
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN/%X] <--%s", r->scan_id, qorb_shown(name).c_str());
    return ret;
}

extern "C" int sctrl_action2_callback(void *handle, KXPFCB *pfcb, int *action)
{
    qorb_scan_result *r = result_of(pfcb);
    if (!r || !action)
        return 0;
    static const char name[] = "sctrl_action2_callback";
    int status = pfcb->pfcb_Status;
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s%s", "-->", qorb_shown(name).c_str());
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s status=%d action=%d", qorb_shown(name).c_str(), status, *action);
    // Unlike the first-action callback, this one never retries or breaks. A failed member only
    // counts an error, and it always returns 0.
    if (pfcb->pfcb_CompressLayer <= 0) {
        if (status != 0) {
            r->nr_action_error++;
            *action = SCTRL_ACTION_PASS;
        }
    } else {
        sctrl_scan_set_action_result(r, 3, (uint8_t)*action, (unsigned)status);
        if (status != 0)
            r->nr_action_error++;
        else if (is_clean_or_delete(*action))
            r->nr_action_done++;
        QORB_LOG(QORB_LOG_NOTICE, "[SCAN] %s%d, nr_error(%d) action=%d", "compressed layer=",
                 pfcb->pfcb_CompressLayer, r->nr_action_error, *action);
    }
    QORB_LOG(QORB_LOG_DEBUG, "[SCAN] %s%s", "<--", qorb_shown(name).c_str());
    return 0;
}
