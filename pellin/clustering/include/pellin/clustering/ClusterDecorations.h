#pragma once

#include <cstdint>

#include <pellin/clustering/ClusterTypes.h>
#include <core/State.h>

namespace varnello {
namespace modules {

// The measured object state of a cluster: an oriented 2-D box (an L-shape fit seen from four
// viewpoints around the cluster, the best supported one kept) at mid height of the points.
class ClusterDecorations {
public:
    struct BoundingBox {
        float centerX = 0.0f;
        float centerY = 0.0f;
        float heading = 0.0f;
        float zMin = 0.0f;
        float zMax = 0.0f;
        float length = 0.0f;
        float width = 0.0f;
        std::int32_t edgePointCount = 0;
    };

    template <class Frame>
    using Cluster = typename ClusterTypes<Frame>::Cluster;
    // Per point its position relative to the viewpoint and its frame position.
    template <class Frame>
    using PointSet = ytl::SoA<ytl::Cart<float, ytl::Default>, ytl::Cart<float, Frame>>;

    // Position (box centre at mid height), heading and dimensions of the cluster's box;
    // std::invalid_argument for a cluster without points.
    template <class Frame>
    static core::State state(const Cluster<Frame>& cluster);

    // The L-shape box of the point set seen from the origin of its relative column;
    // std::invalid_argument for an empty set.
    template <class Frame>
    static BoundingBox calculateBoundingBox(const PointSet<Frame>& points);

    // The axis-aligned box of the frame positions (NaN coordinates ignored); every point counts
    // as edge support.
    template <class Frame>
    static BoundingBox axisAlignedBox(const PointSet<Frame>& points);
};

}  // namespace modules
}  // namespace varnello
