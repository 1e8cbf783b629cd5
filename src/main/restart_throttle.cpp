/* The monitor's restart throttle. */
#include "restart_throttle.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "main_log.h"
#include "qorb_main.h"

RestartThrottle::RestartThrottle(RestartClock *clock) : clock_(clock), next_(0)
{
    /* No start yet: earlier than any window, whatever the clock's origin
     * (the monotonic clock may read less than a window after boot). */
    for (int64_t &start : history_)
        start = INT64_MIN;
}

int RestartThrottle::RecentStarts(int64_t now) const
{
    int64_t cutoff = now - RESTART_WINDOW_SECONDS;
    int n = 0;
    for (int64_t start : history_)
        if (start > cutoff)
            n++;
    return n;
}

int64_t RestartThrottle::DelayMs(int recent)
{
    if (recent <= 0)
        return 0;
    return (int64_t)1000 << (recent - 1);
}

RestartThrottle::Verdict RestartThrottle::BeforeStart()
{
    int64_t now = clock_->NowSeconds();
    int n = RecentStarts(now);

    if (n > RESTART_HISTORY - 1) {
        MON_LOG_FN(QORB_LOG_CRIT, "RestartThrottle",
                   "[DAEMON] Too many restarts in too short of a time, exiting (%d restarts in "
                   "less than %d seconds)",
                   n, RESTART_WINDOW_SECONDS);
        return TOO_MANY;
    }
    if (n > 0) {
        int64_t delay = DelayMs(n);
        MON_LOG_FN(QORB_LOG_CRIT, "RestartThrottle", "[DAEMON] Delaying %dms before restart %d",
                   (int)delay, n);
        if (!clock_->WaitMs(delay))
            return STOPPED;
    }
    history_[next_] = now;
    next_ = (next_ + 1) % RESTART_HISTORY;
    return START;
}

/* The monotonic clock: a wall clock stepped back would leave every start
 * "in the future", counted for as long as the step, and end the daemon. */
int64_t MonitorClock::NowSeconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec;
}

bool MonitorClock::WaitMs(int64_t ms)
{
    struct timespec left = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    /* A signal interrupts the sleep; only one that stops the daemon ends it. */
    while (nanosleep(&left, &left) != 0 && errno == EINTR)
        if (is_running != 1)
            return false;
    return is_running == 1;
}
