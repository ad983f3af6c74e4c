#pragma once

// The two element types that every organised LiDAR cloud of the object road carries, defined
// once for the clusterers, the point conversions and the clustered clouds.

#include <ytl/Compound.h>
#include <ytl/Dim.h>
#include <ytl/Frames.h>
#include <ytl/Identifiers.h>
#include <ytl/PointTypes.h>

namespace varnello {
namespace ytl {

// The meta compound of an organised cloud: its dimensions (columns, rows), the sensor, the
// sequence number and the time stamp of the frame.
using OrganizedHeader = Compound<Dim<2, 0>, SensorID, Sequence, TimeStamp>;

// A LiDAR return in the sensor's polar coordinates: range (metres), horizontal and vertical
// angle (radians).
using SensorPolar = Polar<float, POS_Z, POS_X, Default, 3>;

}  // namespace ytl
}  // namespace varnello
