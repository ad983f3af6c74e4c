#pragma once

#include <utility>

#include <ytl/Cloud.h>
#include <ytl/Cluster.h>
#include <ytl/Producer.h>

namespace varnello {
namespace modules {

// Groups the points of a labelled cloud by identifier (identifier 0, no cluster, is skipped).
template <class M, class ID, class... T>
class ClusterPackager : public ytl::Producer<ytl::ClusteredCloud<M, ID, T...>> {
public:
    using InputCloud = ytl::Cloud<M, ytl::SoA, ID, T...>;
    using OutputCloud = ytl::ClusteredCloud<M, ID, T...>;

    ClusterPackager() = default;
    ~ClusterPackager() override = default;

    void slot(InputCloud cloud) { this->produce(OutputCloud(std::move(cloud))); }
};

}  // namespace modules
}  // namespace varnello
