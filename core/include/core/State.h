#pragma once

#include <core/Dimensions.h>
#include <core/Gaussian.h>

#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/optional.hpp>

#include <Eigen/Core>

#include <ostream>
#include <vector>

namespace varnello {
namespace core {

/// Footprint of an object in the ground plane: one closed, clockwise outer ring.
using BoostPolygon = boost::geometry::model::polygon<boost::geometry::model::d2::point_xy<double>>;

/// Object state; every member is optional. Ground plane x-y, z up, heading counter-clockwise from x.
/// Usable as a non-polymorphic base.
class State {
public:
    boost::optional<Gaussian<float, 3>> position;
    boost::optional<Gaussian<float, 3>> velocity;
    boost::optional<Gaussian<float, 3>> acceleration;
    boost::optional<Gaussian<float, 1>> heading;
    boost::optional<Gaussian<float, 1>> headingRate;
    boost::optional<Dimensions<float, frames::Trackable>> dimensions;

    /// Rotation by the heading mean; the identity without a heading.
    Eigen::Matrix2f rotationMatrix() const;
    /// Centre of the box in the ground plane; NaN without a position.
    Eigen::Vector2f centroid2D() const;
    /// Centre of the box; NaN without a position. The anchor's z is not rotated.
    Eigen::Vector3f centroid() const;

    boost::optional<Gaussian<float, 2>> position2D() const;
    boost::optional<Gaussian<float, 2>> velocity2D() const;
    boost::optional<Gaussian<float, 2>> acceleration2D() const;

    /// Front-left, front-right, rear-right, rear-left.
    std::vector<Eigen::Vector2f> getCorners2D() const;
    BoostPolygon getBoostPolygon() const;

    /// Smallest ground-plane distance between the two boxes: 0 when they intersect,
    /// infinity when either state has no position.
    double distance(const State& other) const;
    /// Squared 3-D distance of the position means; infinity when either has no position.
    static float getSquaredDistance(const State& a, const State& b);
    /// Intersection over union of the two boxes; 0 without positions or dimensions.
    double overlap(const State& other) const;
    /// This heading minus the other's, wrapped into [-pi, pi); NaN when either has no heading.
    float relativeHeading(const State& other) const;
    /// Direction of the velocity mean; 0 without a velocity.
    float velocityHeading() const;

private:
    boost::optional<Gaussian<float, 2>> convertTo2D(const boost::optional<Gaussian<float, 3>>& g) const;
};

std::ostream& operator<<(std::ostream& out, const State& state);

}  // namespace core
}  // namespace varnello
