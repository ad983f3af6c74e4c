#pragma once
// Runs one state estimator against a clock on threads of its own: a
// prediction thread that advances the estimate every sample period and
// publishes it, a correction thread that applies queued measurements, and a
// signal thread that hands the published states to subscribers.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include <logging_manager/LoggedComponent.h>
#include <sync/BlockingQueue.h>
#include <ytl/Signal.h>

namespace varnello {
class Clock;
class SettingsManager;
}  // namespace varnello

namespace varnello::localization::redesign::estimation {

class StateEstimator;
struct StampedGaussian;

/// Orders the waiting measurements so that the oldest is the queue's head:
/// when a newer measurement arrives at a full queue, the older one is dropped
/// and the newest waits.
struct CompareMeasurementPtr {
    bool operator()(const std::shared_ptr<StampedGaussian>& a, const std::shared_ptr<StampedGaussian>& b) const;
};

class StateEstimatorInterface : public LoggedComponent {
public:
    struct Settings {
        /// Capacity of the published-state queue; 0 is unbounded.
        std::int32_t maxStateQueueSize = 0;
        /// Period of the prediction loop in seconds.
        double samplePeriod = 0.008;
    };

    StateEstimatorInterface(std::unique_ptr<StateEstimator> estimator, const std::shared_ptr<Clock>& clock);
    StateEstimatorInterface(std::unique_ptr<StateEstimator> estimator, const std::shared_ptr<Clock>& clock,
                            const Settings& settings);
    StateEstimatorInterface(std::unique_ptr<StateEstimator> estimator, const std::shared_ptr<Clock>& clock,
                            const SettingsManager& settings);
    StateEstimatorInterface(const StateEstimatorInterface&) = delete;
    StateEstimatorInterface& operator=(const StateEstimatorInterface&) = delete;
    ~StateEstimatorInterface() override;

    /// Reads "maxStateQueueSize" and "samplePeriod" at the manager's path; a
    /// new capacity takes effect at the next start.
    void loadSettings(const SettingsManager& settings);
    /// Callable from any thread, before or after start; at most one
    /// measurement waits, the newest.
    void enqueueMeasurement(const std::shared_ptr<StampedGaussian>& measurement);
    /// Published states arrive on the signal thread.
    ytl::Connection connect(const std::function<void(StampedGaussian)>& slot);
    void start();
    /// Ends every thread, also while it waits on a clock that stands still.
    void stop();
    bool running() const;
    Settings settings() const;

private:
    using MeasurementQueue =
        sync::BlockingQueue<std::priority_queue<std::shared_ptr<StampedGaussian>,
                                                std::vector<std::shared_ptr<StampedGaussian>>, CompareMeasurementPtr>>;
    using StateQueue = sync::BlockingQueue<std::queue<std::shared_ptr<StampedGaussian>>>;

    void applySettings(const Settings& settings);
    void predictLoop();
    void correctLoop(std::shared_ptr<MeasurementQueue> queue);
    void signalLoop(std::shared_ptr<StateQueue> queue);
    /// Waits until the clock has advanced by the given nanoseconds, or for
    /// at most the clock's block limit when one is set; false when stop
    /// ended the wait first.
    bool waitOnClock(std::int64_t nanoseconds);
    std::shared_ptr<MeasurementQueue> currentMeasurementQueue() const;
    std::shared_ptr<StateQueue> currentStateQueue() const;

    std::unique_ptr<StateEstimator> stateEstimator;
    std::shared_ptr<Clock> sharedClock;
    std::shared_ptr<MeasurementQueue> measurementQueue;
    std::shared_ptr<StateQueue> stateQueue;
    std::unique_ptr<std::thread> predictionThread;
    std::unique_ptr<std::thread> correctionThread;
    std::unique_ptr<std::thread> signalThread;
    std::mutex estimatorMutex;
    ytl::Signal<StampedGaussian> stateSignal;
    std::atomic<bool> runningFlag{false};
    Settings currentSettings;

    /// Guards the queue pointers and the settings; stop and start replace the queues.
    mutable std::mutex queueMutex_;
    /// Lets stop cut the waits on the clock short.
    std::mutex waitMutex_;
    std::condition_variable waitCondition_;
    bool stopping_ = false;
    /// Serialises start and stop.
    std::mutex lifecycleMutex_;
};

}  // namespace varnello::localization::redesign::estimation
