/*
 * Groups positions with PCL's Euclidean cluster extraction and returns one local label per
 * position. cluster hands the positions to clusterFinitePositions, which calls clusterAll with the
 * finite ones. Labels count from 1 per call, and 0 marks a position that belongs to no cluster.
 */
#include <pellin/clustering/EuclideanClustering.h>

#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>
#include <pcl/segmentation/extract_clusters.h>

#include <utility>

namespace varnello {
namespace modules {

// Keeps the search tree and the extraction object alive between calls. Both are changed by
// clusterAll, so one instance must not run two calls at once.
struct EuclideanClustering::Search {
    Search() : tree(new pcl::search::KdTree<pcl::PointXYZ>(true)) {}

    pcl::search::KdTree<pcl::PointXYZ>::Ptr tree;
    pcl::EuclideanClusterExtraction<pcl::PointXYZ> extraction;
};

EuclideanClustering::EuclideanClustering() : search_(std::make_unique<Search>()) {}

EuclideanClustering::~EuclideanClustering() = default;

LocalLabels EuclideanClustering::cluster(std::vector<Position3> positions, const Settings& settings) {
    return clusterFinitePositions(
        std::move(positions), [&](std::vector<Position3> finite) { return clusterAll(std::move(finite), settings); });
}

LocalLabels EuclideanClustering::clusterAll(std::vector<Position3> positions, const Settings& settings) {
    LocalLabels result;
    result.labels.assign(positions.size(), 0);
    if (positions.empty()) {
        return result;
    }
    pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
    cloud->reserve(positions.size());
    for (const Position3& p : positions) {
        cloud->push_back(pcl::PointXYZ(p.x, p.y, p.z));
    }
    // The points are in the PCL cloud by now. Swapping with an empty vector releases the memory
    // before the extraction, whereas clear() would keep the capacity.
    std::vector<Position3>().swap(positions);
    pcl::EuclideanClusterExtraction<pcl::PointXYZ>& extraction = search_->extraction;
    extraction.setClusterTolerance(settings.clusterTolerance);
    extraction.setMinClusterSize(settings.minClusterSize);
    extraction.setMaxClusterSize(settings.maxClusterSize);
    extraction.setSearchMethod(search_->tree);
    extraction.setInputCloud(cloud);
    std::vector<pcl::PointIndices> clusters;
    extraction.extract(clusters);
    for (const pcl::PointIndices& members : clusters) {
        // Counting before use makes the first cluster 1. Groups outside the size limits are not
        // returned by PCL, so their points keep 0.
        ++result.count;
        for (const pcl::index_t index : members.indices) {
            result.labels[static_cast<std::size_t>(index)] = result.count;
        }
    }
    return result;
}

}  // namespace modules
}  // namespace varnello
