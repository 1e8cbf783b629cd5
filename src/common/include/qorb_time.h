/* Time stamps and unit conversions on unsigned 64-bit integers.  Divisions
 * truncate and multiplications wrap modulo 2^64; a time stamp counts
 * nanoseconds since the epoch on the real-time clock. */
#ifndef QORB_TIME_H
#define QORB_TIME_H

#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

uint64_t QORBTimeGetTimeStampNS(void);
uint64_t QORBTimeNsToSec(uint64_t ns);
uint64_t QORBTimeNsToMs(uint64_t ns);
uint64_t QORBTimeNsToUs(uint64_t ns);
uint64_t QORBTimeSecToMs(uint64_t s);
uint64_t QORBTimeSecToUs(uint64_t s);
uint64_t QORBTimeSecToNs(uint64_t s);
uint64_t QORBTimeMsToSec(uint64_t ms);
uint64_t QORBTimeMsToUs(uint64_t ms);
uint64_t QORBTimeMsToNs(uint64_t ms);
uint64_t QORBTimeUsToSec(uint64_t us);
uint64_t QORBTimeUsToMs(uint64_t us);
uint64_t QORBTimeUsToNs(uint64_t us);

#ifdef __cplusplus
/* The file's access, modification and status-change times in nanoseconds;
 * only whole seconds count. */
void QORBTimeStatToNs(const struct stat &st, uint64_t &atime, uint64_t &mtime, uint64_t &ctime);
/* ts = real-time clock now + us: an absolute deadline for timed waits. */
void QORBTimeUpdateAddAbsTimeWithUs(struct timespec &ts, uint64_t us);
/* ts = monotonic clock now + us: the deadline of a wait that decides a
 * stop (pthread_cond_clockwait with CLOCK_MONOTONIC), which a wall clock
 * stepped back must not stretch. */
void QORBTimeMonotonicDeadlineWithUs(struct timespec &ts, uint64_t us);
#endif

#ifdef __cplusplus
}
#endif

#endif /* QORB_TIME_H */
