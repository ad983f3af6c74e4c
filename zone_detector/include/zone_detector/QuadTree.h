#pragma once

#include <zone_detector/Zone3d.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace varnello {
namespace filter {
namespace detection {

// A quad tree over the footprints of a field's zones: a point query descends to one leaf and
// returns the slots of the zones that touch it. Built once per change of the zones; a query
// allocates nothing. Quadrants: 0 lower left, 1 lower right, 2 upper left, 3 upper right.
class QuadTree {
public:
    QuadTree(float minX, float minY, float maxX, float maxY);

    // Distributes the zones of `indices` (slots of `zones` that hold a footprint) over the tree.
    // A cell holds up to four zones; it is not subdivided when one of its quadrants touches every
    // zone of the cell, since that could not narrow the candidates.
    void addZones(const std::vector<std::shared_ptr<Zone3dBase>>& zones, const std::vector<std::size_t>& indices);
    bool contains(float x, float y) const { return minX_ <= x && x <= maxX_ && minY_ <= y && y <= maxY_; }
    // The leaf's list for a point; bounds are not tested (ask `contains` first).
    const std::vector<std::size_t>& getPossibleZoneIndices(float x, float y) const;

private:
    std::vector<std::unique_ptr<QuadTree>> subTrees_;
    std::vector<std::size_t> leafZoneIndices_;
    float minX_, minY_, maxX_, maxY_;
    float centerX_, centerY_;
};

}  // namespace detection
}  // namespace filter
}  // namespace varnello
