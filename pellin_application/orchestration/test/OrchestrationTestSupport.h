/*
 * Test rows are built from the inside out: fullStateAt fills a state, pointsOf turns sensor points
 * into track points, and trackRow joins both with a time and a class. trackMap returns a map that
 * has only its header, so rows from trackRow have to be added to it separately.
 */
#pragma once

// Small trackable maps of the tracker's kind for the orchestration tests.

#include <cstdint>
#include <vector>

#include <core/State.h>
#include <pellin/clustering/ClusterMap.h>

namespace varnello {
namespace orchestration_test {

using TrackMap = modules::TrackableMap<frames::World>;
using TrackPoints = modules::TrackablePoints<frames::World>;
using TrackRow =
    ytl::Compound<ytl::TimeStamp, TrackPoints, pellin::MeasCount, modules::MeasuredState, pellin::Classification>;

/// A state with every member: position (x, y, 0), velocity (1, 2, 3), acceleration (0.5, 0, -0.5),
/// heading 0.25, heading rate -0.125, a box 4 x 2 x 1.5 centred on the position.
inline core::State fullStateAt(float x, float y) {
    core::State state;
    state.position = Gaussian<float, 3>{Eigen::Vector3f(x, y, 0.0F), Eigen::Matrix3f::Identity()};
    state.velocity = Gaussian<float, 3>{Eigen::Vector3f(1, 2, 3), Eigen::Matrix3f::Identity()};
    state.acceleration = Gaussian<float, 3>{Eigen::Vector3f(0.5F, 0, -0.5F), Eigen::Matrix3f::Identity()};
    state.heading = Gaussian<float, 1>{0.25F, 0.01F};
    state.headingRate = Gaussian<float, 1>{-0.125F, 0.01F};
    state.dimensions = core::Dimensions<float, frames::Trackable>(4, 2, 1.5F);
    return state;
}

inline TrackPoints pointsOf(const std::vector<ytl::Cart<float, ytl::Default>>& sensor) {
    TrackPoints points;
    for (const auto& p : sensor) {
        // Each point is kept twice, in the world frame and as given in the sensor's; the shift of
        // 100 in x keeps the two distinguishable: (1, 2, 3) is stored with world position (101, 2,
        // 3).
        points.push_back(ytl::Cart<float, frames::World>(p.x + 100, p.y, p.z), p, ytl::Intensity<float>(1));
    }
    return points;
}

inline TrackRow trackRow(std::uint64_t time, const core::State& state,
                         pellin::Classification classes = pellin::Classification::person,
                         const std::vector<ytl::Cart<float, ytl::Default>>& sensorPoints = {}) {
    // The measurement count is 3 however many points are passed, and the measuring sensor is
    // "lidarA" whatever sensor the map's header names.
    return TrackRow(ytl::TimeStamp(time), pointsOf(sensorPoints), pellin::MeasCount(3),
                    modules::MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("lidarA")), state), classes);
}

// The header's time is independent of the rows' times: a test that needs them equal must pass the
// same value to both.
inline TrackMap trackMap(std::uint64_t time, const char* sensor = "multi") {
    return TrackMap(modules::MapHeader(ytl::TimeStamp(time), ytl::SensorID(sensor)));
}

}  // namespace orchestration_test
}  // namespace varnello
