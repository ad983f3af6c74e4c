// Both directions of the zone mapping: a zone built from a checked message lists the same
// message back (vertices exact and in order, sensors sorted without repeats, the identifier in
// lower case, the event values), and a footprint that is not a polygon is listed without geometry
// but with its class, with one warning per listed zone.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>
#include <google/protobuf/util/message_differencer.h>
#include <logging_manager/testing/LogCapture.h>
#include <varnello/pellin/protobuf/zone_3d.pb.h>
#include <zone_detector/Sector.h>
#include <zone_detector_3d/EventZone3d.h>
#include <zone_detector/Zone3d.h>

#include "config/ZoneCallBase.h"
#include "config/ZoneSerializer.h"

namespace {

namespace pb = varnello::pellin::protobuf;
namespace config = varnello::pellin::grpc_server::config;
namespace detection = varnello::filter::detection;

// Turns a protobuf zone into a zone object with zoneOf and lists it back with ZoneSerializer, so
// that an error in either direction shows as a difference. The message built here is the common
// input, and listed() makes the trip, choosing the serializer method by class. The last test skips
// the first half and serializes a hand-made zone whose footprint is a sector, which the message
// cannot describe.
pb::YZone3D message(pb::YZoneClass zoneClass) {
    pb::YZone3D zone;
    zone.set_uuid("0A0B0C0D-2FA1-11D2-883F-0016D3CCA427");
    zone.mutable_zone()->set_name("gate");
    zone.set_zone_class(zoneClass);
    zone.set_z_min(-0.5);
    zone.set_z_max(2.25);
    zone.set_enabled(true);
    for (const auto& xy : std::vector<std::pair<float, float>>{{0.1f, 0}, {4, 0.3f}, {4, 3}}) {
        pb::Vector2* vertex = zone.mutable_polygon_3d()->mutable_vertices()->add_vertices();
        vertex->set_x(xy.first);
        vertex->set_y(xy.second);
    }
    return zone;
}

/// The zone object of `sent`, listed back as GetZones writes it.
pb::YZone3D listed(const pb::YZone3D& sent) {
    boost::uuids::uuid id{};
    // EXPECT and not ASSERT, because the ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(config::parseZoneId(sent.uuid(), id));
    const auto zone = config::zoneOf(sent, id);
    pb::YZone3D result;
    const config::ZoneSerializer serializer;
    if (sent.zone_class() == pb::EVENT) {
        // The event values need the event zone type, so the pointer from zoneOf is cast down; for
        // the EVENT class it has to be such a zone, or the cast gives null.
        serializer.serializeEventZone3d(std::dynamic_pointer_cast<config::WorldEventZone>(zone), result);
    } else {
        // The last argument asks for the inclusion class. It is true for whatever is not EXCLUSION
        // here, so the number 7 takes this path as well.
        serializer.serializeZone3d(zone, result, sent.zone_class() != pb::EXCLUSION);
    }
    return result;
}

TEST(ZoneSerializerTest, ExclusionZoneRoundTrip) {
    pb::YZone3D sent = message(pb::EXCLUSION);
    for (const char* sensor : {"LidarB", "LidarA", "LidarB"}) {
        sent.add_specific_sensors(sensor);
    }
    // The expected message is the sent one except for the two things the trip normalises: the
    // letter case of the identifier and the sensor list, where LidarB, LidarA, LidarB becomes
    // LidarA, LidarB.
    pb::YZone3D expected = sent;
    expected.set_uuid("0a0b0c0d-2fa1-11d2-883f-0016d3cca427");
    expected.clear_specific_sensors();
    expected.add_specific_sensors("LidarA");
    expected.add_specific_sensors("LidarB");
    const pb::YZone3D back = listed(sent);
    // Compares all fields, and repeated ones in order, so swapped vertices or unsorted sensors
    // fail. The listed message is printed on a mismatch.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(back, expected)) << back.DebugString();
    EXPECT_EQ(back.sensitivity(), 0u);
}

TEST(ZoneSerializerTest, EventAndInclusionZonesRoundTrip) {
    pb::YZone3D event = message(pb::EVENT);
    event.set_sensitivity(3);
    event.set_debounce_time(500);
    // Against the true set by message(), so that a serializer that leaves enabled alone or always
    // sets it would be told apart from one that copies it.
    event.set_enabled(false);
    pb::YZone3D back = listed(event);
    EXPECT_EQ(back.sensitivity(), 3u);
    EXPECT_EQ(back.debounce_time(), 500u);
    EXPECT_EQ(back.zone_class(), pb::EVENT);
    EXPECT_FALSE(back.enabled());
    ASSERT_EQ(back.polygon_3d().vertices().vertices_size(), 3);
    // Exact comparison on purpose: 0.1f and 0.3f have no exact binary form, so rounding on the way
    // would show here.
    EXPECT_EQ(back.polygon_3d().vertices().vertices(0).x(), 0.1f);
    EXPECT_EQ(back.polygon_3d().vertices().vertices(1).y(), 0.3f);

    // Class 7 selects an inclusion zone.
    pb::YZone3D other = message(static_cast<pb::YZoneClass>(7));
    // The number 7 does not survive the trip: the zone is listed as INCLUSION.
    back = listed(other);
    EXPECT_EQ(back.zone_class(), pb::INCLUSION);
    EXPECT_EQ(back.polygon_3d().vertices().vertices_size(), 3);
}

TEST(ZoneSerializerTest, FootprintOtherThanPolygonIsListedWithoutGeometry) {
    // Messages logged by earlier tests would spoil the count of warnings at the end.
    LogCapture::instance().clear();
    boost::uuids::uuid id{};
    // Byte 15 is the last of the identifier, so its text is all zeros up to the final 07.
    id.data[15] = 7;
    auto zone = std::make_shared<detection::Zone3dPellin>(std::make_shared<detection::Sector>("arc", 0.0, 1.0, 5.0),
                                                          1.0, 3.0, id);
    zone->setSpecificSensors({"LidarA"});
    const config::ZoneSerializer serializer;
    // The same zone is listed twice, and its class follows the flag, not anything stored in the
    // zone. Name, heights, sensors and the enabled state are still filled in without geometry.
    for (const bool inclusion : {false, true}) {
        pb::YZone3D result;
        serializer.serializeZone3d(zone, result, inclusion);
        EXPECT_EQ(result.zone().name(), "arc");
        EXPECT_EQ(result.uuid(), "00000000-0000-0000-0000-000000000007");
        EXPECT_EQ(result.z_max(), 3.0);
        EXPECT_TRUE(result.enabled());
        EXPECT_EQ(result.specific_sensors_size(), 1);
        EXPECT_FALSE(result.has_polygon_3d());
        EXPECT_EQ(result.zone_class(), inclusion ? pb::INCLUSION : pb::EXCLUSION);
    }
    // One warning from each of the two passes; a warning given only the first time would leave 1.
    EXPECT_EQ(LogCapture::instance().messagesOf("warn", "ZoneSerializer").size(), 2u);
}

}  // namespace
