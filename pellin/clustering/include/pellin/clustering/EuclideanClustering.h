#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <pellin/clustering/Labelling.h>

namespace varnello {
namespace modules {

// Groups the positions linked by chains of neighbours no farther apart than a tolerance (PCL's
// Euclidean cluster extraction over a kd-tree; PCL stays behind this interface). Clusters
// smaller than the minimum or larger than the maximum stay unlabelled. Clusters are numbered
// largest first. The kd-tree is kept between calls, so one thread at a time may cluster.
class EuclideanClustering {
public:
    struct Settings {
        // Largest distance between neighbours, metres.
        double clusterTolerance = 0.3;
        // Fewest and most points of a cluster.
        std::int32_t minClusterSize = 5;
        std::int32_t maxClusterSize = 1000;
    };

    EuclideanClustering();
    ~EuclideanClustering();
    EuclideanClustering(const EuclideanClustering&) = delete;
    EuclideanClustering& operator=(const EuclideanClustering&) = delete;

    // One label per position; a position with an infinite or NaN coordinate stays unlabelled. The positions are taken over and let
    // go once copied into the search, to keep the peak of memory low.
    LocalLabels cluster(std::vector<Position3> positions, const Settings& settings);

private:
    LocalLabels clusterAll(std::vector<Position3> positions, const Settings& settings);

    struct Search;
    std::unique_ptr<Search> search_;
};

}  // namespace modules
}  // namespace varnello
