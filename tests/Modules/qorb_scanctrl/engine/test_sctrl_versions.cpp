/* Version replies and the telemetry service. */
#include <sys/stat.h>
#include <time.h>
#include <utime.h>

#include "engine_fixture.h"
#include "qorb_payload_notice.h"
#include "scanctrl_options.h"
#include "sctrl_versions.h"

using namespace enginetest;

namespace {

// Each test may build one engine manager into manager, and TearDown deletes it after the test
// body.
class Versions : public EngineTest {
protected:
    am_engine_manager_t *manager = nullptr;
    void TearDown() override
    {
        am_engine_manager_delete(manager);
        EngineTest::TearDown();
    }
    void SetStamp(const std::string &file, time_t when)
    {
        // Sets both the access and the modification time, because the version and engine replies
        // take their time from a file's stamp.
        struct utimbuf t = {when, when};
        ASSERT_EQ(utime(Am(file).c_str(), &t), 0);
    }
};

// Walks the reply's linked list through next, in the order the reply holds it; a null reply gives
// an empty vector.
std::vector<const qorb_patterns_version *> Nodes(const qorb_event *ev)
{
    std::vector<const qorb_patterns_version *> nodes;
    for (auto *v = (const qorb_patterns_version *)ev->reply; v; v = v->next)
        nodes.push_back(v);
    return nodes;
}

}  // namespace

/* A version 12345678 is 123.456.78, dated by the file named after its
 * middle part; the list runs from the last row of the table to the first. */
TEST_F(Versions, PatternVersionsOfTheLoadedFamilies)
{
    // Version 12345678 splits into 123.456.78, so the pattern file must be named mox$gar.456 for
    // its stamp to date the version.
    Pattern("mox$gar.456", Sig("Base.A", "BASE-SIG"), 12345678);
    SetStamp("mox$gar.456", 1000000000);
    // Version 100 traces to major 0, minor 1, build 0, as the first node checks.
    Pattern("xqcpr.001", "", 100);
    manager = am_engine_manager_new(0, nullptr);
    ASSERT_NE(manager, nullptr);
    qorb_event *ev = qorb_event_alloc(0);
    EXPECT_EQ(sctrl_get_patterns_version(manager, ev), 0);
    std::vector<const qorb_patterns_version *> nodes = Nodes(ev);
    // The xqcpr family comes first because the list runs from the table's last row back to its
    // first.
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_STREQ(nodes[0]->display_name, "KXAPI Xqcpr Pattern");
    EXPECT_EQ(nodes[0]->major, 0);
    EXPECT_EQ(nodes[0]->minor, 1);
    EXPECT_EQ(nodes[0]->build, 0);
    EXPECT_STREQ(nodes[1]->display_name, "Virus Pattern");
    EXPECT_EQ(nodes[1]->major, 123);
    EXPECT_EQ(nodes[1]->minor, 456);
    EXPECT_EQ(nodes[1]->build, 78);
    EXPECT_EQ(nodes[1]->time, 1000000000);
    // The xqcpr file keeps the stamp it got when written, so its time is not zero.
    EXPECT_NE(nodes[0]->time, 0);
    qorb_event_release(ev);
}

TEST_F(Versions, OnlyTheBaseFamily)
{
    Pattern("mox$gar.002", Sig("Base.A", "BASE-SIG"));
    manager = am_engine_manager_new(0, nullptr);
    ASSERT_NE(manager, nullptr);
    qorb_event *ev = qorb_event_alloc(0);
    sctrl_get_patterns_version(manager, ev);
    std::vector<const qorb_patterns_version *> nodes = Nodes(ev);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_STREQ(nodes[0]->display_name, "Virus Pattern");
    EXPECT_EQ(nodes[0]->minor, 2);              /* file number times 100 */
    qorb_event_release(ev);

    /* A reply the sender placed stays. */
    ev = qorb_event_alloc(0);
    // The placed reply lives on the stack, so its release does nothing and qorb_event_release must
    // not free it.
    int placed = 7;
    ev->reply = &placed;
    ev->reply_release = [](void *) {};
    sctrl_get_patterns_version(manager, ev);
    EXPECT_EQ(ev->reply, &placed);
    qorb_event_release(ev);
}

TEST_F(Versions, EngineVersionReply)
{
    qorb_event *ev = qorb_event_alloc(0);
    time_t before = time(NULL);
    EXPECT_EQ(sctrl_get_engine_version(ev), 0);
    ASSERT_NE(ev->reply, nullptr);
    // Only the size of the reply is checked here, as 88 bytes.
    EXPECT_EQ(ev->reply_size, 88u);
    const sctrl_engine_version_t *v = (const sctrl_engine_version_t *)ev->reply;
    uint32_t want[4];
    KXGetVersion(want);
    EXPECT_STREQ(v->name, "KXAPI");
    EXPECT_EQ(v->major, want[0]);
    EXPECT_EQ(v->minor, want[1]);
    // The build is compared with the fourth word from KXGetVersion, and the third word is not
    // checked.
    EXPECT_EQ(v->build, want[3]);
    EXPECT_EQ(v->reserved, 0u);
    // Without a libkxapi.so in the folder, the time is no earlier than the call.
    EXPECT_GE(v->time, (int64_t)before);
    qorb_event_release(ev);

    ASSERT_TRUE(qorbtest::WriteFile(Am("libkxapi.so"), "engine"));
    SetStamp("libkxapi.so", 1234567890);
    ev = qorb_event_alloc(0);
    sctrl_get_engine_version(ev);
    EXPECT_EQ(((const sctrl_engine_version_t *)ev->reply)->time, 1234567890);
    qorb_event_release(ev);
    // A null event is accepted and still returns 0.
    EXPECT_EQ(sctrl_get_engine_version(nullptr), 0);
}

TEST_F(Versions, Telemetry)
{
    // Zero worker threads is refused, and the failure is logged.
    EXPECT_EQ(am_engine_start_telemetry_service(0, 1), KX_RC_INVALID_PARAM);
    EXPECT_TRUE(log.Has("KXStartService() failed. Telemetry data might be missing!"));
    EXPECT_EQ(am_engine_start_telemetry_service(3, 1), 0);
    EXPECT_TRUE(log.Has("am_engine_start_telemetry_service(): 3 worker threads for Telemetry."));

    // The setting given here is read back through the first output pointer.
    sctrl_setting_set(&kxapix_scan_config, 3);
    uint32_t setting = 9, reason = 9;
    bool enabled = false;
    char *metrics = nullptr, *telemetry = nullptr;
    EXPECT_EQ(am_engine_get_telemetry(&setting, &reason, &enabled, &metrics, &telemetry), 0u);
    EXPECT_EQ(setting, 3u);
    EXPECT_EQ(reason, 0u);
    EXPECT_TRUE(enabled);
    ASSERT_NE(metrics, nullptr);
    EXPECT_NE(strstr(metrics, "filesScanned"), nullptr);
    ASSERT_NE(telemetry, nullptr);
    free(metrics);
    free(telemetry);
    sctrl_setting_set(&kxapix_scan_config, 0);

    // Setting and reason are null in every case, and bit 31 is set in each one. Bits 0, 1 and 2
    // mark a missing enabled, metrics and telemetry pointer, so leaving out only metrics gives
    // 0x80000002.
    struct Case {
        bool with_enabled, with_metrics, with_telemetry;
        uint32_t word;
    } cases[] = {
        {true, true, false, 0x80000004u},
        {true, false, true, 0x80000002u},
        {false, true, true, 0x80000001u},
        {false, false, false, 0x80000007u},
    };
    for (const Case &k : cases) {
        metrics = telemetry = nullptr;
        uint32_t word = am_engine_get_telemetry(nullptr, nullptr, k.with_enabled ? &enabled : nullptr,
                                                k.with_metrics ? &metrics : nullptr,
                                                k.with_telemetry ? &telemetry : nullptr);
        EXPECT_EQ(word, k.word);
        free(metrics);
        free(telemetry);
    }
    // With the setting back at 0, fetching the telemetry fails with -3, and the failure is logged.
    EXPECT_TRUE(log.Has("failed to get kxapix telemetry. Error: -3. max_len=6400 len=0"));

    // When the service starts with 0 as its second argument, enabled reads false and bit 0 of the
    // word stays clear.
    EXPECT_EQ(am_engine_start_telemetry_service(2, 0), 0);
    EXPECT_EQ(am_engine_get_telemetry(nullptr, nullptr, &enabled, nullptr, nullptr) & 0x1u, 0u);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(am_engine_stop_telemetry_service(3), 0);
    // A second stop fails because the service is already stopped.
    EXPECT_NE(am_engine_stop_telemetry_service(3), 0);
    EXPECT_TRUE(log.Has("KXStopService() failed. Error: -1."));
}
