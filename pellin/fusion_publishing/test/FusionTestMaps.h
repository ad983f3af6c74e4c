/*
 * Builds the inputs of the fusion tests in layers: a state and points go into a row, and rows are
 * inserted into a map that starts empty. The readers at the end take a state or the points back
 * out of a map, which spares the tests the chain of casts through the row's bases. Times are plain
 * nanosecond counts, written with the constants below.
 */
#pragma once

// Trackable maps and states for the fusion tests.

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <pellin/clustering/ClusterMap.h>
#include <pellin/tracking/Tracker.h>
#include <ytl/ScopedConnection.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace varnello::pellin::modules::testing {

using World = frames::World;
using WorldPoint = ytl::Cart<float, World>;
using SensorPoint = ytl::Cart<float, ytl::Default>;
using Map = varnello::modules::TrackableMap<World>;
using Row = detail::TrackerRows<World>::Row;
using Points = varnello::modules::TrackablePoints<World>;
using varnello::modules::MapHeader;
using varnello::modules::MeasuredState;
// In nanoseconds, so 5 * S + 200 * MS is 5.2 seconds.
constexpr std::uint64_t MS = 1000000;
constexpr std::uint64_t S = 1000000000;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

/// Lets debug records through while it lives.
struct DebugCapture {
    // Initialised before the constructor's body runs, so it holds the level from before the
    // change, and the destructor can put that back.
    LogLevel before = LoggingManager::getInstance().getDefaultLogLevel();
    ScopedLogCapture log;
    DebugCapture() { LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace); }
    ~DebugCapture() { LoggingManager::getInstance().setDefaultLogLevel(before); }
};

// Height is fixed at 0.5. Velocity and dimensions are not set, and tests rely on their absence.
inline core::State stateAt(float x, float y, float heading = 0.0f) {
    core::State state;
    state.position = Gaussian<float, 3>{Eigen::Vector3f(x, y, 0.5f), Eigen::Matrix3f::Identity() * 0.04f};
    state.heading = Gaussian<float, 1>{heading, 0.0685f};
    return state;
}

inline Points pointsAt(const std::vector<WorldPoint>& positions, float intensity = 1.0f) {
    Points points;
    for (const WorldPoint& p : positions) {
        // The reference position repeats the world position, as if the sensor stood at the origin.
        points.push_back(p, SensorPoint(p.x, p.y, p.z), ytl::Intensity<float>(intensity));
    }
    return points;
}

// The stamp belongs to the row alone and may differ from that of the map it is put into.
inline Row rowOf(std::uint64_t t, const core::State& state, const Points& points,
                 Classification classification = Classification::unknown, const std::string& sensor = "lidar") {
    return Row(ytl::TimeStamp(t), points, MeasCount(),
               MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID(sensor)), TrackableState(state)),
               classification);
}

inline Map mapOf(std::uint64_t t, const std::string& sensor) {
    return Map(MapHeader(ytl::TimeStamp(t), ytl::SensorID(sensor)));
}

inline const core::State& stateOf(const Map& map, std::uint64_t id) {
    // Refers into the map, so the map must outlive the result; the identifier has to be present.
    return static_cast<const TrackableState&>(static_cast<const MeasuredState&>(map.at(TrackableID(id))));
}

inline const Points& pointsOf(const Map& map, std::uint64_t id) {
    return static_cast<const Points&>(map.at(TrackableID(id)));
}

}  // namespace varnello::pellin::modules::testing

namespace varnello::pellin::modules::testing {

/// A row whose state has a Kalman filter of its own (the tracker's), moving at `speed` along x.
inline Row trackedRow(std::uint64_t t, float x, float speed, const Points& points) {
    core::State state = stateAt(x, 0);
    // Set before rowOf, which builds the row from the state as it is then; a later change to the
    // local state would not reach the row.
    state.velocity = Gaussian<float, 3>{Eigen::Vector3f(speed, 0, 0), Eigen::Matrix3f::Identity() * 0.01f};
    Row row = rowOf(t, state, points);
    Tracker<World> tracker;
    // Changes the row in place; the tracker is needed only for this call and is gone when the row
    // is returned.
    tracker.makeEstimator(row);
    return row;
}

}  // namespace varnello::pellin::modules::testing
