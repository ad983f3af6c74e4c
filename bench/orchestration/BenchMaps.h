/*
 * Builds a synthetic world-frame trackable map in memory, so a benchmark can convert, serialise or
 * write one without running a tracker. Nothing in it is random: the same two arguments give the
 * same content, which lets a measured path and its reference work on equal input.
 */
#pragma once

// Tracker-like trackable maps of a given size for the orchestration benchmarks.

#include <cstdint>

#include <core/State.h>
#include <pellin/clustering/ClusterMap.h>

namespace varnello {
namespace orchestration_bench {

using TrackMap = modules::TrackableMap<frames::World>;

// Sets position, velocity, acceleration, heading, heading rate and dimensions in each row. The
// protobuf reference dereferences these without checking, so dropping one here would break it.
inline TrackMap benchMap(std::size_t trackables, std::uint64_t time) {
    using Row = ytl::Compound<ytl::TimeStamp, modules::TrackablePoints<frames::World>, pellin::MeasCount,
                              modules::MeasuredState, pellin::Classification>;
    TrackMap map(modules::MapHeader(ytl::TimeStamp(time), ytl::SensorID("multi")));
    for (std::size_t i = 0; i < trackables; ++i) {
        // The index spreads the trackables along a diagonal: number 3 is at (3, -3, 0.5).
        const float f = static_cast<float>(i);
        core::State state;
        state.position = Gaussian<float, 3>{Eigen::Vector3f(f, -f, 0.5F), Eigen::Matrix3f::Identity()};
        state.velocity = Gaussian<float, 3>{Eigen::Vector3f(1.25F, 0.5F, 0), Eigen::Matrix3f::Identity()};
        state.acceleration = Gaussian<float, 3>{Eigen::Vector3f(0.1F, 0, 0), Eigen::Matrix3f::Identity()};
        state.heading = Gaussian<float, 1>{0.3F, 0.01F};
        state.headingRate = Gaussian<float, 1>{0.01F, 0.01F};
        state.dimensions = core::Dimensions<float, frames::Trackable>(4.5F, 1.8F, 1.5F);
        modules::TrackablePoints<frames::World> points;
        // Twenty points stacked at the trackable's x and y, with z from 0 to 1.9.
        for (int p = 0; p < 20; ++p) {
            points.push_back(ytl::Cart<float, frames::World>(f, -f, 0.1F * static_cast<float>(p)),
                             ytl::Cart<float, ytl::Default>(f, f, 1), ytl::Intensity<float>(7));
        }
        // Ids start at 1 while i starts at 0. Each third row is a vehicle: of 10 trackables, ids
        // 1, 4, 7 and 10 are vehicles and the other six persons.
        map.insert(i + 1, Row(ytl::TimeStamp(time - 1000), points, pellin::MeasCount(12),
                              modules::MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("lidarA")), state),
                              i % 3 == 0 ? pellin::Classification::vehicle : pellin::Classification::person));
    }
    return map;
}

}  // namespace orchestration_bench
}  // namespace varnello
