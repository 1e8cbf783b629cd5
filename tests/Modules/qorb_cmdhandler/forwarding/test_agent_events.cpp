/* Agent events: scan progress, quarantine limits, the reputation server
 * and health checks as the plugin's peer receives them, and progress of
 * application-control and integrity-monitoring scans handed on to the
 * modules that own them. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd_agent_event.h"
#include "cmd_test_util.h"
#include "forwarding_util.h"
#include "partner_modules.h"
#include "qorb_payload_notice.h"
#include "qorb_qtn_full.h"

namespace {

using cmdtest::LogCapture;
using evtpeer::Event;
using fwdtest::Collect;
using fwdtest::Deliver;
using fwdtest::EventWith;

// Builds a zeroed scan-progress record. The copy of vm leaves at least one NUL at the end of
// vm_uuid. The counts 10 to 50 are distinct so each can be found in the expected texts; for
// example, "9002|2|10|30|20|40|50" lists count1, count3, count2, count4 and count5 in that order.
qorb_scan_progress Progress(const char *vm, int profile_type, int scan_type, int reason = 0,
                            int rc = 0, int task_alive = 0)
{
    qorb_scan_progress p;
    memset(&p, 0, sizeof(p));
    strncpy(p.vm_uuid, vm, sizeof(p.vm_uuid) - 1);
    p.profile_type = profile_type;
    p.scan_type = scan_type;
    p.reason = reason;
    p.rc = rc;
    p.task_alive = task_alive;
    p.count1 = 10;
    p.count2 = 20;
    p.count3 = 30;
    p.count4 = 40;
    p.count5 = 50;
    return p;
}

// Send routes one progress record through Collect and returns only what the peer received before
// the marker. When rc is given, it receives Deliver's result, which is the handler's result.
class AgentEvents : public fwdtest::PeerTest {
protected:
    /* rc: the handler's result, the send's for a text. */
    std::vector<Event> Send(uint32_t event_id, const qorb_scan_progress &p, int *rc = nullptr)
    {
        return Collect(*peer_, [&] {
            int r = Deliver(EventWith(event_id, &p, sizeof(p)));
            if (rc != nullptr)
                *rc = r;
        });
    }
};

// Each case pairs an event id and record with the exact text expected on am, with code 1, flags 0
// and the record's vm id as machine id. The stopped texts depend on profile, scan type, reason and
// rc: profile 2 with reason 1, rc 5 and task_alive 1 gives the cancelling-failed text, while the
// same with rc 0 gives counts only.
TEST_F(AgentEvents, ProgressTextsForTheMachine)
{
    static char skipped[] = "/data/very/deep";
    struct Case {
        uint32_t event_id;
        qorb_scan_progress p;
        const char *text;
    } cases[] = {
        {QORB_EVENT_CMDHANDLER_SCAN_VM_STOPPED, Progress("vm-a", 3, 1), "9002|2|10|30|20|40|50"},
        {QORB_EVENT_CMDHANDLER_SCAN_VM_STARTED, Progress("vm-a", 2, 1), "9001|1|0"},
        {QORB_EVENT_CMDHANDLER_SCAN_VM_PAUSED, Progress("vm-i", 5, 3), "9204|1|vm scan paused"},
        {QORB_EVENT_CMDHANDLER_SCAN_VM_RESUMED, Progress("vm-i", 4, 3), "9205|0|vm scan resumed"},
        {QORB_EVENT_CMDHANDLER_SCAN_VM_STALLED, Progress("vm-a", 1, 1), "9009|0|vm scan stalled"},
        {QORB_EVENT_CMDHANDLER_SCAN_VM_STOPPED, Progress("vm-a", 2, 1, 1, 5, 1),
         "9007|1|cancelling vm scan failed(rc=5,task_alive=1)"},
        {QORB_EVENT_CMDHANDLER_SCAN_VM_STOPPED, Progress("vm-a", 2, 1, 1, 0, 0), "9006|1|10|30|20|40"},
        {QORB_EVENT_CMDHANDLER_SCAN_VM_STOPPED, Progress("vm-a", 3, 1, 2, -3, 0),
         "9008|2|10|starting vm scan failed(rc=-3,task_alive=0)"},
        {QORB_EVENT_CMDHANDLER_SCAN_VM_STOPPED, Progress("vm-i", 5, 3, 9, 4, 1),
         "9203|1|10|30|20|40|vm scan terminated(reason=9,rc=4,task_alive=1)"},
        {QORB_EVENT_CMDHANDLER_SCAN_DIRECTORY_DEPTH_EXCEEDED, Progress("vm-a", 2, 1),
         "9019|1||A directory was not scanned because the directory depth exceeded the maximum "
         "directory depth limit."},
        {QORB_EVENT_CMDHANDLER_SCAN_DIRECTORY_DEPTH_EXCEEDED, Progress("vm-a", 2, 1),
         "9019|1|/data/very/deep|A directory was not scanned because the directory depth exceeded "
         "the maximum directory depth limit."},
    };
    // The last case differs from the one before it only by this path. The path field is a pointer,
    // so it is set after the array to the static text; the earlier case leaves it NULL, which
    // yields an empty middle field.
    cases[10].p.path = skipped;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        int rc = 0;
        std::vector<Event> got = Send(k.event_id, k.p, &rc);
        // Every case that produces a text is expected to return a positive result.
        EXPECT_GT(rc, 0);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ("am", got[0].socket);
        EXPECT_EQ(1, got[0].code);
        EXPECT_EQ(0, got[0].flags);
        EXPECT_EQ(k.p.vm_uuid, got[0].VmText());
        EXPECT_EQ(k.text, got[0].body);
    }
}

TEST_F(AgentEvents, ConvertLogsTheTextAndCutsTheMachineId)
{
    qorb_scan_progress p = Progress("", 2, 1);
    memset(p.vm_uuid, 'v', sizeof(p.vm_uuid));   /* no NUL in the field */
    qorb_event *ev = EventWith(QORB_EVENT_CMDHANDLER_SCAN_VM_STARTED, &p, sizeof(p));
    LogCapture log;
    ZvAm_VmId vm;
    wxString text;
    EXPECT_EQ(0, convert_agent_event(ev, vm, text));
    qorb_event_release(ev);
    EXPECT_EQ(std::string(47, 'v'), std::string(vm));
    EXPECT_EQ("9001|1|0", text.ToStdString());
    EXPECT_TRUE(log.HasLine(6, "convert_agent_event = '9001|1|0'"));
}

TEST_F(AgentEvents, UnreportedScansAndMissingPayloadsSendNothing)
{
    // A started event with scan type 4 returns 0 and sends nothing. For each of the other ids,
    // both a NULL payload and an 8-byte payload return 0 without sending, so the marker is the
    // first thing the peer receives.
    LogCapture log;
    std::vector<Event> got = Collect(*peer_, [] {
        qorb_scan_progress p = Progress("vm-a", 2, 4);
        EXPECT_EQ(0, Deliver(EventWith(QORB_EVENT_CMDHANDLER_SCAN_VM_STARTED, &p, sizeof(p))));
        for (uint32_t id : {QORB_EVENT_CMDHANDLER_SCAN_VM_STOPPED, QORB_EVENT_CMDHANDLER_QUARANTINE_FULL,
                            QORB_EVENT_CMDHANDLER_HC_CAT_COMMON, QORB_EVENT_CMDHANDLER_GET_AC_INV_REPORT}) {
            EXPECT_EQ(0, Deliver(EventWith(id, NULL, 0)));
            EXPECT_EQ(0, Deliver(EventWith(id, &p, 8)));   /* shorter than any of the records */
        }
    });
    EXPECT_TRUE(got.empty()) << got.size();
}

TEST_F(AgentEvents, FinishedIntegrityScanSendsOnlyItsCompletion)
{
    // Profile 5 and scan type 3 with reason 0 return 0 and send one event with code 4, the vm id
    // and an empty body. The reason-9 case above, by contrast, sends a 9203 text.
    int rc = -1;
    std::vector<Event> got = Send(QORB_EVENT_CMDHANDLER_SCAN_VM_STOPPED, Progress("vm-i", 5, 3), &rc);
    EXPECT_EQ(0, rc);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(4, got[0].code);
    EXPECT_EQ("vm-i", got[0].VmText());
    EXPECT_EQ(0, got[0].data_len);
}

TEST_F(AgentEvents, QuarantineLimits)
{
    // Kind 0 selects the appliance text and kind 1 the vm text. used_kb, limit_mb and file_size
    // follow the prefix in that order.
    struct Case {
        int32_t kind;
        const char *text;
    } cases[] = {
        {0, "9011|1024|1|4096|appliance quarantine limit"},
        {1, "9010|1024|1|4096|vm quarantine limit"},
    };
    for (const Case &k : cases) {
        qorb_qtn_full_t q;
        memset(&q, 0, sizeof(q));
        strcpy(q.vm_uuid, "vm-q");
        q.kind = k.kind;
        q.used_kb = 1024;
        q.limit_mb = 1;
        q.file_size = 4096;
        std::vector<Event> got = Collect(*peer_, [&] {
            EXPECT_GT(Deliver(EventWith(QORB_EVENT_CMDHANDLER_QUARANTINE_FULL, &q, sizeof(q))), 0);
        });
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(1, got[0].code);
        EXPECT_EQ("vm-q", got[0].VmText());
        EXPECT_EQ(k.text, got[0].body);
    }
}

TEST_F(AgentEvents, HealthCheckAndReputationServerAreGlobal)
{
    // Health-check and reputation events go out with an empty machine id, code 1 and flags 1, and
    // the same text is logged once. Health state 1 gives 9303 and state 0 gives 9302. Connection
    // state 1 gives 9013 and any other state tested gives 9012. NULL strings become empty fields.
    static char text[] = "disk almost full";
    static char server[] = "rep.example:443";
    static char reason[] = "timed out";
    struct Case {
        uint32_t event_id;
        int32_t state;
        char *a;
        char *b;
        const char *text;
    } cases[] = {
        {QORB_EVENT_CMDHANDLER_HC_CAT_COMMON, 1, text, NULL, "9303|disk almost full"},
        {QORB_EVENT_CMDHANDLER_HC_CAT_COMMON, 0, NULL, NULL, "9302|"},
        {QORB_EVENT_CMDHANDLER_NEBU_CONNECTION, 1, server, NULL, "9013|rep.example:443|Pravix Server Connected"},
        {QORB_EVENT_CMDHANDLER_NEBU_CONNECTION, 0, server, reason,
         "9012|rep.example:443|Error message is timed out ."},
        {QORB_EVENT_CMDHANDLER_NEBU_CONNECTION, 2, NULL, NULL, "9012||Error message is  ."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        LogCapture log;
        std::vector<Event> got = Collect(*peer_, [&] {
            qorb_event *ev;
            if (k.event_id == QORB_EVENT_CMDHANDLER_HC_CAT_COMMON) {
                qorb_hc_cat_common hc = {k.state, k.a};
                ev = EventWith(k.event_id, &hc, sizeof(hc));
                EXPECT_GT(Deliver(ev), 0);
            } else {
                qorb_nebu_connection nc = {k.state, k.a, k.b};
                ev = EventWith(k.event_id, &nc, sizeof(nc));
                /* The sender's reference goes with the event: the handler
                 * drops it, the last one. */
                EXPECT_GT(cmd_handler_module_receive_event(NULL, ev, NULL, NULL), 0);
            }
        });
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(1, got[0].code);
        EXPECT_EQ(1, got[0].flags);
        EXPECT_EQ("", got[0].VmText());
        EXPECT_EQ(k.text, got[0].body);
        EXPECT_EQ(1, log.Count(std::string("zvam_agentSysEvent(") + k.text + ")"));
    }
}

/* Also without a usable record the handler drops the reference it was
 * handed; ASan sees a leak or a second free. */
TEST_F(AgentEvents, ReputationEventWithoutRecordStillDropsTheSendersReference)
{
    // Both sizes are unusable: size 0 means no payload, and the other is one byte short of the
    // record. The extra retain keeps the event alive after the handler drops its reference, so the
    // test's release can show by returning 0 that exactly one reference was dropped.
    qorb_nebu_connection nc = {1, NULL, NULL};
    for (size_t size : {(size_t)0, sizeof(nc) - 1}) {
        qorb_event *ev = EventWith(QORB_EVENT_CMDHANDLER_NEBU_CONNECTION, size ? &nc : NULL, size);
        qorb_event_retain(ev);
        EXPECT_EQ(0, cmd_handler_module_receive_event(NULL, ev, NULL, NULL));
        EXPECT_EQ(0, qorb_event_release(ev));   /* this was the last */
    }
}

TEST_F(AgentEvents, AnyTextForAMachine)
{
    // issue_agent_event sends any text for a machine. A 60-character machine id arrives cut to 47
    // characters, and a NULL text gives an empty body with data_len 0.
    std::vector<Event> got = Collect(*peer_, [] {
        EXPECT_GT(issue_agent_event("vm-x", "7|hello"), 0);
        EXPECT_GT(issue_agent_event(std::string(60, 'm').c_str(), NULL), 0);
    });
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("vm-x", got[0].VmText());
    EXPECT_EQ("7|hello", got[0].body);
    EXPECT_EQ(std::string(47, 'm'), got[1].VmText());
    EXPECT_EQ(0, got[1].data_len);
}

/* Counts the frees of the forwarded payloads. */
int g_payload_frees = 0;
// Installed as the payload's release function so a test can count how often the payload is freed,
// and when.
void CountingFree(void *p)
{
    g_payload_frees++;
    free(p);
}

TEST_F(AgentEvents, ApplicationControlAndIntegrityScansGoToTheirOwners)
{
    // Profile types 6 and 7 go to partner 0 and partner 1 instead of the peer. The handler returns
    // 0, frees the payload once with the forwarded event and leaves ev->payload NULL, so the
    // test's own release of ev frees nothing more. The owner receives the same bytes with the
    // command handler as source.
    partnertest::Modules partners(partnertest::AllPartners());
    struct Case {
        int profile_type;
        size_t partner;
        uint32_t event_id;
    } cases[] = {
        {6, 0, QORB_EVENT_CMDHANDLER_SCAN_VM_STARTED},
        {7, 1, QORB_EVENT_CMDHANDLER_SCAN_VM_STOPPED},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.profile_type);
        partnertest::Partner owner = partners.Control(k.partner);
        ASSERT_NE(nullptr, owner.received);
        owner.reset();
        g_payload_frees = 0;
        qorb_scan_progress p = Progress("vm-o", k.profile_type, 1);
        std::vector<Event> got = Collect(*peer_, [&] {
            qorb_event *ev = EventWith(k.event_id, &p, sizeof(p));
            ev->payload_release = CountingFree;
            EXPECT_EQ(0, cmd_handler_module_receive_event(NULL, ev, NULL, NULL));
            EXPECT_EQ(1, g_payload_frees);   /* with the forwarded event */
            EXPECT_EQ(nullptr, ev->payload);
            qorb_event_release(ev);
        });
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(1, g_payload_frees);
        qorbtest_partner_seen seen;
        ASSERT_EQ(1, owner.received(k.event_id, &seen));
        EXPECT_EQ((uint32_t)QORB_MODULE_CMDHANDLER, seen.source);
        EXPECT_EQ(sizeof(p), seen.payload_size);
        EXPECT_EQ(0, memcmp(&p, seen.bytes, sizeof(p)));
    }
}

TEST_F(AgentEvents, ForwardAnswersTheOwnersInt32OnlyFromAWholeOne)
{
    // The reply of partner 0 is turned into forward_agent_event's result: a 4-byte reply gives 7,
    // while reply lengths -1, 0 and 3 give 0.
    partnertest::Modules partners(partnertest::AllPartners());
    partnertest::Partner ac = partners.Control(0);
    const uint32_t id = QORB_EVENT_CMDHANDLER_SCAN_VM_PAUSED;
    const int32_t seven = 7;
    struct Case {
        int32_t reply_len;
        int expected;
    } cases[] = {{-1, 0}, {0, 0}, {3, 0}, {4, 7}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.reply_len);
        ac.set_reply(id, &seven, k.reply_len);
        EXPECT_EQ(k.expected, forward_agent_event(QORB_MODULE_AC, id, calloc(1, 8), 8, NULL));
    }
}

} // namespace
