#pragma once

#include <zone_detector/CounterLine.h>

#include <pellin_types/TrackableID.h>

#include <Eigen/Core>

#include <cstdint>
#include <map>

namespace varnello {
namespace filter {
namespace detection {

// The side of a line on which an object was last seen, and when (a pipeline time stamp).
struct CounterLineTrackable {
    std::uint64_t timestamp = 0;
    CounterLineDirectionType direction = CounterLineDirectionType::RIGHT;
};

// An object's time stamp, position and side when it was registered near a line.
struct CounterLineTrackablePos {
    std::uint64_t timestamp = 0;
    Eigen::Vector2f position = Eigen::Vector2f::Zero();
    CounterLineDirectionType direction = CounterLineDirectionType::RIGHT;
};

// The counting state of one line for all objects.
struct CounterLineDirections {
    std::map<pellin::TrackableID, CounterLineTrackable> trackables;
    std::map<pellin::TrackableID, CounterLineTrackablePos> positions;
};

}  // namespace detection
}  // namespace filter
}  // namespace varnello
