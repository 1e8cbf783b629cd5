/* Time stamps and unit conversions. */
#include "qorb_time.h"

#define NS_PER_SEC 1000000000ull

extern "C" {

// Wall-clock nanoseconds since the epoch from CLOCK_REALTIME, so the value jumps when the system
// time is set.
uint64_t QORBTimeGetTimeStampNS(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * NS_PER_SEC + (uint64_t)ts.tv_nsec;
}

// Divisions truncate, so 1999999999 ns gives 1 s; multiplications wrap modulo 2^64 when they
// overflow.
uint64_t QORBTimeNsToSec(uint64_t ns) { return ns / NS_PER_SEC; }
uint64_t QORBTimeNsToMs(uint64_t ns) { return ns / 1000000ull; }
uint64_t QORBTimeNsToUs(uint64_t ns) { return ns / 1000ull; }
uint64_t QORBTimeSecToMs(uint64_t s) { return s * 1000ull; }
uint64_t QORBTimeSecToUs(uint64_t s) { return s * 1000000ull; }
uint64_t QORBTimeSecToNs(uint64_t s) { return s * NS_PER_SEC; }
uint64_t QORBTimeMsToSec(uint64_t ms) { return ms / 1000ull; }
uint64_t QORBTimeMsToUs(uint64_t ms) { return ms * 1000ull; }
uint64_t QORBTimeMsToNs(uint64_t ms) { return ms * 1000000ull; }
uint64_t QORBTimeUsToSec(uint64_t us) { return us / 1000000ull; }
uint64_t QORBTimeUsToMs(uint64_t us) { return us / 1000ull; }
uint64_t QORBTimeUsToNs(uint64_t us) { return us * 1000ull; }

// Uses only whole seconds of the stat times, so every result is a multiple of 1000000000.
void QORBTimeStatToNs(const struct stat &st, uint64_t &atime, uint64_t &mtime, uint64_t &ctime)
{
    atime = QORBTimeSecToNs((uint64_t)st.st_atime);
    mtime = QORBTimeSecToNs((uint64_t)st.st_mtime);
    ctime = QORBTimeSecToNs((uint64_t)st.st_ctime);
}

// Example: tv_nsec 900000000 plus 250000 us adds 0 s and 250000000 ns; the sum 1150000000 carries
// to one more second and 150000000 ns.
static void qorb_time_add_us(struct timespec &ts, uint64_t us)
{
    ts.tv_sec += (time_t)(us / 1000000ull);
    ts.tv_nsec += (long)((us % 1000000ull) * 1000ull);
    /* Both addends are below one second, so one carry is enough. */
    if (ts.tv_nsec >= (long)NS_PER_SEC) {
        ts.tv_sec += 1;
        ts.tv_nsec -= (long)NS_PER_SEC;
    }
}

// Absolute deadline on the realtime clock, for waits measured against CLOCK_REALTIME.
void QORBTimeUpdateAddAbsTimeWithUs(struct timespec &ts, uint64_t us)
{
    clock_gettime(CLOCK_REALTIME, &ts);
    qorb_time_add_us(ts, us);
}

// The same on the monotonic clock, so the deadline does not move when the system time is set.
void QORBTimeMonotonicDeadlineWithUs(struct timespec &ts, uint64_t us)
{
    clock_gettime(CLOCK_MONOTONIC, &ts);
    qorb_time_add_us(ts, us);
}

}
