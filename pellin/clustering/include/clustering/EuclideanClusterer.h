#pragma once

#include <cstdint>
#include <memory>

#include <clustering/ClusterTypes.h>
#include <ytl/Producer.h>

namespace varnello {

class SettingsManager;

namespace modules {

// Groups the points linked by chains of neighbours no farther apart than a tolerance (PCL's
// Euclidean cluster extraction over a kd-tree). It clusters the first column (the frame
// position, as every clusterer does) and hands only points with finite coordinates to PCL.
// Clusters are numbered largest first.
template <class P, class... Rest>
class EuclideanClusterer : public ytl::Producer<ytl::Cloud<CloudHeader, ytl::SoA, ytl::ClusterID, P, Rest...>> {
public:
    using InputCloud = ytl::Cloud<CloudHeader, ytl::SoA, P, Rest...>;
    using OutputCloud = ytl::Cloud<CloudHeader, ytl::SoA, ytl::ClusterID, P, Rest...>;

    EuclideanClusterer();
    ~EuclideanClusterer() override;

    void loadSettings(SettingsManager& settings);

    // Labels the cloud and emits it before returning.
    void slot(InputCloud cloud);

    double clusterTolerance() const noexcept { return tolerance_; }
    std::int32_t minClusterSize() const noexcept { return minSize_; }
    std::int32_t maxClusterSize() const noexcept { return maxSize_; }

private:
    struct Search;  // the kd-tree and the extraction, kept between clouds

    double tolerance_ = 0.3;
    std::int32_t minSize_ = 5;
    std::int32_t maxSize_ = 1000;
    std::unique_ptr<Search> search_;
};

}  // namespace modules
}  // namespace varnello
