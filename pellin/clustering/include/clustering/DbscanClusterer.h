#pragma once

#include <cstdint>
#include <vector>

#include <clustering/ClusterTypes.h>
#include <logging_manager/LoggedComponent.h>
#include <ytl/Producer.h>

namespace varnello {

class SettingsManager;

namespace pellin {
namespace modules {

// Density clustering in the horizontal plane: the valid points are flattened, thinned to one
// centroid per voxel, the centroids clustered by DBSCAN, and every point takes the cluster of
// its voxel's centroid. P is the position column that is clustered, T... the cloud's columns.
template <class P, class... T>
class DbscanClusterer
    : public ytl::Producer<ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, ytl::ClusterID, T...>>,
      public LoggedComponent {
public:
    using InputCloud = ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, T...>;
    using OutputCloud = ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, ytl::ClusterID, T...>;

    DbscanClusterer();
    ~DbscanClusterer() override;

    void loadSettings(SettingsManager& settings);

    // Labels the cloud and emits it before returning.
    void cluster(InputCloud cloud);

    double epsilon() const noexcept { return epsilon_; }
    std::int32_t minPointsInEpsilonRadius() const noexcept { return minPoints_; }
    std::int32_t numberOfThreads() const noexcept { return threads_; }
    double leafSize() const noexcept { return leafSize_; }

private:
    double epsilon_ = 0.2;
    std::int32_t minPoints_ = 5;
    std::int32_t threads_ = 4;
    double leafSize_ = 0.05;
};

// The voxel centroids of flat points (x, y pairs): per point the index of its voxel's centroid,
// and the centroids' x and y. PCL's voxel grid is used when it indexes its voxels; when it
// declines (too many voxels for its indices) the voxels are formed by hashing instead.
struct VoxelCentroids {
    std::vector<std::size_t> centroidOf;
    std::vector<float> centroids;  // x, y per centroid
};
VoxelCentroids voxelCentroids(const std::vector<float>& flat, float leafSize, bool allowPcl = true);

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
