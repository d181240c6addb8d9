/*
 * Turns a count of failures into a refusal time that wait_ms counts down.
 */
#include "throttle.h"

#include <algorithm>

#include "agentclock.h"

namespace {

constexpr long FIRST_DELAY_MS = 100;
constexpr long MAX_DELAY_MS = 5000;

}  // namespace

long FailureThrottle::wait_ms() const {
    return failures_ > 0 ? std::max(0L, refused_until_ms_ - monotonic_ms()) : 0;
}

long FailureThrottle::failed() {
    ++failures_;
    long delay = FIRST_DELAY_MS;
    // Three failures give 400 ms; seven reach 6400, which is then cut to 5000.
    for (unsigned i = 1; i < failures_ && delay < MAX_DELAY_MS; ++i) delay *= 2;
    delay = std::min(delay, MAX_DELAY_MS);
    refused_until_ms_ = monotonic_ms() + delay;
    return delay;
}
