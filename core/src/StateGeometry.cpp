#include <core/State.h>
#include <core/StateValues.h>

#include <boost/geometry/algorithms/area.hpp>
#include <boost/geometry/algorithms/distance.hpp>
#include <boost/geometry/algorithms/intersection.hpp>
#include <boost/geometry/algorithms/intersects.hpp>
#include <boost/geometry/algorithms/union.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/strategies/strategies.hpp>

#include <cmath>
#include <limits>

namespace varnello {
namespace core {

namespace bg = boost::geometry;

namespace {

using Point = bg::model::d2::point_xy<double>;
using MultiPolygon = bg::model::multi_polygon<BoostPolygon>;

constexpr double INFINITE_DISTANCE = std::numeric_limits<double>::infinity();

std::vector<Eigen::Vector2f> cornersOf(const Eigen::Vector2f& centre, const Eigen::Matrix2f& r, float length,
                                       float width) {
    const float l = length / 2.0f;
    const float w = width / 2.0f;
    return {centre + r * Eigen::Vector2f(l, w), centre + r * Eigen::Vector2f(l, -w),
            centre + r * Eigen::Vector2f(-l, -w), centre + r * Eigen::Vector2f(-l, w)};
}

BoostPolygon polygonOf(const std::vector<Eigen::Vector2f>& corners) {
    BoostPolygon polygon;
    auto& ring = polygon.outer();
    for (const auto& c : corners) {
        ring.emplace_back(static_cast<double>(c.x()), static_cast<double>(c.y()));
    }
    ring.push_back(ring.front());
    return polygon;
}

// Smallest distance of a corner of one ring to the other polygon (0 for a corner inside it).
double cornerDistance(const BoostPolygon& from, const BoostPolygon& to, double minimum) {
    for (const auto& corner : from.outer()) {
        try {
            const double d = bg::distance(corner, to);
            if (!std::isnan(d) && d < minimum) {
                minimum = d;
            }
        } catch (const std::exception&) {
            // A corner the geometry library cannot measure does not count.
        }
    }
    return minimum;
}

bool intersect(const BoostPolygon& a, const BoostPolygon& b) {
    try {
        return bg::intersects(a, b);
    } catch (const std::exception&) {
        return false;
    }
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
    const float length = dimensions ? dimensions->length : 0.0f;
    const float width = dimensions ? dimensions->width : 0.0f;
    return cornersOf(centroid2D(), rotationMatrix(), length, width);
}

BoostPolygon State::getBoostPolygon() const { return polygonOf(getCorners2D()); }

double State::distance(const State& other) const {
    if (!position || !other.position) {
        return INFINITE_DISTANCE;
    }
    const BoostPolygon a = getBoostPolygon();
    const BoostPolygon b = other.getBoostPolygon();
    // Boxes that cross each other without a corner inside the other still touch.
    if (intersect(a, b)) {
        return 0.0;
    }
    const double fromA = cornerDistance(a, b, std::numeric_limits<double>::max());
    return cornerDistance(b, a, fromA);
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
    const BoostPolygon a = getBoostPolygon();
    const BoostPolygon b = other.getBoostPolygon();
    try {
        MultiPolygon united;
        bg::union_(a, b, united);
        const double unionArea = totalArea(united);
        MultiPolygon common;
        bg::intersection(a, b, common);
        const double commonArea = common.empty() ? 0.0 : bg::area(common.front());
        if (std::fabs(unionArea) <= std::numeric_limits<double>::epsilon()) {
            return 0.0;
        }
        return commonArea / unionArea;
    } catch (const std::exception&) {
        // Degenerate input the overlay cannot handle: no measurable overlap.
        return 0.0;
    }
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
    return cornersOf(centroid2D(), rotationMatrix(), dimensions.length, dimensions.width);
}

BoostPolygon StateValues::getBoostPolygon() const { return polygonOf(getCorners2D()); }

}  // namespace core
}  // namespace varnello
