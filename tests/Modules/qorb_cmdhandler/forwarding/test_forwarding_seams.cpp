/* Failures injected at the forwarding's seams: this program defines the
 * event channel's ADC and suspicious-object senders, the runtime library's
 * feedback converter and the notification queues itself, in place of the
 * libraries' own. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cmd_ac_im_fwd.h"
#include "cmd_bm_report.h"
#include "cmd_evt_senders.h"
#include "cmd_config_apply.h"
#include "qorb_payload_notice.h"
#include "cmd_handler_module.h"
#include "cmd_test_util.h"
#include "qorb_feedback.h"

namespace {

/* Results of the next sends, in order; then 1. */
std::vector<int32_t> g_results;
// Every text handed to either sender, in call order, including texts whose send then fails; each
// test clears it before it counts.
std::vector<std::string> g_sent;
/* What the converter gives: a text, or NULL. */
const char *g_json = "";

} // namespace

// The text is recorded before a result is taken, so a failed send still shows in g_sent. Results
// come off the front of g_results one per call, and the stub returns 1 once the list is empty.
extern "C" int32_t zvam_adcEvent(const ZvAm_VmId *vm, const char *text)
{
    g_sent.push_back(text);
    if (g_results.empty())
        return 1;
    int32_t rc = g_results.front();
    g_results.erase(g_results.begin());
    return rc;
}

// Always succeeds, so a failure in the suspicious-object path can only come from the converter
// stub below.
extern "C" int32_t zvam_suspiciousEvent(const ZvAm_VmId *vm, const char *text)
{
    g_sent.push_back(text);
    return 1;
}

// Returns a heap copy, so the caller owns and frees it. A null g_json gives NULL, and "" gives an
// empty copy, so the test can drive both failure shapes.
extern "C" char *qorb_event_convert_feedback_metadata_to_json_string(qorb_feedback_metadata *m)
{
    return g_json != NULL ? strdup(g_json) : NULL;
}

/* The queue of machine "vm-n": two texts, handed out once. */
int g_notification_calls = 0;
int zvam_get_notifications(const char *vm_id, std::list<std::string> *out)
{
    g_notification_calls++;
    if (strcmp(vm_id, "vm-n") == 0)
        out->insert(out->begin(), {"first", "second"});
    return 0;
}

namespace {

using cmdtest::LogCapture;

qorb_event *AdcEvent(int items)
{
    qorb_adc_report_event_s *r = qorb_event_adc_report_new();
    strcpy(r->vm_uuid, "vm-adc");
    r->report_number = 4;
    r->file_path = "/tmp/crypt";
    for (int i = 0; i < items; i++)
        r->items.push_back(new qorb_adc_report_item{"/tmp/crypt", "/t" + std::to_string(i)});
    qorb_event *ev = qorb_event_alloc(0);
    ev->event_id = QORB_EVENT_CMDHANDLER_GET_ADC_REPORT;
    ev->payload = r;
    ev->payload_release = (qorb_release_fn)qorb_event_adc_report_free;
    return ev;
}

/* A lost text stops the report: 0 is as lost as a negative result. */
TEST(ForwardingSeams, AdcReportStopsAtTheFirstLostText)
{
    for (int32_t lost : {0, -1}) {
        SCOPED_TRACE(lost);
        g_sent.clear();
        g_results = {5, lost, 7};
        LogCapture log;
        qorb_event *ev = AdcEvent(2);
        // The handler passes the failing sender result back unchanged, so 0 and -1 both come out
        // as the handler's result.
        EXPECT_EQ(lost, handle_adc_report(ev));
        qorb_event_release(ev);
        EXPECT_EQ(2u, g_sent.size());
        EXPECT_TRUE(log.HasLine(3, "zvam_adcEvent(vm-adc, '/tmp/crypt', 4) failed: " + std::to_string(lost)));
    }
    g_results.clear();
    g_sent.clear();
    qorb_event *ev = AdcEvent(2);
    // With no queued results every send returns 1, so the report goes out in full: three texts for
    // two items.
    EXPECT_EQ(1, handle_adc_report(ev));
    qorb_event_release(ev);
    EXPECT_EQ(3u, g_sent.size());
}

TEST(ForwardingSeams, SuspiciousObjectWithoutJsonSendsNothing)
{
    qorb_feedback_metadata m;
    memset(&m, 0, sizeof(m));
    qorb_event *ev = qorb_event_alloc(0);
    ev->event_id = QORB_EVENT_CMDHANDLER_GET_SUSPICIOUS_EVENT;
    ev->payload = &m;
    // An empty JSON text is refused the same way as NULL: nothing is sent and -1 is returned.
    for (const char *json : {"", (const char *)NULL}) {
        g_json = json;
        g_sent.clear();
        LogCapture log;
        EXPECT_EQ(-1, handle_suspicious_event(ev));
        EXPECT_TRUE(g_sent.empty());
        EXPECT_TRUE(log.HasLine(3, "Failed to convert feedback to JSON"));
    }
    g_json = "{\"a\":1}";
    EXPECT_EQ(1, handle_suspicious_event(ev));
    ASSERT_EQ(1u, g_sent.size());
    EXPECT_EQ("{\"a\":1}", g_sent[0]);
    // The metadata lives on this test's stack, so it is detached from the event before release.
    ev->payload = NULL;
    qorb_event_release(ev);
}

TEST(ForwardingSeams, NotificationRequestFillsTheRequestersList)
{
    std::list<std::string> out = {"kept"};
    char vm[] = "vm-n";
    qorb_get_notifications rq = {vm, &out};
    qorb_event *ev = qorb_event_alloc(0);
    ev->event_id = QORB_EVENT_CMDHANDLER_GET_NOTIFICATIONS;
    ev->payload = &rq;
    ev->payload_size = sizeof(rq);
    // Goes through the module's event entry, which routes by event_id to the notification handler
    // and fills the requester's own list in place.
    EXPECT_EQ(0, cmd_handler_module_receive_event(NULL, ev, NULL, NULL));
    EXPECT_EQ((std::list<std::string>{"first", "second", "kept"}), out);
    g_notification_calls = 0;
    // A payload one byte shorter than the request struct is refused.
    ev->payload_size = sizeof(rq) - 1;
    EXPECT_EQ(-1, handle_zvam_get_notification_event(ev));
    // A request with the right size but no list to fill is refused too.
    rq.list = NULL;
    ev->payload_size = sizeof(rq);
    EXPECT_EQ(-1, handle_zvam_get_notification_event(ev));
    EXPECT_EQ(0, g_notification_calls);
    ev->payload = NULL;
    qorb_event_release(ev);
}

} // namespace
