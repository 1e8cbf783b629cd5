/* Spaces out quick restarts of the worker and gives up after too many:
 * with n starts in the last 512 seconds the next one waits 2^(n-1) seconds
 * (none for the first), and a ninth start within the window is refused. */
#ifndef QORB_RESTART_THROTTLE_H
#define QORB_RESTART_THROTTLE_H

#include <stdint.h>

#define RESTART_HISTORY 8
#define RESTART_WINDOW_SECONDS 512

/* Time source and wait of the throttle; tests put a fake clock in. */
class RestartClock {
public:
    virtual ~RestartClock() {}
    virtual int64_t NowSeconds() = 0;
    /* Waits ms milliseconds; false when the wait was cut short because the
     * daemon is stopping. */
    virtual bool WaitMs(int64_t ms) = 0;
};

class RestartThrottle {
public:
    enum Verdict { START, TOO_MANY, STOPPED };

    explicit RestartThrottle(RestartClock *clock);

    /* Starts within the window before now (64-bit arithmetic throughout). */
    int RecentStarts(int64_t now) const;
    /* The wait before the next start given n recent starts, in ms. */
    static int64_t DelayMs(int recent);
    /* Decides and, for START, waits and records the start. */
    Verdict BeforeStart();

private:
    RestartClock *clock_;
    int64_t history_[RESTART_HISTORY];
    int next_;
};

/* The monitor's clock: monotonic seconds, and a wait that a signal that clears the
 * run flag cuts short. */
class MonitorClock : public RestartClock {
public:
    int64_t NowSeconds() override;
    bool WaitMs(int64_t ms) override;
};

#endif /* QORB_RESTART_THROTTLE_H */
