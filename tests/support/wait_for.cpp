/*
 * Polls cond every 10 ms against a steady clock, so clock changes do not move the deadline; cond
 * runs at least once even for zero seconds.
 */
#include "wait_for.h"

#include <chrono>
#include <thread>

namespace qorbtest {

bool WaitFor(const std::function<bool()> &cond, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace qorbtest
