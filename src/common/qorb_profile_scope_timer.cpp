/* ScopeTimer: logs how long a scope lived, when enabled. */
#include "qorb_log.h"
#include "qorb_profile.h"

// Shared by every ScopeTimer; while it is false, constructor and destructor do nothing.
bool ScopeTimer::ScopeTimerEnabled = false;

ScopeTimer::ScopeTimer() : ScopeTimer("")
{
}

ScopeTimer::ScopeTimer(const char *name) : data_()
{
    if (!ScopeTimerEnabled)
        return;
    profilingInit(&data_, name);
    profilingTimeStart(&data_);
}

// Stops, adds the single interval and logs it, so each timer reports exactly one sample.
ScopeTimer::~ScopeTimer()
{
    if (!ScopeTimerEnabled)
        return;
    profilingTimeStop(&data_);
    profilingTimeDiff(&data_);
    QORB_LOG(QORB_LOG_NOTICE, "[PROFILING] %s used %ld ns, %.3f ms", data_.name,
             (long)profilingGetEscapedTimeNS(&data_), profilingGetEscapedTimeMS(&data_));
}
