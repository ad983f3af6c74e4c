#pragma once

#include <cstdint>
#include <memory>

#include <pellin/clustering/ClusterTypes.h>
#include <pellin/clustering/EuclideanClustering.h>
#include <ytl/Producer.h>

namespace varnello {

class SettingsManager;

namespace modules {

// Groups the points linked by chains of neighbours no farther apart than a tolerance (PCL's
// Euclidean cluster extraction over a kd-tree). It clusters the first column (the frame
// position, as every clusterer does) and hands only points with finite coordinates to the
// labelling, EuclideanClustering. Clusters are numbered largest first. One thread at a time may
// use a clusterer.
template <class P, class... Rest>
class EuclideanClusterer : public ytl::Producer<ytl::Cloud<CloudHeader, ytl::SoA, ytl::ClusterID, P, Rest...>> {
public:
    using InputCloud = ytl::Cloud<CloudHeader, ytl::SoA, P, Rest...>;
    using OutputCloud = ytl::Cloud<CloudHeader, ytl::SoA, ytl::ClusterID, P, Rest...>;
    using Settings = EuclideanClustering::Settings;

    EuclideanClusterer();
    ~EuclideanClusterer() override;

    // Reads "clusterTolerance", "minClusterSize" and "maxClusterSize" at the current section; a
    // missing key keeps the present value.
    void loadSettings(SettingsManager& settings);

    // Labels the cloud and emits it before returning.
    void slot(InputCloud cloud);

    const Settings& settings() const noexcept { return settings_; }
    double clusterTolerance() const noexcept { return settings_.clusterTolerance; }
    std::int32_t minClusterSize() const noexcept { return settings_.minClusterSize; }
    std::int32_t maxClusterSize() const noexcept { return settings_.maxClusterSize; }

private:
    Settings settings_;
    // The kd-tree and the extraction, kept between clouds.
    std::unique_ptr<EuclideanClustering> clustering_;
};

}  // namespace modules
}  // namespace varnello
