/*
 * Thins a stream of calls to a set frequency: setFrequency fixes a period and a first deadline,
 * and pass lets a call through once the deadline is reached.
 */
#include <pellin/fusion_publishing/PublishRateLimiter.h>

#include <cmath>

namespace varnello {
namespace pellin {

void PublishRateLimiter::setFrequency(double hertz, std::int64_t nowNs) {
    if (std::isfinite(hertz) && hertz > 0.0) {
        const double period = std::floor(1000000.0 / hertz);
        periodUs_ = period >= static_cast<double>(MAX_PERIOD_US) ? MAX_PERIOD_US : static_cast<std::int64_t>(period);
    } else {
        periodUs_ = 0;
    }
    deadlineNs_ = nowNs + periodUs_ * 1000;
}

bool PublishRateLimiter::pass(std::int64_t nowNs) {
    if (periodUs_ == 0) {
        return true;
    }
    if (nowNs < deadlineNs_) {
        return false;
    }
    const std::int64_t elapsedUs = (nowNs - deadlineNs_) / 1000;
    // Stays on the grid, past nowNs: deadline 0, period 100 ms, now 250 ms gives 300 ms.
    deadlineNs_ += (elapsedUs - elapsedUs % periodUs_ + periodUs_) * 1000;
    return true;
}

}  // namespace pellin
}  // namespace varnello
