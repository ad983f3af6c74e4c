#pragma once

#include <functional>
#include <memory>
#include <string>

#include <pellin/clustering/CCClusterer.h>
#include <pellin/clustering/Classifier.h>
#include <pellin/clustering/ClusterDecorations.h>
#include <pellin/clustering/ClusterFilter.h>
#include <pellin/clustering/ClusterMap.h>
#include <pellin/clustering/ClusterPackager.h>
#include <pellin/clustering/DbscanClusterer.h>
#include <pellin/clustering/Decorator.h>
#include <pellin/clustering/EuclideanClusterer.h>
#include <pellin/clustering/HVClusterer.h>
#include <core/LaunchPipeline.h>
#include <ytl/Signal.h>

namespace varnello {

class SettingsManager;

namespace pellin {
namespace modules {

// The object-forming stage of a tracking chain: a foreground cloud is labelled by the chosen
// clusterer, grouped into clusters, decorated with object states, classified, split (when an
// object splitter is available and enabled) and filtered. Everything runs on the thread that
// feeds the input; the cluster map, the clustered cloud and the ID cloud are delivered, in this
// order, before the input returns.
template <class FramePoint, class PolarType>
class ClusterPipeline : public varnello::modules::LaunchPipeline {
public:
    using Frame = typename FramePoint::frame_type;
    using Types = varnello::modules::ClusterTypes<Frame>;
    using InputCloud = typename Types::InputCloud;
    using LabelledCloud = typename Types::LabelledCloud;
    using IDCloud = typename Types::IDCloud;
    using ClusteredCloud = typename Types::ClusteredCloud;
    using Cluster = typename Types::Cluster;
    using ClusterMap = varnello::modules::ClusterMap<Frame>;

    struct Settings {
        std::string clusterer;
    };

    static const std::string CC_CLUSTERER_NAME;
    static const std::string HV_CLUSTERER_NAME;
    static const std::string EUCLIDEAN_CLUSTERER_NAME;
    static const std::string DBSCAN_CLUSTERER_NAME;

    // Reads the pipeline's settings at the current path; `sensor` goes to the object splitter.
    // The clusterer's name is taken in any letter case. Throws std::runtime_error for an unknown
    // clusterer name.
    ClusterPipeline(SettingsManager& settings, const ytl::SensorID& sensor, bool warnIfNoClassifierSection);
    explicit ClusterPipeline(Settings settings);
    ClusterPipeline();
    ~ClusterPipeline() override;

    ClusterPipeline(const ClusterPipeline&) = delete;
    ClusterPipeline& operator=(const ClusterPipeline&) = delete;

    // The input; the function refers to this pipeline, which must outlive its connection.
    std::function<void(InputCloud)> getSlot();

    ytl::Connection connectClusters(const std::function<void(ClusterMap)>& callback);
    ytl::Connection connectClustered(const std::function<void(ClusteredCloud)>& callback);
    ytl::Connection connectIDCloud(const std::function<void(IDCloud)>& callback);

    const std::string& clustererName() const noexcept { return clustererName_; }

private:
    struct Splitter;  // the optional object splitter stage
    struct Header {
        ytl::SensorID sensor;
        ytl::Sequence sequence;
        ytl::TimeStamp stamp;
    };

    void setup();
    void feed(InputCloud cloud);
    void feedDecorator(const ClusteredCloud& clustered);
    void feedClassifier(const typename Types::DecoratedMap& decorated);
    template <class Clusterer>
    void wireClusterer(Clusterer& clusterer);

    std::string clustererName_ = CC_CLUSTERER_NAME;
    HVClusterer<FramePoint, ytl::Cart<float, ytl::Default>, PolarType, ytl::Intensity<float>> hv_;
    CCClusterer<FramePoint, FramePoint, ytl::Cart<float, ytl::Default>, PolarType, ytl::Intensity<float>> cc_;
    DbscanClusterer<FramePoint, FramePoint, ytl::Cart<float, ytl::Default>, PolarType, ytl::Intensity<float>> dbscan_;
    varnello::modules::EuclideanClusterer<FramePoint, ytl::Cart<float, ytl::Default>, PolarType, ytl::Intensity<float>>
        euclidean_;
    varnello::modules::ClusterPackager<varnello::modules::CloudHeader, ytl::ClusterID, FramePoint,
                                       ytl::Cart<float, ytl::Default>, ytl::Intensity<float>>
        packager_;
    varnello::modules::Decorator<ytl::ClusterID, Cluster, core::State, Cluster> decorator_;
    std::unique_ptr<Splitter> splitter_;
    ClusterFilter<ClusterMap, Cluster> filter_;
    ytl::Signal<ClusterMap> clustersSignal_;
    std::unique_ptr<Header> header_;
    ClusterClassifier<Frame> classifier_;
    ytl::Signal<IDCloud> idCloudSignal_;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
