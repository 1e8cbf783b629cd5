/*
 * Unit tests for the profiling record and the hex helpers. Interval builds a record from two fixed
 * timespecs, so the arithmetic of profilingTimeDiff can be checked with exact numbers. The other
 * profiling tests add several intervals, check an empty record and an over-long name, and time a
 * real start and stop pair. The ScopeTimer test sets the static ScopeTimerEnabled flag and the log
 * mask under a LogCapture to see when a line is written. The hex tests run each direction alone,
 * run a table of bad inputs, and do a round trip of all 256 byte values.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "events_test_util.h"
#include "qorb_hex.h"
#include "qorb_profile.h"

namespace {

// Builds a record with one interval from s0.ns0 to s1.ns1, so profilingTimeDiff can be driven
// without reading a clock.
ProfilingData Interval(time_t s0, long ns0, time_t s1, long ns1)
{
    ProfilingData pd;
    profilingInit(&pd, "interval");
    pd.start = {s0, ns0};
    pd.stop = {s1, ns1};
    profilingTimeDiff(&pd);
    return pd;
}

TEST(QorbProfiling, IntervalBorrowsASecond)
{
    // 3.1 s minus 1.9 s: the nanosecond part 100000000 - 900000000 is negative, so a second is
    // borrowed, giving 1 s and 200000000 ns, which is 1.2e9 ns or 1200 ms.
    ProfilingData pd = Interval(1, 900000000, 3, 100000000);
    EXPECT_EQ(1, pd.total_sec);
    EXPECT_EQ(200000000, pd.total_nsec);
    EXPECT_EQ(1, pd.count);
    EXPECT_EQ(1200000000, profilingGetEscapedTimeNS(&pd));
    EXPECT_DOUBLE_EQ(1200.0, profilingGetEscapedTimeMS(&pd));
}

TEST(QorbProfiling, IntervalsAccumulateWithCarry)
{
    ProfilingData pd;
    profilingInit(&pd, "twice");
    // Each pass adds 0.6 s. After the second pass the nanoseconds reach 1.2e9, which is expected
    // to carry into 1 s and 200000000 ns.
    for (int i = 0; i < 2; i++) {
        pd.start = {10, 200000000};
        pd.stop = {10, 800000000};
        profilingTimeDiff(&pd);
    }
    EXPECT_EQ(1, pd.total_sec);
    EXPECT_EQ(200000000, pd.total_nsec);
    EXPECT_EQ(2, pd.count);
    // The average is the total over the count: 1.2 s / 2 = 600 ms.
    EXPECT_DOUBLE_EQ(600.0, profilingGetAverageTimeMS(&pd));
    EXPECT_DOUBLE_EQ(600000000.0, profilingGetAverageTimeNS(&pd));

    // 1.2 s plus 0.9 s gives 1100000000 ns, which carries to 2 s and 100000000 ns.
    struct timespec add = {0, 900000000};
    profileTimeAdd(&pd, &add);
    EXPECT_EQ(2, pd.total_sec);
    EXPECT_EQ(100000000, pd.total_nsec);
}

TEST(QorbProfiling, EmptyRecordAndLongName)
{
    ProfilingData pd;
    // A 40-character name is expected to be cut to 31 characters. With the count still 0, both
    // averages are expected to be 0.
    profilingInit(&pd, "0123456789012345678901234567890123456789");
    EXPECT_EQ(31u, strlen(pd.name));
    EXPECT_DOUBLE_EQ(0.0, profilingGetAverageTimeNS(&pd));
    EXPECT_DOUBLE_EQ(0.0, profilingGetAverageTimeMS(&pd));
    // A null name is expected to leave an empty string.
    profilingInit(&pd, nullptr);
    EXPECT_STREQ("", pd.name);
}

TEST(QorbProfiling, MeasuresRealIntervalsOnTheMonotonicClock)
{
    ProfilingData pd;
    profilingInit(&pd, "real");
    // Start and stop read the monotonic clock back to back, so the interval may be zero but must
    // not be negative.
    profilingTimeStart(&pd);
    profilingTimeStop(&pd);
    profilingTimeDiff(&pd);
    EXPECT_GE(profilingGetEscapedTimeNS(&pd), 0);
    EXPECT_EQ(1, pd.count);
}

TEST(QorbScopeTimer, LogsOnlyWhenEnabledAndNoticeIsOn)
{
    qorb_test::LogCapture log;
    // Mask 0xFF lets every level through. The first timer is disabled, so it must log nothing even
    // so.
    qorb_log_set_mask(0xFF);
    ScopeTimer::ScopeTimerEnabled = false;
    { ScopeTimer quiet("quiet"); }
    EXPECT_EQ(0u, log.Count("[PROFILING]"));

    ScopeTimer::ScopeTimerEnabled = true;
    { ScopeTimer loud("loud"); }
    // Mask 31 keeps only bits 0 to 4, so the timer's level-5 line is dropped even while timers are
    // enabled.
    qorb_log_set_mask(31);   /* level 5 off */
    { ScopeTimer hidden("hidden"); }
    // The flag is static and lives for the whole process, so it is set back to false before the
    // checks.
    ScopeTimer::ScopeTimerEnabled = false;

    EXPECT_EQ(1u, log.Count("[zv_am/5] | [PROFILING] loud used "));
    EXPECT_EQ(0u, log.Count("hidden"));
}

TEST(QorbHex, BinaryToStringBothCases)
{
    const unsigned char bytes[] = {0x0A, 0xFF};
    char text[5];
    // The last argument picks lower case when 1 and upper case when 0. The text holds two digits
    // per byte plus a terminator: 5 chars for 2 bytes.
    hash_binary_to_string(bytes, text, 2, 1);
    EXPECT_STREQ("0aff", text);
    hash_binary_to_string(bytes, text, 2, 0);
    EXPECT_STREQ("0AFF", text);
}

/* A length of 0 or less still leaves a terminated (empty) text. */
TEST(QorbHex, NonPositiveLengthWritesEmptyText)
{
    const unsigned char bytes[] = {0x01};
    for (int len : {0, -3}) {
        char text[4];
        // Filling the buffer with 'x' shows whether the call wrote the terminator itself.
        memset(text, 'x', sizeof(text));
        hash_binary_to_string(bytes, text, len, 1);
        EXPECT_STREQ("", text) << len;
    }
}

TEST(QorbHex, StringToBinaryTable)
{
    struct Case {
        const char *text;
        int len;
        int rc;
        std::vector<unsigned char> want;   /* bytes after the call, from 0xEE */
    } cases[] = {
        {"0aFF", 2, 0, {0x0A, 0xFF, 0xEE}},
        {"00017f", 3, 0, {0x00, 0x01, 0x7F}},
        {"0a", 3, -1, {0x0A, 0xEE, 0xEE}},      /* text ends early: stop there */
        {"0a1", 2, -1, {0x0A, 0xEE, 0xEE}},     /* odd digit at the end */
        {"zz11", 2, -1, {0xEE, 0xEE, 0xEE}},    /* not hexadecimal */
        {"123", 1, 0, {0x12, 0xEE, 0xEE}},      /* wider input: one byte only */
        {"", 0, 0, {0xEE, 0xEE, 0xEE}},
    };
    for (const Case &c : cases) {
        // Data starts as 0xEE, so bytes the call never wrote still read 0xEE. The len argument
        // counts output bytes, each taken from two digits.
        unsigned char data[3] = {0xEE, 0xEE, 0xEE};
        /* Exactly the text, so reading past it is an ASan error. */
        std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
        // Return 0 means success and -1 means failure. On failure, bytes already decoded stay
        // written: "0a" with len 3 stores 0x0A and stops.
        EXPECT_EQ(c.rc, hash_string_to_binary(text.data(), data, c.len)) << c.text;
        EXPECT_EQ(c.want, std::vector<unsigned char>(data, data + 3)) << c.text;
    }
}

TEST(QorbHex, RoundTrip)
{
    // 256 bytes become 512 upper-case digits plus the terminator, so text needs 513 chars.
    unsigned char bytes[256], back[256];
    for (int i = 0; i < 256; i++)
        bytes[i] = (unsigned char)i;
    char text[513];
    hash_binary_to_string(bytes, text, 256, 0);
    ASSERT_EQ(0, hash_string_to_binary(text, back, 256));
    EXPECT_EQ(0, memcmp(bytes, back, 256));
}

} // namespace
