#pragma once

// The published form of a trackable map: per trackable its coordinate-frame tag, time stamp,
// state means (with the sensor that measured them) and class set, and in the camera variant the
// PTZ camera that follows it. The tracker's maps are turned into this form before they are
// serialised or handed to the PTZ processor.

#include <cstdint>

#include <core/StateValues.h>
#include <pellin_types/Classification.h>
#include <pellin_types/TrackableID.h>
#include <ytl/Compound.h>
#include <ytl/CompoundMap.h>
#include <ytl/Identifiers.h>
#include <ytl/Meta.h>

namespace varnello {
namespace pellin {

/// The coordinate frame a trackable's values are given in, carried unchanged into the messages;
/// the tracker's maps are in the world frame (0). Other values pass through as their number.
enum class CoordinateFrame : std::int32_t { World = 0 };

/// State means tagged with the sensor that measured them.
using StateValuesRecord = ytl::Meta<ytl::Compound<ytl::SensorID>, core::StateValues>;
using TrackableValuesHeader = ytl::Compound<ytl::TimeStamp, ytl::SensorID>;

using TrackableValuesMap =
    ytl::Meta<TrackableValuesHeader,
              ytl::CompoundMap<TrackableID, CoordinateFrame, ytl::TimeStamp, StateValuesRecord, Classification>>;
using CameraTrackableValuesMap =
    ytl::Meta<TrackableValuesHeader, ytl::CompoundMap<TrackableID, CoordinateFrame, ytl::TimeStamp, StateValuesRecord,
                                                      Classification, ytl::CameraID>>;

}  // namespace pellin
}  // namespace varnello
