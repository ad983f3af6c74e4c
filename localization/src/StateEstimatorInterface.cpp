/*
 * Runs a state estimator on three threads: one applies queued measurements as corrections, one
 * predicts at a fixed period, and one hands the resulting states to subscribers. A measurement
 * goes from enqueueMeasurement through the measurement queue to correctLoop; predictLoop pushes
 * states into the state queue, and signalLoop emits them. Prediction does not begin until a first
 * measurement has arrived. lifecycleMutex_ serialises start and stop, queueMutex_ is for the
 * settings and queue pointers, and waitMutex_ is for the flag that ends waits on the clock. A
 * stopped object can be started again, because closed queues are replaced.
 */
#include <localization/StateEstimatorInterface.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>

#include <clock/Clock.h>
#include <settings_manager/SettingsManager.h>

#include <localization/StampedGaussian.h>
#include <localization/StateEstimator.h>

namespace varnello::localization::redesign::estimation {
namespace {

/// Longest real-time slice of a wait on the clock: a clock that stands still
/// (a paused simulation) is looked at again this often, and stop is noticed
/// within it.
constexpr std::chrono::milliseconds WAIT_SLICE{1};

// Rethrows the stored exception to get at its type, since an exception_ptr cannot be inspected
// directly. The pointer must not be null; the callers pass std::current_exception() from inside a
// catch block.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

// Reversed on purpose for a standard heap, which keeps its largest element on top: with ">" the
// smallest timestamp comes out first. Both pointers are dereferenced unchecked, so null must be
// kept out, as enqueueMeasurement does.
bool CompareMeasurementPtr::operator()(const std::shared_ptr<StampedGaussian>& a,
                                       const std::shared_ptr<StampedGaussian>& b) const {
    return a->timestamp > b->timestamp;
}

StateEstimatorInterface::StateEstimatorInterface(std::unique_ptr<StateEstimator> estimator,
                                                 const std::shared_ptr<Clock>& clock)
    : StateEstimatorInterface(std::move(estimator), clock, Settings{}) {}

StateEstimatorInterface::StateEstimatorInterface(std::unique_ptr<StateEstimator> estimator,
                                                 const std::shared_ptr<Clock>& clock, const Settings& settings)
    : stateEstimator(std::move(estimator)), sharedClock(clock),
      measurementQueue(std::make_shared<MeasurementQueue>(1)) {
    if (!stateEstimator) {
        throw std::invalid_argument("State estimator interface needs an estimator");
    }
    if (!sharedClock) {
        throw std::invalid_argument("State estimator interface needs a clock");
    }
    applySettings(settings);
    // Built after applySettings, which has replaced a negative size that the unsigned cast would
    // turn into a huge one. It also gives stop a queue to close when start was never called.
    stateQueue = std::make_shared<StateQueue>(static_cast<std::uint64_t>(currentSettings.maxStateQueueSize));
}

// Constructs with the defaults first, so that they are the fallback for keys loadSettings does not
// find. The state queue made here still has the default size; start builds the one with the loaded
// size.
StateEstimatorInterface::StateEstimatorInterface(std::unique_ptr<StateEstimator> estimator,
                                                 const std::shared_ptr<Clock>& clock, const SettingsManager& settings)
    : StateEstimatorInterface(std::move(estimator), clock, Settings{}) {
    loadSettings(settings);
}

// The threads use this object's members, and destroying a joinable std::thread ends the program,
// so they are joined first.
StateEstimatorInterface::~StateEstimatorInterface() { stop(); }

void StateEstimatorInterface::loadSettings(const SettingsManager& settings) {
    SettingsManager reader(settings);
    Settings loaded = currentSettings;
    loaded.maxStateQueueSize = reader.get<int>("maxStateQueueSize", currentSettings.maxStateQueueSize);
    loaded.samplePeriod = reader.get<double>("samplePeriod", currentSettings.samplePeriod);
    applySettings(loaded);
}

// Replaces each invalid value by its default and keeps the other. The negated comparison also
// rejects NaN, which compares false with everything. The upper bound of 9.2e9 s gives 9.2e18 ns,
// just under the signed 64-bit maximum of about 9.22e18. Running threads do not pick up a change:
// the queue size is read in start and the period once when predictLoop begins.
void StateEstimatorInterface::applySettings(const Settings& settings) {
    Settings accepted = settings;
    if (accepted.maxStateQueueSize < 0) {
        getLogger().warnStream() << "State estimator interface: maxStateQueueSize " << accepted.maxStateQueueSize
                                 << " is negative, using " << Settings{}.maxStateQueueSize;
        accepted.maxStateQueueSize = Settings{}.maxStateQueueSize;
    }
    // Beyond about 292 years the period no longer fits in nanoseconds.
    if (!(accepted.samplePeriod >= 0.0) || accepted.samplePeriod > 9.2e9) {
        getLogger().warnStream() << "State estimator interface: samplePeriod " << accepted.samplePeriod
                                 << " s is not a valid period, using " << Settings{}.samplePeriod;
        accepted.samplePeriod = Settings{}.samplePeriod;
    }
    std::lock_guard<std::mutex> lock(queueMutex_);
    currentSettings = accepted;
}

StateEstimatorInterface::Settings StateEstimatorInterface::settings() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return currentSettings;
}

void StateEstimatorInterface::enqueueMeasurement(const std::shared_ptr<StampedGaussian>& measurement) {
    if (!measurement) {
        return;
    }
    currentMeasurementQueue()->push(measurement);
}

// The slot runs on the signal thread and gets its own copy of the state. It must not call stop,
// which would make that thread join itself.
ytl::Connection StateEstimatorInterface::connect(const std::function<void(StampedGaussian)>& slot) {
    return stateSignal.connect(slot);
}

// Returns a shared pointer taken under the lock, so the queue stays alive for the caller even if
// stop swaps the member right afterwards.
std::shared_ptr<StateEstimatorInterface::MeasurementQueue> StateEstimatorInterface::currentMeasurementQueue() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return measurementQueue;
}

std::shared_ptr<StateEstimatorInterface::StateQueue> StateEstimatorInterface::currentStateQueue() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return stateQueue;
}

void StateEstimatorInterface::start() {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    // A second start while running returns here and leaves the threads and queues alone.
    if (runningFlag.exchange(true)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        // Must be cleared before the threads exist: a leftover true from the last stop would make
        // waitOnClock return false at once and end both loops.
        stopping_ = false;
    }
    std::shared_ptr<MeasurementQueue> measurements;
    std::shared_ptr<StateQueue> states;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // stop has closed the previous state queue, so each run needs a new one. The measurement
        // queue is kept, which lets measurements given before start be handled. The two loops get
        // their queues as arguments and so hold on to them when the members are replaced.
        stateQueue = std::make_shared<StateQueue>(static_cast<std::uint64_t>(currentSettings.maxStateQueueSize));
        measurements = measurementQueue;
        states = stateQueue;
    }
    signalThread = std::make_unique<std::thread>(&StateEstimatorInterface::signalLoop, this, states);
    correctionThread = std::make_unique<std::thread>(&StateEstimatorInterface::correctLoop, this, measurements);
}

// Closes the queues, ends the clock waits and joins the threads. Without a running thread there is
// nothing to join, so a repeated call is harmless. It must not be called from one of the three
// threads, as a thread cannot join itself.
void StateEstimatorInterface::stop() {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    std::shared_ptr<MeasurementQueue> measurements;
    std::shared_ptr<StateQueue> states;
    {
        // A closed queue never opens again: measurements given from now on
        // wait in a fresh one for the next start.
        std::lock_guard<std::mutex> lock(queueMutex_);
        measurements = measurementQueue;
        measurementQueue = std::make_shared<MeasurementQueue>(1);
        states = stateQueue;
    }
    measurements->notify_exit();
    runningFlag.store(false);
    {
        std::lock_guard<std::mutex> lock(waitMutex_);
        // Set under waitMutex_ so that a waiter cannot test the flag, miss the notification and
        // then go to sleep.
        stopping_ = true;
    }
    waitCondition_.notify_all();
    states->notify_exit();
    // The correction thread has to be joined first because it creates the prediction thread: only
    // after that can predictionThread no longer change. queueMutex_ is not held here, since
    // predictLoop takes it when it starts and the join would deadlock.
    for (auto* thread : {&correctionThread, &predictionThread, &signalThread}) {
        if (*thread && (*thread)->joinable()) {
            (*thread)->join();
        }
        thread->reset();
    }
}

bool StateEstimatorInterface::running() const { return runningFlag.load(); }

// Waits until the shared clock has advanced by the given time and returns true, or returns false
// once stop is requested. True can also mean that the block limit cut the wait short, so callers
// must not take it as proof that the clock reached the target.
bool StateEstimatorInterface::waitOnClock(std::int64_t nanoseconds) {
    Clock::Duration const duration(nanoseconds);
    Clock::TimePoint const target = sharedClock->currentTime() + duration;
    Clock::TimePoint const begun = Clock::monotonicNow();
    std::unique_lock<std::mutex> lock(waitMutex_);
    while (!stopping_) {
        Clock::TimePoint const now = sharedClock->currentTime();
        if (now >= target) {
            return true;
        }
        // The clock's block limit caps every wait on it in real time, also
        // one that is already running: its owner sets it to release the
        // waiting loops, for instance while a paused replay is reset.
        Clock::Duration const limit = sharedClock->blockLimit();
        // Measured on the monotonic clock, so it also works while the shared clock stands still.
        // For a 10 ms wait, a limit of 4 ms releases it after 4 ms of real time and a limit of 50
        // ms after 10 ms; a limit of zero sets no cap.
        if (limit > Clock::Duration::zero() && Clock::monotonicNow() - begun >= std::min(duration, limit)) {
            return true;
        }
        const auto remaining = std::min<Clock::Duration>(target - now, WAIT_SLICE);
        waitCondition_.wait_for(lock, remaining);
    }
    return false;
}

// Takes one measurement at a time until the queue is closed. An exception is logged and the loop
// goes on, because one that left the thread function would end the program.
void StateEstimatorInterface::correctLoop(std::shared_ptr<MeasurementQueue> queue) {
    std::shared_ptr<StampedGaussian> measurement;
    while (queue->pop(measurement)) {
        try {
            std::lock_guard<std::mutex> lock(estimatorMutex);
            // If setting the timestamp or creating the thread throws, predictionThread stays empty
            // and the next measurement tries again.
            if (!predictionThread) {
                // The first measurement starts the estimate's clock.
                stateEstimator->setTimestampNanoseconds(measurement->timestamp);
                predictionThread = std::make_unique<std::thread>(&StateEstimatorInterface::predictLoop, this);
            }
            stateEstimator->correct(*measurement);
        } catch (...) {
            getLogger().errorStream() << "State estimator correction failed: " << describe(std::current_exception());
        }
        measurement.reset();
        // One nanosecond is enough to require that the clock moves: while it is paused and has no
        // block limit, the next measurement is held back.
        if (!waitOnClock(1)) {
            break;
        }
    }
}

// Advances the estimate by the clock time that has passed since the previous step, not by the
// nominal period, so late or long iterations lose no time. A period of 0.01 s becomes 10,000,000
// ns.
void StateEstimatorInterface::predictLoop() {
    const auto period = static_cast<std::int64_t>(std::llround(settings().samplePeriod * 1e9));
    const auto states = currentStateQueue();
    Clock::TimePoint last = sharedClock->currentTime();
    while (runningFlag.load()) {
        Clock::TimePoint const start = sharedClock->currentTime();
        try {
            std::lock_guard<std::mutex> lock(estimatorMutex);
            // Read after the lock is taken, so time spent waiting for a running correction is part
            // of this step.
            Clock::TimePoint const now = sharedClock->currentTime();
            // A clock set back in time gives no step rather than a huge one.
            std::int64_t const step = std::max<std::int64_t>(0, (now - last).count());
            // Moved on before predict runs: if predict throws, its step is not added to the next
            // one.
            last = now;
            stateEstimator->predict(static_cast<std::uint64_t>(step));
        } catch (...) {
            getLogger().errorStream() << "State estimator prediction failed: " << describe(std::current_exception());
        }
        std::int64_t const elapsed = (sharedClock->currentTime() - start).count();
        if (elapsed < period) {
            // Waits only for what is left of the period: with 10 ms and 3 ms already used, 7 ms.
            if (!waitOnClock(period - elapsed)) {
                break;
            }
        } else {
            getLogger().debugStream() << "State estimator prediction step exceeded loop duration";
        }
        states->push(std::make_shared<StampedGaussian>(stateEstimator->getState()));
    }
}

void StateEstimatorInterface::signalLoop(std::shared_ptr<StateQueue> queue) {
    std::shared_ptr<StampedGaussian> state;
    while (queue->pop(state)) {
        try {
            stateSignal(*state);
        } catch (...) {
            getLogger().errorStream() << "State estimator state subscriber failed: "
                                      << describe(std::current_exception());
        }
        // Released before the next pop blocks, so an idle loop does not keep the last state alive.
        state.reset();
    }
}

}  // namespace varnello::localization::redesign::estimation
