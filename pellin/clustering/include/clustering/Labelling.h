#pragma once

// What the clustering algorithms take and return. They work on plain values: the stage that
// calls one picks the valid positions out of its cloud and turns the local labels into
// process-wide cluster identifiers afterwards.

#include <cstdint>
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

}  // namespace modules
}  // namespace varnello
