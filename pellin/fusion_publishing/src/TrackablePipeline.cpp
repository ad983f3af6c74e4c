/*
 * Builds and wires the processing chains for single lidars and for groups of lidars. In a single
 * chain, clusters go to a tracker, then a regulator, then an output filter. In a group, the member
 * trackers feed a multi-lidar pipeline, whose combined cloud runs through the group's own cluster
 * pipeline, tracker and filter, with an optional regulator between the last two. Members must
 * therefore be added before their group. Modules are kept per name, share one clock, and are
 * released by stop(), which the destructor also calls.
 */
#include <pellin/fusion_publishing/TrackablePipeline.h>

#include <pellin/front_end/LoopTiming.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <stdexcept>
#include <utility>

namespace varnello::pellin::modules {

namespace {

// The one lookup of the pipeline's tables: libstdc++'s own text for a missing key is "map::at".
template <class Table>
auto& lookupEntry(Table& table, const std::string& name) {
    // The returned reference takes over the constness of the table, so both overloads of modules()
    // can share this lookup.
    const auto found = table.find(name);
    if (found == table.end()) {
        throw std::out_of_range("invalid map<K, T> key");
    }
    return found->second;
}

}  // namespace

// Serves as the merge function of a group's regulator. The held map takes over the stamp and
// sensor id of the incoming one and gains the rows whose ids it lacks. The incoming map is left
// empty.
template <class F>
void combineHeldTrackables(varnello::modules::TrackableMap<F>& incoming, varnello::modules::TrackableMap<F>& held) {
    static_cast<ytl::TimeStamp&>(held) = static_cast<const ytl::TimeStamp&>(incoming);
    static_cast<ytl::SensorID&>(held) = static_cast<const ytl::SensorID&>(incoming);
    for (auto row : incoming) {
        const ytl::TimeStamp stamp = static_cast<const ytl::TimeStamp&>(row.second);
        // insert reports false for an id that is already held; for such a row only the incoming
        // time stamp is passed on.
        if (!held.insert(row.first, row.second).second) {
            held.assign(row.first, stamp);
        }
    }
    incoming = varnello::modules::TrackableMap<F>();
}

// Lets go of the modules from the output end back to the input, the reverse of release(). After
// release() the pointers are already null and these resets do nothing.
template <class P, class PolarT, class VM, class OM>
TrackablePipeline<P, PolarT, VM, OM>::Modules::~Modules() {
    outputFilter.reset();
    regulator.reset();
    multiLidarPipeline.reset();
    trackerPipeline.reset();
    clusterPipeline.reset();
}

// Drops this entry's references from the input end to the output end. Connected lambdas hold
// shared pointers of their own, so a module lives on until the last of them is gone too.
template <class P, class PolarT, class VM, class OM>
void TrackablePipeline<P, PolarT, VM, OM>::Modules::release() {
    clusterPipeline.reset();
    trackerPipeline.reset();
    multiLidarPipeline.reset();
    regulator.reset();
    outputFilter.reset();
}

// A null clock is replaced by a default one, so clock_ is set from construction until stop(),
// which relies on that to tell whether it has already run.
template <class P, class PolarT, class VM, class OM>
TrackablePipeline<P, PolarT, VM, OM>::TrackablePipeline(SettingsManager& settings,
                                                        const std::shared_ptr<Scheduler>& scheduler,
                                                        std::shared_ptr<Clock> clock,
                                                        std::shared_ptr<Approximator> approximator)
    : LaunchPipeline("TrackablePL"), settings_(settings), scheduler_(scheduler),
      clock_(clock ? std::move(clock) : std::make_shared<Clock>()), approximator_(std::move(approximator)) {}

template <class P, class PolarT, class VM, class OM>
TrackablePipeline<P, PolarT, VM, OM>::~TrackablePipeline() {
    TrackablePipeline::stop();
}

// The lambdas capture the shared pointer by value, which keeps the module alive as long as its
// control connection exists. Without withStart, the caller has to start the module itself.
template <class P, class PolarT, class VM, class OM>
template <class Module>
void TrackablePipeline<P, PolarT, VM, OM>::controlStartAndStop(const std::shared_ptr<Module>& module, bool withStart) {
    if (withStart) {
        control_connections_ += connectStart([module] { module->start(); });
    }
    control_connections_ += connectStop([module] { module->stop(); });
}

template <class P, class PolarT, class VM, class OM>
void TrackablePipeline<P, PolarT, VM, OM>::buildClusterPipeline(Modules& entry, const std::string& name,
                                                                bool warnings) {
    // The section is optional. Without it the pipeline is default constructed, and neither the
    // name nor the warnings flag reaches it.
    if (settings_.exists("ClusterPipeline")) {
        utils::SettingsPathManager section(settings_, "ClusterPipeline");
        entry.clusterPipeline = std::make_shared<ClusterPipelineType>(settings_, ytl::SensorID(name), warnings);
    } else {
        entry.clusterPipeline = std::make_shared<ClusterPipelineType>();
    }
    controlStartAndStop(entry.clusterPipeline);
}

template <class P, class PolarT, class VM, class OM>
std::shared_ptr<typename TrackablePipeline<P, PolarT, VM, OM>::OutputFilter>
TrackablePipeline<P, PolarT, VM, OM>::buildOutputFilter(const std::string& name) {
    auto filter = std::make_shared<OutputFilter>();
    if (settings_.exists("OutputFilter")) {
        utils::SettingsPathManager section(settings_, "OutputFilter");
        filter->loadSettings(settings_);
    }
    filter->setLogger(logger.getSubLogger(name + "OutputFilter"));
    return filter;
}

// Builds the chain of one lidar. For a member of a group it stops after the output filter: no
// regulator is made and the tracker's output stays unconnected until addMultiLidar picks it up.
// Warnings of the cluster pipeline are requested only for a lidar that stands alone.
template <class P, class PolarT, class VM, class OM>
void TrackablePipeline<P, PolarT, VM, OM>::addSingleLidar(const std::string& name, const Pose& lidarPose, bool member) {
    Modules& entry = singleLidars_[name];
    buildClusterPipeline(entry, name, !member);
    const LoopSettings loop = readLoopSettings(settings_, logger, FrequencyWording::trackerChain);
    {
        // The inner scope closes the section again, so that buildOutputFilter below looks up its
        // own section from the outer path and not from inside this one.
        utils::SettingsPathManager section(settings_, "TrackerPipeline");
        entry.trackerPipeline =
            std::make_shared<TrackerPipelineType>(settings_, ytl::SensorID(name), scheduler_, approximator_, !member);
    }
    entry.trackerPipeline->setLidarToTracking(lidarPose);
    controlStartAndStop(entry.trackerPipeline);
    auto tracker = entry.trackerPipeline;
    data_connections_ += entry.clusterPipeline->connectClusters(
        [tracker](typename TrackerPipelineType::ClusterMap map) { tracker->slot(std::move(map)); });
    entry.outputFilter = buildOutputFilter(name);
    if (member) {
        return;  // the group takes the tracker's output over
    }
    // The regulator runs at the period of the loop settings read above and has no merge function
    // set, unlike a group's.
    entry.regulator = std::make_shared<RegulatorType>(loop.periodNs(), clock_);
    controlStartAndStop(entry.regulator);
    auto regulator = entry.regulator;
    auto filter = entry.outputFilter;
    data_connections_ += tracker->connectTrackables([regulator](TrackableMap map) { regulator->slot(std::move(map)); });
    data_connections_ += regulator->connect([filter](TrackableMap map) { filter->slot(std::move(map)); });
}

// A group's tracker pipeline without the standard classifier is refused by its constructor. The
// flag goes into a copy of the settings, so that a later save of the live tree does not keep it.
template <class P, class PolarT, class VM, class OM>
void TrackablePipeline<P, PolarT, VM, OM>::buildGroupTrackerPipeline(Modules& entry, const std::string& name,
                                                                     const Pose& pose) {
    // The flag lives in a different section from the tracker's settings. Its scope must end before
    // the next section is opened, or the second path would be nested in the first.
    bool standard = true;
    {
        utils::SettingsPathManager section(settings_, "MultiLidarPipeline");
        standard = settings_.get<bool>("useStandardClassifier", true);
    }
    utils::SettingsPathManager section(settings_, "TrackerPipeline");
    SettingsManager flagged(settings_);
    // The flag is written only into a section that exists. With just the older Classifier section,
    // a warning is logged and the flag goes there; with TrackableClassifier present, it goes there
    // alone, whether or not Classifier exists; with neither, nothing is set.
    if (!standard) {
        if (flagged.exists("Classifier") && !flagged.exists("TrackableClassifier")) {
            logger.warnStream() << "Trackable_Pipeline : Classifier section in settings file is obsolete, please "
                                   "replace it with 'TrackableClassifier' section and add 'ClusterClassifier' "
                                   "section otherwise default values will be used";
            flagged.set<bool>("Classifier.useStandardClassifier", false);
        }
        if (flagged.exists("TrackableClassifier")) {
            flagged.set<bool>("TrackableClassifier.useStandardClassifier", false);
        }
    }
    entry.trackerPipeline =
        std::make_shared<TrackerPipelineType>(flagged, ytl::SensorID(name), scheduler_, approximator_, true);
    entry.trackerPipeline->setLidarToTracking(pose);
    controlStartAndStop(entry.trackerPipeline);
}

// Each lidar name must already have been added through addSingleLidar, since an unknown one makes
// lookupEntry throw std::out_of_range. Adding it there as a member keeps its tracker from also
// feeding a regulator of its own.
template <class P, class PolarT, class VM, class OM>
void TrackablePipeline<P, PolarT, VM, OM>::addMultiLidar(const std::string& name,
                                                         const std::vector<std::string>& lidarNames, const Pose& pose) {
    Modules& entry = groups_[name];
    {
        utils::SettingsPathManager section(settings_, "MultiLidarPipeline");
        entry.multiLidarPipeline =
            std::make_shared<MultiLidarPipelineType>(settings_, lidarNames.size(), clock_, approximator_);
        entry.multiLidarPipeline->setPose(pose);
        entry.multiLidarPipeline->setName(name);
    }
    entry.multiLidarPipeline->setLogger(logger.getSubLogger(name + "MultiLidarPL"));
    // Only the stop signal is connected, because this pipeline is started by hand at the end of
    // the function.
    controlStartAndStop(entry.multiLidarPipeline, false);
    auto multiLidar = entry.multiLidarPipeline;
    for (const std::string& member : lidarNames) {
        Modules& memberModules = lookupEntry(singleLidars_, member);
        data_connections_ += memberModules.trackerPipeline->connectTrackables(
            [multiLidar](TrackableMap map) { multiLidar->slot(std::move(map)); });
    }
    buildClusterPipeline(entry, name, true);
    const std::function<void(typename ClusterPipelineType::InputCloud)> clusterInput = entry.clusterPipeline->getSlot();
    data_connections_ += multiLidar->combinedCloudSignal_.connect(
        [clusterInput](typename MultiLidarPipelineType::Cloud cloud) { clusterInput(std::move(cloud)); });
    buildGroupTrackerPipeline(entry, name, pose);
    auto tracker = entry.trackerPipeline;
    data_connections_ += entry.clusterPipeline->connectClusters(
        [tracker](typename TrackerPipelineType::ClusterMap map) { tracker->slot(std::move(map)); });
    entry.outputFilter = buildOutputFilter(name);
    auto filter = entry.outputFilter;
    // The full path is needed here, as the MultiLidarPipeline section opened above is closed
    // again. By default the tracker feeds the filter directly.
    if (settings_.get<bool>("MultiLidarPipeline.useRegulator", false)) {
        // The group's regulator runs at its merge loop's rate, read (and warned about) once, there.
        entry.regulator = std::make_shared<RegulatorType>(multiLidar->loopSettings().periodNs(), clock_);
        entry.regulator->setMergeFunction(&combineHeldTrackables<Frame>);
        auto regulator = entry.regulator;
        data_connections_ +=
            tracker->connectTrackables([regulator](TrackableMap map) { regulator->slot(std::move(map)); });
        data_connections_ += regulator->connect([filter](TrackableMap map) { filter->slot(std::move(map)); });
    } else {
        data_connections_ += tracker->connectTrackables([filter](TrackableMap map) { filter->slot(std::move(map)); });
    }
    // Started last, once everything downstream is connected, so that no combined cloud is emitted
    // before there is a receiver. The group's merging thus does not wait for the pipeline's own
    // start().
    multiLidar->start();
}

// Single lidars are searched first, so a single lidar hides a group of the same name. A name found
// in neither table throws std::out_of_range.
template <class P, class PolarT, class VM, class OM>
typename TrackablePipeline<P, PolarT, VM, OM>::Modules&
TrackablePipeline<P, PolarT, VM, OM>::modules(const std::string& name) {
    if (singleLidars_.count(name) > 0) {
        return singleLidars_.at(name);
    }
    return lookupEntry(groups_, name);
}

template <class P, class PolarT, class VM, class OM>
const typename TrackablePipeline<P, PolarT, VM, OM>::Modules&
TrackablePipeline<P, PolarT, VM, OM>::modules(const std::string& name) const {
    if (singleLidars_.count(name) > 0) {
        return singleLidars_.at(name);
    }
    return lookupEntry(groups_, name);
}

template <class P, class PolarT, class VM, class OM>
void TrackablePipeline<P, PolarT, VM, OM>::start() {
    LaunchPipeline::start();
    logger.debugStream() << "TrackablePipeline: start";
}

// Can be called repeatedly: the first call clears clock_, and later ones, including the
// destructor's, return at once.
template <class P, class PolarT, class VM, class OM>
void TrackablePipeline<P, PolarT, VM, OM>::stop() {
    if (!clock_) {
        return;
    }
    // Has to come before the clock is let go below, and is done ahead of stopping the modules.
    clock_->limitBlocks(STOP_BLOCK_LIMIT);
    LaunchPipeline::stop();
    // Modules are released only after they were stopped. The entries themselves stay in the tables
    // with null pointers, so modules() still finds the names afterwards.
    for (auto& entry : singleLidars_) {
        entry.second.release();
    }
    for (auto& entry : groups_) {
        entry.second.release();
    }
    clock_.reset();
    scheduler_.reset();
    approximator_.reset();
    logger.debugStream() << "TrackablePipeline: stopped";
}

// The template definitions are in this source file, so other sources can link only against the
// frames instantiated here.
#define VARNELLO_TRACKABLE_PIPELINE(F)                                                                                 \
    template void combineHeldTrackables<F>(varnello::modules::TrackableMap<F>&, varnello::modules::TrackableMap<F>&);  \
    template class TrackablePipeline<ytl::Cart<float, F>, K7Polar, TrackerModels<F>::Vehicle, TrackerModels<F>::Other>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_TRACKABLE_PIPELINE)
#undef VARNELLO_TRACKABLE_PIPELINE

}  // namespace varnello::pellin::modules
