/*
 * Publishes one unchanging vehicle pose at a fixed rate, for setups where the vehicle does not
 * move. The constructor looks the pose up once and prepares it both as a pose and as a state;
 * start launches a worker that stamps both with the current clock time and emits them each period.
 * stop, also called by the destructor, ends the wait and joins the worker. Emission is skipped for
 * as long as the clock cannot give a time since its epoch.
 */
#include <localization/StaticLocalization.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/Utf8.h>

namespace varnello::localization::redesign::estimation {

namespace {

/// Longest real-time slice of a wait: a paused clock is looked at again this often, and stop is
/// noticed within it.
constexpr std::chrono::milliseconds waitSlice{1};

}  // namespace

// Throws if the transform manager or the transform is missing, so an existing object has a valid
// pose to emit. A later change of the transform is not seen.
StaticLocalization::StaticLocalization(SettingsManager& settings, std::shared_ptr<Clock> clock,
                                       const std::shared_ptr<TransformManager>& transforms)
    : clock_(std::move(clock)) {
    if (!transforms) {
        throw std::runtime_error("Static localization requires a transform manager");
    }
    const int rate = settings.get<int>("rate", rate_);
    // Zero has to be refused because signalLoop divides by the rate.
    if (rate <= 0) {
        logger.warnStream() << "Static localization rate " << rate << " is not positive; using " << defaultRate;
    } else {
        rate_ = rate;
    }
    std::string const world = "world";
    if (transforms->getTransform(fromUtf8("static_vehicle"), fromUtf8(world), pose_) != TransformManager::Success) {
        std::string const message =
            "Static localization requires a transformation from 'static_vehicle' frame to '" + world + "'";
        logger.error(message);
        throw std::runtime_error(message);
    }
    const Eigen::Quaternionf& q = pose_.orientation();
    // Zero covariance marks the pose as exactly known.
    state_.position = Gaussian<double, 3>{pose_.position().cast<double>(), Eigen::Matrix3d::Zero()};
    // The order is w, x, y, z, the same as in the state vector that stateToVehicleState reads.
    state_.orientation = Gaussian<double, 4>{Eigen::Vector4d(q.w(), q.x(), q.y(), q.z()), Eigen::Matrix4d::Zero()};
}

StaticLocalization::~StaticLocalization() { stop(); }

void StaticLocalization::start() {
    if (running_.exchange(true)) {
        return;
    }
    worker_ = std::make_unique<std::thread>(&StaticLocalization::signalLoop, this);
}

// Does nothing harmful without a worker. A subscriber must not call it, since signals are emitted
// on the worker, which would then join itself.
void StaticLocalization::stop() {
    {
        // Changing the flag under the mutex keeps the notification from falling between a waiter's
        // test and its sleep.
        std::lock_guard<std::mutex> lock(waitMutex_);
        running_ = false;
    }
    waitCondition_.notify_all();
    if (worker_) {
        worker_->join();
        worker_.reset();
    }
}

// Returns true when the clock reaches the target and false when stop ends the wait. Sleeping in
// slices is needed because the clock may pause or run at another speed than real time.
bool StaticLocalization::waitOnClock(std::int64_t nanoseconds) {
    Clock::TimePoint const target = clock_->currentTime() + Clock::Duration(nanoseconds);
    std::unique_lock<std::mutex> lock(waitMutex_);
    while (running_) {
        Clock::TimePoint const now = clock_->currentTime();
        if (now >= target) {
            return true;
        }
        waitCondition_.wait_for(lock, std::min<Clock::Duration>(target - now, waitSlice));
    }
    return false;
}

void StaticLocalization::signalLoop() {
    // Truncated to whole nanoseconds: a rate of 3 gives 333,333,333.
    std::int64_t const period = static_cast<std::int64_t>(1.0 / static_cast<double>(rate_) * 1e9);
    while (running_) {
        Clock::TimePoint const begun = clock_->currentTime();
        bool stamped = false;
        std::uint64_t stamp = 0;
        try {
            stamp = static_cast<std::uint64_t>(clock_->durationSinceEpoch(Clock::INITIAL_EPOCH).count());
            stamped = true;
        } catch (const std::exception& e) {
            // Without the epoch there is no stamp: skip the emission, and say so once.
            if (!epochWarned_) {
                epochWarned_ = true;
                logger.error(std::string("Static localization skips its emission: ") + e.what());
            }
        }
        if (stamped) {
            // Pose and state get the same stamp, so subscribers can match the two.
            pose_.setStamp(static_cast<std::int64_t>(stamp));
            state_.timestamp = stamp;
            poseSignal(pose_);
            stateSignal(state_);
        }
        // Signed: an emission that overran the period is followed by the next one at once.
        std::int64_t const wait = period - (clock_->currentTime() - begun).count();
        // With a period of 20 ms, an emission of 5 ms leaves a wait of 15 ms, and one of 25 ms
        // gives -5 and no wait. Missed periods are not made up, as each pass measures from its own
        // start.
        if (wait > 0 && !waitOnClock(wait)) {
            return;
        }
    }
}

}  // namespace varnello::localization::redesign::estimation
