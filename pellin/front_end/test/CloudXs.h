#pragma once

// The x coordinates of a cloud's world points, in order: what the fixed-rate loops' tests compare.

#include <ytl/PointTypes.h>

#include <cstddef>
#include <vector>

namespace varnello::pellin::modules::testing {

template <class Cloud>
std::vector<float> xsOf(const Cloud& cloud) {
    std::vector<float> result;
    const auto& points = cloud.template getSlice<ytl::Cart<float, frames::World>>();
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        result.push_back(points[i].x);
    }
    return result;
}

}  // namespace varnello::pellin::modules::testing
