#include <pellin/fusion_publishing/MultiLidarPipeline.h>

#include <clock/SimulationClock.h>
#include <pellin/front_end/LoopTiming.h>
#include <pellin/fusion_publishing/MergeCycle.h>

#include <algorithm>
#include <exception>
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

// The queue's worker: the map becomes its LiDAR's latest, whatever the stamps. A failure drops
// this map only; letting it out would end the worker and freeze the group.
template <class P, class PolarT>
void MultiLidarPipeline<P, PolarT>::store(TrackableMap map) {
    try {
        const std::string sensor = static_cast<const ytl::SensorID&>(map);
        {
            std::lock_guard<std::mutex> lock(latestMapsMutex_);
            latestTrackableMaps_[sensor] = std::move(map);
            ++stores_;
        }
        storedCondition_.notify_all();
    } catch (const std::exception& e) {
        this->logger.errorStream() << "Dropped a trackable map that could not be stored: " << e.what();
    }
}

template <class P, class PolarT>
std::map<std::string, std::uint64_t> MultiLidarPipeline<P, PolarT>::latestStamps() {
    std::lock_guard<std::mutex> lock(latestMapsMutex_);
    return stampsOf(latestTrackableMaps_);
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
typename MultiLidarPipeline<P, PolarT>::NextWait MultiLidarPipeline<P, PolarT>::cycle() {
    const Clock::Duration period = std::chrono::milliseconds(loop_.periodMs());
    const Clock::TimePoint t0 = clock_->currentTime();
    std::uint64_t newest = 0;
    bool merged = false;
    {
        std::unique_lock<std::mutex> lock(latestMapsMutex_);
        if (latestTrackableMaps_.empty()) {
            if (emptyCycles_++ % 100 == 0) {
                this->logger.debugStream() << "have not yet received a trackable map from a single-LiDAR pipeline";
            }
            return NextWait{period};
        }
        for (const auto& entry : latestTrackableMaps_) {
            newest = std::max(newest, static_cast<const ytl::TimeStamp&>(entry.second).value);
        }
        const std::uint64_t last = lastSynchronizedTime_.load();
        if (last >= newest) {
            if (last - newest <= MERGE_WINDOW_NS) {
                // Nothing newer yet: the next stored map wakes the loop, the period's end at the latest.
                return NextWait{boundedWait(period, clock_->currentTime() - t0), true, stores_};
            }
            this->logger.infoStream() << "Trackable time went back from " << last << " to " << newest
                                      << " ns (replay looped or sought back); merging from there";
        }
        lastSynchronizedTime_.store(newest);
        if (!running_.load()) {
            return NextWait{};  // stopped meanwhile
        }
        const MergeOutcome outcome = mergeCycle(latestTrackableMaps_, newest, synchronizer_, *mergeRows_);
        for (const std::string& lidar : outcome.stale) {
            this->logger.debugStream() << "have not received data from '" << lidar << "' for more than one second.";
        }
        merged = outcome.merged;
    }
    if (merged) {
        synchronizer_.emitSynchronized(std::move(mergeRows_->merged));
    }
    if (!running_.load()) {
        return NextWait{};
    }
    const Clock::Duration elapsed = clock_->currentTime() - t0;
    if (elapsed < period) {
        framesLate_ = 0;
        return NextWait{boundedWait(period, elapsed)};
    }
    const std::int64_t k = elapsed.count() / period.count();
    if (k != framesLate_ && k > 1) {
        this->logger.warnStream() << "unable to process data at allotted frequency, late by " << k << " frames";
    }
    framesLate_ = k;
    return NextWait{};
}

// Waits until a map is stored after the cycle looked, stop is called or the bound has passed.
template <class P, class PolarT>
void MultiLidarPipeline<P, PolarT>::waitForStore(const NextWait& next) {
    const Clock::Duration bound = realTimeFor(*clock_, next.bound);
    std::unique_lock<std::mutex> lock(latestMapsMutex_);
    storedCondition_.wait_for(lock, bound, [&] { return !running_.load() || stores_ != next.storesSeen; });
}

template <class P, class PolarT>
void MultiLidarPipeline<P, PolarT>::slotIntoSynchronizer() {
    const Clock::Duration period = std::chrono::milliseconds(loop_.periodMs());
    while (running_.load()) {
        const Clock::TimePoint t0 = clock_->currentTime();
        NextWait next;
        try {
            next = cycle();
        } catch (const std::exception& e) {
            failedCycles_.fetch_add(1);
            this->logger.errorStream() << "A merge cycle failed and was dropped: " << e.what();
            next = NextWait{boundedWait(period, clock_->currentTime() - t0)};
        }
        if (!running_.load()) {
            break;
        }
        if (next.untilStored) {
            waitForStore(next);
        } else if (next.bound > Clock::Duration::zero()) {
            clock_->block(next.bound);
        }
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
        latestTrackableMaps_.clear();
        clock_.reset();
    }
    this->combinedCloudSignal_.disconnectAll();
    this->logger.debugStream() << "MultiLidarPipeline: stopped";
}

#define VARNELLO_MULTI_LIDAR_PIPELINE(F)                                                                               \
    template class MultiLidarPipelineBase<ytl::Cart<float, F>, K7Polar>;                                               \
    template class MultiLidarPipeline<ytl::Cart<float, F>, K7Polar>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_MULTI_LIDAR_PIPELINE)
#undef VARNELLO_MULTI_LIDAR_PIPELINE

}  // namespace varnello::pellin::modules
