#pragma once

#include <clock/Clock.h>
#include <core/LaunchPipeline.h>
#include <core/Pose.h>
#include <pellin/clustering/ClusterPipeline.h>
#include <pellin/clustering/Regulator.h>
#include <pellin/fusion_publishing/ClassifierScheduler.h>
#include <pellin/fusion_publishing/MultiLidarPipeline.h>
#include <pellin/fusion_publishing/TrackerPipeline.h>
#include <pellin/tracking/TrackableFilter.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

/// The group combine rule of a group's regulator: the held map takes the new map's time stamp and
/// sensor; rows new to it are inserted whole, rows it holds take only the new row's time stamp;
/// the new map is left empty.
template <class F>
void combineHeldTrackables(varnello::modules::TrackableMap<F>& incoming, varnello::modules::TrackableMap<F>& held);

/// Builds, wires, owns, starts and stops the tracking chains: per LiDAR a cluster pipeline, a
/// tracker pipeline, an output filter and (alone) a regulator; per LiDAR group a multi-LiDAR
/// pipeline over its members' trackables, then the group's own cluster pipeline, tracker pipeline,
/// optional regulator and output filter. Reads its settings at the cursor of each add call.
///
/// Threading: no lock; the add calls, modules, start and stop come from the owner's thread (under
/// its mutex). Data runs on the emitting threads: a LiDAR's chain on the thread that delivers its
/// cloud, a group's chain on its merge loop, a regulator's output on its loop. stop caps the
/// clock's waits at 50 ms before it cuts the wiring and stops the modules. Failure: a missing name
/// throws std::out_of_range "invalid map<K, T> key"; module constructors' errors leave the add call
/// with what was built so far kept.
template <class P, class PolarT = K7Polar, class VehicleModel = typename TrackerModels<ytl::FrameOf_t<P>>::Vehicle,
          class OtherModel = typename TrackerModels<ytl::FrameOf_t<P>>::Other>
class TrackablePipeline : public varnello::modules::LaunchPipeline {
public:
    using Frame = ytl::FrameOf_t<P>;
    using TrackableMap = varnello::modules::TrackableMap<Frame>;
    using ClusterPipelineType = ClusterPipeline<P, PolarT>;
    using TrackerPipelineType = TrackerPipeline<P, VehicleModel, OtherModel>;
    using MultiLidarPipelineType = MultiLidarPipeline<P, PolarT>;
    using RegulatorType = varnello::modules::Regulator<TrackableMap>;
    using OutputFilter = TrackableFilter<Frame>;
    using Scheduler = ClassifierScheduler<ytl::Cart<float, Frame>>;
    using Approximator = typename TrackerPipelineType::Approximator;

    struct Modules {
        std::shared_ptr<ClusterPipelineType> clusterPipeline;
        std::shared_ptr<TrackerPipelineType> trackerPipeline;
        std::shared_ptr<MultiLidarPipelineType> multiLidarPipeline;
        std::shared_ptr<RegulatorType> regulator;
        std::shared_ptr<OutputFilter> outputFilter;
        ~Modules();
        void release();
    };

    TrackablePipeline(SettingsManager& settings, const std::shared_ptr<Scheduler>& scheduler,
                      std::shared_ptr<Clock> clock, std::shared_ptr<Approximator> approximator);
    ~TrackablePipeline() override;

    TrackablePipeline(const TrackablePipeline&) = delete;
    TrackablePipeline& operator=(const TrackablePipeline&) = delete;

    void addSingleLidar(const std::string& name, const Pose& lidarPose, bool member);
    void addMultiLidar(const std::string& name, const std::vector<std::string>& lidarNames, const Pose& pose);

    Modules& modules(const std::string& name);
    const Modules& modules(const std::string& name) const;

    void start() override;
    void stop() override;

private:
    void buildClusterPipeline(Modules& entry, const std::string& name, bool warnings);
    std::shared_ptr<OutputFilter> buildOutputFilter(const std::string& name);
    void buildGroupTrackerPipeline(Modules& entry, const std::string& name, const Pose& pose);
    template <class Module>
    void controlStartAndStop(const std::shared_ptr<Module>& module, bool withStart = true);

    SettingsManager& settings_;
    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Approximator> approximator_;
    std::map<std::string, Modules> singleLidars_;
    std::map<std::string, Modules> groups_;
};

#define VARNELLO_TRACKABLE_PIPELINE(F)                                                                                 \
    extern template void combineHeldTrackables<F>(varnello::modules::TrackableMap<F>&,                                 \
                                                  varnello::modules::TrackableMap<F>&);                                \
    extern template class TrackablePipeline<ytl::Cart<float, F>, K7Polar, TrackerModels<F>::Vehicle,                   \
                                            TrackerModels<F>::Other>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_TRACKABLE_PIPELINE)
#undef VARNELLO_TRACKABLE_PIPELINE

}  // namespace varnello::pellin::modules
