#pragma once

#include <cstdint>
#include <vector>

#include <pellin/clustering/ClusterTypes.h>
#include <pellin/clustering/VoxelDbscan.h>
#include <logging_manager/LoggedComponent.h>
#include <ytl/Producer.h>

namespace varnello {

class SettingsManager;

namespace pellin {
namespace modules {

// Density clustering in the horizontal plane: the valid points are flattened, thinned to one
// centroid per voxel, the centroids clustered by DBSCAN, and every point takes the cluster of
// its voxel's centroid. P is the position column that is clustered, T... the cloud's columns.
// The labelling is VoxelDbscan's; the stage picks the valid points, draws the identifiers and
// emits. One thread at a time may use a clusterer.
template <class P, class... T>
class DbscanClusterer
    : public ytl::Producer<ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, ytl::ClusterID, T...>>,
      public LoggedComponent {
public:
    using InputCloud = ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, T...>;
    using OutputCloud = ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, ytl::ClusterID, T...>;
    using Settings = VoxelDbscan::Settings;

    DbscanClusterer();
    ~DbscanClusterer() override;

    // Reads "epsilon", "minPointsInEpsilonRadius", "numberOfThreads" and "leafSize" at the
    // current section; a missing key keeps the present value.
    void loadSettings(SettingsManager& settings);

    // Labels the cloud and emits it before returning; a cloud with valid points and an epsilon
    // that is not positive throws std::invalid_argument (nothing is emitted).
    void cluster(InputCloud cloud);

    const Settings& settings() const noexcept { return settings_; }
    double epsilon() const noexcept { return settings_.epsilon; }
    std::int32_t minPointsInEpsilonRadius() const noexcept { return settings_.minPointsInEpsilonRadius; }
    std::int32_t numberOfThreads() const noexcept { return settings_.numberOfThreads; }
    double leafSize() const noexcept { return settings_.leafSize; }

private:
    Settings settings_;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
