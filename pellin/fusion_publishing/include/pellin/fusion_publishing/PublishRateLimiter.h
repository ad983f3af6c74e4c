#pragma once

#include <cstdint>

namespace varnello {
namespace pellin {

/// At most one message per period, on the grid of periods that starts when the frequency is set:
/// the first message at or after each grid point passes (one exactly at it too), and messages in
/// the first period after `setFrequency` are dropped. Times are steady-clock nanoseconds given by
/// the caller. The period is computed in 64 bits and clamped to MAX_PERIOD_US; a frequency that is
/// not above 0, or not finite, means no limit. No lock: one caller at a time.
class PublishRateLimiter {
public:
    /// About 31 years: far beyond any rate, and now + period still fits the clock's range.
    static constexpr std::int64_t MAX_PERIOD_US = 1000000000000000;

    /// No limit, deadline at `nowNs`.
    explicit PublishRateLimiter(std::int64_t nowNs = 0) : deadlineNs_(nowNs) {}

    void setFrequency(double hertz, std::int64_t nowNs);
    /// Whether a message at `nowNs` passes; a passing one moves the deadline to the next grid point.
    bool pass(std::int64_t nowNs);

    std::int64_t periodUs() const { return periodUs_; }
    std::int64_t deadlineNs() const { return deadlineNs_; }

private:
    std::int64_t periodUs_ = 0;
    std::int64_t deadlineNs_;
};

}  // namespace pellin
}  // namespace varnello
