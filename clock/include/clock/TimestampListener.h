#pragma once

#include <clock/Clock.h>

#include <logging_manager/LoggedComponent.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace varnello {

// Follows the time stamps of named data sources: per source it smooths the offset between the
// clock and the source's stamps, detects jumps, and publishes the result on the clock as an epoch
// named after the source (the clock time at which the source's stamps were zero).
class TimestampListener : public LoggedComponent {
public:
    static constexpr double DEFAULT_WEIGHT = 0.1;
    // Offset differences of this size or more count as a jump, not as drift.
    static constexpr double JUMP_THRESHOLD_NS = 10'000'000'000.0;

    // weight: the share of the newest sample in the smoothing, within 0 to 1; any other value
    // is logged and replaced by the default.
    explicit TimestampListener(std::shared_ptr<Clock> clock, double weight = DEFAULT_WEIGHT);

    double getWeight() const;

    // One time stamp (nanoseconds) of the named source. Calls for different sources may overlap.
    void slot(const std::string& name, std::int64_t stamp);

private:
    std::shared_ptr<Clock> clock_;
    double weight_{DEFAULT_WEIGHT};
    std::map<std::string, std::int64_t> offsets_;
    std::mutex mutex_;
};

}  // namespace varnello
