#pragma once

// What the clustering algorithms take and return. They work on plain values: the stage that
// calls one picks the valid positions out of its cloud and turns the local labels into
// process-wide cluster identifiers afterwards.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace varnello {
namespace modules {

// One position handed to an algorithm (metres, in the frame being clustered).
struct Position3 {
    float x;
    float y;
    float z;
};

// The result of an algorithm: per input position 0 (in no cluster) or the number of its
// cluster, 1 to count; clusters are numbered in the order the algorithm documents.
struct LocalLabels {
    std::vector<std::uint32_t> labels;
    std::uint32_t count = 0;
};

// Runs `algorithm` (positions -> labels) over the positions whose coordinates are all finite and
// spreads its labels back; the others stay 0. Search trees and grids below the algorithms must
// never see an infinite or NaN coordinate (PCL's kd-tree aborts the process on one).
template <class Algorithm>
LocalLabels clusterFinitePositions(std::vector<Position3> positions, Algorithm&& algorithm) {
    const auto finite = [](const Position3& p) {
        return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    };
    std::size_t count = 0;
    for (const Position3& p : positions) {
        count += finite(p) ? 1 : 0;
    }
    if (count == positions.size()) {
        return algorithm(std::move(positions));
    }
    std::vector<Position3> kept;
    std::vector<std::size_t> owners;
    kept.reserve(count);
    owners.reserve(count);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (finite(positions[i])) {
            kept.push_back(positions[i]);
            owners.push_back(i);
        }
    }
    LocalLabels result;
    result.labels.assign(positions.size(), 0);
    std::vector<Position3>().swap(positions);
    const LocalLabels found = kept.empty() ? LocalLabels{} : algorithm(std::move(kept));
    result.count = found.count;
    for (std::size_t k = 0; k < found.labels.size() && k < owners.size(); ++k) {
        result.labels[owners[k]] = found.labels[k];
    }
    return result;
}

}  // namespace modules
}  // namespace varnello
