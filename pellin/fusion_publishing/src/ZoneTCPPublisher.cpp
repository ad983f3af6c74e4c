/*
 * Turns one frame of trackables and the event zones into a single protobuf message and publishes
 * it over TCP. For each zone it writes the outline, the height range and the identifiers of the
 * contained trackables that are also in the given map, first as one list and then grouped by class
 * name. The counts are derived from the identifiers written, so lists and counts agree within a
 * message.
 */
#include <pellin/fusion_publishing/MessagePublishers.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>

#include <varnello/tazmel/protobuf/YZones.pb.h>
#include <zone_detector/Polygon.h>
#include <zone_detector_3d/EventZoneProcessor.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

namespace tazmel = varnello::tazmel::protobuf;

/// The outline with x and y exchanged, as in the object list; false for a shape that is not a polygon.
bool setShape(tazmel::Polygon2D& shape, const filter::detection::Zone* zone2d) {
    // The type name is compared before the static_cast below, which checks nothing itself. Null is
    // tested first, so a zone without an outline also gives false.
    if (zone2d == nullptr || zone2d->type() != filter::detection::Polygon::TYPE_NAME) {
        return false;
    }
    std::vector<filter::detection::Point> vertices;
    static_cast<const filter::detection::Polygon*>(zone2d)->getPolygon(vertices);
    // A vertex at x = 3, y = 7 goes out as x = 7, y = 3.
    for (const filter::detection::Point& vertex : vertices) {
        tazmel::Vector2& out = *shape.add_vertices();
        out.set_x(static_cast<float>(vertex.y()));
        out.set_y(static_cast<float>(vertex.x()));
    }
    return true;
}

}  // namespace

template <class Map, class Point>
ZoneTCPPublisher<Map, Point>::ZoneTCPPublisher(int port, PublishFormat format, MessageBoundaryFormat boundary,
                                               const std::string& name)
    : TCPPublisher(port, format, boundary, name), LoggedComponent("ZoneTCPPublisher") {}

template <class Map, class Point>
void ZoneTCPPublisher<Map, Point>::slot(const Map& trackables, const EventZoneProcessor<Point>& zones) {
    // Counted before the early return, so the number follows frames and not messages: a client
    // that was away for ten frames sees a gap of ten.
    ++sequence_;
    if (!clientConnected() || publisherFormat() == INVALID) {
        return;
    }
    // The stamp is in nanoseconds and the division drops the remainder: 1234999999 becomes 1234.
    const std::uint64_t milliseconds = static_cast<const ytl::TimeStamp&>(trackables).value / 1000000;
    tazmel::YZoneArray message;
    tazmel::Header& header = *message.mutable_header();
    header.set_frame_id("varnello");
    header.set_sequence(sequence_);
    header.set_timestamp(milliseconds);
    // With zones disabled the message still goes out, holding the header alone.
    if (zones.enabled()) {
        for (const auto& entry : zones.getEventZoneMap()) {
            const auto& zone = *entry.second;
            // A copy taken under the zone's own mutex.
            const auto contained = zone.getContainedTrackables();
            tazmel::YZone& out = *message.add_zones();
            out.set_timestamp(milliseconds);
            out.set_uuid(boost::uuids::to_string(entry.first));
            out.set_name(zone.getName());
            out.set_z_min(zone.getZMin());
            out.set_z_max(zone.getZMax());
            const std::shared_ptr<const filter::detection::Zone> zone2d = zone.getZone2d();
            // mutable_shape creates the field before the outline is checked, so a failure has to
            // clear it again. The zone itself is still sent, without a shape, and the warning
            // repeats for each such zone in each published frame.
            if (!setShape(*out.mutable_shape(), zone2d.get())) {
                out.clear_shape();
                logger.warn("Only Polygon zones are supported in legacy zone publisher");
            }
            // Ordered by class name, so the groups come out in the same order from frame to frame.
            std::map<std::string, std::vector<std::int64_t>> byClass;
            for (const auto& inside : contained) {
                const auto row = trackables.find(inside.first);
                // A zone may hold a trackable that is not in this map, and without a row there is
                // no class to file it under.
                if (row == trackables.end()) {
                    continue;
                }
                const auto id = static_cast<std::int64_t>(inside.first.value());
                out.add_object_ids(id);
                byClass[static_cast<const Classification&>(row->second).name()].push_back(id);
            }
            // Counts what was written, not what the zone contains: with 3, 5 and 9 inside and 9
            // missing from the map, the count is 2.
            out.set_object_count(static_cast<std::uint32_t>(out.object_ids_size()));
            for (const auto& group : byClass) {
                tazmel::ObjectCountByType& count = *out.add_object_counts();
                count.set_object_class(group.first);
                count.set_object_count(static_cast<std::uint32_t>(group.second.size()));
                for (const std::int64_t id : group.second) {
                    count.add_object_ids(id);
                }
            }
        }
    }
    publishProtobuf(message);
}

// The definitions are in this source file, so only these two frames can be linked against.
template class ZoneTCPPublisher<varnello::modules::TrackableMap<frames::World>, WorldPoint>;
template class ZoneTCPPublisher<varnello::modules::TrackableMap<frames::Vehicle>, VehiclePoint>;

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
