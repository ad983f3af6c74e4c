#pragma once

#include <core/State.h>

#include <Eigen/Core>

#include <vector>

namespace varnello {
namespace core {

/// The means of a State as twenty plain floats (for tables, serialisation and other libraries).
struct StateValues {
    struct Vector {
        float x;
        float y;
        float z;
    };
    struct Box {
        float length;
        float width;
        float height;
        Vector anchor;
    };

    Vector position;
    Vector velocity;
    Vector acceleration;
    Vector centroid;
    Box dimensions;
    float heading;
    float headingRate;

    StateValues() = default;
    StateValues(float positionX, float positionY, float positionZ, float velocityX, float velocityY, float velocityZ,
                float accelerationX, float accelerationY, float accelerationZ, float centroidX, float centroidY,
                float centroidZ, float length, float width, float height, float anchorX, float anchorY, float anchorZ,
                float heading_, float headingRate_);
    /// Members absent in the state become NaN.
    StateValues(const State& state);  // NOLINT(google-explicit-constructor): a state converts, as it assigns
    StateValues(State&& state);       // NOLINT(google-explicit-constructor)
    StateValues& operator=(const State& state);

    Eigen::Matrix2f rotationMatrix() const;
    /// From its own position, heading and anchor; the stored centroid is not used.
    Eigen::Vector2f centroid2D() const;
    std::vector<Eigen::Vector2f> getCorners2D() const;
    BoostPolygon getBoostPolygon() const;

    /// All twenty values pairwise nearly equal (relative to the larger magnitude).
    bool operator==(const StateValues& other) const;
    /// False when any member of the state is absent.
    bool operator==(const State& state) const;
};

bool operator==(const State& state, const StateValues& values);

/// a == b, or |a - b| within float epsilon absolutely or relative to the larger magnitude.
bool nearlyEqual(float a, float b);

}  // namespace core
}  // namespace varnello
