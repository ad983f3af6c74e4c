/*
 * Adapts point clouds to EuclideanClustering. A slot call takes the cloud's valid positions, has
 * them clustered, writes the resulting identifiers into a label column and produces the cloud with
 * that column attached. The settings read by loadSettings stay in settings_ and apply to the next
 * slot call.
 */
#include <pellin/clustering/EuclideanClusterer.h>

#include <utility>
#include <vector>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace modules {

template <class P, class... Rest>
EuclideanClusterer<P, Rest...>::EuclideanClusterer() : clustering_(std::make_unique<EuclideanClustering>()) {}

template <class P, class... Rest>
EuclideanClusterer<P, Rest...>::~EuclideanClusterer() = default;

template <class P, class... Rest>
void EuclideanClusterer<P, Rest...>::loadSettings(SettingsManager& settings) {
    Settings& s = settings_;
    // The present value is passed as the default, so a key that is absent leaves its setting
    // unchanged.
    s.clusterTolerance = settings.get<double>("clusterTolerance", s.clusterTolerance);
    s.minClusterSize = settings.get<std::int32_t>("minClusterSize", s.minClusterSize);
    s.maxClusterSize = settings.get<std::int32_t>("maxClusterSize", s.maxClusterSize);
}

template <class P, class... Rest>
void EuclideanClusterer<P, Rest...>::slot(InputCloud cloud) {
    ValidPositions valid = validPositions(cloud.template getSlice<P>());
    LabelColumn labels(cloud.size());
    // A cloud without valid positions skips the clustering but is still produced below.
    if (!valid.positions.empty()) {
        // The owners lead from the compacted positions back to the rows of the cloud, which keeps
        // its invalid points.
        assignClusterIds(clustering_->cluster(std::move(valid.positions), settings_), valid.owners, labels);
    }
    this->produce(attachLabels(labels, std::move(cloud)));
}

#define VARNELLO_EUCLIDEAN_CLUSTERER(F)                                                                                \
    template class EuclideanClusterer<ytl::Cart<float, F>, ytl::Cart<float, ytl::Default>, PolarPoint,                 \
                                      ytl::Intensity<float>>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_EUCLIDEAN_CLUSTERER)
#undef VARNELLO_EUCLIDEAN_CLUSTERER

}  // namespace modules
}  // namespace varnello
