/*
 * Derives the centroid of a state from its optional members, prints states, and flattens them into
 * StateValues, a plain record of twenty floats that can be compared. Flattening turns each missing
 * member into NaN, and since NaN equals nothing, a record made from an incomplete state never
 * compares equal, not even to itself. Comparison treats the record as a float array, so the member
 * layout, the constructor and VALUE_COUNT have to change together.
 */
#include <core/State.h>
#include <core/StateValues.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace varnello {
namespace core {

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Counter-clockwise rotation by a heading in radians; a NaN heading gives a matrix of NaN.
Eigen::Matrix2f rotationOf(float heading) {
    const float c = std::cos(heading);
    const float s = std::sin(heading);
    Eigen::Matrix2f r;
    r << c, -s, s, c;
    return r;
}

StateValues::Vector meanOf(const boost::optional<Gaussian<float, 3>>& g) {
    if (!g) {
        return {NaN, NaN, NaN};
    }
    return {g->mean.x(), g->mean.y(), g->mean.z()};
}

float meanOf(const boost::optional<Gaussian<float, 1>>& g) { return g ? g->mean : NaN; }

StateValues valuesOf(const State& state) {
    StateValues v;
    v.position = meanOf(state.position);
    v.velocity = meanOf(state.velocity);
    v.acceleration = meanOf(state.acceleration);
    // Taken from the State, where a missing heading counts as no rotation and missing dimensions
    // as a zero anchor. The field can thus be finite while StateValues::centroid2D(), which
    // computes from the NaN fields, is NaN.
    const Eigen::Vector3f c = state.centroid();
    v.centroid = {c.x(), c.y(), c.z()};
    if (state.dimensions) {
        const auto& d = *state.dimensions;
        v.dimensions = {d.length, d.width, d.height, {d.anchor.x, d.anchor.y, d.anchor.z}};
    } else {
        v.dimensions = {NaN, NaN, NaN, {NaN, NaN, NaN}};
    }
    v.heading = meanOf(state.heading);
    v.headingRate = meanOf(state.headingRate);
    return v;
}

template <typename Out>
void writeMember(std::ostream& out, const char* header, const Out& member) {
    out << header;
    if (member) {
        out << *member;
    } else {
        out << "(not available)\n";
    }
}

}  // namespace

Eigen::Matrix2f State::rotationMatrix() const {
    return heading ? rotationOf(heading->mean) : Eigen::Matrix2f::Identity();
}

Eigen::Vector2f State::centroid2D() const {
    if (!position) {
        return Eigen::Vector2f(NaN, NaN);
    }
    const Eigen::Vector2f anchor =
        dimensions ? Eigen::Vector2f(dimensions->anchor.x, dimensions->anchor.y) : Eigen::Vector2f::Zero();
    // The anchor is the offset from centroid to position in the object's own frame, so it is
    // turned by the heading before being subtracted. Position (10, 5), heading 90 degrees and
    // anchor (2, 0) give (10, 5) - (0, 2) = (10, 3).
    return position->mean.head<2>() - rotationMatrix() * anchor;
}

Eigen::Vector3f State::centroid() const {
    if (!position) {
        return Eigen::Vector3f(NaN, NaN, NaN);
    }
    const Eigen::Vector2f c = centroid2D();
    // The heading turns about the z axis, so the anchor's z needs no rotation.
    const float z = position->mean.z() - (dimensions ? dimensions->anchor.z : 0.0f);
    return Eigen::Vector3f(c.x(), c.y(), z);
}

std::ostream& operator<<(std::ostream& out, const State& state) {
    writeMember(out, "POSITION\n", state.position);
    writeMember(out, "VELOCITY\n", state.velocity);
    writeMember(out, "ACCELERATION\n", state.acceleration);
    writeMember(out, "HEADING\n", state.heading);
    writeMember(out, "HEADING RATE\n", state.headingRate);
    out << "DIMENSIONS\n";
    if (state.dimensions) {
        const auto& d = *state.dimensions;
        out << " length: " << d.length << " width: " << d.width << " height: " << d.height << "\nanchor: ("
            << d.anchor.x << ", " << d.anchor.y << ", " << d.anchor.z << ")\n";
    } else {
        out << "(not available)\n";
    }
    return out;
}

StateValues::StateValues(float positionX, float positionY, float positionZ, float velocityX, float velocityY,
                         float velocityZ, float accelerationX, float accelerationY, float accelerationZ,
                         float centroidX, float centroidY, float centroidZ, float length, float width, float height,
                         float anchorX, float anchorY, float anchorZ, float heading_, float headingRate_)
    : position{positionX, positionY, positionZ}, velocity{velocityX, velocityY, velocityZ},
      acceleration{accelerationX, accelerationY, accelerationZ}, centroid{centroidX, centroidY, centroidZ},
      dimensions{length, width, height, {anchorX, anchorY, anchorZ}}, heading(heading_), headingRate(headingRate_) {}

StateValues::StateValues(const State& state) : StateValues(valuesOf(state)) {}
// Builds the same record as the const overload; nothing is moved out of state.
StateValues::StateValues(State&& state) : StateValues(valuesOf(state)) {}

// valuesOf returns a StateValues, so the assignment inside is the ordinary one and does not call
// this operator again.
StateValues& StateValues::operator=(const State& state) {
    *this = valuesOf(state);
    return *this;
}

Eigen::Matrix2f StateValues::rotationMatrix() const { return rotationOf(heading); }

Eigen::Vector2f StateValues::centroid2D() const {
    return Eigen::Vector2f(position.x, position.y) -
           rotationMatrix() * Eigen::Vector2f(dimensions.anchor.x, dimensions.anchor.y);
}

bool nearlyEqual(float a, float b) {
    // Settles equal infinities, whose difference would be NaN.
    if (a == b) {
        return true;
    }
    constexpr float eps = std::numeric_limits<float>::epsilon();
    const float d = std::fabs(a - b);
    if (!std::isfinite(d)) {
        return false;  // an infinity scales the relative bound to infinity too
    }
    // The absolute bound serves values near zero, the relative one larger values: at 1000 it is
    // about 1.2e-4, so neighbouring floats 6.1e-5 apart are equal, while 1000 and 1000.001 are
    // not.
    return d <= eps || d <= std::max(std::fabs(a), std::fabs(b)) * eps;
}

namespace {

constexpr int VALUE_COUNT = 20;
// Padding would put bytes into the copied array that are no value, and a member added without
// raising the count would go uncompared.
static_assert(sizeof(StateValues) == VALUE_COUNT * sizeof(float), "StateValues holds exactly twenty floats");

std::array<float, VALUE_COUNT> valuesInOrder(const StateValues& v) {
    std::array<float, VALUE_COUNT> values;
    std::memcpy(values.data(), &v, sizeof(v));
    return values;
}

bool allNearlyEqual(const StateValues& a, const StateValues& b) {
    const auto x = valuesInOrder(a);
    const auto y = valuesInOrder(b);
    for (int i = 0; i < VALUE_COUNT; ++i) {
        if (!nearlyEqual(x[i], y[i])) {
            return false;
        }
    }
    return true;
}

bool complete(const State& s) {
    return s.position && s.velocity && s.acceleration && s.heading && s.headingRate && s.dimensions;
}

}  // namespace

bool StateValues::operator==(const StateValues& other) const { return allNearlyEqual(*this, other); }

bool StateValues::operator==(const State& state) const {
    // Missing members would compare unequal as NaN anyway; testing first spares the conversion.
    return complete(state) && allNearlyEqual(*this, StateValues(state));
}

bool operator==(const State& state, const StateValues& values) { return values == state; }

}  // namespace core
}  // namespace varnello
