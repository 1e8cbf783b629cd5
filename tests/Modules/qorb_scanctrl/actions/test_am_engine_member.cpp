/* Archive members: the rule that tells the engine what to do with an
 * infected member, and the counts kept from the engine's reports after its
 * first and second action. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "am_engine_action.h"

namespace {

// Builds a result whose rule inputs are the two given actions, with exactly one virus record from
// calloc, so every per-member field such as action_1st_done and action_1st_status starts at zero
// and the tests can see what a callback wrote there.
qorb_scan_result *MemberResult(int first, int second)
{
    qorb_scan_result *r = qorb_event_new_scan_result();
    r->action_1st = (uint8_t)first;
    r->action_2nd = (uint8_t)second;
    qorb_scan_virus_info *vi = (qorb_scan_virus_info *)calloc(1, sizeof *vi);
    r->virus_info = r->virus_info_tail = vi;
    r->n_virus_info = 1;
    return r;
}

// Zeroes every other field, so only status, compress layer and user data differ between cases; the
// tests use layer 0 for the scanned file itself and a layer above 0 for an archive member.
KXPFCB Block(sctrl_scan_userdata_t *ud, int status, int layer)
{
    KXPFCB pfcb;
    memset(&pfcb, 0, sizeof pfcb);
    pfcb.pfcb_Status = status;
    pfcb.pfcb_CompressLayer = layer;
    pfcb.pfcb_UserData = ud;
    return pfcb;
}

}  // namespace

TEST(MemberRule, FirstMatchWins)
{
    // Rows are checked one by one, in the spirit of the test's name: with errors set, the result
    // is 25 whatever the pair; first 2 with second 0 yields -1 and one quarantine; first 0 with
    // second 2 yields -1 and one deny; first 25 with second 2 yields -1 and counts nothing. An
    // expected -1 equals the value set just before the call.
    struct { int errors, first, second, action, quarantines, denies; } cases[] = {
        {1, 3, 2, 25, 0, 0},    /* an earlier member action failed: leave it */
        {0, 2, 3, 3, 0, 0},
        {0, 2, 4, 4, 0, 0},
        {0, 2, 0, -1, 1, 0},    /* the archive is quarantined instead */
        {0, 2, 25, -1, 1, 0},
        {0, 3, 2, 3, 0, 0},
        {0, 3, 4, 3, 0, 0},
        {0, 4, 2, 4, 0, 0},
        {0, 25, 4, 4, 0, 0},
        {0, 0, 4, 4, 0, 0},     /* delete as second action before deny */
        {0, 0, 2, -1, 0, 1},
        {0, 25, 2, -1, 0, 0},
        {0, 1, 3, -1, 0, 0},
    };
    for (const auto &k : cases) {
        qorb_scan_result *r = MemberResult(k.first, k.second);
        // The error count is set before the call because the first row shows an earlier failure
        // decides the answer ahead of the action pair.
        r->nr_action_error = k.errors;
        int action = -1;
        sctrl_member_action(r, &action);
        EXPECT_EQ(action, k.action) << k.errors << " " << k.first << "/" << k.second;
        EXPECT_EQ(r->nr_action_quarantine, k.quarantines) << k.first << "/" << k.second;
        EXPECT_EQ(r->nr_action_deny, k.denies) << k.first << "/" << k.second;
        qorb_event_free_scan_result(r);
    }
}

TEST(ActionCallback, TheFileItself)
{
    // Status 0 leaves the engine's action 3 as it was; status -9 turns it into 25 and adds one
    // error.
    struct { int status, action, errors; } cases[] = {{0, 3, 0}, {-9, 25, 1}};
    for (const auto &k : cases) {
        qorb_scan_result *r = MemberResult(3, 2);
        sctrl_scan_userdata_t ud = {r, nullptr};
        KXPFCB pfcb = Block(&ud, k.status, 0);
        int action = 3;
        EXPECT_EQ(sctrl_action_callback(nullptr, &pfcb, &action), 0);
        EXPECT_EQ(action, k.action);
        EXPECT_EQ(r->first_action_status, k.status);
        EXPECT_EQ(r->nr_action_error, k.errors);
        // At layer 0 the callback writes nothing into the virus record, unlike the member cases
        // below.
        EXPECT_EQ(r->virus_info->action_1st_done, 0);   /* no member record */
        qorb_event_free_scan_result(r);
    }
}

TEST(ActionCallback, AMemberAfterTheEnginesFirstAction)
{
    // Fields are the preset error count, the rule's pair, the action and status the engine
    // reports, then the expected outcome. For example, first 3 with second 4, action 3 and status
    // -9 gives action 4, return 1 and no error: the failed clean becomes a delete. First 3 with
    // second 2 and the same failure gives return -88, one error and action 25.
    struct {
        int errors, first, second, action, status;
        int want_action, want_ret, want_errors, want_done, want_denies;
    } cases[] = {
        {1, 3, 2, 3, 0, 25, 0, 1, 0, 0},      /* earlier failure: leave it */
        {0, 3, 2, 3, 0, 3, 0, 0, 1, 0},       /* cleaned */
        {0, 4, 2, 4, 0, 4, 0, 0, 1, 0},       /* deleted */
        {0, 3, 2, 25, 0, 25, 0, 0, 0, 0},     /* nothing done, nothing failed */
        {0, 3, 0, 3, -9, 25, 0, 0, 0, 1},     /* failed, second deny */
        {0, 3, 25, 3, -9, 25, 0, 0, 0, 0},    /* failed, second pass */
        {0, 3, 2, 3, -9, 25, -88, 1, 0, 0},   /* clean then quarantine: stop, quarantine the archive */
        {0, 2, 4, 4, -9, 25, 0, 1, 0, 0},     /* a failed delete */
        {0, 3, 4, 3, -9, 4, 1, 0, 0, 0},      /* clean failed: delete it */
        {0, 4, 3, 3, -9, 4, 1, 0, 0, 0},
        {0, 2, 3, 3, -9, 25, 0, 1, 0, 0},     /* anything else */
    };
    for (const auto &k : cases) {
        qorb_scan_result *r = MemberResult(k.first, k.second);
        r->nr_action_error = k.errors;
        sctrl_scan_userdata_t ud = {r, nullptr};
        KXPFCB pfcb = Block(&ud, k.status, 1);
        int action = k.action;
        EXPECT_EQ(sctrl_action_callback(nullptr, &pfcb, &action), k.want_ret) << k.first << "/" << k.second;
        EXPECT_EQ(action, k.want_action) << k.first << "/" << k.second << " status " << k.status;
        EXPECT_EQ(r->nr_action_error, k.want_errors) << k.first << "/" << k.second;
        EXPECT_EQ(r->nr_action_done, k.want_done) << k.first << "/" << k.second;
        EXPECT_EQ(r->nr_action_deny, k.want_denies) << k.first << "/" << k.second;
        // Every row, including the earlier-failure one, leaves the reported action and status in
        // the member's virus record.
        EXPECT_EQ(r->virus_info->action_1st_done, k.action);
        EXPECT_EQ(r->virus_info->action_1st_status, k.status);
        qorb_event_free_scan_result(r);
    }
}

TEST(ActionCallback, AfterTheEnginesSecondAction)
{
    // At layer 0 a failed status turns the action into 25 and counts an error; above layer 0 a
    // failure keeps the action but still counts the error, and done is counted only for status 0
    // with an action other than 25.
    struct { int layer, action, status, want_action, errors, done; } cases[] = {
        {0, 4, 0, 4, 0, 0},
        {0, 4, -9, 25, 1, 0},
        {1, 4, 0, 4, 0, 1},
        {2, 3, 0, 3, 0, 1},
        {1, 25, 0, 25, 0, 0},
        {1, 4, -9, 4, 1, 0},
    };
    for (const auto &k : cases) {
        qorb_scan_result *r = MemberResult(3, 4);
        sctrl_scan_userdata_t ud = {r, nullptr};
        KXPFCB pfcb = Block(&ud, k.status, k.layer);
        int action = k.action;
        EXPECT_EQ(sctrl_action2_callback(nullptr, &pfcb, &action), 0);
        EXPECT_EQ(action, k.want_action) << k.layer << " " << k.status;
        EXPECT_EQ(r->nr_action_error, k.errors) << k.layer << " " << k.status;
        EXPECT_EQ(r->nr_action_done, k.done) << k.layer << " " << k.status;
        // Only member layers store the second action in the virus record, so layer 0 rows skip
        // these checks.
        if (k.layer > 0) {
            EXPECT_EQ(r->virus_info->action_2nd_done, k.action);
            EXPECT_EQ(r->virus_info->action_2nd_status, k.status);
        }
        qorb_event_free_scan_result(r);
    }
}

TEST(ActionCallback, MissingRecordsAreSkipped)
{
    qorb_scan_result *r = qorb_event_new_scan_result();
    // With no virus record, or no result at all, the call reports -1.
    EXPECT_EQ(sctrl_scan_set_action_result(r, 2, 3, 0), -1);      /* no virus record */
    EXPECT_EQ(sctrl_scan_set_action_result(nullptr, 2, 3, 0), -1);
    // User data without a result: the first callback returns 0 and leaves the action untouched,
    // and the second does the same even with no control block.
    sctrl_scan_userdata_t none = {nullptr, nullptr};
    KXPFCB pfcb = Block(&none, 0, 1);
    int action = 3;
    EXPECT_EQ(sctrl_action_callback(nullptr, &pfcb, &action), 0);
    EXPECT_EQ(sctrl_action2_callback(nullptr, nullptr, &action), 0);
    EXPECT_EQ(action, 3);
    /* A member without a virus record still counts. */
    r->action_1st = 3;
    sctrl_scan_userdata_t ud = {r, nullptr};
    pfcb = Block(&ud, 0, 1);
    EXPECT_EQ(sctrl_action_callback(nullptr, &pfcb, &action), 0);
    EXPECT_EQ(r->nr_action_done, 1);
    qorb_event_free_scan_result(r);
}
