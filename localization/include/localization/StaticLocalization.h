#pragma once
// A platform that does not move: its pose, read once as the transform from
// "static_vehicle" to "world", is re-emitted at a fixed rate with the clock's
// current time.
//
// Threading: one worker thread emits; connected slots run on it. `start` and
// `stop` run on the caller's thread; `stop` also ends a wait on a paused
// simulation clock (the wait runs in short real-time slices) and returns once
// the worker has finished its current emission.
// Failure modes: construction throws without a transform manager or without
// the transform. A missing epoch is logged once and the emission skipped.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <clock/Clock.h>
#include <core/TransformManager.h>
#include <localization/Localization.h>

namespace varnello {
class SettingsManager;
}

namespace varnello::localization::redesign::estimation {

class StaticLocalization : public Localization {
public:
    /// Emissions per second; a value of 0 or less is refused with a warning.
    static constexpr int defaultRate = 25;

    StaticLocalization(SettingsManager& settings, std::shared_ptr<Clock> clock,
                       const std::shared_ptr<TransformManager>& transforms);
    ~StaticLocalization() override;

    void start() override;
    void stop() override;

    int rate() const noexcept { return rate_; }
    const Pose& pose() const noexcept { return pose_; }

private:
    void signalLoop();
    /// Waits `nanoseconds` of clock time in short real-time slices; false when stopped meanwhile.
    bool waitOnClock(std::int64_t nanoseconds);

    Pose pose_;
    VehicleState state_;
    int rate_ = defaultRate;
    std::shared_ptr<Clock> clock_;
    std::atomic<bool> running_{false};
    std::unique_ptr<std::thread> worker_;
    std::mutex waitMutex_;
    std::condition_variable waitCondition_;
    bool epochWarned_ = false;  // worker thread only
};

}  // namespace varnello::localization::redesign::estimation
