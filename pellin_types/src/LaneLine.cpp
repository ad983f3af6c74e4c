/*
 * Computes the angle of a lane line and its angle and distance to another, all in the x-y plane
 * with z dropped.
 */
#include <pellin_types/LaneLine.h>

#include <cmath>

#include <boost/geometry.hpp>

namespace varnello {
namespace pellin {

namespace {

using Point2 = boost::geometry::model::point<double, 2, boost::geometry::cs::cartesian>;
using Segment2 = boost::geometry::model::segment<Point2>;

Segment2 flat(const LaneLine::Segment& segment) {
    return Segment2(Point2(segment.start.x, segment.start.y), Point2(segment.end.x, segment.end.y));
}

}  // namespace

float LaneLine::angle() const {
    const auto& a = segment.start;
    const auto& b = segment.end;
    // Subtracting towards the larger x gives both directions of a line the same angle. With equal
    // x the order stays start to end, so a vertical line changes sign when reversed.
    return a.x > b.x ? std::atan2(a.y - b.y, a.x - b.x) : std::atan2(b.y - a.y, b.x - a.x);
}

float LaneLine::angleTo(const LaneLine& other) const { return ytl::angleDiff<float>(angle(), other.angle()); }

float LaneLine::distanceTo(const LaneLine& other) const {
    return static_cast<float>(boost::geometry::distance(flat(segment), flat(other.segment)));
}

}  // namespace pellin
}  // namespace varnello
