/*
 * Runs a point cloud through a chain of stages joined by signals: the clusterer chosen by name,
 * the packager, the decorator, the classifier, the object splitter when enabled, and the filter,
 * whose output is published as the final clusters. The constructors load what they need and then
 * call setup, which makes the connections; after that, feed pushes a cloud in at the front. The
 * labelled cloud also leaves on a side branch as an ID cloud. header_ carries the sensor and time
 * stamp of the current cloud from feedDecorator to feedClassifier, around the decorator.
 */
#include <pellin/clustering/ClusterPipeline.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <pellin/segmentation/ObjectSplitter.h>

namespace varnello {
namespace pellin {
namespace modules {

// The object splitter joins the chain when its settings enable it.
template <class FramePoint, class PolarType>
struct ClusterPipeline<FramePoint, PolarType>::Splitter {
    // Becomes true only through loadSettings, so a pipeline built without a SettingsManager runs
    // with no splitter in its chain.
    bool enabled = false;
    ObjectSplitter<ClusterMap, Cluster, FramePoint> splitter;

    void loadSettings(SettingsManager& settings, const ytl::SensorID& sensor) {
        splitter.loadSettings(settings, sensor);
        enabled = splitter.settings().enable;
    }
    ytl::Connection connectOutput(const std::function<void(ClusterMap)>& callback) {
        return splitter.connectObjects(callback);
    }
    void slot(ClusterMap map) { splitter.slot(std::move(map)); }
};

// The four names must stay in lower case: setup compares them with a lower-cased copy of the
// configured name, so a capital letter here could never match.
template <class FramePoint, class PolarType>
const std::string ClusterPipeline<FramePoint, PolarType>::CC_CLUSTERER_NAME = "cc";
template <class FramePoint, class PolarType>
const std::string ClusterPipeline<FramePoint, PolarType>::HV_CLUSTERER_NAME = "hv";
template <class FramePoint, class PolarType>
const std::string ClusterPipeline<FramePoint, PolarType>::EUCLIDEAN_CLUSTERER_NAME = "euclidean";
template <class FramePoint, class PolarType>
const std::string ClusterPipeline<FramePoint, PolarType>::DBSCAN_CLUSTERER_NAME = "dbscan";

// All sections are read before setup runs, because setup looks at the clusterer name and
// splitter_->enabled once to decide the wiring. A section that is absent leaves its stage as it
// was constructed.
template <class FramePoint, class PolarType>
ClusterPipeline<FramePoint, PolarType>::ClusterPipeline(SettingsManager& settings, const ytl::SensorID& sensor,
                                                        bool warnIfNoClassifierSection)
    : LaunchPipeline("ClusterPL"), decorator_(&varnello::modules::ClusterDecorations::state<Frame>),
      splitter_(std::make_unique<Splitter>()) {
    clustererName_ = settings.get<std::string>("clusterer", clustererName_);
    const auto readSection = [&settings](const char* section, auto&& read) {
        if (settings.exists(section)) {
            // A named local, so that the guard lives until read() has returned; an unnamed
            // temporary would be gone before the first key is read.
            const utils::SettingsPathManager guard(settings, section);
            read();
        }
    };
    readSection("HVClusterer", [&] { hv_.loadSettings(settings); });
    readSection("CCClusterer", [&] { cc_.loadSettings(settings); });
    readSection("EuclideanClusterer", [&] { euclidean_.loadSettings(settings); });
    readSection("DbscanClusterer", [&] { dbscan_.loadSettings(settings); });
    readSection("ClusterFilter", [&] { filter_.loadSettings(settings); });
    readSection("ClusterSplitter", [&] { splitter_->loadSettings(settings, sensor); });
    // Checked here as well as in readSection so that a missing section can be reported, and only
    // when the caller asked for the warning.
    if (!settings.exists("ClusterClassifier")) {
        if (warnIfNoClassifierSection) {
            getLogger().warnStream() << "'ClusterClassifier' section missing; defaults will be used";
        }
    } else {
        readSection("ClusterClassifier", [&] { classifier_.loadSettings(settings, false); });
    }
    setup();
}

template <class FramePoint, class PolarType>
ClusterPipeline<FramePoint, PolarType>::ClusterPipeline(Settings settings)
    : LaunchPipeline("ClusterPL"), clustererName_(std::move(settings.clusterer)),
      decorator_(&varnello::modules::ClusterDecorations::state<Frame>), splitter_(std::make_unique<Splitter>()) {
    setup();
}

template <class FramePoint, class PolarType>
ClusterPipeline<FramePoint, PolarType>::ClusterPipeline() : ClusterPipeline(Settings{CC_CLUSTERER_NAME}) {}

// The body runs before any member is destroyed, so stop() still finds the stages and connections
// alive. Splitter is a complete type at this point, which deleting it requires.
template <class FramePoint, class PolarType>
ClusterPipeline<FramePoint, PolarType>::~ClusterPipeline() {
    stop();
}

// Gives the chosen clusterer its two outlets: the packager, which feeds the rest of the chain, and
// the ID cloud signal for outside listeners. Only the clusterer in use is wired, so the other
// three have no path into the chain.
template <class FramePoint, class PolarType>
template <class Clusterer>
void ClusterPipeline<FramePoint, PolarType>::wireClusterer(Clusterer& clusterer) {
    data_connections_.push_back(clusterer.connect([this](LabelledCloud cloud) { packager_.slot(IDCloud(cloud)); }));
    data_connections_.push_back(
        clusterer.connect([this](LabelledCloud cloud) { idCloudSignal_(IDCloud(std::move(cloud))); }));
}

// Connects the stages from the last to the first, then the clusterer. The handlers capture this,
// so the pipeline must stay at its address for as long as the connections exist. Changing the
// splitter's enabled flag or the clusterer name afterwards does not rewire anything.
template <class FramePoint, class PolarType>
void ClusterPipeline<FramePoint, PolarType>::setup() {
    data_connections_.push_back(filter_.connect([this](ClusterMap map) { clustersSignal_(std::move(map)); }));
    if (splitter_->enabled) {
        data_connections_.push_back(splitter_->connectOutput([this](ClusterMap map) { filter_.slot(std::move(map)); }));
    }
    data_connections_.push_back(
        decorator_.connect([this](typename Types::DecoratedMap decorated) { feedClassifier(decorated); }));
    // With the splitter enabled the path is classifier, splitter, filter; otherwise the classifier
    // feeds the filter directly. Exactly one of the two is connected, since both together would
    // send each map to the filter twice.
    if (splitter_->enabled) {
        data_connections_.push_back(
            classifier_.classifiedSignal.connect([this](ClusterMap map) { splitter_->slot(std::move(map)); }));
    } else {
        data_connections_.push_back(
            classifier_.classifiedSignal.connect([this](ClusterMap map) { filter_.slot(std::move(map)); }));
    }
    data_connections_.push_back(packager_.connect([this](ClusteredCloud clustered) { feedDecorator(clustered); }));
    // The name in any letter case ("HV", "DBSCAN" in the shipped templates); it is kept in lower
    // case, the form the comparisons below and in feed use.
    std::string name = clustererName_;
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The lower-case form is stored only when it is a known name: "HV" becomes "hv", while "Foo"
    // stays "Foo" so that the exception below quotes it as it was configured.
    if (name == HV_CLUSTERER_NAME || name == CC_CLUSTERER_NAME || name == EUCLIDEAN_CLUSTERER_NAME ||
        name == DBSCAN_CLUSTERER_NAME) {
        clustererName_ = name;
    }
    if (clustererName_ == HV_CLUSTERER_NAME) {
        wireClusterer(hv_);
    } else if (clustererName_ == CC_CLUSTERER_NAME) {
        wireClusterer(cc_);
    } else if (clustererName_ == EUCLIDEAN_CLUSTERER_NAME) {
        wireClusterer(euclidean_);
    } else if (clustererName_ == DBSCAN_CLUSTERER_NAME) {
        wireClusterer(dbscan_);
    } else {
        throw std::runtime_error("'" + clustererName_ + "' is not a valid clusterer");
    }
}

// Hands the cloud to the clusterer that setup wired. The last branch can stand for "cc" without a
// test, because setup throws for an unknown name and so no pipeline with one is ever constructed.
template <class FramePoint, class PolarType>
void ClusterPipeline<FramePoint, PolarType>::feed(InputCloud cloud) {
    if (clustererName_ == HV_CLUSTERER_NAME) {
        hv_.cluster(std::move(cloud));
    } else if (clustererName_ == EUCLIDEAN_CLUSTERER_NAME) {
        euclidean_.slot(std::move(cloud));
    } else if (clustererName_ == DBSCAN_CLUSTERER_NAME) {
        dbscan_.cluster(std::move(cloud));
    } else {
        cc_.cluster(std::move(cloud));
    }
}

// Stores the header of the cloud before passing on its clusters. The order matters:
// decorator_.slot leads to feedClassifier, which reads header_, so storing it afterwards would
// stamp the map with the previous cloud's data.
template <class FramePoint, class PolarType>
void ClusterPipeline<FramePoint, PolarType>::feedDecorator(const ClusteredCloud& clustered) {
    const auto& meta = clustered.getCloud().getMeta();
    header_ = std::make_unique<Header>(Header{static_cast<const ytl::SensorID&>(meta),
                                              static_cast<const ytl::Sequence&>(meta),
                                              static_cast<const ytl::TimeStamp&>(meta)});
    decorator_.slot(typename Types::ClusterTable(clustered.begin(), clustered.end()));
}

// Turns each decorated row into a classifier input under the same key: the state computed by the
// decorator, the cluster itself and the class unknown, which is the starting point for the
// classifier. The sensor of each measured state comes from the cluster's own header, not from
// header_.
template <class FramePoint, class PolarType>
void ClusterPipeline<FramePoint, PolarType>::feedClassifier(const typename Types::DecoratedMap& decorated) {
    ClusterMap map;
    for (const auto& row : decorated) {
        const Cluster& cluster = static_cast<const Cluster&>(row.second);
        const ytl::SensorID& sensor = static_cast<const ytl::SensorID&>(cluster.getHeader());
        map.insert(row.first,
                   ytl::Compound<varnello::modules::MeasuredState, Cluster, Classification>(
                       varnello::modules::MeasuredState(ytl::Compound<ytl::SensorID>(sensor),
                                                        TrackableState(static_cast<const core::State&>(row.second))),
                       cluster, Classification::unknown));
    }
    // header_ is null until feedDecorator has run once; then the map keeps the stamp and sensor it
    // was constructed with.
    if (header_) {
        static_cast<ytl::TimeStamp&>(map) = header_->stamp;
        static_cast<ytl::SensorID&>(map) = header_->sensor;
    }
    classifier_.slot(std::move(map));
}

// The returned function holds a plain pointer to this pipeline and must not be called after the
// pipeline is destroyed.
template <class FramePoint, class PolarType>
std::function<void(typename ClusterPipeline<FramePoint, PolarType>::InputCloud)>
ClusterPipeline<FramePoint, PolarType>::getSlot() {
    return [this](InputCloud cloud) { feed(std::move(cloud)); };
}

// Delivers the end of the chain, after classification, optional splitting and filtering.
template <class FramePoint, class PolarType>
ytl::Connection
ClusterPipeline<FramePoint, PolarType>::connectClusters(const std::function<void(ClusterMap)>& callback) {
    return clustersSignal_.connect(callback);
}

// Taps the packager directly, so these clusters carry no class yet and include those the filter
// may remove later.
template <class FramePoint, class PolarType>
ytl::Connection
ClusterPipeline<FramePoint, PolarType>::connectClustered(const std::function<void(ClusteredCloud)>& callback) {
    return packager_.connect(callback);
}

template <class FramePoint, class PolarType>
ytl::Connection ClusterPipeline<FramePoint, PolarType>::connectIDCloud(const std::function<void(IDCloud)>& callback) {
    return idCloudSignal_.connect(callback);
}

// The member definitions live in this source file, so users can link only against the frames
// instantiated here; a new frame has to be added to the list macro.
#define VARNELLO_CLUSTER_PIPELINE(F) template class ClusterPipeline<ytl::Cart<float, F>, varnello::modules::PolarPoint>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_CLUSTER_PIPELINE)
#undef VARNELLO_CLUSTER_PIPELINE

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
