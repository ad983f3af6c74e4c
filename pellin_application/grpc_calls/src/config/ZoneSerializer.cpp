/*
 * Converts zones in both directions between the service's message and the server's objects. On the
 * way out, serializeEventZone3d lets serializeZone3d write the common fields first and then adds
 * its own on top. On the way in, zoneOf builds the footprint through footprintOf and wraps it in
 * the zone object that the message's class calls for.
 */
#include "config/ZoneSerializer.h"

#include <vector>

#include <boost/uuid/uuid_io.hpp>
#include <varnello/pellin/protobuf/zone_3d.pb.h>
#include <zone_detector/Polygon.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace config {

namespace pb = protobuf;
namespace detection = filter::detection;

ZoneSerializer::ZoneSerializer() : LoggedComponent("ZoneSerializer") {}

void ZoneSerializer::serializeZone3d(const std::shared_ptr<detection::Zone3dPellin>& zone, pb::YZone3D& message,
                                     bool inclusion) const {
    message.mutable_zone()->set_name(zone->getName());
    message.set_uuid(uuidText(zone->getId()));
    message.set_z_min(zone->getZMin());
    message.set_z_max(zone->getZMax());
    message.set_enabled(zone->enabled());
    for (const std::string& sensor : zone->getSpecificSensors()) {
        message.add_specific_sensors(sensor);
    }
    // The class is written for every zone, also one listed without geometry.
    message.set_zone_class(inclusion ? pb::INCLUSION : pb::EXCLUSION);
    // The type name check is what makes the static_cast below valid, and the null test has to come
    // first because type() is called on the object. A zone that leaves here still carries its
    // name, identifier, heights, sensors and class, but neither a type nor vertices.
    const std::shared_ptr<const detection::Zone> footprint = zone->getZone2d();
    if (footprint == nullptr || footprint->type() != detection::Polygon::TYPE_NAME) {
        logger.warnStream() << "Only Polygon zones are supported currently";
        return;
    }
    message.mutable_zone()->set_type(pb::POLYGON);
    std::vector<detection::Point> points;
    static_cast<const detection::Polygon&>(*footprint).getPolygon(points);
    pb::Polygon2D* polygon = message.mutable_polygon_3d()->mutable_vertices();
    for (const detection::Point& point : points) {
        pb::Vector2* vertex = polygon->add_vertices();
        vertex->set_x(static_cast<float>(point.x()));
        vertex->set_y(static_cast<float>(point.y()));
    }
}

void ZoneSerializer::serializeEventZone3d(const std::shared_ptr<WorldEventZone>& zone, pb::YZone3D& message) const {
    // This call must come first: with `inclusion` false it writes EXCLUSION as the class, which
    // the last line here replaces with EVENT.
    serializeZone3d(zone, message, false);
    message.set_sensitivity(static_cast<std::uint64_t>(static_cast<std::int64_t>(zone->getSensitivity())));
    message.set_debounce_time(static_cast<std::uint64_t>(static_cast<std::int64_t>(zone->getDebounceTime().count())));
    message.set_zone_class(pb::EVENT);
}

std::shared_ptr<detection::Polygon> footprintOf(const pb::YZone3D& message) {
    std::vector<detection::Point> points;
    points.reserve(static_cast<std::size_t>(message.polygon_3d().vertices().vertices_size()));
    for (const pb::Vector2& vertex : message.polygon_3d().vertices().vertices()) {
        points.emplace_back(vertex.x(), vertex.y());
    }
    return std::make_shared<detection::Polygon>(message.zone().name(), points);
}

std::shared_ptr<detection::Zone3dPellin> zoneOf(const pb::YZone3D& message, const boost::uuids::uuid& id) {
    const std::shared_ptr<detection::Polygon> footprint = footprintOf(message);
    std::shared_ptr<detection::Zone3dPellin> zone;
    // Only this class reads the debounce time, taken as milliseconds (1500 gives 1.5 seconds), and
    // the sensitivity.
    if (message.zone_class() == pb::EVENT) {
        // The checks bound both values to the range of int.
        zone = std::make_shared<WorldEventZone>(
            std::chrono::duration<int, std::milli>(static_cast<int>(message.debounce_time())),
            static_cast<int>(message.sensitivity()), footprint, message.z_min(), message.z_max(), id);
    } else {
        // Inclusion and exclusion messages give the same object type, so the caller has to keep
        // track of which one it holds; serializeZone3d takes that as its `inclusion` flag.
        zone = std::make_shared<detection::Zone3dPellin>(footprint, message.z_min(), message.z_max(), id);
        // The sensor list is applied to exclusion zones alone; for another class the names in the
        // message are ignored.
        if (message.zone_class() == pb::EXCLUSION) {
            zone->setSpecificSensors({message.specific_sensors().begin(), message.specific_sensors().end()});
        }
    }
    zone->setEnabled(message.enabled());
    return zone;
}

std::string uuidText(const boost::uuids::uuid& id) { return boost::uuids::to_string(id); }

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
