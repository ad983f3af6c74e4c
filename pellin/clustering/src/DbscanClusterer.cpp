/*
 * Labels a whole cloud by clustering just its valid positions. The valid points are pulled out
 * together with their owners, VoxelDbscan clusters them, and the owners lead the resulting ids
 * back into a label column as long as the cloud, which is then attached and produced.
 */
#include <pellin/clustering/DbscanClusterer.h>

#include <utility>
#include <vector>

#include <logging_manager/LoggingManager.h>
#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pellin {
namespace modules {

template <class P, class... T>
DbscanClusterer<P, T...>::DbscanClusterer() {
    setLogger(LoggingManager::getInstance().getLogger("Dbscan Clusterer"));
}

template <class P, class... T>
DbscanClusterer<P, T...>::~DbscanClusterer() = default;

// Each current value serves as the fallback for its key. cluster builds its VoxelDbscan from
// settings_ on every call, so newly loaded values apply from the next cloud.
template <class P, class... T>
void DbscanClusterer<P, T...>::loadSettings(SettingsManager& settings) {
    Settings& s = settings_;
    s.epsilon = settings.get<double>("epsilon", s.epsilon);
    s.minPointsInEpsilonRadius = settings.get<std::int32_t>("minPointsInEpsilonRadius", s.minPointsInEpsilonRadius);
    s.numberOfThreads = settings.get<std::int32_t>("numberOfThreads", s.numberOfThreads);
    s.leafSize = settings.get<double>("leafSize", s.leafSize);
}

template <class P, class... T>
void DbscanClusterer<P, T...>::cluster(InputCloud cloud) {
    varnello::modules::ValidPositions valid = varnello::modules::validPositions(cloud.template getSlice<P>());
    varnello::modules::LabelColumn labels(cloud.size());
    // Without valid points the labels keep their initial values, but the cloud is still produced,
    // so listeners get one output per input.
    if (valid.positions.empty()) {
        getLogger().debugStream()
            << "Point cloud slotted into DbscanCluster did not have enough valid points to cluster";
    } else {
        // Moving positions out does not touch owners, so the order in which these arguments are
        // evaluated makes no difference.
        varnello::modules::assignClusterIds(VoxelDbscan(settings_).cluster(std::move(valid.positions)), valid.owners,
                                            labels);
    }
    // The cloud is moved last, after its size and positions have been read.
    this->produce(varnello::modules::attachLabels(labels, std::move(cloud)));
}

#define VARNELLO_DBSCAN_CLUSTERER(F)                                                                                   \
    template class DbscanClusterer<ytl::Cart<float, F>, ytl::Cart<float, F>, ytl::Cart<float, ytl::Default>,           \
                                   varnello::modules::PolarPoint, ytl::Intensity<float>>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_DBSCAN_CLUSTERER)
#undef VARNELLO_DBSCAN_CLUSTERER

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
