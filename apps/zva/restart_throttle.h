#ifndef ZVA_RESTART_THROTTLE_H
#define ZVA_RESTART_THROTTLE_H

#include <cstdint>

/* Paces the monitor's worker starts: at most RESTART_THROTTLE_STARTS in any
 * RESTART_THROTTLE_WINDOW seconds, each start after n recent ones delayed
 * by 2^(n-1) seconds. */
enum {
    RESTART_THROTTLE_STARTS = 8,
    RESTART_THROTTLE_WINDOW = 512,
};

struct RestartThrottle {
    int64_t starts[RESTART_THROTTLE_STARTS]; /* monotonic seconds from 1; 0 = unused */
    int next;
};

/* Records a start at now (seconds) and gives the delay in milliseconds to
 * wait before it, with the number of recent starts in *recent; -1 (nothing
 * recorded) when the window already holds the most starts allowed. */
long RestartThrottleNext(RestartThrottle *throttle, int64_t now, int *recent);

#endif
