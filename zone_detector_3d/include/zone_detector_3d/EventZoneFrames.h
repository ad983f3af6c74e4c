#pragma once

#include <pellin_types/Classification.h>
#include <pellin_types/MeasCount.h>
#include <pellin_types/TrackableID.h>

#include <ytl/CompoundMap.h>
#include <ytl/Identifiers.h>
#include <ytl/Meta.h>
#include <ytl/PointTypes.h>
#include <ytl/SoA.h>

#include <map>

namespace varnello {
namespace pellin {

class TrackableState;

namespace modules {

// The tracker's outputs that event zones read, for one point type (`ytl::Cart<float, Frame>`). The
// trackable state is only named here: the code that walks the rows sees its definition.
template <class Point>
struct EventZoneFrames {
    using Header = ytl::Compound<ytl::TimeStamp, ytl::SensorID>;
    using Points = ytl::SoA<Point, ytl::Cart<float, ytl::Default>, ytl::Intensity<float>>;
    using State = ytl::Meta<ytl::Compound<ytl::SensorID>, TrackableState>;
    // One row per trackable of a frame.
    using TrackableFrame =
        ytl::Meta<Header, ytl::CompoundMap<TrackableID, ytl::TimeStamp, Points, MeasCount, State, Classification>>;
    // One trackable's records, by time stamp.
    using History = ytl::CompoundMap<ytl::TimeStamp, Points, MeasCount, State, Classification>;
    using Histories = ytl::Meta<Header, std::map<TrackableID, History>>;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
