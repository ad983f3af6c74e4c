/*
 * Turns the stamps of named sources into epochs on a shared clock. Each sample is the clock's
 * elapsed time minus the source's stamp; it is averaged per name under a mutex, and the result is
 * published as that name's epoch.
 */
#include <clock/TimestampListener.h>

#include <cmath>
#include <stdexcept>

#include <logging_manager/ValueText.h>

namespace varnello {

TimestampListener::TimestampListener(std::shared_ptr<Clock> clock, double weight)
    : LoggedComponent("TimestampListener"), clock_(std::move(clock)) {
    if (!clock_) {
        throw std::runtime_error("Timestamp listener requires a clock");
    }
    // NaN fails both comparisons, so it needs its own check. A refused weight leaves weight_ at
    // its initial value.
    if (weight < 0.0 || weight > 1.0 || std::isnan(weight)) {
        getLogger().warnStream() << "Invalid weight of " << valueText(weight)
                                 << " given to TimestampListener, using default weight of " << DEFAULT_WEIGHT
                                 << " instead";
    } else {
        weight_ = weight;
    }
}

double TimestampListener::getWeight() const { return weight_; }

void TimestampListener::slot(const std::string& name, std::int64_t stamp) {
    const std::int64_t elapsed = clock_->durationSinceReferenceTime().count();
    const std::int64_t sample = elapsed - stamp;
    std::int64_t offset = sample;
    bool jumped = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = offsets_.find(name);
        if (found == offsets_.end()) {
            offsets_.emplace(name, sample);
        } else {
            std::int64_t& stored = found->second;
            const double difference = std::fabs(static_cast<double>(stored) - static_cast<double>(sample));
            // A difference equal to the threshold already counts as a jump, which drops the old
            // average.
            if (difference < JUMP_THRESHOLD_NS) {
                // With weight 0.1, a stored 0 and a sample of 1000 ns give 100 ns; the cast drops
                // any fraction.
                stored = static_cast<std::int64_t>((1.0 - weight_) * static_cast<double>(stored) +
                                                   weight_ * static_cast<double>(sample));
            } else {
                jumped = true;
                stored = sample;
            }
            offset = stored;
        }
    }
    if (jumped) {
        getLogger().infoStream() << "Detected a jump in the timestamps coming from '" << name << "'";
    }
    // With 5 s elapsed and a stamp of 2 s, the epoch lies 3 s after the reference time.
    clock_->setEpoch(name, clock_->getReferenceTime() + Clock::Duration(offset));
}

}  // namespace varnello
