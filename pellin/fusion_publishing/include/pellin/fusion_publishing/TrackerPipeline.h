#pragma once

#include <core/LaunchPipeline.h>
#include <core/Pose.h>
#include <pellin/association/DataAssociationModule.h>
#include <pellin/clustering/Classifier.h>
#include <pellin/clustering/ClusterMap.h>
#include <pellin/fusion_publishing/ClassifierScheduler.h>
#include <pellin/fusion_publishing/TrackableDimensionsUpdater.h>
#include <pellin/fusion_publishing/TrackableKinematicsMerger.h>
#include <pellin/segmentation/ObjectSplitter.h>
#include <pellin/tracking/TrackableFilter.h>
#include <pellin/tracking/TrackableMeasurementAdjuster.h>
#include <pellin/tracking/TrackableProximityFinder.h>
#include <pellin/tracking/Tracker.h>
#include <ytl/Signal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

/// Turns the cluster maps of one source into tracked objects: association, measurement adjustment
/// and Kalman correction, then the updaters the tracker drives after each correction (dimensions,
/// trackable filter, optional proximity merging, classifier, optional splitting). Reads every
/// module's settings and wires them once, at construction.
///
/// Threading: no lock and no thread of its own; a whole update runs nested inside slot on the
/// caller's thread (the modules may run tasks on the scheduler and wait for them). Failure: the
/// constructor throws std::runtime_error "Advanced classifier enabled in settings, but this feature
/// is not supported." for a non-standard classifier, and passes on the modules' settings errors;
/// run-time errors are the modules' own.
template <class P, class VehicleModel = typename TrackerModels<ytl::FrameOf_t<P>>::Vehicle,
          class OtherModel = typename TrackerModels<ytl::FrameOf_t<P>>::Other>
class TrackerPipeline : public varnello::modules::LaunchPipeline {
public:
    using Frame = ytl::FrameOf_t<P>;
    using ClusterMap = varnello::modules::ClusterMap<Frame>;
    using TrackableMap = varnello::modules::TrackableMap<Frame>;
    using TrackerType = Tracker<Frame, VehicleModel, OtherModel>;
    using History = typename TrackerType::History;
    using Approximator = typename TrackerType::Approximator;
    using Scheduler = ClassifierScheduler<ytl::Cart<float, Frame>>;
    using Splitter = ObjectSplitter<TrackableMap, varnello::modules::TrackablePoints<Frame>, ytl::Cart<float, Frame>>;

    /// A merge request of this many trackables or more is not passed to the proximity finder.
    static constexpr std::uint64_t high_trackable_threshold_ = 50;

    /// The settings cursor stands at the tracker pipeline's section ("TrackerPipeline").
    TrackerPipeline(SettingsManager& settings, const ytl::SensorID& sensorId, std::weak_ptr<Scheduler> scheduler,
                    std::shared_ptr<Approximator> approximator, bool warnings);
    ~TrackerPipeline() override;

    TrackerPipeline(const TrackerPipeline&) = delete;
    TrackerPipeline& operator=(const TrackerPipeline&) = delete;

    void slot(ClusterMap map);
    void slotReset(bool withTimestamp);
    void setLidarToTracking(const Pose& pose);

    ytl::Connection connectTrackables(const std::function<void(TrackableMap)>& callback);
    ytl::Connection connectTrackablesHistory(const std::function<void(History)>& callback);
    ytl::Connection connectDeletions(const std::function<void(std::vector<TrackableID>)>& callback);
    ytl::Connection connectSplitAndMergedClusters(const std::function<void(ClusterMap)>& callback);

    bool proximityFinderEnabled() const { return proximityEnabled_; }
    /// Merge requests handed to the proximity finder so far (smaller than the bypass threshold).
    std::uint64_t mergeRequestsSearched() const { return mergeRequestsSearched_; }
    bool splitterEnabled() const { return splitterEnabled_; }
    TrackerType& tracker() { return tracker_; }
    DataAssociationModule<Frame>& associationModule() { return association_; }

private:
    void readSettings(SettingsManager& settings, const ytl::SensorID& sensorId, bool warnings);
    bool readClassifierSettings(SettingsManager& settings, bool warnings);
    void connectModules(bool standardClassifier);
    void passMergeRequest(TrackableMap map);

    DataAssociationModule<Frame> association_;
    TrackableDimensionsUpdater dimensionsUpdater_;
    TrackerType tracker_;
    Splitter splitter_;
    TrackableFilter<Frame> filter_;
    TrackableKinematicsMerger merger_;
    TrackableProximityFinder<Frame> proximityFinder_;
    TrackableMeasurementAdjuster<Frame> adjuster_;
    TrackableClassifier<Frame> classifier_;
    std::weak_ptr<Scheduler> scheduler_;
    ytl::Signal<TrackableMap> trackablesSignal_;
    ytl::Signal<History> historySignal_;
    bool proximityEnabled_ = false;
    bool splitterEnabled_ = false;
    std::uint64_t mergeRequestsSearched_ = 0;
};

#define VARNELLO_TRACKER_PIPELINE(F)                                                                                   \
    extern template class TrackerPipeline<ytl::Cart<float, F>, TrackerModels<F>::Vehicle, TrackerModels<F>::Other>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_TRACKER_PIPELINE)
#undef VARNELLO_TRACKER_PIPELINE

}  // namespace varnello::pellin::modules
