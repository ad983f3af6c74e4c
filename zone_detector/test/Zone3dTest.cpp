/*
 * Checks how zones made of a flat footprint and a height range answer containment questions and
 * how they travel through settings. Zone3dBase is tried with an in-memory square and with nodes
 * from zoneNode; Zone3dPellin, which adds an id, an enabled flag and a sensor restriction, is
 * built from pellinNode, then edited, saved, copied and assigned. The footprint is held by shared
 * pointer, so a rename through one zone shows in its copies. Loading moves a cursor inside
 * SettingsManager, which must be back at its starting path even after a throw. LogCapture is
 * shared by the tests, so it is cleared before a warning is provoked.
 */
#include <gtest/gtest.h>

#include "ZoneTestSupport.h"

#include <zone_detector/Polygon.h>
#include <zone_detector/Sector.h>
#include <zone_detector/Zone3d.h>

#include <settings_manager/SettingsManager.h>

#include <boost/uuid/uuid_io.hpp>

namespace varnello {
namespace zone_test {
namespace {

using filter::detection::Point;
using filter::detection::Polygon;
using filter::detection::Zone3dBase;
using filter::detection::Zone3dPellin;

// The sides are 2 long, from (0, 0) to (2, 2), so (1, 1) is the middle and the point the tests
// probe with. The name is stored in the polygon, not in the zone built around it.
std::shared_ptr<Polygon> unitSquare(const std::string& name = "square") {
    return std::make_shared<Polygon>(name, std::vector<Point>{{0, 0}, {0, 2}, {2, 2}, {2, 0}});
}

TEST(Zone3dBaseTest, HeightBoundsAreInclusive) {
    const Zone3dBase zone(unitSquare(), 0.0, 2.0);
    EXPECT_TRUE(zone.within(1, 1, 0));
    EXPECT_TRUE(zone.within(1, 1, 2));
    EXPECT_FALSE(zone.within(1, 1, 2.0001));
    // This footprint lies well inside the square, so in the checks that use it only the height
    // range can change the answer.
    const auto footprint = box(0.5, 0.5, 1.5, 1.5);
    EXPECT_TRUE(zone.intersects(footprint, 2.0f, 5.0f)) << "the height ranges touch at 2";
    EXPECT_FALSE(zone.within(footprint, 2.0f, 5.0f));
    // The box sticks out of the square at (3, 3), so in plan it does overlap. Heights 2 to 5 share
    // only the value 2 with the zone's 0 to 2, which is enough for intersects but not for
    // overlaps; 0.5 to 1.5 shares a real range.
    EXPECT_FALSE(zone.overlaps(box(1, 1, 3, 3), 2.0f, 5.0f));
    EXPECT_TRUE(zone.overlaps(box(1, 1, 3, 3), 0.5f, 1.5f));
    EXPECT_TRUE(zone.within(footprint, 0.5f, 1.5f));
}

// A default zone has a null footprint, and every query, getName included, must cope with that
// instead of dereferencing it.
TEST(Zone3dBaseTest, WithoutFootprintItContainsNothing) {
    Zone3dBase zone;
    EXPECT_FALSE(zone.within(1, 1, 1));
    EXPECT_FALSE(zone.within(box(0, 0, 1, 1), 1.0f, 1.0f));
    EXPECT_FALSE(zone.intersects(box(0, 0, 1, 1), 1.0f, 1.0f));
    EXPECT_FALSE(zone.overlaps(box(0, 0, 1, 1), 1.0f, 1.0f));
    EXPECT_EQ(zone.getName(), "");
    zone.setZone2d(nullptr);
    EXPECT_FALSE(zone.getZone2d());
}

// The name belongs to the shared polygon, so renaming through one zone is seen through the other.
// Code that needs an independent zone cannot get it from the copy constructor.
TEST(Zone3dBaseTest, CopiesShareTheFootprint) {
    Zone3dBase zone(unitSquare("before"));
    const Zone3dBase copy = zone;
    zone.setName("after");
    EXPECT_EQ(copy.getName(), "after");
    zone.setZone2d(nullptr);
    EXPECT_EQ(zone.getName(), "after") << "a null footprint keeps the present one";
}

// The Sector keys are written whatever the shape text says, so a test can pass a wrong shape and
// know that nothing else in the node is at fault. Without heights, the loader has to fall back on
// its defaults.
SettingsManager zoneNode(const std::string& shape, bool heights) {
    SettingsManager settings;
    settings.set<std::string>("name", "z");
    settings.set<std::string>("shape", shape);
    settings.set<double>("Sector.minAngle", -1.0);
    settings.set<double>("Sector.maxAngle", 1.0);
    settings.set<double>("Sector.radius", 5.0);
    if (heights) {
        settings.set<double>("zMin", 1.0);
        settings.set<double>("zMax", 3.0);
    }
    return settings;
}

TEST(Zone3dBaseTest, LoadsTheShapeCaseInsensitivelyWithDefaultHeights) {
    SettingsManager settings = zoneNode("SECTOR", false);
    Zone3dBase zone;
    zone.load(settings);
    ASSERT_TRUE(zone.getZone2d());
    EXPECT_EQ(zone.getZone2d()->type(), "sector");
    EXPECT_EQ(zone.getZMin(), 0.0);
    EXPECT_EQ(zone.getZMax(), 20.0);
}

TEST(Zone3dBaseTest, UnknownShapeWarnsAndKeepsNoFootprint) {
    SettingsManager settings = zoneNode("circle", true);
    LogCapture::instance().clear();
    Zone3dBase zone;
    zone.load(settings);
    EXPECT_TRUE(logged("warn", "Cannot load zone with invalid shape 'circle'"));
    EXPECT_FALSE(zone.getZone2d());
    // The heights are still taken from the node when the shape is refused: 3 is the node's zMax,
    // while the default would be 20.
    EXPECT_EQ(zone.getZMax(), 3.0);
}

// One "Zone3d" child holding a square zone with the given id text and sensors.
SettingsManager pellinNode(const std::string& id, const std::vector<std::string>& sensors, bool heights = true) {
    SettingsManager settings;
    settings.pathPush("Zone3d", 0);
    settings.set<std::string>("id", id);
    settings.set<std::string>("name", "z");
    // The polygon writes its own shape and vertices at the cursor, so this must happen while the
    // cursor is inside the Zone3d node.
    unitSquare("z")->save(settings);
    if (heights) {
        settings.set<double>("zMin", 0.5);
        settings.set<double>("zMax", 2.5);
    }
    if (!sensors.empty()) {
        settings.pathPush("Sensors");
        for (const std::string& s : sensors) {
            // Adding keeps repeated lidar entries side by side, where setting the same key again
            // would leave one; the duplicate "b" in the identity test depends on it.
            settings.add<std::string>("lidar", s);
        }
        settings.pathPop();
    }
    // Brings the cursor back to the root, because the Zone3dPellin constructor looks up the Zone3d
    // child by index from where the cursor stands.
    settings.pathPop();
    return settings;
}

// The upper-case id is accepted and printed in lower case, and the sensor list b, a, b collapses
// to the set {a, b}.
TEST(Zone3dPellinTest, ReadsItsIdentityAndSensors) {
    SettingsManager settings = pellinNode("A1B2C3D4-0000-4000-8000-00000000000F", {"b", "a", "b"});
    const std::string root = settings.path();
    const Zone3dPellin zone(settings, 0);
    EXPECT_EQ(boost::uuids::to_string(zone.getId()), "a1b2c3d4-0000-4000-8000-00000000000f");
    EXPECT_EQ(zone.getSpecificSensors(), (std::set<std::string>{"a", "b"}));
    EXPECT_TRUE(zone.enabled());
    EXPECT_EQ(zone.getZMin(), 0.5);
    EXPECT_EQ(settings.path(), root);
}

// Both zones come from the same node, so the generated id is what makes them unequal. Loading a
// nil id twice therefore gives two distinct zones.
TEST(Zone3dPellinTest, NilIdentityGetsAFreshOne) {
    SettingsManager settings = pellinNode("00000000-0000-0000-0000-000000000000", {});
    const Zone3dPellin a(settings, 0);
    const Zone3dPellin b(settings, 0);
    EXPECT_FALSE(a.getId().is_nil());
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a.getSpecificSensors().empty());
}

struct BadNodeCase {
    const char* name;
    std::string id;
    bool heights;
};

class Zone3dPellinBadNodeTest : public ::testing::TestWithParam<BadNodeCase> {};

// The constructor has already moved the cursor into the child when it fails, so it has to undo
// that while the exception leaves. Otherwise the caller's next read would start from the wrong
// node.
TEST_P(Zone3dPellinBadNodeTest, ThrowsAndRestoresTheCursor) {
    SettingsManager settings = pellinNode(GetParam().id, {}, GetParam().heights);
    const std::string root = settings.path();
    EXPECT_ANY_THROW(Zone3dPellin(settings, 0));
    EXPECT_EQ(settings.path(), root);
}

// Heights are mandatory here, unlike in Zone3dBase::load, which fills in 0 and 20. The id must be
// in the plain hyphenated form: the same digits without hyphens or inside braces are refused.
INSTANTIATE_TEST_SUITE_P(Nodes, Zone3dPellinBadNodeTest,
                         ::testing::Values(BadNodeCase{"NoHeights", "a1b2c3d4-0000-4000-8000-00000000000f", false},
                                           BadNodeCase{"NoHyphens", "a1b2c3d400004000800000000000000f", true},
                                           BadNodeCase{"Braces", "{a1b2c3d4-0000-4000-8000-00000000000f}", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Zone3dPellinTest, SavesWhatItLoads) {
    SettingsManager settings = pellinNode("a1b2c3d4-0000-4000-8000-00000000000f", {"lidar2", "lidar1"});
    Zone3dPellin zone(settings, 0);
    // The flag is switched away from the value the node loaded with, so the check on back proves
    // that it was written and not just defaulted.
    zone.setEnabled(false);
    SettingsManager out;
    zone.save(out, 0);
    const Zone3dPellin back(out, 0);
    EXPECT_TRUE(back == zone);
    EXPECT_FALSE(back.enabled());
    EXPECT_EQ(back.getSpecificSensors(), zone.getSpecificSensors());
    EXPECT_EQ(back.getName(), "z");
    EXPECT_EQ(back.getZMax(), 2.5);
    EXPECT_TRUE(back.within(1, 1, 1));
}

// Saving nothing is better than a node without a shape, so the child count must stay 0 and a
// warning tells the user why.
TEST(Zone3dPellinTest, ZoneWithoutFootprintIsNotSaved) {
    Zone3dPellin zone(nullptr, 0.0, 1.0, boost::uuids::uuid{});
    SettingsManager out;
    LogCapture::instance().clear();
    zone.save(out, 0);
    EXPECT_EQ(out.getChildCount("Zone3d"), 0);
    EXPECT_TRUE(logged("warn", "has no footprint and is not saved"));
}

// The edit changes every field at once (a null footprint and absent sensors keep theirs); the
// snapshot and a copy read them back, and the sensor restriction answers per sensor.
TEST(Zone3dPellinTest, AnEditIsReadBackWholeBySnapshotAndCopy) {
    Zone3dPellin zone(unitSquare(), 0.0, 1.0, boost::uuids::uuid{});
    zone.setSpecificSensors({"a"});
    zone.edit(nullptr, 0.5, 2.5, false, std::nullopt);
    const std::string a = "a";
    const std::string b = "b";
    const Zone3dPellin::Snapshot kept = zone.snapshot(&a);
    EXPECT_EQ(kept.footprint, zone.getZone2d()) << "a null footprint keeps the present one";
    EXPECT_EQ(kept.zMin, 0.5);
    EXPECT_EQ(kept.zMax, 2.5);
    EXPECT_FALSE(kept.enabled);
    EXPECT_TRUE(kept.appliesToSensor) << "absent sensors keep the restriction to a";
    EXPECT_FALSE(zone.snapshot(&b).appliesToSensor);
    EXPECT_TRUE(zone.snapshot(nullptr).appliesToSensor) << "no sensor asked about";

    const auto moved = std::make_shared<Polygon>("moved", std::vector<Point>{{5, 5}, {5, 7}, {7, 7}, {7, 5}});
    // An empty list is a value and lifts the restriction to "a", whereas std::nullopt in the
    // earlier edit meant leaving it alone.
    zone.edit(moved, 0.0, 3.0, true, std::vector<std::string>{});
    EXPECT_TRUE(zone.snapshot(&b).appliesToSensor) << "an empty list applies to every sensor";
    const Zone3dPellin copy(zone);
    EXPECT_TRUE(copy == zone);
    EXPECT_EQ(copy.getZone2d(), zone.getZone2d()) << "copies share the footprint";
    EXPECT_TRUE(copy.enabled());
    EXPECT_TRUE(copy.within(6, 6, 3));
    // The target starts without a footprint and with a top height of 1, so its later answer at (6,
    // 6) must come from the assignment.
    Zone3dPellin assigned(nullptr, 0.0, 1.0, boost::uuids::uuid{});
    assigned = copy;
    EXPECT_TRUE(assigned.within(6, 6, 0));
    EXPECT_TRUE(assigned.getSpecificSensors().empty());
}

}  // namespace
}  // namespace zone_test
}  // namespace varnello
