/*
 * Unit tests for the time conversion helpers, the atomic counters and the reference-counted
 * buffer. Conversions are checked against a table. The wall-clock stamp and the absolute deadline
 * are checked against clock_gettime readings taken around each call, and stat times are converted
 * from fixed values. The atomic tests check that every operation returns the value after the
 * change, including unsigned wrap, and that four threads lose no increments. The buffer tests
 * count references and leave leaks and double frees to the sanitizer runs.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <thread>
#include <vector>

#include "qorb_atomic.h"
#include "qorb_buffer.h"
#include "qorb_time.h"

namespace {

TEST(QorbTime, ConversionsTruncateAndWrap)
{
    struct Case {
        uint64_t (*fn)(uint64_t);
        uint64_t in, out;
    } cases[] = {
        {QORBTimeNsToSec, 1999999999ull, 1},
        {QORBTimeNsToMs, 1999999ull, 1},
        {QORBTimeNsToUs, 1999ull, 1},
        {QORBTimeSecToMs, 3, 3000},
        {QORBTimeSecToUs, 3, 3000000},
        {QORBTimeSecToNs, 3, 3000000000ull},
        {QORBTimeMsToSec, 2999, 2},
        {QORBTimeMsToUs, 7, 7000},
        {QORBTimeMsToNs, 7, 7000000},
        {QORBTimeUsToSec, 2999999, 2},
        {QORBTimeUsToMs, 2999, 2},
        {QORBTimeUsToNs, 7, 7000},
        /* 2^64 / 10^9 is about 18446744073: one more second wraps. */
        {QORBTimeSecToNs, 18446744074ull, 18446744074ull * 1000000000ull},
    };
    // Each case pairs a function pointer with an input and an expected output. Conversions to a
    // larger unit truncate: 1999999999 ns gives 1 s, not 2.
    for (const Case &c : cases)
        EXPECT_EQ(c.out, c.fn(c.in)) << c.in;
    // 18446744074e9 minus 2^64 is 290448384, so the wrapped result falls below one second's worth
    // of nanoseconds rather than saturating.
    EXPECT_LT(QORBTimeSecToNs(18446744074ull), 1000000000ull);
}

TEST(QorbTime, TimeStampFollowsTheRealTimeClock)
{
    struct timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    uint64_t ns = QORBTimeGetTimeStampNS();
    clock_gettime(CLOCK_REALTIME, &after);
    // The stamp must fall between the two readings, each converted to nanoseconds the same way.
    EXPECT_GE(ns, (uint64_t)before.tv_sec * 1000000000ull + before.tv_nsec);
    EXPECT_LE(ns, (uint64_t)after.tv_sec * 1000000000ull + after.tv_nsec);
}

TEST(QorbTime, StatTimesUseWholeSeconds)
{
    struct stat st = {};
    // The nanosecond parts 999 and 1 are expected to be dropped, so only whole seconds count.
    st.st_atim = {5, 999};
    st.st_mtim = {6, 1};
    st.st_ctim = {7, 0};
    uint64_t a = 0, m = 0, c = 0;
    QORBTimeStatToNs(st, a, m, c);
    EXPECT_EQ(5000000000ull, a);
    EXPECT_EQ(6000000000ull, m);
    EXPECT_EQ(7000000000ull, c);
}

/* The deadline is the clock plus the delay, normalised below one second. */
TEST(QorbTime, AbsoluteDeadlineIsNormalised)
{
    // The cases are a delay that carries (1.5 s), zero, just under one second, and just over three
    // seconds.
    for (uint64_t us : {1500000ull, 0ull, 999999ull, 3000001ull}) {
        struct timespec before, ts;
        clock_gettime(CLOCK_REALTIME, &before);
        QORBTimeUpdateAddAbsTimeWithUs(ts, us);
        EXPECT_GE(ts.tv_nsec, 0);
        EXPECT_LT(ts.tv_nsec, 1000000000L);
        uint64_t got = (uint64_t)ts.tv_sec * 1000000000ull + ts.tv_nsec;
        uint64_t low = (uint64_t)before.tv_sec * 1000000000ull + before.tv_nsec + us * 1000;
        EXPECT_GE(got, low) << us;
        // The deadline must be at least the earlier reading plus the delay. The 60-second margin
        // only bounds the time that passes between the two clock reads.
        EXPECT_LT(got - low, 60ull * 1000000000ull) << us;
    }
}

TEST(QorbAtomic, AddsReturnTheNewValue)
{
    volatile int64_t s64 = 5;
    volatile int32_t s32 = -1;
    volatile uint64_t u64 = 0;
    volatile uint32_t u32 = 0;
    EXPECT_EQ(12, qorb_atomic_add_64(&s64, 7));
    EXPECT_EQ(13, qorb_atomic_increment_64(&s64));
    EXPECT_EQ(12, qorb_atomic_decrement_64(&s64));
    EXPECT_EQ(12, qorb_atomic_read_64(&s64));
    // -1 + 1 = 0, back down to -1, then -1 + 10 = 9.
    EXPECT_EQ(0, qorb_atomic_increment_32(&s32));
    EXPECT_EQ(-1, qorb_atomic_decrement_32(&s32));
    EXPECT_EQ(9, qorb_atomic_add_32(&s32, 10));
    EXPECT_EQ(9, qorb_atomic_read_32(&s32));
    // Unsigned 0 minus 1 wraps to 4294967295, and the increment wraps it back to 0. The 64-bit
    // case below wraps the same way to UINT64_MAX.
    EXPECT_EQ(4294967295u, qorb_atomic_decrement_u32(&u32));
    EXPECT_EQ(0u, qorb_atomic_increment_u32(&u32));
    EXPECT_EQ(3u, qorb_atomic_add_u32(&u32, 3));
    EXPECT_EQ(3u, qorb_atomic_read_u32(&u32));
    EXPECT_EQ(UINT64_MAX, qorb_atomic_decrement_u64(&u64));
    EXPECT_EQ(0u, qorb_atomic_increment_u64(&u64));
    EXPECT_EQ(10u, qorb_atomic_add_u64(&u64, 10));
    EXPECT_EQ(10u, qorb_atomic_read_u64(&u64));
}

TEST(QorbAtomic, ConcurrentIncrementsAreNotLost)
{
    volatile int32_t counter = 0;
    std::vector<std::thread> threads;
    // Four threads each add 10000 and must total 40000. A lost read-modify-write would leave the
    // count short.
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&counter] {
            for (int i = 0; i < 10000; i++)
                qorb_atomic_increment_32(&counter);
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(40000, qorb_atomic_read_32(&counter));
}

/* Leaks and double frees are caught by the sanitizer runs. */
TEST(QorbBuffer, LastReleaseFreesTheBlock)
{
    // A fresh buffer starts at ref_count 0. One addref and one release bring it back to zero, and
    // that release frees it.
    qorb_buffer *buf = qorb_buffer_alloc(malloc(16));
    ASSERT_NE(nullptr, buf);
    EXPECT_EQ(0, buf->ref_count);
    EXPECT_EQ(buf, qorb_buffer_addref(buf));
    qorb_buffer_release(buf);   /* frees block and record */

    buf = qorb_buffer_alloc(malloc(16));
    ASSERT_NE(nullptr, buf);
    qorb_buffer_addref(buf);
    qorb_buffer_addref(buf);
    qorb_buffer_release(buf);
    // Two addrefs and one release leave 1, so the block must still be there.
    EXPECT_EQ(1, buf->ref_count);
    EXPECT_NE(nullptr, buf->data);
    qorb_buffer_release(buf);

    // A buffer over a null block, and release of a null buffer, are expected to be accepted.
    qorb_buffer *empty = qorb_buffer_alloc(nullptr);
    qorb_buffer_addref(empty);
    qorb_buffer_release(empty);
    qorb_buffer_release(nullptr);
}

TEST(QorbBuffer, HoldersOnManyThreadsFreeOnce)
{
    qorb_buffer *buf = qorb_buffer_alloc(malloc(64));
    ASSERT_NE(nullptr, buf);
    const int holders = 8;
    for (int i = 0; i < holders; i++)
        qorb_buffer_addref(buf);
    std::vector<std::thread> threads;
    // Eight threads each drop one of eight references. Only the release that reaches zero may
    // free, and it must do so exactly once.
    for (int i = 0; i < holders; i++)
        threads.emplace_back([buf] { qorb_buffer_release(buf); });
    for (std::thread &t : threads)
        t.join();
}

} // namespace
