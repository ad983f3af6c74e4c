#include <pellin/fusion_publishing/MultiLidarPipeline.h>

#include <pellin/front_end/LoopTiming.h>
#include <clock/SimulationClock.h>
#include <pellin/tracking/Tracker.h>

#include <thread_pool/FrameTasks.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace varnello::pellin::modules {

namespace {

constexpr std::uint64_t STALE_NS = 1000000000;  // one second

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

// Makes target an independent copy of row: the points are copied into the target's own columns and
// the state gets a filter of its own, so that predicting the copy leaves the LiDAR's tracker and its
// points untouched. The columns and the filter the target kept from an earlier cycle are written
// over in place, so the synchronizer then moves the points without copying them first.
template <class F, class RowRef, class ConstRowRef>
void assignIndependentRow(const RowRef& target, const ConstRowRef& row) {
    using MeasuredState = varnello::modules::MeasuredState;
    using Points = varnello::modules::TrackablePoints<F>;
    const MeasuredState& measured = static_cast<const MeasuredState&>(row);
    MeasuredState& targetMeasured = static_cast<MeasuredState&>(target);
    static_cast<ytl::TimeStamp&>(target) = static_cast<const ytl::TimeStamp&>(row);
    static_cast<Points&>(target).assignElements(static_cast<const Points&>(row));
    static_cast<MeasCount&>(target) = static_cast<const MeasCount&>(row);
    static_cast<ytl::SensorID&>(targetMeasured) = static_cast<const ytl::SensorID&>(measured);
    static_cast<const TrackableState&>(measured).cloneInto(static_cast<TrackableState&>(targetMeasured));
    static_cast<Classification&>(target) = static_cast<const Classification&>(row);
}

}  // namespace

// The merge loop's buffers, kept from one cycle to the next. The merged map itself comes back from
// the inner chain after each cycle; the next cycle matches its rows to that cycle's identifiers
// and writes them over in place, filters included, so that a steady run neither makes new rows
// nor new filters. It holds no more than the last cycle's rows.
template <class P, class PolarT>
struct MultiLidarPipeline<P, PolarT>::GatherBuffers {
    using ConstRow = typename TrackableMap::const_iterator::value_type;
    using RowRef = typename detail::TrackerRows<Frame>::RowRef;

    TrackableMap merged{varnello::modules::MapHeader(ytl::TimeStamp(0), ytl::SensorID(""))};
    /// The recent maps of the cycle, in name order, and each one's rows.
    std::vector<const TrackableMap*> recent;
    std::vector<std::vector<ConstRow>> recentRows;
    /// The cycle's rows in identifier order, each from the first LiDAR (in name order) giving it.
    std::vector<ConstRow> rows;
    std::vector<ConstRow> scratch;
    std::vector<TrackableID> keys;
    /// The merged map's identifiers and rows, as listed.
    std::vector<TrackableID> mergedKeys;
    std::vector<RowRef> targets;

    /// Lists the rows of every recent map and those of the merged map of the cycle before. It runs on
    /// the loop thread alone: the scheduler's workers are held for the pass over the rows meanwhile.
    void listRows() {
        recentRows.resize(recent.size());
        for (std::size_t k = 0; k < recent.size(); ++k) {
            std::vector<ConstRow>& out = recentRows[k];
            out.clear();
            for (const auto& row : *recent[k]) {
                out.push_back(row);
            }
        }
        listMerged();
    }

    void listMerged() {
        mergedKeys.clear();
        targets.clear();
        for (const auto& row : merged) {
            mergedKeys.push_back(row.first);
            targets.push_back(row.second);
        }
    }

    /// Gives the merged map exactly the rows' identifiers, and targets its rows in that order.
    void matchMerged() {
        keys.clear();
        for (const auto& row : rows) {
            keys.push_back(row.first);
        }
        if (keys != mergedKeys) {  // else the same trackables as in the cycle before
            merged.matchKeys(keys.cbegin(), keys.cend());
            listMerged();
        }
    }

    /// Lets go of the references into the maps when the gathering ends, however it ends: a cycle that
    /// threw leaves none behind for the stores that replace those maps.
    struct Releasing {
        GatherBuffers& buffers;
        ~Releasing() { buffers.release(); }
    };

    /// Merges the listed rows, both in identifier order, into rows; an identifier rows holds
    /// already keeps its row.
    void addRows(const std::vector<ConstRow>& more) {
        scratch.clear();
        auto taken = rows.cbegin();
        for (const auto& row : more) {
            for (; taken != rows.cend() && taken->first < row.first; ++taken) {
                scratch.push_back(*taken);
            }
            if (taken == rows.cend() || row.first < taken->first) {
                scratch.push_back(row);
            }
        }
        scratch.insert(scratch.end(), taken, rows.cend());
        rows.swap(scratch);
    }

    /// Lets go of every reference into the maps.
    void release() noexcept {
        recent.clear();
        for (std::vector<ConstRow>& listed : recentRows) {
            listed.clear();
        }
        rows.clear();
        scratch.clear();
        targets.clear();
    }
};

template <class P, class PolarT>
MultiLidarPipeline<P, PolarT>::MultiLidarPipeline(const MultiLidarSettings& settings, std::uint64_t queueCapacity,
                                                  std::shared_ptr<Clock> clock,
                                                  std::shared_ptr<Approximator> vehicleState)
    : Base("MultiLidarPL"), queue_(std::make_shared<Queue>(queueCapacity)), synchronizer_(std::move(vehicleState)),
      loop_(settings.loop), clock_(clock ? std::move(clock) : std::make_shared<Clock>()),
      gatherBuffers_(std::make_unique<GatherBuffers>()) {
    filter_.settings() = settings.filter;
    auto& c = this->data_connections_;
    c += queue_->connect([this](TrackableMap map) { store(std::move(map)); });
    c += synchronizer_.connect([this](TrackableMap map) { filter_.slot(std::move(map)); });
    c += filter_.connectFilteredTrackableMap([this](TrackableMap map) {
        combiner_.emit(map);
        gatherBuffers_->merged = std::move(map);  // for the next cycle to write over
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
typename MultiLidarPipeline<P, PolarT>::Gathered MultiLidarPipeline<P, PolarT>::gather(std::uint64_t newest) {
    using MeasuredState = varnello::modules::MeasuredState;
    using Points = varnello::modules::TrackablePoints<Frame>;
    GatherBuffers& buffers = *gatherBuffers_;
    buffers.release();
    const typename GatherBuffers::Releasing releasing{buffers};
    for (const auto& entry : latestTrackableMaps_) {
        if (!running_.load()) {
            return Gathered::stopped;
        }
        const TrackableMap& latest = entry.second;
        if (newest - static_cast<const ytl::TimeStamp&>(latest).value > STALE_NS) {
            this->logger.debugStream() << "have not received data from '" << entry.first
                                       << "' for more than one second.";
            continue;
        }
        buffers.recent.push_back(&latest);
    }
    // The pass over the rows has at least as many rows as the largest map: the workers are woken
    // while the maps are listed and merged here, and wait for the pass.
    std::size_t largest = 0;
    for (const TrackableMap* map : buffers.recent) {
        largest = std::max(largest, map->size());
    }
    WorkerWakeup wakeup(largest);
    buffers.listRows();
    for (const std::vector<typename GatherBuffers::ConstRow>& listed : buffers.recentRows) {
        buffers.addRows(listed);
    }
    if (!buffers.rows.empty() && !synchronizer_.canSynchronize()) {
        return Gathered::dropped;  // the merged map keeps its rows for the next cycle to write over
    }
    // The map's iterators walk its columns in step and cannot be split: the merged map's rows are
    // matched to the cycle's and listed first, then written in chunks, each row by its own task,
    // which brings it to the newest time while it is in cache: one pass over the rows, not two.
    buffers.matchMerged();
    wakeup.release();
    forEachItem(buffers.rows.size(), [this, &buffers, newest](std::size_t i) {
        const typename GatherBuffers::RowRef& target = buffers.targets[i];
        assignIndependentRow<Frame>(target, buffers.rows[i].second);
        synchronizer_.synchronizeRow(newest, static_cast<ytl::TimeStamp&>(target), static_cast<Points&>(target),
                                     static_cast<TrackableState&>(static_cast<MeasuredState&>(target)));
    });
    static_cast<ytl::TimeStamp&>(buffers.merged) = ytl::TimeStamp(newest);
    static_cast<ytl::SensorID&>(buffers.merged) = ytl::SensorID("");
    return Gathered::merged;
}

template <class P, class PolarT>
typename MultiLidarPipeline<P, PolarT>::NextWait MultiLidarPipeline<P, PolarT>::cycle() {
    const Clock::Duration period = std::chrono::milliseconds(loop_.periodMs());
    const Clock::TimePoint t0 = clock_->currentTime();
    std::uint64_t newest = 0;
    Gathered gathered = Gathered::stopped;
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
            if (last - newest <= STALE_NS) {
                // Nothing newer yet: the next stored map wakes the loop, the period's end at the latest.
                return NextWait{boundedWait(period, clock_->currentTime() - t0), true, stores_};
            }
            this->logger.infoStream() << "Trackable time went back from " << last << " to " << newest
                                      << " ns (replay looped or sought back); merging from there";
        }
        lastSynchronizedTime_.store(newest);
        gathered = gather(newest);
        if (gathered == Gathered::stopped) {
            return NextWait{};
        }
    }
    if (gathered == Gathered::merged) {
        synchronizer_.emitSynchronized(std::move(gatherBuffers_->merged));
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
