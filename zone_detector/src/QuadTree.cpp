/*
 * Builds a tree of rectangles over a list of zones, so that a point lookup gets a short list of
 * candidates. addZones splits a crowded node into four quadrants and passes each the zones that
 * intersect it; getPossibleZoneIndices walks down to one leaf. The results are positions in the
 * vector given to addZones, and a listed zone need not contain the point.
 */
#include <zone_detector/QuadTree.h>

namespace varnello {
namespace filter {
namespace detection {

namespace {

constexpr std::size_t LEAF_CAPACITY = 4;

FootprintPolygon ringOf(double minX, double minY, double maxX, double maxY) {
    FootprintPolygon ring;
    ring.outer() = {PointXY(minX, minY), PointXY(maxX, minY), PointXY(maxX, maxY), PointXY(minX, maxY),
                    PointXY(minX, minY)};
    return ring;
}

}  // namespace

QuadTree::QuadTree(float minX, float minY, float maxX, float maxY)
    : minX_(minX), minY_(minY), maxX_(maxX), maxY_(maxY), centerX_((minX + maxX) * 0.5f),
      centerY_((minY + maxY) * 0.5f) {}

void QuadTree::addZones(const std::vector<std::shared_ptr<Zone3dBase>>& zones,
                        const std::vector<std::size_t>& indices) {
    if (indices.size() <= LEAF_CAPACITY) {
        leafZoneIndices_.insert(leafZoneIndices_.end(), indices.begin(), indices.end());
        return;
    }
    // The order must match the sum in getPossibleZoneIndices: 1 is added for the upper x half and
    // 2 for the upper y half.
    subTrees_.push_back(std::make_unique<QuadTree>(minX_, minY_, centerX_, centerY_));
    subTrees_.push_back(std::make_unique<QuadTree>(centerX_, minY_, maxX_, centerY_));
    subTrees_.push_back(std::make_unique<QuadTree>(minX_, centerY_, centerX_, maxY_));
    subTrees_.push_back(std::make_unique<QuadTree>(centerX_, centerY_, maxX_, maxY_));
    for (const std::unique_ptr<QuadTree>& quadrant : subTrees_) {
        const FootprintPolygon ring = ringOf(quadrant->minX_, quadrant->minY_, quadrant->maxX_, quadrant->maxY_);
        std::vector<std::size_t> touching;
        for (const std::size_t index : indices) {
            if (zones[index]->getZone2d()->intersects(ring)) {
                touching.push_back(index);
            }
        }
        // A quadrant touched by every zone shows that splitting gains nothing, so the node becomes
        // a leaf, even above LEAF_CAPACITY. This also ends the recursion, since a child is
        // otherwise given fewer indices than its parent.
        if (touching.size() == indices.size()) {
            subTrees_.clear();
            leafZoneIndices_.insert(leafZoneIndices_.end(), indices.begin(), indices.end());
            return;
        }
        quadrant->addZones(zones, touching);
    }
}

const std::vector<std::size_t>& QuadTree::getPossibleZoneIndices(float x, float y) const {
    const QuadTree* node = this;
    while (!node->subTrees_.empty()) {
        // For bounds 0 to 8 in both directions, (6,4) gives 1 + 0 = 1: a coordinate on the centre
        // line belongs to the lower half.
        const std::size_t quadrant = (x > node->centerX_ ? 1u : 0u) + (y > node->centerY_ ? 2u : 0u);
        node = node->subTrees_[quadrant].get();
    }
    return node->leafZoneIndices_;
}

}  // namespace detection
}  // namespace filter
}  // namespace varnello
