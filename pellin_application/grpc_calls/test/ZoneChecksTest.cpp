// The zone checks as one table of named cases: the order of the checks (the identifier first, the
// vertex count before the heights), the last failing text winning, and the refusals that keep
// non-finite coordinates, oversized polygons and values beyond int out of the zone geometry.

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>
#include <varnello/pellin/protobuf/zone_3d.pb.h>

#include "config/ZoneCallBase.h"

namespace {

namespace pb = varnello::pellin::protobuf;
using varnello::pellin::grpc_server::config::MAX_VERTICES;
using varnello::pellin::grpc_server::config::parseZoneId;
using varnello::pellin::grpc_server::config::ZoneCallBase;

// Runs the zone checks directly, without a server or pipeline. Each case starts from a valid
// triangle zone, applies one change and states the text it expects, where an empty text means the
// zone passes. The loop in TableOfCases compares both the returned flag and the text, and for
// passing zones the parsed identifier too. Cases with two faults pin down which text is reported.
// The last two tests call the identifier parser and the sensor check on their own.
const char ID[] = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
// Has to stay above CASES, which copies it: namespace-scope objects of one file are initialised
// from top to bottom.
const std::vector<std::string> LIDARS{"LidarA", "LidarB"};
const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
const double INFINITE = std::numeric_limits<double>::infinity();

// The valid starting point: heights 0 and 2, three vertices, no sensors. It passes for each class,
// so a refusal in the table comes from the case's own change.
pb::YZone3D triangle(pb::YZoneClass zoneClass) {
    pb::YZone3D zone;
    zone.set_uuid(ID);
    zone.set_zone_class(zoneClass);
    zone.set_z_min(0.0);
    zone.set_z_max(2.0);
    for (const auto& xy : std::vector<std::pair<float, float>>{{0, 0}, {4, 0}, {4, 3}}) {
        pb::Vector2* vertex = zone.mutable_polygon_3d()->mutable_vertices()->add_vertices();
        vertex->set_x(xy.first);
        vertex->set_y(xy.second);
    }
    return zone;
}

// Drops the vertices from index count on. For the triangle, a count of 2 deletes one vertex
// starting at index 2. The count must not exceed the number of vertices present, or the length to
// delete would be negative.
void keepVertices(pb::YZone3D& zone, int count) {
    zone.mutable_polygon_3d()->mutable_vertices()->mutable_vertices()->DeleteSubrange(
        count, zone.polygon_3d().vertices().vertices_size() - count);
}

// Appends to what is there, so the triangle's three vertices count towards the limit: MAX_VERTICES
// - 3 more make exactly 1000, and MAX_VERTICES - 2 more make 1001.
void addVertices(pb::YZone3D& zone, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        zone.mutable_polygon_3d()->mutable_vertices()->add_vertices()->set_x(static_cast<float>(i));
    }
}

// One row of the table. The change edits a fresh triangle of zoneClass, and lidars stands for the
// configured sensor names the zone is checked against.
struct CheckCase {
    const char* name;
    pb::YZoneClass zoneClass;
    std::function<void(pb::YZone3D&)> change;
    std::vector<std::string> lidars;
    std::string error;  // empty: passes
};

// Limits are tested on both sides: 2147483647 passes as sensitivity, while 2^32 + 5, which would
// become 5 if cut to 32 bits, is refused. In the last case two checks fail, sensors on an
// inclusion zone and an unknown name, and the later text replaces the earlier one. The class
// number 7 is treated like an inclusion zone, so it may not have sensors either.
const std::vector<CheckCase> CASES{
    {"exclusion triangle", pb::EXCLUSION, [](pb::YZone3D&) {}, LIDARS, ""},
    {"upper-case identifier", pb::EVENT, [](pb::YZone3D& z) { z.set_uuid("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"); },
     LIDARS, ""},
    {"empty identifier before all else", pb::EVENT,
     [](pb::YZone3D& z) {
         // Too few vertices as well, yet the identifier text is expected: a bad identifier ends
         // the checks at once.
         z.set_uuid("");
         keepVertices(z, 1);
     },
     LIDARS, "Invalid zone uuid"},
    {"identifier in braces", pb::EVENT, [](pb::YZone3D& z) { z.set_uuid(std::string("{") + ID + "}"); }, LIDARS,
     "Invalid zone uuid"},
    {"identifier without dashes", pb::EVENT, [](pb::YZone3D& z) { z.set_uuid("1b4e28ba2fa111d2883f0016d3cca427"); },
     LIDARS, "Invalid zone uuid"},
    {"identifier with a non-hex digit", pb::EVENT,
     [](pb::YZone3D& z) { z.set_uuid("1b4e28ba-2fa1-11d2-883f-0016d3cca42g"); }, LIDARS, "Invalid zone uuid"},
    {"identifier with a trailing space", pb::EVENT, [](pb::YZone3D& z) { z.set_uuid(std::string(ID) + " "); }, LIDARS,
     "Invalid zone uuid"},
    {"not a polygon skips the vertex count", pb::EVENT,
     [](pb::YZone3D& z) {
         // A type other than polygon together with only two vertices; the type is what gets
         // reported.
         z.mutable_zone()->set_type(static_cast<pb::GeometryType>(3));
         keepVertices(z, 2);
     },
     LIDARS, "The zone type is not polygon."},
    {"two vertices skip the heights", pb::EVENT,
     [](pb::YZone3D& z) {
         // The heights are reversed too, 5 above 1, but the vertex count is reported.
         keepVertices(z, 2);
         z.set_z_min(5);
         z.set_z_max(1);
     },
     LIDARS, "Too few vertices for a zone. The number of verticess cannot be less than 3"},
    {"no geometry", pb::EVENT, [](pb::YZone3D& z) { z.clear_polygon_3d(); }, LIDARS,
     "Too few vertices for a zone. The number of verticess cannot be less than 3"},
    {"equal heights", pb::EVENT,
     [](pb::YZone3D& z) {
         // A zone of no height is allowed; only an upper height below the lower one is refused.
         z.set_z_min(1);
         z.set_z_max(1);
     },
     LIDARS, ""},
    {"upper below lower", pb::EVENT, [](pb::YZone3D& z) { z.set_z_min(3); }, LIDARS,
     "The value of zMax is smaller than zMin."},
    {"as many vertices as allowed", pb::EVENT, [](pb::YZone3D& z) { addVertices(z, MAX_VERTICES - 3); }, LIDARS, ""},
    {"one vertex too many", pb::EVENT, [](pb::YZone3D& z) { addVertices(z, MAX_VERTICES - 2); }, LIDARS,
     "Too many vertices for a zone. The number of vertices cannot be more than 1000"},
    {"lower height not a number", pb::EVENT, [](pb::YZone3D& z) { z.set_z_min(NOT_A_NUMBER); }, LIDARS,
     "The zone has a coordinate that is not a finite number."},
    {"upper height infinite", pb::EVENT, [](pb::YZone3D& z) { z.set_z_max(INFINITE); }, LIDARS,
     "The zone has a coordinate that is not a finite number."},
    {"vertex not a number", pb::INCLUSION,
     [](pb::YZone3D& z) { z.mutable_polygon_3d()->mutable_vertices()->mutable_vertices(1)->set_y(NAN); }, LIDARS,
     "The zone has a coordinate that is not a finite number."},
    {"sensitivity beyond int", pb::EVENT, [](pb::YZone3D& z) { z.set_sensitivity((std::uint64_t{1} << 32) + 5); },
     LIDARS, "The sensitivity is out of range."},
    {"sensitivity at the int limit", pb::EVENT, [](pb::YZone3D& z) { z.set_sensitivity(2147483647u); }, LIDARS, ""},
    {"debounce time of 2^31", pb::EVENT, [](pb::YZone3D& z) { z.set_debounce_time(std::uint64_t{1} << 31); }, LIDARS,
     "The debounce time is out of range."},
    {"sensors of a configured LiDAR", pb::EXCLUSION,
     [](pb::YZone3D& z) {
         // Given in another order than in LIDARS, since only membership counts.
         z.add_specific_sensors("LidarB");
         z.add_specific_sensors("LidarA");
     },
     LIDARS, ""},
    {"sensor names compared exactly", pb::EXCLUSION, [](pb::YZone3D& z) { z.add_specific_sensors("lidara"); }, LIDARS,
     "Invalid exclusion zone sensors given, use valid sensor names"},
    {"sensors without LiDARs",
     pb::EXCLUSION,
     [](pb::YZone3D& z) { z.add_specific_sensors("LidarA"); },
     {},
     "Invalid exclusion zone sensors given, use valid sensor names"},
    {"sensors of an event zone", pb::EVENT, [](pb::YZone3D& z) { z.add_specific_sensors("LidarA"); }, LIDARS,
     "Exclusion zone sensors cannot be used for event zone or inclusion zone"},
    {"sensors of a class that selects inclusion zones", static_cast<pb::YZoneClass>(7),
     [](pb::YZone3D& z) { z.add_specific_sensors("LidarA"); }, LIDARS,
     "Exclusion zone sensors cannot be used for event zone or inclusion zone"},
    {"unknown sensor of an inclusion zone: last text wins", pb::INCLUSION,
     [](pb::YZone3D& z) { z.add_specific_sensors("Other"); }, LIDARS,
     "Invalid exclusion zone sensors given, use valid sensor names"},
};

TEST(ZoneChecksTest, TableOfCases) {
    // Built with a null pointer, so the checks called here must get by with their arguments alone.
    const ZoneCallBase checks(nullptr);
    for (const CheckCase& c : CASES) {
        pb::YZone3D zone = triangle(c.zoneClass);
        c.change(zone);
        // Fresh for each case, so an identifier or text left by an earlier case cannot make a
        // later one pass.
        boost::uuids::uuid id{};
        std::string error;
        // Flag and text have to agree: true goes with an empty text, false with a reason.
        EXPECT_EQ(checks.checkZone(zone, id, c.lidars, error), c.error.empty()) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        if (c.error.empty()) {
            // Compared with the lower-case ID, which the upper-case case must also produce. After
            // a refusal the identifier is not looked at.
            EXPECT_EQ(boost::uuids::to_string(id), ID) << c.name;
        }
    }
}

TEST(ZoneChecksTest, IdentifierTextRoundTrips) {
    boost::uuids::uuid id{};
    ASSERT_TRUE(parseZoneId("00FF00ff-0000-0000-0000-00000000000A", id));
    // Both letter cases are accepted, and the text made from the parsed value is in lower case.
    EXPECT_EQ(boost::uuids::to_string(id), "00ff00ff-0000-0000-0000-00000000000a");
    // One digit too few, then one too many. The third text has the right length of 36, but a digit
    // where the first dash belongs, so length alone is not enough.
    EXPECT_FALSE(parseZoneId("00ff00ff-0000-0000-0000-00000000000", id));
    EXPECT_FALSE(parseZoneId("00ff00ff-0000-0000-0000-00000000000a0", id));
    EXPECT_FALSE(parseZoneId("00ff00ff00000-0000-0000-00000000000a", id));
}

TEST(ZoneChecksTest, ExclusionSensorsMustBeLidars) {
    const ZoneCallBase checks(nullptr);
    // No sensors is valid even when no LiDAR is configured. Repeated names are accepted too, but
    // one unknown name refuses the whole list.
    EXPECT_TRUE(checks.checkExclusionSensors({}, {}));
    EXPECT_TRUE(checks.checkExclusionSensors({"LidarA", "LidarA"}, LIDARS));
    EXPECT_FALSE(checks.checkExclusionSensors({"LidarA", "LidarC"}, LIDARS));
}

}  // namespace
