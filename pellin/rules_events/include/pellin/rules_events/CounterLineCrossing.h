#pragma once

#include <string>

#include <pellin_types/Classification.h>
#include <pellin_types/TrackableID.h>
#include <zone_detector/CounterLine.h>

namespace varnello {
namespace pellin {

/// One ordinary crossing of a counter line by a trackable (a jump over the line between two frames
/// is counted but has no record).
struct CounterLineCrossing {
    std::string name;
    TrackableID id;
    /// FORWARD or BACKWARD, never SIDEWARD.
    filter::detection::UserDirectionType direction = filter::detection::UserDirectionType::FORWARD;
    Classification classification;
};

}  // namespace pellin
}  // namespace varnello
