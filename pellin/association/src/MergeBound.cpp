/*
 * Measures points in the frame of a box and tells whether what has been gathered still fits the
 * box's length and width plus a margin. mergeFrame chooses the frame, footprintIn measures points
 * in it, startFootprint sets the limits from a first footprint, unite adds further ones, and fits
 * and isSliver judge the result. Extents are relative to one frame, so footprints may be united
 * only if they were measured in the same one.
 */
#include <pellin/association/MergeBound.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace varnello::pellin::modules {

namespace {
float lengthOf(const MergeFootprint& f) { return f.alongMax - f.alongMin; }
float widthOf(const MergeFootprint& f) { return f.acrossMax - f.acrossMin; }
}  // namespace

std::optional<MergeFootprint> footprintIn(const core::State& box, const std::vector<Eigen::Vector2f>& points,
                                          float margin) {
    if (!box.position || !box.dimensions) {
        return std::nullopt;
    }
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The extents start inverted, so the first point sets all four, and uniting with a footprint
    // of no points leaves the other's extents unchanged.
    MergeFootprint footprint{inf, -inf, inf, -inf, box.dimensions->length, box.dimensions->width, margin};
    const Eigen::Vector2f centre = box.centroid2D();
    // The transpose of a rotation is its inverse: it turns offsets from the centre into the box's
    // axes, x along the length and y across it.
    const Eigen::Matrix2f toBox = box.rotationMatrix().transpose();
    for (const Eigen::Vector2f& point : points) {
        const Eigen::Vector2f local = toBox * (point - centre);
        // std::min and std::max would keep the old bound on NaN and the point would vanish
        // unnoticed. Unbounded extents make the footprint fail fits against finite limits, and
        // unite carries them on.
        if (std::isnan(local.x()) || std::isnan(local.y())) {
            return MergeFootprint{-inf, inf, -inf, inf, footprint.maxLength, footprint.maxWidth, margin};
        }
        footprint.alongMin = std::min(footprint.alongMin, local.x());
        footprint.alongMax = std::max(footprint.alongMax, local.x());
        footprint.acrossMin = std::min(footprint.acrossMin, local.y());
        footprint.acrossMax = std::max(footprint.acrossMax, local.y());
    }
    return footprint;
}

// Gives the trackable's box at the position and heading of first. The result is empty only when
// the two headings disagree; when first lacks a position or heading, the trackable's own box
// serves.
std::optional<core::State> mergeFrame(const core::State& trackable, const core::State& first) {
    if (!first.position || !first.heading) {
        return trackable;
    }
    core::State frame = trackable;
    frame.position = first.position;
    frame.heading = first.heading;
    if (!trackable.heading || !frame.dimensions) {
        return frame;
    }
    // A fitted box has no front: the headings are compared along or across.
    const float quarter = static_cast<float>(M_PI / 2);
    const float apart = first.heading->mean - trackable.heading->mean;
    // The remainder is the distance to the nearest quarter turn: headings 1.62 rad apart leave
    // about 0.05. A NaN heading fails the negated test and gives no frame.
    if (!(std::fabs(std::remainder(apart, quarter)) <= maxMergeFrameDisagreement)) {
        return std::nullopt;
    }
    frame.dimensions->anchor = ytl::Cart<float, frames::Trackable>(0, 0, 0);
    // Taken modulo a half turn, a difference beyond 45 degrees means that first's length axis runs
    // across the trackable's. At 1.62 rad a 4 by 2 box becomes 2 by 4; at 3.1 rad the remainder is
    // about -0.04 and nothing is swapped.
    if (std::fabs(std::remainder(apart, 2 * quarter)) > quarter / 2) {
        std::swap(frame.dimensions->length, frame.dimensions->width);
    }
    return frame;
}

MergeFootprint startFootprint(const MergeFootprint& first) {
    MergeFootprint start = first;
    // A first footprint already longer than its box raises the limit to its own length, so a limit
    // of 4 with an extent of 5 becomes 5. Otherwise it would be refused before anything was added
    // to it.
    start.maxLength = std::max(first.maxLength, lengthOf(first));
    start.maxWidth = std::max(first.maxWidth, widthOf(first));
    return start;
}

// Limits and margin come from a alone, so the argument order matters: the footprint that carries
// the limits goes first.
MergeFootprint unite(const MergeFootprint& a, const MergeFootprint& b) {
    return MergeFootprint{std::min(a.alongMin, b.alongMin),
                          std::max(a.alongMax, b.alongMax),
                          std::min(a.acrossMin, b.acrossMin),
                          std::max(a.acrossMax, b.acrossMax),
                          a.maxLength,
                          a.maxWidth,
                          a.margin};
}

bool fits(const MergeFootprint& footprint) {
    // An empty footprint (no points) has negative extents and fits.
    return lengthOf(footprint) <= footprint.maxLength + footprint.margin &&
           widthOf(footprint) <= footprint.maxWidth + footprint.margin;
}

// One thin side is enough. A footprint of no points counts as a sliver as well, although it passes
// fits.
bool isSliver(const MergeFootprint& footprint) {
    return lengthOf(footprint) < minBodyThickness || widthOf(footprint) < minBodyThickness;
}

}  // namespace varnello::pellin::modules
