/* Waiting for a condition that another process or thread brings about. */
#ifndef QORB_TEST_WAIT_FOR_H
#define QORB_TEST_WAIT_FOR_H

#include <functional>

namespace qorbtest {

/* Polls cond every few milliseconds until it holds; false when seconds
 * passed first.  The bound only turns a hang into a failure, so it is
 * generous and never a pass condition. */
bool WaitFor(const std::function<bool()> &cond, int seconds = 90);

} // namespace qorbtest

#endif
