#pragma once

#include <clock/Clock.h>
#include <core/LaunchPipeline.h>
#include <core/Pose.h>
#include <pellin/fusion_publishing/MergeHold.h>
#include <pellin/fusion_publishing/MergeTicks.h>
#include <pellin/fusion_publishing/MultiLidarSettings.h>
#include <pellin/fusion_publishing/TrackableClusterCombiner.h>
#include <pellin/fusion_publishing/TrackableSynchronizer.h>
#include <pellin/tracking/TrackableFilter.h>
#include <sync/BlockingQueueModule.h>
#include <ytl/Signal.h>

#include <boost/heap/binomial_heap.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

template <class F>
struct MergeRows;

/// The interface of a multi-LiDAR fusion stage: per-LiDAR trackable maps in, combined clouds out
/// on combinedCloudSignal_. The base ignores its inputs.
template <class P, class PolarT = K7Polar>
class MultiLidarPipelineBase : public varnello::modules::LaunchPipeline {
public:
    using Frame = ytl::FrameOf_t<P>;
    using TrackableMap = varnello::modules::TrackableMap<Frame>;
    using AuxiliaryMap =
        ytl::Meta<varnello::modules::MapHeader,
                  ytl::CompoundMap<TrackableID, ytl::TimeStamp, varnello::modules::MeasuredState, Classification>>;
    using Cloud = ForegroundCloud<Frame>;

    explicit MultiLidarPipelineBase(const std::string& loggerName) : LaunchPipeline(loggerName) {}
    ~MultiLidarPipelineBase() override = default;

    virtual void slot(TrackableMap map) { (void)map; }
    virtual void slotAuxiliary(AuxiliaryMap map) { (void)map; }
    virtual void setPose(const Pose& pose) { (void)pose; }
    virtual void setName(std::string name) { (void)name; }

    ytl::Signal<Cloud> combinedCloudSignal_;
};

/// Merges, at the tracker frequency, one trackable map of every LiDAR of a group that is within one
/// second of the newest into one map stamped with the newest time, predicts it to that time
/// (synchronizer), filters it and emits the points of its trackables as one combined cloud.
///
/// What the merge guarantees: every map stored reaches a merge, in stamp order per LiDAR, unless its
/// LiDAR brings more than two maps that no merge has taken yet (a LiDAR faster than the rate, or a
/// burst of three before the loop could merge): then its oldest unmerged map is dropped, counted
/// (droppedMaps) and logged at debug level. Each merge takes each LiDAR's oldest unmerged map, or
/// the one it gave the last merge when none is new, so a map that jitter brings into the same
/// period as the one before is merged on a later tick instead of replacing it. Merges run on grid
/// ticks of absolute deadlines on the shared clock, a period apart whatever each cycle cost, so the
/// rate neither drifts below the LiDARs' nor bursts: a tick found late runs at once and the ticks go
/// on a period from it. Between two grid ticks at most one merge runs off the grid (MergeTicks), so
/// there are at most two merges in one period and the grid is kept: a tick with nothing new waits
/// for the next stored map and merges at once on it; a grid merge is followed by a catch-up merge
/// half a period before the next tick when it left some LiDAR a map behind, and at once when some
/// LiDAR's hold is full or fills before then, so a LiDAR that fell a map behind is caught up by the
/// next grid tick instead of staying a period behind, and the next map of a full hold finds room. A
/// catch-up runs only if, costing what the grid tick's cycle cost, it ends by the next deadline.
/// connectMerged tells, before each merge's emission, which map each LiDAR gave it.
///
/// Threading: slot (any producer thread) only pushes into the queue; the queue's worker holds each
/// map for the merge (newest first out of the queue, held in stamp order) and wakes the merge loop;
/// the merge loop runs on its own task from start to stop, merges the maps under the maps' mutex
/// (mergeCycle: the maps listed, the rows copied in chunks on the scheduler into the merged map of
/// the cycle before, whose rows, points and filters are written over in place, and each row
/// brought to the newest time by the synchronizer as it is copied, so a store waits for that too;
/// the predictions read the vehicle-state approximator, which never calls back into this stage)
/// and runs the merged slots, the synchronizer's emission, the rest of the inner chain and the
/// output's slots without it. Between ticks the loop waits on the shared clock until the next
/// deadline; while nothing newer than the last merge is held it waits for the next stored map
/// instead, never past the deadline (read on the clock; a paused replay clock makes it look again
/// after that much real time); after a grid merge it first waits for a store that fills a hold,
/// never past the catch-up's time or the last start of a catch-up that fits, in the real time that
/// is on the clock, then on the clock for the rest (on a paused replay clock, whose driver steps it
/// and wakes the waits on it, on the clock alone). Every wait is at most one period and stop ends
/// it.
/// Failure: an exception in a cycle (copying, a row later than the newest time, or the inner
/// chain) or in a store step is logged at error level and that cycle or map is dropped; the rows a
/// dropped cycle wrote are written over by the next one, and the loop goes on. A newest stamp more
/// than one second behind the last merge (a replay that looped or was sought back) is logged at
/// info level and merged from.
template <class P, class PolarT = K7Polar>
class MultiLidarPipeline : public MultiLidarPipelineBase<P, PolarT> {
public:
    using Base = MultiLidarPipelineBase<P, PolarT>;
    using Frame = typename Base::Frame;
    using TrackableMap = typename Base::TrackableMap;
    using Cloud = typename Base::Cloud;
    using Approximator = typename TrackableSynchronizer<P>::Approximator;

    struct TrackableMapComparator {
        bool operator()(const TrackableMap& a, const TrackableMap& b) const {
            return static_cast<const ytl::TimeStamp&>(a).value < static_cast<const ytl::TimeStamp&>(b).value;
        }
    };
    using Queue = sync::modules::BlockingQueueModule<
        boost::heap::binomial_heap<TrackableMap, boost::heap::compare<TrackableMapComparator>>>;

    /// Takes the loop's rate and its inner filter's bounds as they are.
    MultiLidarPipeline(const MultiLidarSettings& settings, std::uint64_t queueCapacity, std::shared_ptr<Clock> clock,
                       std::shared_ptr<Approximator> vehicleState);
    /// The settings cursor stands at "MultiLidarPipeline" (below the trackable pipeline's section):
    /// readMultiLidarSettings, its warnings on this stage's logger.
    MultiLidarPipeline(SettingsManager& settings, std::uint64_t queueCapacity, std::shared_ptr<Clock> clock,
                       std::shared_ptr<Approximator> vehicleState);
    ~MultiLidarPipeline() override;

    void slot(TrackableMap map) override;
    void setPose(const Pose& pose) override;
    void setName(std::string name) override;
    void start() override;
    void stop() override;

    std::int64_t periodMs() const { return loop_.periodMs(); }
    const LoopSettings& loopSettings() const { return loop_; }
    /// The time stamp of the map each LiDAR stored last, merged or not.
    std::map<std::string, std::uint64_t> latestStamps();
    /// Cycles dropped because they failed.
    std::uint64_t failedCycles() const { return failedCycles_.load(); }
    /// Maps dropped unmerged because their LiDAR brought two newer ones before a merge took them.
    std::uint64_t droppedMaps() const { return droppedMaps_.load(); }

    /// What one merge took: its newest stamp (the merged map's) and the LiDARs that gave it a map
    /// no merge had taken before, with that map's stamp, in name order.
    struct Merged {
        std::uint64_t newest = 0;
        std::vector<TakenMap> taken;
    };
    /// The slots run on the merge loop's thread before the merge's emission, without the maps' lock.
    ytl::Connection connectMerged(const std::function<void(const Merged&)>& callback) {
        return mergedSignal_.connect(callback);
    }

private:
    /// What a cycle found: whether it merged, and the stores it had seen when nothing was new.
    struct CycleResult {
        bool merged = false;
        bool nothingNew = false;
        std::uint64_t storesSeen = 0;
    };

    void store(TrackableMap map);
    void slotIntoSynchronizer();
    CycleResult cycle();
    /// The cycle, its failure logged and counted.
    CycleResult guardedCycle();
    void warnIfLate(Clock::Duration elapsed);
    /// Waits until a map is stored after the cycle looked, stop is called or `bound` has passed;
    /// true when a map was stored.
    bool waitForStore(std::uint64_t storesSeen, Clock::Duration bound);
    /// Waits until some LiDAR's hold is full, stop is called or `bound` has passed; true unless the
    /// time passed.
    bool waitForFullHold(Clock::Duration bound);
    HoldState holdState();
    /// The wait after a cycle that ended at end; true when a store ended it early.
    bool waitFor(const MergeWait& wait, std::uint64_t storesSeen, Clock::TimePoint end);

    std::shared_ptr<Queue> queue_;
    TrackableSynchronizer<P> synchronizer_;
    TrackableFilter<Frame> filter_;
    TrackableClusterCombiner<P, PolarT> combiner_;
    MergeHold<TrackableMap> hold_;  // under latestMapsMutex_
    std::vector<TakenMap> taken_;   // the maps the cycle takes; under latestMapsMutex_
    LoopSettings loop_;
    std::shared_ptr<Clock> clock_;
    std::future<void> loopFuture_;
    std::mutex latestMapsMutex_;
    std::condition_variable storedCondition_;
    std::uint64_t stores_ = 0;                     // maps stored so far; under latestMapsMutex_
    std::unique_ptr<MergeRows<Frame>> mergeRows_;  // the merged map of the cycle before, to write over
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> lastSynchronizedTime_{0};
    std::int64_t framesLate_ = 0;
    std::uint64_t emptyCycles_ = 0;
    std::atomic<std::uint64_t> failedCycles_{0};
    std::atomic<std::uint64_t> droppedMaps_{0};
    ytl::Signal<const Merged&> mergedSignal_;
};

#define VARNELLO_MULTI_LIDAR_PIPELINE(F)                                                                               \
    extern template class MultiLidarPipelineBase<ytl::Cart<float, F>, K7Polar>;                                        \
    extern template class MultiLidarPipeline<ytl::Cart<float, F>, K7Polar>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_MULTI_LIDAR_PIPELINE)
#undef VARNELLO_MULTI_LIDAR_PIPELINE

}  // namespace varnello::pellin::modules
