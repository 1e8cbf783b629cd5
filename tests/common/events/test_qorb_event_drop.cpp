/* The drop policy's log lines: the first drop at once, then a count of
 * those that followed at most once a minute. */
#include <gtest/gtest.h>

#include <string>

#include "events_test_util.h"
#include "qorb_atomic.h"
#include "wait_for.h"
#include "qorb_ids.h"

using qorb_test::LogCapture;

namespace {

const int64_t kMinute = QORB_DROP_LOG_INTERVAL_NS;
const int64_t kSecond = 1000000000ll;

TEST(EventDrop, FirstDropAtOnceThenACountAtMostOnceAMinute)
{
    _qorb_ctx ctx{};
    qorb_event ev{};
    ev.event_id = QORB_EVENT_CMDHANDLER_SCAN_RESULT;
    ev.destination = QORB_MODULE_CMDHANDLER;
    const int64_t t0 = 5 * kSecond;
    const struct {
        int64_t now;
        int32_t total;
        const char *line;   /* nullptr: no line */
    } steps[] = {
        {t0, 1,
         "Dropped event 0x00132006 (QORB_EVENT_CMDHANDLER_SCAN_RESULT) for 0x00132000: 5000 "
         "events pending, limit 5000; further drops are counted and logged at most once a minute"},
        {t0 + 1, 2, nullptr},
        {t0 + kMinute - 1, 900, nullptr},
        {t0 + kMinute, 901,
         "Dropped 900 more events in the last 60 seconds, 901 in all; the last 0x00132006 "
         "(QORB_EVENT_CMDHANDLER_SCAN_RESULT) for 0x00132000: 5000 events pending, limit 5000"},
        {t0 + kMinute + kSecond, 902, nullptr},
        /* A quiet spell: the next drop reports at once what came since. */
        {t0 + 10 * kMinute, 903, "Dropped 2 more events in the last 540 seconds, 903 in all"},
    };
    for (const auto &s : steps) {
        LogCapture log;
        qorb_log_set_mask(0xff);
        qorb_event_drop_note(&ctx, &ev, 5000, 5000, s.total, s.now);
        std::vector<std::string> lines = log.Lines();
        if (s.line == nullptr) {
            EXPECT_TRUE(lines.empty()) << s.total << ": " << lines.front();
            continue;
        }
        ASSERT_EQ(1u, lines.size()) << s.total;
        EXPECT_NE(std::string::npos, lines[0].find(std::string("[zv_am/3] | ") + s.line))
            << lines[0];
    }
}

/* An event without a catalogue name still says what it was. */
TEST(EventDrop, UnnamedEvent)
{
    _qorb_ctx ctx{};
    qorb_event ev{};
    ev.event_id = 0x47D0FF;
    ev.destination = 0x47D000;
    LogCapture log;
    qorb_log_set_mask(0xff);
    qorb_event_drop_note(&ctx, &ev, 3, 3, 1, 0);
    EXPECT_EQ(1u, log.Count("Dropped event 0x0047d0ff (unknown) for 0x0047d000: 3 events pending"));
}

/* Drops that no later drop tells of: the timer writes their count once
 * the interval since the last line has passed, and the stop of the event
 * threads writes what is left.  The interval is shortened here. */
TEST(EventDrop, LaterDropsAreToldByTheTimerAndAtStop)
{
    _qorb_ctx *ctx = get_qorb_ctx();
    ASSERT_NE(nullptr, ctx);
    qorb_event ev{};
    ev.event_id = QORB_EVENT_CMDHANDLER_SCAN_RESULT;
    ev.destination = QORB_MODULE_CMDHANDLER;
    LogCapture log;
    qorb_log_set_mask(0xff);
    qorb_event_drop_set_interval(200 * 1000 * 1000ll);
    __atomic_store_n(&ctx->drop_logged_ns, 0, __ATOMIC_RELAXED);   /* as if none dropped yet */
    int32_t total = qorb_atomic_increment_32(&ctx->dropped);
    qorb_event_drop_note(ctx, &ev, 10, 10, total, qorb_pool_now_ns());
    EXPECT_EQ(1u, log.Count("Dropped event 0x00132006"));
    /* A burst within the interval: only counted, as the notes see it. */
    for (int i = 0; i < 1907; i++) {
        total = qorb_atomic_increment_32(&ctx->dropped);
        qorb_event_drop_note(ctx, &ev, 10, 10, total, qorb_pool_now_ns());
    }
    const std::string told = "Dropped 1907 more events in the last 0 seconds, " + std::to_string(total) +
                             " in all (none dropped since)";
    EXPECT_TRUE(qorbtest::WaitFor([&] { return log.Count(told) == 1; })) << told;
    for (int i = 0; i < 5; i++)
        qorb_atomic_increment_32(&ctx->dropped);
    qorb_event_thread_stop();
    qorb_event_thread_resume();
    EXPECT_EQ(1u, log.Count("Dropped 5 more events in the last "));
    EXPECT_EQ(1u, log.Count(std::to_string(total + 5) + " in all (at stop)"));
    qorb_event_drop_set_interval(0);
}

} // namespace
