/* Profiling on the monotonic clock: a record accumulates measured intervals
 * (total, count, average); ScopeTimer measures the life of a scope with one
 * and logs it. */
#ifndef QORB_PROFILE_H
#define QORB_PROFILE_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROFILING_NAME_SIZE 32

typedef struct ProfilingData {
    int32_t count;             /* measured intervals */
    struct timespec start;
    struct timespec stop;
    int64_t total_sec;
    int64_t total_nsec;        /* kept below 10^9 */
    char name[PROFILING_NAME_SIZE];
} ProfilingData;

void profilingInit(ProfilingData *pd, const char *name);
void profilingTimeStart(ProfilingData *pd);
void profilingTimeStop(ProfilingData *pd);
void profilingTimeDiff(ProfilingData *pd);
void profileTimeAdd(ProfilingData *pd, const struct timespec *delta);
int64_t profilingGetEscapedTimeNS(const ProfilingData *pd);
double profilingGetEscapedTimeMS(const ProfilingData *pd);
double profilingGetAverageTimeNS(const ProfilingData *pd);
double profilingGetAverageTimeMS(const ProfilingData *pd);

#ifdef __cplusplus
}

class ScopeTimer {
public:
    /* Off unless a module turns it on; when off, a timer reads no clock. */
    static bool ScopeTimerEnabled;

    ScopeTimer();
    explicit ScopeTimer(const char *name);
    ~ScopeTimer();

private:
    ScopeTimer(const ScopeTimer &) = delete;
    ScopeTimer &operator=(const ScopeTimer &) = delete;
    ProfilingData data_;
};
#endif

#endif /* QORB_PROFILE_H */
