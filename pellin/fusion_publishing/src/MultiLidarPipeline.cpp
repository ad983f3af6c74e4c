#include <pellin/fusion_publishing/MultiLidarPipeline.h>

#include <pellin/front_end/LoopTiming.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <pellin/tracking/Tracker.h>
#include <thread_pool/TaskGroupTBB.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace varnello::pellin::modules {

namespace {

constexpr std::uint64_t STALE_NS = 1000000000;  // one second
constexpr Clock::Duration IDLE_POLL = std::chrono::milliseconds(1);

// An independent copy of one row: the point columns are shared, the state gets its own filter so
// that predicting the copy leaves the LiDAR's tracker untouched.
template <class F, class RowRef>
typename detail::TrackerRows<F>::Row independentRow(const RowRef& row) {
    using MeasuredState = varnello::modules::MeasuredState;
    using Points = varnello::modules::TrackablePoints<F>;
    using Row = typename detail::TrackerRows<F>::Row;
    const MeasuredState& measured = static_cast<const MeasuredState&>(row);
    const TrackableState& state = static_cast<const TrackableState&>(measured);
    return Row(static_cast<const ytl::TimeStamp&>(row), static_cast<const Points&>(row),
               static_cast<const MeasCount&>(row),
               MeasuredState(ytl::Compound<ytl::SensorID>(static_cast<const ytl::SensorID&>(measured)), state.clone()),
               static_cast<const Classification&>(row));
}

}  // namespace

template <class P, class PolarT>
MultiLidarPipeline<P, PolarT>::MultiLidarPipeline(SettingsManager& settings, std::uint64_t queueCapacity,
                                                  std::shared_ptr<Clock> clock,
                                                  std::shared_ptr<Approximator> vehicleState)
    : Base("MultiLidarPL"), queue_(std::make_shared<Queue>(queueCapacity)), synchronizer_(std::move(vehicleState)),
      clock_(clock ? std::move(clock) : std::make_shared<Clock>()) {
    settings.pathPop();
    periodMs_ = readLoopPeriodMs(settings, this->logger);
    settings.pathPush("MultiLidarPipeline");
    if (settings.exists("TrackableFilter")) {
        utils::SettingsPathManager node(settings, "TrackableFilter");
        filter_.loadSettings(settings);
    }
    auto& c = this->data_connections_;
    c += queue_->connect([this](TrackableMap map) { store(std::move(map)); });
    c += synchronizer_.connect([this](TrackableMap map) { filter_.slot(std::move(map)); });
    c += filter_.connectFilteredTrackableMap([this](TrackableMap map) { combiner_.slot(std::move(map)); });
    c += combiner_.connect([this](Cloud cloud) { this->combinedCloudSignal_(std::move(cloud)); });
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
        std::lock_guard<std::mutex> lock(latestMapsMutex_);
        latestTrackableMaps_[sensor] = std::move(map);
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
bool MultiLidarPipeline<P, PolarT>::gather(TrackableMap& merged, std::uint64_t newest) {
    using Row = typename detail::TrackerRows<Frame>::Row;
    for (const auto& entry : latestTrackableMaps_) {
        if (!running_.load()) {
            return false;
        }
        const TrackableMap& latest = entry.second;
        if (newest - static_cast<const ytl::TimeStamp&>(latest).value > STALE_NS) {
            this->logger.debugStream() << "have not received data from '" << entry.first
                                       << "' for more than one second.";
            continue;
        }
        TaskGroupTBB group;
        std::vector<std::pair<TrackableID, std::future<Row>>> copies;
        copies.reserve(latest.size());
        for (auto row : latest) {
            copies.emplace_back(row.first, group.run([ref = row.second] { return independentRow<Frame>(ref); }));
        }
        group.wait();
        for (auto& copy : copies) {
            merged.insert(copy.first, copy.second.get());  // a LiDAR earlier in name order wins
        }
    }
    return true;
}

template <class P, class PolarT>
Clock::Duration MultiLidarPipeline<P, PolarT>::cycle() {
    const Clock::Duration period = std::chrono::milliseconds(periodMs_);
    const Clock::TimePoint t0 = clock_->currentTime();
    TrackableMap merged(varnello::modules::MapHeader(ytl::TimeStamp(0), ytl::SensorID("")));
    std::uint64_t newest = 0;
    {
        std::unique_lock<std::mutex> lock(latestMapsMutex_);
        if (latestTrackableMaps_.empty()) {
            if (emptyCycles_++ % 100 == 0) {
                this->logger.debugStream() << "have not yet received a trackable map from a single-LiDAR pipeline";
            }
            return period;
        }
        for (const auto& entry : latestTrackableMaps_) {
            newest = std::max(newest, static_cast<const ytl::TimeStamp&>(entry.second).value);
        }
        const std::uint64_t last = lastSynchronizedTime_.load();
        if (last >= newest) {
            if (last - newest <= STALE_NS) {
                // Nothing newer yet: wait a little on the clock (replay time when replaying).
                return std::min(IDLE_POLL, boundedWait(period, clock_->currentTime() - t0));
            }
            this->logger.infoStream() << "Trackable time went back from " << last << " to " << newest
                                      << " ns (replay looped or sought back); merging from there";
        }
        lastSynchronizedTime_.store(newest);
        if (!gather(merged, newest)) {
            return Clock::Duration::zero();
        }
    }
    static_cast<ytl::TimeStamp&>(merged) = ytl::TimeStamp(newest);
    synchronizer_.slot(std::move(merged));
    if (!running_.load()) {
        return Clock::Duration::zero();
    }
    const Clock::Duration elapsed = clock_->currentTime() - t0;
    if (elapsed < period) {
        framesLate_ = 0;
        return boundedWait(period, elapsed);
    }
    const std::int64_t k = elapsed.count() / period.count();
    if (k != framesLate_ && k > 1) {
        this->logger.warnStream() << "unable to process data at allotted frequency, late by " << k << " frames";
    }
    framesLate_ = k;
    return Clock::Duration::zero();
}

template <class P, class PolarT>
void MultiLidarPipeline<P, PolarT>::slotIntoSynchronizer() {
    const Clock::Duration period = std::chrono::milliseconds(periodMs_);
    while (running_.load()) {
        const Clock::TimePoint t0 = clock_->currentTime();
        Clock::Duration wait = Clock::Duration::zero();
        try {
            wait = cycle();
        } catch (const std::exception& e) {
            failedCycles_.fetch_add(1);
            this->logger.errorStream() << "A merge cycle failed and was dropped: " << e.what();
            wait = boundedWait(period, clock_->currentTime() - t0);
        }
        if (!running_.load()) {
            break;
        }
        if (wait > Clock::Duration::zero()) {
            clock_->block(wait);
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
    // Limit first: on a paused replay clock the loop's block would otherwise never end.
    if (clock_) {
        clock_->limitBlocks(STOP_BLOCK_LIMIT);
    }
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
