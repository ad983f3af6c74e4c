/*
 * Computes the time on demand from a reference time and the monotonic reading taken when it was
 * set, so nothing has to tick. Epochs are absolute points on the same line, and moving the
 * reference leaves them where they are. The state mutex is recursive because the methods call one
 * another while holding it. The block limit has a mutex of its own, which waiting threads release
 * while asleep so that limitBlocks can get in and wake them.
 */
#include <clock/Clock.h>

#include "SaturatingTime.h"

#include <stdexcept>

namespace varnello {

namespace {

[[noreturn]] void throwEpochNotSet(const char* first, const std::string& name, const char* second) {
    throw std::runtime_error(first + name + second);
}

}  // namespace

const std::string Clock::INITIAL_EPOCH = "initial";

Clock::Clock() {
    // Only this class's own reset: a derived clock is not built yet.
    Clock::reset();
}

Clock::~Clock() = default;

Clock::TimePoint Clock::monotonicNow() {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

Clock::TimePoint Clock::baseReading() const {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    // If the reference was set to 100 s at a monotonic 40 s, a monotonic 43 s reads as 103 s.
    return referenceTime_ + (monotonicNow() - referenceAnchor_);
}

void Clock::block(const Duration& requested) const {
    // Read before taking the lock, so time spent waiting for the mutex counts towards the
    // requested duration.
    const TimePoint start = baseReading();
    std::unique_lock<std::mutex> lock(blockMutex_);
    Duration d = requested;
    if (blockLimit_ > Duration::zero() && blockLimit_ < d) {
        d = blockLimit_;
    }
    TimePoint target = detail::saturatingAdd(start, d);
    for (;;) {
        // This takes the state mutex while the block mutex is held; code that needs both must lock
        // them in this order or risk a deadlock.
        if (baseReading() >= target) {
            return;
        }
        // The clock is read again here and may have passed the target since the test above.
        const Duration remaining = detail::saturatingSub(target, baseReading());
        if (remaining <= Duration::zero()) {
            return;
        }
        // The target lies on this clock's line, so the rest is added to the monotonic time for the
        // sleep. A spurious wake-up only runs the loop again.
        blockCondition_.wait_until(lock, detail::saturatingAdd(monotonicNow(), remaining));
        if (blockLimit_ > Duration::zero()) {
            // A limit set during the wait can only bring the target nearer: with 10 s left and a
            // limit of 50 ms, the wait ends 50 ms from now. Later wake-ups under the same limit do
            // not extend it.
            const TimePoint capped = detail::saturatingAdd(baseReading(), blockLimit_);
            if (capped < target) {
                target = capped;
            }
        }
    }
}

void Clock::setReferenceTime(const std::string& name, const Duration& d) {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    if (!epochIsSet(name)) {
        throwEpochNotSet("Cannot set clock using time since epoch '", name, "' because it is not set");
    }
    // Time and anchor change under one lock, since a reading that mixed old and new would jump.
    referenceTime_ = epochs_.at(name) + d;
    referenceAnchor_ = monotonicNow();
}

void Clock::setReferenceTime(const TimePoint& t) {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    referenceTime_ = t;
    referenceAnchor_ = monotonicNow();
}

Clock::TimePoint Clock::getReferenceTime() const {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    return referenceTime_;
}

Clock::TimePoint Clock::currentTime() const { return baseReading(); }

Clock::Duration Clock::durationSinceReferenceTime(const std::string& name, const Duration& d) const {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    if (!epochIsSet(name)) {
        throwEpochNotSet("Cannot get duration since reference time because epoch '", name, "' is not set");
    }
    // With the epoch at 100 s, d of 5 s and the reference at 90 s, the result is 15 s.
    return epochs_.at(name) + d - referenceTime_;
}

Clock::Duration Clock::durationSinceReferenceTime() const {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    return currentTime() - referenceTime_;
}

void Clock::setEpoch(const std::string& name, const Duration& d) {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    // currentTime is virtual, so a derived clock places the epoch on its own time line. An
    // existing epoch of this name is overwritten.
    epochs_[name] = currentTime() - d;
}

void Clock::setEpoch(const std::string& name, const TimePoint& t) {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    epochs_[name] = t;
}

Clock::TimePoint Clock::getEpoch(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    if (!epochIsSet(name)) {
        throwEpochNotSet("Cannot get epoch '", name, "' because it is not set");
    }
    return epochs_.at(name);
}

void Clock::removeEpoch(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    if (!epochIsSet(name)) {
        throwEpochNotSet("Cannot remove epoch '", name, "' because it is not set");
    }
    epochs_.erase(name);
}

Clock::Duration Clock::durationSinceEpoch(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    if (!epochIsSet(name)) {
        throwEpochNotSet("Cannot get duration since epoch '", name, "' because it is not set");
    }
    return currentTime() - epochs_.at(name);
}

bool Clock::epochIsSet(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    return epochs_.find(name) != epochs_.end();
}

void Clock::reset() {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    setReferenceTime(monotonicNow());
    epochs_.clear();
}

void Clock::limitBlocks(const Duration& l) {
    {
        // A waiting thread holds this mutex from its check of the limit until it sleeps, so the
        // notification cannot fall between the two.
        std::lock_guard<std::mutex> lock(blockMutex_);
        blockLimit_ = l;
    }
    blockCondition_.notify_all();
}

Clock::Duration Clock::blockLimit() const {
    std::lock_guard<std::mutex> lock(blockMutex_);
    return blockLimit_;
}

}  // namespace varnello
