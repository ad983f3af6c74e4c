#pragma once

#include <clock/Clock.h>
#include <core/LaunchPipeline.h>
#include <core/Pose.h>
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
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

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

/// Merges, at the tracker frequency, the latest trackable map of every LiDAR of a group that is
/// within one second of the newest into one map stamped with the newest time, predicts it to that
/// time (synchronizer), filters it and emits the points of its trackables as one combined cloud.
///
/// Threading: slot (any producer thread) only pushes into the queue; the queue's worker stores
/// each map as its LiDAR's latest (newest first out of the queue) and wakes the merge loop; the
/// merge loop runs on its own task from start to stop, merges the maps under the maps' mutex
/// (mergeCycle: the maps listed, the rows copied in chunks on the scheduler into the merged map of
/// the cycle before, whose rows, points and filters are written over in place, and each row
/// brought to the newest time by the synchronizer as it is copied, so a store waits for that too;
/// the predictions read the vehicle-state approximator, which never calls back into this stage)
/// and runs the synchronizer's emission, the rest of the inner chain and the output's slots
/// without it. After a merge the loop waits on the shared clock for what is left of the period;
/// while nothing newer than the last merge is stored it waits for the next stored map instead,
/// never longer than what is left of the period (read on the clock; a paused replay clock makes it
/// look again after a period of real time). Every wait is at most one period and stop ends it.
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
    /// The time stamp of the latest map stored per LiDAR.
    std::map<std::string, std::uint64_t> latestStamps();
    /// Cycles dropped because they failed.
    std::uint64_t failedCycles() const { return failedCycles_.load(); }

private:
    /// What the loop does after a cycle: wait on the clock, or until a map is stored.
    struct NextWait {
        Clock::Duration bound = Clock::Duration::zero();
        bool untilStored = false;
        std::uint64_t storesSeen = 0;
    };

    void store(TrackableMap map);
    void slotIntoSynchronizer();
    /// One cycle; returns how the loop is to wait before the next one.
    NextWait cycle();
    void waitForStore(const NextWait& next);

    std::shared_ptr<Queue> queue_;
    TrackableSynchronizer<P> synchronizer_;
    TrackableFilter<Frame> filter_;
    TrackableClusterCombiner<P, PolarT> combiner_;
    std::map<std::string, TrackableMap> latestTrackableMaps_;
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
};

#define VARNELLO_MULTI_LIDAR_PIPELINE(F)                                                                               \
    extern template class MultiLidarPipelineBase<ytl::Cart<float, F>, K7Polar>;                                        \
    extern template class MultiLidarPipeline<ytl::Cart<float, F>, K7Polar>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_MULTI_LIDAR_PIPELINE)
#undef VARNELLO_MULTI_LIDAR_PIPELINE

}  // namespace varnello::pellin::modules
