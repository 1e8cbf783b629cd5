/* Profiling records on the monotonic clock. */
#include "qorb_profile.h"

#include <stdio.h>
#include <string.h>

#define NS_PER_SEC 1000000000ll

extern "C" {

// Zeroes totals, count and name; a name too long for the fixed field is cut by snprintf and stays
// terminated.
void profilingInit(ProfilingData *pd, const char *name)
{
    memset(pd, 0, sizeof(*pd));
    if (name != NULL)
        snprintf(pd->name, sizeof(pd->name), "%s", name);
}

void profilingTimeStart(ProfilingData *pd)
{
    clock_gettime(CLOCK_MONOTONIC, &pd->start);
}

void profilingTimeStop(ProfilingData *pd)
{
    clock_gettime(CLOCK_MONOTONIC, &pd->stop);
}

void profilingTimeDiff(ProfilingData *pd)
{
    struct timespec delta;
    delta.tv_sec = pd->stop.tv_sec - pd->start.tv_sec;
    delta.tv_nsec = pd->stop.tv_nsec - pd->start.tv_nsec;
    if (delta.tv_nsec < 0) {
        delta.tv_nsec += NS_PER_SEC;
        delta.tv_sec -= 1;
    }
    profileTimeAdd(pd, &delta);
    pd->count++;
}

// Keeps total_nsec below one second with one carry, which is enough while both the running and the
// added nanoseconds are under a second.
void profileTimeAdd(ProfilingData *pd, const struct timespec *delta)
{
    pd->total_nsec += delta->tv_nsec;
    pd->total_sec += delta->tv_sec;
    if (pd->total_nsec > NS_PER_SEC - 1) {
        pd->total_sec += 1;
        pd->total_nsec -= NS_PER_SEC;
    }
}

int64_t profilingGetEscapedTimeNS(const ProfilingData *pd)
{
    return pd->total_sec * NS_PER_SEC + pd->total_nsec;
}

double profilingGetEscapedTimeMS(const ProfilingData *pd)
{
    return (double)profilingGetEscapedTimeNS(pd) / 1000000.0;
}

// Both averages return 0 when nothing was measured, so no division by zero occurs.
double profilingGetAverageTimeNS(const ProfilingData *pd)
{
    return pd->count == 0 ? 0.0 : (double)profilingGetEscapedTimeNS(pd) / pd->count;
}

double profilingGetAverageTimeMS(const ProfilingData *pd)
{
    return pd->count == 0 ? 0.0 : profilingGetEscapedTimeMS(pd) / pd->count;
}

}
