/*
 * Builds one sensor's tracking chain out of separate stages and joins them by signals. Cluster
 * maps enter through association, which asks the tracker for a prediction, pairs it with the
 * clusters and sends the result through the adjuster back to the tracker. The tracker then hands
 * maps to the filter, classifier and dimensions updater, and if enabled to the splitter and merge
 * search, and takes their answers back through its slots. Settings are read once, in the
 * constructor, and decide which stages are joined, so the connections must be made after the last
 * section is read.
 */
#include <pellin/fusion_publishing/TrackerPipeline.h>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <stdexcept>
#include <utility>

namespace varnello::pellin::modules {

namespace {
// Thrown by connectModules when the settings turn useStandardClassifier off.
const char* const ADVANCED_CLASSIFIER = "Advanced classifier enabled in settings, but this feature is not supported.";
}

template <class P, class VM, class OM>
TrackerPipeline<P, VM, OM>::TrackerPipeline(SettingsManager& settings, const ytl::SensorID& sensorId,
                                            std::weak_ptr<Scheduler> scheduler,
                                            std::shared_ptr<Approximator> approximator, bool warnings)
    : LaunchPipeline("TrackerPL"), tracker_(std::move(approximator)), scheduler_(std::move(scheduler)) {
    // Also makes the connections as its last step, so a pipeline whose constructor returns is
    // fully joined; an unsupported classifier setting makes the constructor throw.
    readSettings(settings, sensorId, warnings);
}

template <class P, class VM, class OM>
TrackerPipeline<P, VM, OM>::~TrackerPipeline() {
    // Runs in the destructor's body because the stages and connections are members, which are
    // destroyed only after it ends. The qualified name calls the base version directly.
    LaunchPipeline::stop();
}

// Returns whether the standard classifier is wanted. The section found feeds both the classifier
// and the tracker's clutter detection, so the two are tuned together.
template <class P, class VM, class OM>
bool TrackerPipeline<P, VM, OM>::readClassifierSettings(SettingsManager& settings, bool warnings) {
    // Stays true when neither section exists, so settings without a classifier section are
    // accepted.
    bool standard = true;
    // The path object lives to the end of the lambda, so all three reads are made inside the same
    // section.
    const auto readSection = [&](const char* section) {
        utils::SettingsPathManager node(settings, section);
        classifier_.loadSettings(settings, warnings);
        tracker_.loadClutterDetectionSettings(settings);
        standard = settings.get<bool>("useStandardClassifier", true);
    };
    // The old section counts only when the new one is absent. With both present, 'Classifier' is
    // ignored without a warning.
    if (settings.exists("Classifier") && !settings.exists("TrackableClassifier")) {
        if (warnings) {
            logger.warnStream() << "Classifier section in settings file is deprecated and may stop working in the "
                                   "future; please replace it with 'TrackableClassifier'";
        }
        readSection("Classifier");
    }
    if (settings.exists("TrackableClassifier")) {
        readSection("TrackableClassifier");
    }
    return standard;
}

// Each section is optional, and a stage whose section is absent is not told to load anything. The
// enable flags set here are read by connectModules at the end, so that call has to stay last.
template <class P, class VM, class OM>
void TrackerPipeline<P, VM, OM>::readSettings(SettingsManager& settings, const ytl::SensorID& sensorId, bool warnings) {
    // One section serves two stages: the splitter takes the association settings too, whether or
    // not it is enabled further down.
    if (settings.exists("DataAssociation")) {
        utils::SettingsPathManager node(settings, "DataAssociation");
        association_.loadSettings(settings, sensorId);
        splitter_.loadAssociationSettings(settings);
    }
    if (settings.exists("MeasurementAdjuster")) {
        utils::SettingsPathManager node(settings, "MeasurementAdjuster");
        // The adjuster loads only from this nested section; a MeasurementAdjuster section without
        // it changes nothing.
        if (settings.exists("StabilizeStationaryVehicles")) {
            utils::SettingsPathManager stabilize(settings, "StabilizeStationaryVehicles");
            adjuster_.loadSettings(settings);
        }
    }
    // The sensor's name goes on every map whether or not the settings tune the tracker: a group's
    // merge keeps each member's latest map by it, and maps without it would all count as one.
    tracker_.setSensorId(sensorId);
    if (settings.exists("Tracker")) {
        utils::SettingsPathManager node(settings, "Tracker");
        tracker_.loadSettings(settings);
    }
    if (settings.exists("TrackableFilter")) {
        utils::SettingsPathManager node(settings, "TrackableFilter");
        filter_.loadSettings(settings);
    }
    if (settings.exists("TrackableDimensionsUpdater")) {
        utils::SettingsPathManager node(settings, "TrackableDimensionsUpdater");
        dimensionsUpdater_.loadSettings(settings);
    }
    // Only remembered here. An unsupported value is reported by connectModules, after the
    // remaining sections have been read.
    const bool standardClassifier = readClassifierSettings(settings, warnings);
    if (settings.exists("TrackableProximityFinder")) {
        utils::SettingsPathManager node(settings, "TrackableProximityFinder");
        // A section without 'enable' leaves the search off, and the finder's settings are then not
        // loaded.
        proximityEnabled_ = settings.get<bool>("enable", false);
        if (proximityEnabled_) {
            proximityFinder_.loadSettings(settings);
            if (warnings) {
                logger.warnStream() << "TrackableProximityFinder has been enabled in settings. This method is "
                                       "computationally expensive and will be internally bypassed for frames "
                                       "containing over ~ "
                                    << high_trackable_threshold_ << "+ trackables";
            }
        }
    }
    if (settings.exists("TrackableSplitter")) {
        utils::SettingsPathManager node(settings, "TrackableSplitter");
        // Unlike the proximity finder, the splitter loads its settings even when 'enable' is
        // false; the flag only decides whether it is connected.
        splitter_.loadSettings(settings, sensorId);
        splitterEnabled_ = settings.get<bool>("enable", false);
    }
    connectModules(standardClassifier);
}

// Stands between the tracker and the proximity finder to keep the costly search off crowded
// frames. A map with exactly high_trackable_threshold_ trackables is already dropped, and a
// dropped request sends no groups to the merger. The counter counts only the requests passed on,
// while the trace record is written for both.
template <class P, class VM, class OM>
void TrackerPipeline<P, VM, OM>::passMergeRequest(TrackableMap map) {
    // Taken before the map is moved into the finder.
    const std::size_t count = map.size();
    logger.traceStream() << "Sensor: " << static_cast<const std::string&>(static_cast<const ytl::SensorID&>(map))
                         << ", Merge Request Trackable Count: " << count;
    if (count < high_trackable_threshold_) {
        ++mergeRequestsSearched_;
        proximityFinder_.slot(std::move(map));
    }
}

// Every lambda captures this pipeline, so the connections are kept in data_connections_ and go
// away with it.
template <class P, class VM, class OM>
void TrackerPipeline<P, VM, OM>::connectModules(bool standardClassifier) {
    using States = ClassifiedStates;
    auto& c = data_connections_;
    // The merge loop runs tracker, passMergeRequest, finder, merger, tracker. It is joined from
    // its far end, so the receivers are in place before the tracker can send a request.
    if (proximityEnabled_) {
        c += merger_.connect([this](const TrackableGroups& groups) { tracker_.slotMergedTrackables(groups); });
        c += proximityFinder_.connect(
            [this](const TrackableGroups& groups, const TrackableMap& map) { merger_.slot(groups, map); });
        c += tracker_.connectMergeRequests([this](TrackableMap map) { passMergeRequest(std::move(map)); });
    }
    // The split loop: the tracker offers a map, and the pieces come back to it through
    // slotSplitTrackables.
    if (splitterEnabled_) {
        c += tracker_.connectTrackablesToSplit([this](TrackableMap map) { splitter_.slot(std::move(map)); });
        c += splitter_.connectSplitAndMergedClusters(
            [this](typename Splitter::Pieces pieces) { tracker_.slotSplitTrackables(std::move(pieces)); });
    }
    c += tracker_.connectTrackablesToFilter([this](TrackableMap map) { filter_.slot(std::move(map)); });
    c += filter_.connectDeletions([this](std::vector<TrackableID> ids) { tracker_.slotDeletions(ids); });
    // Thrown from within the constructor, so this class's destructor does not run; the members,
    // with the connections made so far, are still destroyed.
    if (!standardClassifier) {
        throw std::runtime_error(ADVANCED_CLASSIFIER);
    }
    c += tracker_.connectTrackablesToClassify([this](TrackableMap map) { classifier_.slot(std::move(map)); });
    c += classifier_.classificationSignal.connect(
        [this](TrackableID id, Classification classification) { tracker_.slotClassification(id, classification); });
    // The tracker's own map is this slot's copy: its state and class columns move into the
    // updater's input instead of being copied again.
    c += tracker_.connectTrackablesToUpdateDimensions([this](TrackableMap measured, TrackableMap own) {
        dimensionsUpdater_.slot(measured, States(std::move(static_cast<typename TrackableMap::value_type&>(own))));
    });
    c += dimensionsUpdater_.connect(
        [this](States states) { tracker_.slotDimensions(typename TrackerType::StateMap(std::move(states))); });
    // The measurement loop: association asks for a time, the tracker predicts to it, and the
    // predicted map goes back to association.
    c += tracker_.connectPredictedTrackables([this](TrackableMap map) { association_.slotTrackables(std::move(map)); });
    c += association_.connectPredictionTime([this](ytl::TimeStamp t) { tracker_.predict(t); });
    c += adjuster_.connect([this](TrackableMap map) { tracker_.slotMeasurements(map); });
    // Association emits the associated map first, but the adjuster takes the predicted one first,
    // so the arguments change places here.
    c += association_.connectAssociatedTrackables(
        [this](TrackableMap associated, TrackableMap predicted) { adjuster_.slot(predicted, std::move(associated)); });
    c += tracker_.connectResetTimestamp([this](ytl::TimeStamp t) { association_.setResetTimestamp(t); });
    // The results are passed on through the pipeline's own signals, to which connectTrackables and
    // connectTrackablesHistory attach their callbacks.
    c += tracker_.connectTrackables([this](TrackableMap map) { trackablesSignal_(std::move(map)); });
    c += tracker_.connectTrackablesHistory([this](History history) { historySignal_(std::move(history)); });
}

template <class P, class VM, class OM>
void TrackerPipeline<P, VM, OM>::slot(ClusterMap map) {
    association_.slotClusters(std::move(map));
}

template <class P, class VM, class OM>
void TrackerPipeline<P, VM, OM>::slotReset(bool withTimestamp) {
    // Only the tracker is called; a reset time it emits reaches association through the connection
    // made in connectModules.
    tracker_.reset(withTimestamp);
}

template <class P, class VM, class OM>
void TrackerPipeline<P, VM, OM>::setLidarToTracking(const Pose& pose) {
    adjuster_.setLidarToTracking(pose);
}

template <class P, class VM, class OM>
ytl::Connection TrackerPipeline<P, VM, OM>::connectTrackables(const std::function<void(TrackableMap)>& callback) {
    return trackablesSignal_.connect(callback);
}

template <class P, class VM, class OM>
ytl::Connection TrackerPipeline<P, VM, OM>::connectTrackablesHistory(const std::function<void(History)>& callback) {
    return historySignal_.connect(callback);
}

template <class P, class VM, class OM>
ytl::Connection
TrackerPipeline<P, VM, OM>::connectDeletions(const std::function<void(std::vector<TrackableID>)>& callback) {
    // Attached to the tracker itself, not to the filter, whose deletions go to the tracker's
    // slotDeletions.
    return tracker_.connectDeletions(callback);
}

template <class P, class VM, class OM>
ytl::Connection
TrackerPipeline<P, VM, OM>::connectSplitAndMergedClusters(const std::function<void(ClusterMap)>& callback) {
    // Comes from association and carries a ClusterMap; the splitter's signal of the same name
    // carries pieces and stays internal.
    return association_.connectSplitAndMergedClusters(callback);
}

// The member definitions live in this source file, so other files can link only against the frames
// instantiated here. A new road frame has to be in the list the macro is applied to.
#define VARNELLO_TRACKER_PIPELINE(F)                                                                                   \
    template class TrackerPipeline<ytl::Cart<float, F>, TrackerModels<F>::Vehicle, TrackerModels<F>::Other>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_TRACKER_PIPELINE)
#undef VARNELLO_TRACKER_PIPELINE

}  // namespace varnello::pellin::modules
