#pragma once

// The two directions between the zone message of the service and the server's zone objects.
// ZoneSerializer writes a listed zone into a message that the caller has just added to its
// reply; the free functions build a footprint and a zone object from a message that passed the
// zone checks (ZoneCallBase::checkZone).
// Threading: no state of its own; an event zone's sensitivity and debounce time are read under
// the zone's own lock, the other fields through the zone's getters.
// Failure mode: a footprint that is not a polygon is listed without geometry and logged as a
// warning; nothing throws on a valid zone object.

#include <memory>

#include <string>

#include <boost/uuid/uuid.hpp>
#include <logging_manager/LoggedComponent.h>
#include <ytl/Frames.h>
#include <ytl/PointTypes.h>
#include <zone_detector_3d/EventZone3d.h>

namespace varnello {
namespace filter {
namespace detection {
class Polygon;
class Zone3dPellin;
}  // namespace detection
}  // namespace filter

namespace pellin {
namespace protobuf {
class YZone3D;
}  // namespace protobuf

namespace grpc_server {
namespace config {

/// The world-frame event zone the pipeline manager keeps.
using WorldEventZone = modules::EventZone3d<ytl::Cart<float, frames::World>>;

class ZoneSerializer : public LoggedComponent {
public:
    ZoneSerializer();

    /// Fills `message` from an exclusion zone, or an inclusion zone when `inclusion` is true.
    void serializeZone3d(const std::shared_ptr<filter::detection::Zone3dPellin>& zone, protobuf::YZone3D& message,
                         bool inclusion) const;
    /// Fills `message` from an event zone of the world frame, class EVENT.
    void serializeEventZone3d(const std::shared_ptr<WorldEventZone>& zone, protobuf::YZone3D& message) const;
};

/// The footprint of a checked message: its name and its vertices in order, no closing point.
std::shared_ptr<filter::detection::Polygon> footprintOf(const protobuf::YZone3D& message);
/// The zone object of a checked message, of the class its `zone_class` selects.
std::shared_ptr<filter::detection::Zone3dPellin> zoneOf(const protobuf::YZone3D& message, const boost::uuids::uuid& id);
/// The identifier as canonical text (lower-case hex, groups 8-4-4-4-12).
std::string uuidText(const boost::uuids::uuid& id);

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
