/*
 * Runs a density clustering on voxel centroids instead of on the points themselves. clusterAll
 * drops the height, has voxelCentroids reduce the points to one centroid per occupied square and
 * remember each point's centroid, and passes the centroids to Dbscan. Each point then takes the
 * label of its centroid, renumbered from 1. The voxels come from PCL where it can index them and
 * from a hand-written map otherwise.
 */
#include <pellin/clustering/VoxelDbscan.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <pcl/filters/voxel_grid.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <pellin/clustering/Dbscan.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

// PCL's voxel grid over the flat points; false when it did not index its voxels.
bool pclCentroids(const std::vector<float>& flat, float leafSize, VoxelCentroids& result) {
    const std::size_t n = flat.size() / 2;
    pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
    cloud->reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // With every z at 0 the grid has a single layer, so the voxels are squares in x and y.
        cloud->push_back(pcl::PointXYZ(flat[2 * i], flat[2 * i + 1], 0.0f));
    }
    pcl::VoxelGrid<pcl::PointXYZ> grid;
    grid.setInputCloud(cloud);
    grid.setLeafSize(leafSize, leafSize, leafSize);
    grid.setSaveLeafLayout(true);
    pcl::PointCloud<pcl::PointXYZ> centroids;
    grid.filter(centroids);
    // PCL gives up on a grid whose voxel count overflows its integer index, as with a wide extent
    // and a tiny leaf, and then leaves no layout.
    if (grid.getLeafLayout().empty()) {
        return false;
    }
    result.centroidOf.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int index = grid.getCentroidIndexAt(grid.getGridCoordinates(flat[2 * i], flat[2 * i + 1], 0.0f));
        // Each point must lead to an existing centroid, because clusterAll uses the index
        // unchecked. On failure the result is left half filled, and voxelCentroids discards it.
        if (index < 0 || static_cast<std::size_t>(index) >= centroids.size()) {
            return false;
        }
        result.centroidOf[i] = static_cast<std::size_t>(index);
    }
    result.centroids.resize(2 * centroids.size());
    for (std::size_t c = 0; c < centroids.size(); ++c) {
        result.centroids[2 * c] = centroids[c].x;
        result.centroids[2 * c + 1] = centroids[c].y;
    }
    return true;
}

// The same voxels (floor of coordinate / leaf size) formed by hashing; memory follows the number
// of points, whatever the extent.
void hashedCentroids(const std::vector<float>& flat, float leafSize, VoxelCentroids& result) {
    // Sums are kept in double so that adding many float coordinates loses little precision.
    struct Sum {
        double x = 0;
        double y = 0;
        std::size_t count = 0;
    };
    const std::size_t n = flat.size() / 2;
    std::map<std::pair<double, double>, std::size_t> voxels;
    std::vector<Sum> sums;
    result.centroidOf.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Floor keeps the sides of zero apart: with leaf size 0.5, -0.2 falls in voxel -1 and 0.2
        // in voxel 0. Keeping the key in double avoids an overflow for far points. NaN would break
        // the order of the map, so the coordinates must be finite.
        const std::pair<double, double> key(std::floor(static_cast<double>(flat[2 * i]) / leafSize),
                                            std::floor(static_cast<double>(flat[2 * i + 1]) / leafSize));
        // The size of sums is the index that a new voxel will get. If the key exists, emplace
        // changes nothing and returns the earlier index.
        const auto inserted = voxels.emplace(key, sums.size());
        if (inserted.second) {
            sums.emplace_back();
        }
        Sum& sum = sums[inserted.first->second];
        sum.x += flat[2 * i];
        sum.y += flat[2 * i + 1];
        ++sum.count;
        result.centroidOf[i] = inserted.first->second;
    }
    result.centroids.resize(2 * sums.size());
    for (std::size_t c = 0; c < sums.size(); ++c) {
        result.centroids[2 * c] = static_cast<float>(sums[c].x / static_cast<double>(sums[c].count));
        result.centroids[2 * c + 1] = static_cast<float>(sums[c].y / static_cast<double>(sums[c].count));
    }
}

}  // namespace

VoxelCentroids voxelCentroids(const std::vector<float>& flat, float leafSize, bool allowPcl) {
    VoxelCentroids result;
    if (!allowPcl || !pclCentroids(flat, leafSize, result)) {
        // A failed PCL attempt may have filled centroidOf already, so the second method starts
        // from an empty result.
        result = VoxelCentroids();
        hashedCentroids(flat, leafSize, result);
    }
    return result;
}

varnello::modules::LocalLabels VoxelDbscan::cluster(std::vector<varnello::modules::Position3> positions) const {
    return varnello::modules::clusterFinitePositions(
        std::move(positions),
        [this](std::vector<varnello::modules::Position3> finite) { return clusterAll(std::move(finite)); });
}

varnello::modules::LocalLabels VoxelDbscan::clusterAll(std::vector<varnello::modules::Position3> positions) const {
    varnello::modules::LocalLabels result;
    // Leaving before the epsilon check means that a bad epsilon throws only for input with points.
    if (positions.empty()) {
        return result;
    }
    std::vector<float> flat;
    flat.reserve(2 * positions.size());
    for (const varnello::modules::Position3& p : positions) {
        flat.push_back(p.x);
        flat.push_back(p.y);
    }
    std::vector<varnello::modules::Position3>().swap(positions);
    const VoxelCentroids voxels = voxelCentroids(flat, static_cast<float>(settings_.leafSize));
    const float epsilon = static_cast<float>(settings_.epsilon);
    // Written as a negation so that NaN is refused as well as zero and negative values.
    if (!(epsilon > 0.0f)) {
        throw std::invalid_argument("epsilon needs to be positive");
    }
    // Dbscan sees one entry per occupied voxel, however many points lie in it, so the minimum
    // number of neighbours counts voxels. The 2 is the number of coordinates per centroid.
    const std::vector<std::int64_t> density =
        Dbscan(epsilon, settings_.minPointsInEpsilonRadius)
            .cluster(voxels.centroids.data(), voxels.centroids.size() / 2, 2, settings_.numberOfThreads);
    const std::size_t n = flat.size() / 2;
    result.labels.assign(n, 0);
    std::unordered_map<std::int64_t, std::uint32_t> numbers;
    for (std::size_t k = 0; k < n; ++k) {
        const std::int64_t label = density[voxels.centroidOf[k]];
        if (label == 0) {
            continue;
        }
        // A label and its negative name the same cluster. Point labels 7, -7, 0, 2 become 1, 1, 0,
        // 2: numbers follow the first appearance and have no gaps.
        const auto found = numbers.emplace(label < 0 ? -label : label, result.count + 1);
        if (found.second) {
            ++result.count;
        }
        result.labels[k] = found.first->second;
    }
    return result;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
