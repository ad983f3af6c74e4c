#include <clock/SimulationClock.h>

#include "SaturatingTime.h"

#include <algorithm>
#include <stdexcept>

namespace varnello {

namespace {

// Longest single real-time wait of block; a longer one is split so that a tiny replay factor cannot
// push the deadline out of range. The loop tests the simulated time again after each wait.
constexpr double MAX_SINGLE_WAIT_NS = 3600.0 * 1e9;

}  // namespace

SimulationClock::SimulationClock() = default;

SimulationClock::~SimulationClock() = default;

Clock::Duration SimulationClock::getCurrentSegmentTicks() const {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    const double elapsed = static_cast<double>((monotonicNow() - segmentStart_).count());
    return Duration(detail::saturatingTruncate(getReplayFactor() * elapsed));
}

Clock::Duration SimulationClock::getSimulationDuration() const {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    if (paused_) {
        return simulatedTotal_;
    }
    return detail::saturatingAdd(simulatedTotal_, getCurrentSegmentTicks());
}

Clock::TimePoint SimulationClock::currentTime() const {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    return detail::saturatingAdd(simulationOrigin_, getSimulationDuration());
}

Clock::Duration SimulationClock::durationSinceReferenceTime() const {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    return detail::saturatingSub(detail::saturatingAdd(simulationOrigin_, getSimulationDuration()), referenceTime_);
}

void SimulationClock::reset() {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    simulatedTotal_ = Duration::zero();
    segmentStart_ = monotonicNow();
}

void SimulationClock::start(bool startPaused) {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    const TimePoint t = monotonicNow();
    simulationOrigin_ = t;
    referenceTime_ = t;
    segmentStart_ = t;
    paused_ = startPaused;
}

void SimulationClock::pause() {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    if (!paused_) {
        simulatedTotal_ = detail::saturatingAdd(simulatedTotal_, getCurrentSegmentTicks());
        paused_ = true;
    }
}

void SimulationClock::resume() {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    if (paused_) {
        segmentStart_ = monotonicNow();
        paused_ = false;
    }
}

bool SimulationClock::paused() const { return paused_; }

void SimulationClock::advance(const Duration& d) {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    if (!paused_) {
        throw std::runtime_error("Cannot advance clock while unpaused");
    }
    simulatedTotal_ = detail::saturatingAdd(simulatedTotal_, d);
}

void SimulationClock::setReplayFactor(double factor) {
    {
        std::lock_guard<std::mutex> blockLock(blockMutex_);
        std::lock_guard<std::recursive_mutex> stateLock(stateMutex_);
        if (!paused_) {
            simulatedTotal_ = detail::saturatingAdd(simulatedTotal_, getCurrentSegmentTicks());
            segmentStart_ = monotonicNow();
        }
        replayFactor_ = factor;
        ++wakes_;
    }
    blockCondition_.notify_all();
}

void SimulationClock::limitBlocks(const Duration& l) {
    {
        std::lock_guard<std::mutex> lock(blockMutex_);
        blockLimit_ = l;
        ++wakes_;
    }
    blockCondition_.notify_all();
}

double SimulationClock::getReplayFactor() const {
    std::lock_guard<std::recursive_mutex> lock(stateMutex_);
    return replayFactor_;
}

void SimulationClock::limitedBlock(std::unique_lock<std::mutex>& lock, const Duration& d) const {
    const Duration wait = std::min(d, blockLimit_);
    lock.unlock();
    Clock::block(wait);
}

// The deadline and the first sleep come from one reading of the clock, taken with the count under
// blockMutex_: a driver that sees the count and steps the clock at once cannot make this wait end
// without a wake, since nothing reads the clock between the count and the sleep, and a wake needs
// blockMutex_, which the wait holds until it sleeps.
void SimulationClock::block(const Duration& d) const {
    std::unique_lock<std::mutex> lock(blockMutex_);
    if (blockLimit_ > Duration::zero()) {
        limitedBlock(lock, d);
        return;
    }
    Duration now = getSimulationDuration();
    const Duration target = detail::saturatingAdd(now, d);
    bool counted = false;
    for (;;) {
        if (now >= target) {
            return;
        }
        const double factor = getReplayFactor();
        if (!(factor > 0.0)) {
            // Simulated time never reaches the target at a factor of zero or less.
            return;
        }
        const double remaining = static_cast<double>(detail::saturatingSub(target.count(), now.count()));
        const double realWait = std::min(remaining / factor, MAX_SINGLE_WAIT_NS);
        const Duration wait(static_cast<Duration::rep>(realWait));
        if (wait <= Duration::zero()) {
            return;
        }
        if (!counted) {
            ++waitsBegun_;
            counted = true;
        }
        const std::uint64_t seen = wakes_;
        blockCondition_.wait_until(lock, std::chrono::steady_clock::now() + wait, [&] { return wakes_ != seen; });
        if (blockLimit_ > Duration::zero()) {
            limitedBlock(lock, d);
            return;
        }
        now = getSimulationDuration();
    }
}

}  // namespace varnello
