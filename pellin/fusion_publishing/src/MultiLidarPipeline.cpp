#include <pellin/fusion_publishing/MultiLidarPipeline.h>

#include <clock/SimulationClock.h>
#include <pellin/front_end/LoopTiming.h>
#include <pellin/fusion_publishing/MergeCycle.h>
#include <pellin/fusion_publishing/MergeTicks.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace varnello::pellin::modules {

namespace {

// The real time in which d passes on the clock: a running replay clock runs at its factor; any other
// clock, and a paused replay clock (on which d may never pass), in real time.
Clock::Duration realTimeFor(const Clock& clock, Clock::Duration d) {
    if (const auto* replay = dynamic_cast<const SimulationClock*>(&clock)) {
        const double factor = replay->getReplayFactor();
        if (!replay->paused() && factor > 1.0) {
            return Clock::Duration(static_cast<Clock::Duration::rep>(static_cast<double>(d.count()) / factor));
        }
    }
    return d;
}

// A paused replay clock moves only by its driver's steps, and the driver wakes the waits on the
// clock to look at it: a loop waiting for stores in real time would miss that wake-up and run its
// cycle when the real time is up, whatever the steps had handed out by then.
bool pausedReplay(const Clock& clock) {
    const auto* replay = dynamic_cast<const SimulationClock*>(&clock);
    return replay != nullptr && replay->paused();
}

}  // namespace

template <class P, class PolarT>
MultiLidarPipeline<P, PolarT>::MultiLidarPipeline(const MultiLidarSettings& settings, std::uint64_t queueCapacity,
                                                  std::shared_ptr<Clock> clock,
                                                  std::shared_ptr<Approximator> vehicleState)
    : Base("MultiLidarPL"), queue_(std::make_shared<Queue>(queueCapacity)), synchronizer_(std::move(vehicleState)),
      loop_(settings.loop), clock_(clock ? std::move(clock) : std::make_shared<Clock>()),
      mergeRows_(std::make_unique<MergeRows<Frame>>()) {
    filter_.settings() = settings.filter;
    auto& c = this->data_connections_;
    c += queue_->connect([this](TrackableMap map) { store(std::move(map)); });
    c += synchronizer_.connect([this](TrackableMap map) { filter_.slot(std::move(map)); });
    c += filter_.connectFilteredTrackableMap([this](TrackableMap map) {
        combiner_.emit(map);
        mergeRows_->merged = std::move(map);  // for the next cycle to write over
    });
    c += combiner_.connect([this](Cloud cloud) { this->combinedCloudSignal_(std::move(cloud)); });
}

template <class P, class PolarT>
MultiLidarPipeline<P, PolarT>::MultiLidarPipeline(SettingsManager& settings, std::uint64_t queueCapacity,
                                                  std::shared_ptr<Clock> clock,
                                                  std::shared_ptr<Approximator> vehicleState)
    : MultiLidarPipeline(MultiLidarSettings(), queueCapacity, std::move(clock), std::move(vehicleState)) {
    const MultiLidarSettings read = readMultiLidarSettings(settings, this->logger);
    loop_ = read.loop;
    filter_.settings() = read.filter;
}

template <class P, class PolarT>
MultiLidarPipeline<P, PolarT>::~MultiLidarPipeline() {
    MultiLidarPipeline::stop();
    if (auto queue = std::atomic_load(&queue_)) {
        queue->stop();
    }
}

template <class P, class PolarT>
void MultiLidarPipeline<P, PolarT>::slot(TrackableMap map) {
    if (std::shared_ptr<Queue> queue = std::atomic_load(&queue_)) {
        queue->slot(std::move(map));
    }
}

template <class P, class PolarT>
void MultiLidarPipeline<P, PolarT>::setPose(const Pose& pose) {
    synchronizer_.setLidarToTracking(pose);
}

template <class P, class PolarT>
void MultiLidarPipeline<P, PolarT>::setName(std::string name) {
    combiner_.setName(std::move(name));
}

// The queue's worker: the map is held for the merge, whatever the stamps. A failure drops this map
// only; letting it out would end the worker and freeze the group.
template <class P, class PolarT>
void MultiLidarPipeline<P, PolarT>::store(TrackableMap map) {
    try {
        const std::string sensor = static_cast<const ytl::SensorID&>(map);
        std::optional<std::uint64_t> dropped;
        {
            std::lock_guard<std::mutex> lock(latestMapsMutex_);
            dropped = hold_.hold(sensor, std::move(map));
            ++stores_;
        }
        storedCondition_.notify_all();
        if (dropped) {
            droppedMaps_.fetch_add(1);
            this->logger.debugStream() << "Dropped the unmerged map of '" << sensor << "' at " << *dropped
                                       << " ns: two newer ones wait for the merge";
        }
    } catch (const std::exception& e) {
        this->logger.errorStream() << "Dropped a trackable map that could not be stored: " << e.what();
    }
}

template <class P, class PolarT>
std::map<std::string, std::uint64_t> MultiLidarPipeline<P, PolarT>::latestStamps() {
    std::lock_guard<std::mutex> lock(latestMapsMutex_);
    return hold_.lastStored();
}

template <class P, class PolarT>
void MultiLidarPipeline<P, PolarT>::start() {
    this->logger.debugStream() << "MultiLidarPipeline: starting";
    if (running_.load() || !clock_ || !std::atomic_load(&queue_)) {
        return;  // running, or stopped for good
    }
    if (loopFuture_.valid() && loopFuture_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return;
    }
    running_.store(true);
    loopFuture_ = std::async(std::launch::async, [this] { slotIntoSynchronizer(); });
}

template <class P, class PolarT>
typename MultiLidarPipeline<P, PolarT>::CycleResult MultiLidarPipeline<P, PolarT>::cycle() {
    std::uint64_t newest = 0;
    bool merged = false;
    Merged taken;
    {
        std::unique_lock<std::mutex> lock(latestMapsMutex_);
        if (hold_.empty()) {
            if (emptyCycles_++ % 100 == 0) {
                this->logger.debugStream() << "have not yet received a trackable map from a single-LiDAR pipeline";
            }
            return CycleResult{};
        }
        newest = hold_.nextNewest();
        const std::uint64_t last = lastSynchronizedTime_.load();
        if (!hold_.anyUnmerged() || (last >= newest && last - newest <= MERGE_WINDOW_NS)) {
            // Nothing newer yet: the next stored map wakes the loop, the next tick at the latest.
            return CycleResult{false, true, stores_};
        }
        if (last >= newest) {
            this->logger.infoStream() << "Trackable time went back from " << last << " to " << newest
                                      << " ns (replay looped or sought back); merging from there";
        }
        lastSynchronizedTime_.store(newest);
        if (!running_.load()) {
            return CycleResult{};  // stopped meanwhile
        }
        hold_.take(taken_);
        if (mergedSignal_.connectionCount() > 0) {
            taken.taken = taken_;
        }
        const MergeOutcome outcome = mergeCycle(hold_.merging(), newest, synchronizer_, *mergeRows_);
        for (const std::string& lidar : outcome.stale) {
            this->logger.debugStream() << "have not received data from '" << lidar << "' for more than one second.";
        }
        merged = outcome.merged;
    }
    taken.newest = newest;
    mergedSignal_(taken);
    if (merged) {
        synchronizer_.emitSynchronized(std::move(mergeRows_->merged));
    }
    return CycleResult{true, false, 0};
}

template <class P, class PolarT>
typename MultiLidarPipeline<P, PolarT>::CycleResult MultiLidarPipeline<P, PolarT>::guardedCycle() {
    try {
        return cycle();
    } catch (const std::exception& e) {
        failedCycles_.fetch_add(1);
        this->logger.errorStream() << "A merge cycle failed and was dropped: " << e.what();
    }
    return CycleResult{true, false, 0};
}

template <class P, class PolarT>
void MultiLidarPipeline<P, PolarT>::warnIfLate(Clock::Duration elapsed) {
    const Clock::Duration period = std::chrono::milliseconds(loop_.periodMs());
    const std::int64_t k = elapsed.count() / period.count();
    if (k != framesLate_ && k > 1) {
        this->logger.warnStream() << "unable to process data at allotted frequency, late by " << k << " frames";
    }
    framesLate_ = k;
}

template <class P, class PolarT>
bool MultiLidarPipeline<P, PolarT>::waitForStore(std::uint64_t storesSeen, Clock::Duration bound) {
    const Clock::Duration real = realTimeFor(*clock_, std::max(bound, Clock::Duration::zero()));
    std::unique_lock<std::mutex> lock(latestMapsMutex_);
    storedCondition_.wait_for(lock, real, [&] { return !running_.load() || stores_ != storesSeen; });
    return stores_ != storesSeen;
}

template <class P, class PolarT>
bool MultiLidarPipeline<P, PolarT>::waitForFullHold(Clock::Duration bound) {
    const Clock::Duration real = realTimeFor(*clock_, std::max(bound, Clock::Duration::zero()));
    std::unique_lock<std::mutex> lock(latestMapsMutex_);
    return storedCondition_.wait_for(lock, real, [&] { return !running_.load() || hold_.anyFull(); });
}

template <class P, class PolarT>
HoldState MultiLidarPipeline<P, PolarT>::holdState() {
    std::lock_guard<std::mutex> lock(latestMapsMutex_);
    return HoldState{hold_.anyBehind(), hold_.anyFull()};
}

template <class P, class PolarT>
bool MultiLidarPipeline<P, PolarT>::waitFor(const MergeWait& wait, std::uint64_t storesSeen, Clock::TimePoint end) {
    if (wait.forStore) {
        return waitForStore(storesSeen, wait.until - end);
    }
    Clock::TimePoint from = end;
    if (wait.watchFull && !pausedReplay(*clock_)) {
        if (waitForFullHold(wait.watchUntil - end)) {
            return true;
        }
        from = clock_->currentTime();
    }
    const Clock::Duration left = wait.until - from;
    if (left > Clock::Duration::zero()) {
        clock_->block(left);
    }
    return false;
}

// The loop: a cycle, then the wait MergeTicks gives for the hold as the cycle left it (a grid
// deadline, a catch-up, or a store when nothing was new), then the next cycle.
template <class P, class PolarT>
void MultiLidarPipeline<P, PolarT>::slotIntoSynchronizer() {
    MergeTicks ticks(std::chrono::milliseconds(loop_.periodMs()), clock_->currentTime());
    while (running_.load()) {
        const Clock::TimePoint start = clock_->currentTime();
        ticks.begin(start);
        const CycleResult result = guardedCycle();
        if (!running_.load()) {
            break;
        }
        const Clock::TimePoint end = clock_->currentTime();
        if (result.merged) {
            warnIfLate(end - start);
        }
        const MergeWait wait = ticks.end(start, end, result.merged, result.nothingNew, holdState());
        const bool woken = waitFor(wait, result.storesSeen, end);
        ticks.resume(wait, clock_->currentTime(), woken);
    }
    this->logger.debugStream() << "slotIntoSynchronizer() exits";
}

template <class P, class PolarT>
void MultiLidarPipeline<P, PolarT>::stop() {
    this->logger.debugStream() << "MultiLidarPipeline: stop() called";
    if (!running_.load()) {
        return;
    }
    running_.store(false);
    // Limit first: on a paused replay clock the loop's block would otherwise never end. The flag is
    // set before the lock is taken, so a loop about to wait for a map sees it or is woken.
    if (clock_) {
        clock_->limitBlocks(STOP_BLOCK_LIMIT);
    }
    { std::lock_guard<std::mutex> lock(latestMapsMutex_); }
    storedCondition_.notify_all();
    if (loopFuture_.valid()) {
        loopFuture_.wait();
    }
    varnello::modules::LaunchPipeline::stop();
    if (std::shared_ptr<Queue> queue = std::atomic_load(&queue_)) {
        queue->stop();
        std::atomic_store(&queue_, std::shared_ptr<Queue>());
    }
    {
        std::lock_guard<std::mutex> lock(latestMapsMutex_);
        hold_.clear();
        clock_.reset();
    }
    this->combinedCloudSignal_.disconnectAll();
    mergedSignal_.disconnectAll();
    this->logger.debugStream() << "MultiLidarPipeline: stopped";
}

#define VARNELLO_MULTI_LIDAR_PIPELINE(F)                                                                               \
    template class MultiLidarPipelineBase<ytl::Cart<float, F>, K7Polar>;                                               \
    template class MultiLidarPipeline<ytl::Cart<float, F>, K7Polar>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_MULTI_LIDAR_PIPELINE)
#undef VARNELLO_MULTI_LIDAR_PIPELINE

}  // namespace varnello::pellin::modules
