/* Application-control, integrity-monitoring and suspicious-object reports
 * as the plugin's peer receives them. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd_ac_im_fwd.h"
#include "cmd_test_util.h"
#include "forwarding_util.h"
#include "qorb_feedback.h"

namespace {

using cmdtest::LogCapture;
using evtpeer::Event;
using fwdtest::Collect;
using fwdtest::Deliver;
using fwdtest::EventWith;

using AcImForwarding = fwdtest::PeerTest;

// Builds a zeroed inventory report with the distinct counts 1, 2 and 3, so the order of the fields
// in the body can be read back; the memset also fixes any padding bytes that EventWith copies.
qorb_ac_inv_report Inventory(int32_t code)
{
    qorb_ac_inv_report r;
    memset(&r, 0, sizeof(r));
    r.code = code;
    r.value1 = 1;
    r.value2 = 2;
    r.value3 = 3;
    return r;
}

// Only code 12 yields a body, and its counts come out as value2|value1|value3, so 1, 2, 3 read
// "2|1|3". Codes 7 and 13 arrive with an empty body and data_len 0. Every case goes to the am
// socket with flags 1 and a machine id of 48 NUL bytes.
TEST_F(AcImForwarding, InventoryReportsAreGlobalWithTheirOwnCode)
{
    struct Case {
        int32_t code;
        const char *body;
    } cases[] = {{12, "2|1|3"}, {7, ""}, {13, ""}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.code);
        qorb_ac_inv_report r = Inventory(k.code);
        std::vector<Event> got = Collect(*peer_, [&] {
            EXPECT_EQ(0, Deliver(EventWith(QORB_EVENT_CMDHANDLER_GET_AC_INV_REPORT, &r, sizeof(r))));
        });
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ("am", got[0].socket);
        EXPECT_EQ(k.code, got[0].code);
        EXPECT_EQ(1, got[0].flags);
        EXPECT_EQ(std::string(48, '\0'), got[0].vm_id);
        EXPECT_EQ((int32_t)strlen(k.body), got[0].data_len);
        EXPECT_EQ(k.body, got[0].body);
    }
}

// The extreme 64-bit values check that each count is printed in full and with its sign, in the
// same value2|value1|value3 order, e.g. value2 = -1 leads.
TEST_F(AcImForwarding, InventoryCountsKeepTheirSignAndWidth)
{
    qorb_ac_inv_report r = Inventory(12);
    r.value1 = INT64_MIN;
    r.value2 = -1;
    r.value3 = INT64_MAX;
    std::vector<Event> got = Collect(*peer_, [&] {
        Deliver(EventWith(QORB_EVENT_CMDHANDLER_GET_AC_INV_REPORT, &r, sizeof(r)));
    });
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("-1|-9223372036854775808|9223372036854775807", got[0].body);
}

TEST_F(AcImForwarding, IntegrityReportsCarryTheirPayloadUnchanged)
{
    // The explicit length of 11 keeps the leading and trailing NULs and the 0xff byte, so the
    // check proves the payload is passed on byte for byte and not as a C string.
    const std::string payload("\x00\x01payload\xff\x00", 11);
    struct Case {
        uint32_t event_id;
        int32_t kind;
    } cases[] = {
        {QORB_EVENT_CMDHANDLER_IM_BASELINE_SCAN_COMPLETED, 18},
        {QORB_EVENT_CMDHANDLER_IM_SCAN_FOR_CHANGES_COMPLETE, 19},
        {QORB_EVENT_CMDHANDLER_IM_EVENT_FQ, 20},
        {QORB_EVENT_CMDHANDLER_IM_PARTIAL_BASELINE_SCAN_COMPLETED, 21},
        {QORB_EVENT_CMDHANDLER_GET_RTIM_REPORT, 15},
    };
    // Each integrity or RTIM event id maps to its own code (18 to 21, or 15) with flags 0 and
    // machine text "0".
    for (const Case &k : cases) {
        SCOPED_TRACE(k.kind);
        std::vector<Event> got = Collect(*peer_, [&] {
            EXPECT_EQ(0, Deliver(EventWith(k.event_id, payload.data(), payload.size())));
        });
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ("am", got[0].socket);
        EXPECT_EQ(k.kind, got[0].code);
        EXPECT_EQ(0, got[0].flags);
        EXPECT_EQ("0", got[0].VmText());
        EXPECT_EQ(payload, got[0].body);
    }
}

TEST_F(AcImForwarding, ApplicationControlEventsGoOutOnTheirOwnChannel)
{
    const std::string payload("ac-notice\x00", 10);
    // This event is awaited by count rather than through Collect, and the newest event the peer
    // holds is taken as this one.
    const size_t before = peer_->Count();
    EXPECT_EQ(0, Deliver(EventWith(QORB_EVENT_CMDHANDLER_GET_AC_NOTIFICATIONS, payload.data(),
                                   payload.size())));
    ASSERT_TRUE(peer_->WaitCount(before + 1));
    Event e = peer_->Events().back();
    EXPECT_EQ("ac", e.socket);
    EXPECT_EQ(7, e.code);
    EXPECT_EQ("0", e.VmText());
    EXPECT_EQ(payload, e.body);
}

TEST_F(AcImForwarding, SuspiciousObjectsAsJsonForTheHost)
{
    qorb_feedback_metadata m;
    memset(&m, 0, sizeof(m));
    // Only the two string pointers are set. EventWith copies the record's bytes and not the
    // strings, so the static arrays keep the pointers valid while the handler reads them.
    static char guid[] = "guid-1";
    static char path[] = "/srv/a.sh";
    m.event_guid = guid;
    m.infected_file_path = path;
    LogCapture log;
    int rc = 0;
    std::vector<Event> got = Collect(*peer_, [&] {
        /* A plain copy of the record: its texts are static. */
        rc = Deliver(EventWith(QORB_EVENT_CMDHANDLER_GET_SUSPICIOUS_EVENT, &m, sizeof(m)));
    });
    // A positive result is expected, with code 22, the machine text also seen in the log line, and
    // the path somewhere inside the body.
    EXPECT_GT(rc, 0);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(22, got[0].code);
    EXPECT_EQ("0000-0000-0000", got[0].VmText());
    EXPECT_NE(std::string::npos, got[0].body.find("/srv/a.sh")) << got[0].body;
    EXPECT_EQ(1, log.Count("zvam_suspiciousEvent(0000-0000-0000, {"));
}

TEST_F(AcImForwarding, SuspiciousEventWithoutRecordIsRefused)
{
    // A routed event without a payload and a direct call with NULL both return -1 and send
    // nothing. Each logs the invalid-event line once, giving a count of 2.
    LogCapture log;
    std::vector<Event> got = Collect(*peer_, [] {
        EXPECT_EQ(-1, Deliver(EventWith(QORB_EVENT_CMDHANDLER_GET_SUSPICIOUS_EVENT, NULL, 0)));
        EXPECT_EQ(-1, handle_suspicious_event(NULL));
    });
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(2, log.Count("[zv_am/3] | Invalid event or event data |"));
}

} // namespace
