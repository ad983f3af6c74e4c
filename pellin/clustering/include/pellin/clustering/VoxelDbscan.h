#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <pellin/clustering/Labelling.h>

namespace varnello {
namespace pellin {
namespace modules {

// The voxel centroids of flat points (x, y pairs): per point the index of its voxel's centroid,
// and the centroids' x and y. PCL's voxel grid is used when it indexes its voxels; when it
// declines (too many voxels for its indices) the voxels are formed by hashing instead.
struct VoxelCentroids {
    std::vector<std::size_t> centroidOf;
    std::vector<float> centroids;  // x, y per centroid
};
VoxelCentroids voxelCentroids(const std::vector<float>& flat, float leafSize, bool allowPcl = true);

// Density clustering in the horizontal plane: the points are thinned to one centroid per voxel,
// the centroids clustered by Dbscan, and every point takes the cluster of its voxel's centroid
// (noise stays 0). Clusters are numbered in order of their first point. Holds only its settings.
class VoxelDbscan {
public:
    struct Settings {
        // Neighbourhood radius, metres; clustering points with one that is not positive throws
        // std::invalid_argument "epsilon needs to be positive".
        double epsilon = 0.2;
        // Neighbours (the point itself included) that make a core point.
        std::int32_t minPointsInEpsilonRadius = 5;
        // Threads of the grid build.
        std::int32_t numberOfThreads = 4;
        // Side of the thinning voxels, metres.
        double leafSize = 0.05;
    };

    explicit VoxelDbscan(const Settings& settings) : settings_(settings) {}

    // One label per position (z is only checked); a position with an infinite or NaN coordinate
    // stays unlabelled. The positions are taken
    // over and let go once flattened, to keep the peak of memory low.
    varnello::modules::LocalLabels cluster(std::vector<varnello::modules::Position3> positions) const;

private:
    varnello::modules::LocalLabels clusterAll(std::vector<varnello::modules::Position3> positions) const;

    Settings settings_;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
