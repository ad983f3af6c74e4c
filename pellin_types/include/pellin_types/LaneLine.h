#pragma once

#include <ytl/Frames.h>
#include <ytl/PointTypes.h>

namespace varnello {
namespace pellin {

/// A straight line piece on the ground frame with one attribute. Only x and y take part in the
/// geometry; z is carried along.
struct LaneLine {
    using Segment = ytl::LineSegment<float, frames::Ground>;

    Segment segment;
    float lineValue;

    /// An invalid segment (all coordinates NaN) and the value 0.
    LaneLine() : segment(Segment::createInvalid()), lineValue(0.0f) {}
    LaneLine(Segment segment, float lineValue) : segment(segment), lineValue(lineValue) {}

    /// The direction in the x-y plane, taken towards larger x: in [-pi/2, pi/2].
    float angle() const;
    /// angle() minus the other's angle, wrapped into [-pi, pi).
    float angleTo(const LaneLine& other) const;
    /// The distance between the two segments in the x-y plane; 0 when they touch or cross.
    float distanceTo(const LaneLine& other) const;
};

}  // namespace pellin
}  // namespace varnello
