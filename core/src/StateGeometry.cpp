#include <core/State.h>
#include <core/StateValues.h>

#include <boost/geometry/algorithms/area.hpp>
#include <boost/geometry/algorithms/intersection.hpp>
#include <boost/geometry/algorithms/union.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/strategies/strategies.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace varnello {
namespace core {

namespace bg = boost::geometry;

namespace {

using Point = bg::model::d2::point_xy<double>;
using MultiPolygon = bg::model::multi_polygon<BoostPolygon>;

constexpr double INFINITE_DISTANCE = std::numeric_limits<double>::infinity();

using Corners = std::array<Eigen::Vector2f, 4>;

Corners cornersOf(const Eigen::Vector2f& centre, const Eigen::Matrix2f& r, float length, float width) {
    const float l = length / 2.0f;
    const float w = width / 2.0f;
    return {centre + r * Eigen::Vector2f(l, w), centre + r * Eigen::Vector2f(l, -w),
            centre + r * Eigen::Vector2f(-l, -w), centre + r * Eigen::Vector2f(-l, w)};
}

// The corners of a state's footprint, as getCorners2D gives them, without a heap copy.
Corners footprintOf(const State& state) {
    const float length = state.dimensions ? state.dimensions->length : 0.0f;
    const float width = state.dimensions ? state.dimensions->width : 0.0f;
    return cornersOf(state.centroid2D(), state.rotationMatrix(), length, width);
}

template <class Container>
BoostPolygon polygonOf(const Container& corners) {
    BoostPolygon polygon;
    auto& ring = polygon.outer();
    for (const auto& c : corners) {
        ring.emplace_back(static_cast<double>(c.x()), static_cast<double>(c.y()));
    }
    ring.push_back(ring.front());
    return polygon;
}

double totalArea(const MultiPolygon& polygons) {
    double area = 0.0;
    for (const auto& p : polygons) {
        area += bg::area(p);
    }
    return area;
}

}  // namespace

boost::optional<Gaussian<float, 2>> State::convertTo2D(const boost::optional<Gaussian<float, 3>>& g) const {
    if (!g) {
        return boost::none;
    }
    Gaussian<float, 2> projected;
    projected.mean = g->mean.head<2>();
    projected.covariance = g->covariance.topLeftCorner<2, 2>();
    return projected;
}

boost::optional<Gaussian<float, 2>> State::position2D() const { return convertTo2D(position); }
boost::optional<Gaussian<float, 2>> State::velocity2D() const { return convertTo2D(velocity); }
boost::optional<Gaussian<float, 2>> State::acceleration2D() const { return convertTo2D(acceleration); }

std::vector<Eigen::Vector2f> State::getCorners2D() const {
    const Corners corners = footprintOf(*this);
    return {corners.begin(), corners.end()};
}

BoostPolygon State::getBoostPolygon() const { return polygonOf(getCorners2D()); }

namespace {

using Corner = Eigen::Vector2d;
using Quad = std::array<Corner, 4>;

Quad quadOf(const Corners& corners) {
    Quad quad;
    for (std::size_t i = 0; i < 4; ++i) {
        quad[i] = corners[i].cast<double>();
    }
    return quad;
}

double cross(const Corner& a, const Corner& b) { return a.x() * b.y() - a.y() * b.x(); }

int orientation(const Corner& a, const Corner& b, const Corner& c) {
    const double turn = cross(b - a, c - a);
    return (turn > 0) - (turn < 0);
}

// Whether c, collinear with segment ab, lies on it.
bool within(const Corner& a, const Corner& b, const Corner& c) {
    return std::min(a.x(), b.x()) <= c.x() && c.x() <= std::max(a.x(), b.x()) && std::min(a.y(), b.y()) <= c.y() &&
           c.y() <= std::max(a.y(), b.y());
}

// Whether segments ab and cd share a point; touching counts, a segment may be a point.
bool segmentsMeet(const Corner& a, const Corner& b, const Corner& c, const Corner& d) {
    const int o1 = orientation(a, b, c);
    const int o2 = orientation(a, b, d);
    const int o3 = orientation(c, d, a);
    const int o4 = orientation(c, d, b);
    if (o1 != o2 && o3 != o4) {
        return true;
    }
    return (o1 == 0 && within(a, b, c)) || (o2 == 0 && within(a, b, d)) || (o3 == 0 && within(c, d, a)) ||
           (o4 == 0 && within(c, d, b));
}

// Whether p lies inside a box of non-zero area (its boundary is the segments' business).
bool inside(const Corner& p, const Quad& q) {
    if (cross(q[1] - q[0], q[3] - q[0]) == 0) {
        return false;
    }
    int positive = 0;
    int negative = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int o = orientation(q[i], q[(i + 1) % 4], p);
        positive += o > 0;
        negative += o < 0;
    }
    return positive == 4 || negative == 4;
}

bool quadsMeet(const Quad& a, const Quad& b) {
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            if (segmentsMeet(a[i], a[(i + 1) % 4], b[j], b[(j + 1) % 4])) {
                return true;
            }
        }
    }
    return inside(a[0], b) || inside(b[0], a);
}

double squaredSegmentDistance(const Corner& p, const Corner& a, const Corner& b) {
    const Corner ab = b - a;
    const double length = ab.squaredNorm();
    if (length == 0) {
        return (p - a).squaredNorm();
    }
    const double t = std::clamp((p - a).dot(ab) / length, 0.0, 1.0);
    return (p - (a + t * ab)).squaredNorm();
}

// Smallest squared distance of a corner of from to the outline of to; NaN does not count. The
// root is taken once, by the caller: it is monotonic and correctly rounded, so nothing changes.
double squaredCornerDistance(const Quad& from, const Quad& to, double minimum) {
    for (const Corner& corner : from) {
        for (std::size_t j = 0; j < 4; ++j) {
            const double d = squaredSegmentDistance(corner, to[j], to[(j + 1) % 4]);
            if (!std::isnan(d) && d < minimum) {
                minimum = d;
            }
        }
    }
    return minimum;
}

// Twice the signed area of a polygon (shoelace; positive counter-clockwise).
double doubleSignedArea(const Corner* p, std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += cross(p[i], p[(i + 1) % n]);
    }
    return sum;
}

constexpr std::size_t CLIP_CAPACITY = 16;

// Sutherland-Hodgman step: the part of convex polygon in (n corners) on the inner side of the
// directed line from a to b, where side * cross(b - a, p - a) >= 0. A convex polygon gains at
// most one corner; rounding on nearly collinear corners may add more, and a step that would write
// more than CLIP_CAPACITY corners gives up (returns nothing).
std::optional<std::size_t> clipByLine(const Corner* in, std::size_t n, const Corner& a, const Corner& b, double side,
                                      Corner* out) {
    std::size_t written = 0;
    const Corner edge = b - a;
    for (std::size_t i = 0; i < n; ++i) {
        const Corner& previous = in[(i + n - 1) % n];
        const Corner& current = in[i];
        const double before = side * cross(edge, previous - a);
        const double now = side * cross(edge, current - a);
        if (written + 2 > CLIP_CAPACITY) {
            return std::nullopt;
        }
        if ((before < 0) != (now < 0)) {
            out[written++] = previous + (before / (before - now)) * (current - previous);
        }
        if (now >= 0) {
            out[written++] = current;
        }
    }
    return written;
}

// The common area of two convex quadrilaterals of non-zero area; nothing when clipping gave up.
std::optional<double> commonArea(const Quad& a, const Quad& b) {
    std::array<Corner, CLIP_CAPACITY> polygon;
    std::array<Corner, CLIP_CAPACITY> clipped;
    std::copy(a.begin(), a.end(), polygon.begin());
    std::size_t n = 4;
    const double side = doubleSignedArea(b.data(), 4) > 0 ? 1.0 : -1.0;
    for (std::size_t j = 0; j < 4 && n > 0; ++j) {
        const std::optional<std::size_t> kept =
            clipByLine(polygon.data(), n, b[j], b[(j + 1) % 4], side, clipped.data());
        if (!kept) {
            return std::nullopt;
        }
        n = *kept;
        std::copy(clipped.begin(), clipped.begin() + static_cast<std::ptrdiff_t>(n), polygon.begin());
    }
    return n < 3 ? 0.0 : std::fabs(doubleSignedArea(polygon.data(), n)) / 2.0;
}

// Whether a footprint is a proper box: positive finite extents and finite corners.
bool properBox(const State& state, const Quad& corners) {
    const auto& d = *state.dimensions;
    if (!(d.length > 0.0f && d.width > 0.0f && std::isfinite(d.length) && std::isfinite(d.width))) {
        return false;
    }
    return std::all_of(corners.begin(), corners.end(), [](const Corner& c) { return c.allFinite(); });
}

// Intersection over union by the geometry library's overlay; 0 where it cannot handle the input.
double overlayOverlap(const State& first, const State& second) {
    const BoostPolygon a = first.getBoostPolygon();
    const BoostPolygon b = second.getBoostPolygon();
    try {
        MultiPolygon united;
        bg::union_(a, b, united);
        const double unionArea = totalArea(united);
        MultiPolygon common;
        bg::intersection(a, b, common);
        const double commonAreaOf = common.empty() ? 0.0 : bg::area(common.front());
        if (std::fabs(unionArea) <= std::numeric_limits<double>::epsilon()) {
            return 0.0;
        }
        return commonAreaOf / unionArea;
    } catch (const std::exception&) {
        // Degenerate input the overlay cannot handle: no measurable overlap.
        return 0.0;
    }
}

}  // namespace

// Exact for two boxes (convex quadrilaterals, possibly collapsed to segments or points): 0 when
// they meet, touching included, else the smallest corner-to-edge distance. Plain arithmetic on
// eight corners; this runs for every pair an association costs.
double State::distance(const State& other) const {
    if (!position || !other.position) {
        return INFINITE_DISTANCE;
    }
    const Quad a = quadOf(footprintOf(*this));
    const Quad b = quadOf(footprintOf(other));
    if (quadsMeet(a, b)) {
        return 0.0;
    }
    const double squared =
        squaredCornerDistance(b, a, squaredCornerDistance(a, b, std::numeric_limits<double>::infinity()));
    return squared == std::numeric_limits<double>::infinity() ? std::numeric_limits<double>::max() : std::sqrt(squared);
}

float State::getSquaredDistance(const State& a, const State& b) {
    if (!a.position || !b.position) {
        return std::numeric_limits<float>::infinity();
    }
    const Eigen::Vector3f d = a.position->mean - b.position->mean;
    return (d.y() * d.y() + d.z() * d.z()) + d.x() * d.x();
}

double State::overlap(const State& other) const {
    if (!position || !other.position || !dimensions || !other.dimensions) {
        return 0.0;
    }
    // Boxes whose circumscribed circles are apart share no area: skip the polygon overlay, which
    // is by far the dearest part of an association cost. The margin keeps rounding out of it.
    const double reach = 0.5 * (std::hypot(static_cast<double>(dimensions->length), dimensions->width) +
                                std::hypot(static_cast<double>(other.dimensions->length), other.dimensions->width));
    const double apart = static_cast<double>((centroid2D() - other.centroid2D()).norm());
    if (apart > reach * (1.0 + 1e-6) + 1e-6) {
        return 0.0;
    }
    // Two proper boxes: the common area by clipping one by the other (convex), the union as the
    // sum of the areas less it. Anything else (collapsed, reversed or non-finite footprints, or
    // areas too small to tell from rounding) goes through the overlay as it always has.
    const Quad a = quadOf(footprintOf(*this));
    const Quad b = quadOf(footprintOf(other));
    constexpr double smallestArea = 1e-12;
    if (properBox(*this, a) && properBox(other, b)) {
        const double areaA = std::fabs(doubleSignedArea(a.data(), 4)) / 2.0;
        const double areaB = std::fabs(doubleSignedArea(b.data(), 4)) / 2.0;
        if (areaA > smallestArea && areaB > smallestArea) {
            if (const std::optional<double> common = commonArea(a, b)) {
                return *common / (areaA + areaB - *common);
            }
        }
    }
    return overlayOverlap(*this, other);
}

float State::relativeHeading(const State& other) const {
    if (!heading || !other.heading) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    const double pi = std::acos(-1.0);
    const double twoPi = 2.0 * pi;
    const float d = heading->mean - other.heading->mean;
    float r = static_cast<float>(std::fmod(static_cast<double>(d) + pi, twoPi));
    if (r < 0.0f) {
        r = static_cast<float>(static_cast<double>(r) + twoPi);
    }
    return static_cast<float>(static_cast<double>(r) - pi);
}

float State::velocityHeading() const {
    if (!velocity) {
        return 0.0f;
    }
    return std::atan2(velocity->mean.y(), velocity->mean.x());
}

std::vector<Eigen::Vector2f> StateValues::getCorners2D() const {
    const Corners corners = cornersOf(centroid2D(), rotationMatrix(), dimensions.length, dimensions.width);
    return {corners.begin(), corners.end()};
}

BoostPolygon StateValues::getBoostPolygon() const { return polygonOf(getCorners2D()); }

}  // namespace core
}  // namespace varnello
