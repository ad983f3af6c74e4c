/*
 * Checks objects that move along scripted paths, first with hand-made waypoints and then with the
 * named scenes. Each test builds a Scene from SceneSettings and asks objectsAt for the positions
 * at chosen times, which need no earlier call and may even lie before time 0. The named scenes are
 * sampled over a minute to check how far objects move and how near they come to each other. The
 * last test follows a scene into the sensor simulator: the frames from makeFrames must equal, byte
 * for byte, scans made directly with a VirtualScanner and encoded for the wire.
 */
#include <sim/ScriptedScenes.h>
#include <sim/TcpSensorSimulator.h>
#include <sim/VirtualScanner.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using varnello::sim::ObjectPosition;
using varnello::sim::Scene;
using varnello::sim::SceneSettings;
using varnello::sim::ScriptedPath;
using Kind = ObjectPosition::Kind;

constexpr double kPi = 3.14159265358979323846;

// The angle between two headings, in [0, pi].
double headingGap(double a, double b) { return std::fabs(std::remainder(a - b, 2.0 * kPi)); }

TEST(ScriptedPathTest, ObjectsWalkAlongTheWaypointsAndBack) {
    // 3 m east, then 4 m north, at 1 m/s: 7 m one way, back after 7 s.
    SceneSettings settings;
    // The order matters: the cases below pick an object by its index in this list. The last path
    // repeats its first waypoint, giving a segment of zero length that has no direction of its
    // own.
    settings.paths = {ScriptedPath{Kind::Person, {{0, 0}, {3, 0}, {3, 4}}, 1.0F, 0.0F},
                      ScriptedPath{Kind::Vehicle, {{0, 0}, {3, 0}, {3, 4}}, 1.0F, 9.0F},
                      ScriptedPath{Kind::Person, {{5, 5}}, 2.0F, 0.0F},
                      ScriptedPath{Kind::Person, {{0, 0}, {0, 0}, {2, 0}}, 1.0F, 0.0F}};
    const Scene scene(settings);
    struct Case {
        const char* name;
        double t;
        int object;
        float x, y;
        double yaw;
    };
    // The expected values fold the travel into a round trip of 14 m. At 9 s the object has 14 - 9
    // = 5 m left to the start, so it is 2 m up the second segment, facing south. At -2 s the
    // travel wraps to 12 m, which leaves 2 m on the first segment, facing west. Exactly at the
    // corner the heading is still that of the segment just walked.
    const Case cases[] = {
        {"start", 0.0, 0, 0.0F, 0.0F, 0.0},
        {"on the first segment", 2.0, 0, 2.0F, 0.0F, 0.0},
        {"at the corner", 3.0, 0, 3.0F, 0.0F, 0.0},
        {"on the second segment", 5.0, 0, 3.0F, 2.0F, kPi / 2},
        {"walking back", 9.0, 0, 3.0F, 2.0F, -kPi / 2},
        {"nearly back at the start", 13.5, 0, 0.5F, 0.0F, kPi},
        {"the phase is travel done", 0.0, 1, 3.0F, 2.0F, -kPi / 2},
        {"before time 0", -2.0, 0, 2.0F, 0.0F, kPi},
        {"a single waypoint stands still", 3.0, 2, 5.0F, 5.0F, 0.0},
        {"a segment of no length is skipped", 1.0, 3, 1.0F, 0.0F, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ObjectPosition object = scene.objectsAt(c.t).at(static_cast<std::size_t>(c.object));
        EXPECT_NEAR(object.x, c.x, 1e-4F);
        EXPECT_NEAR(object.y, c.y, 1e-4F);
        // Compared as a gap, since pi and -pi are the same heading and a plain difference would be
        // a full turn.
        EXPECT_LT(headingGap(object.yaw, c.yaw), 1e-4);
    }
    const auto objects = scene.objectsAt(0.0);
    ASSERT_EQ(objects.size(), 4U);
    EXPECT_EQ(objects[1].kind, Kind::Vehicle);
    EXPECT_EQ(objects[1].id, 1);
    EXPECT_FLOAT_EQ(objects[1].length, 4.5F);
}

TEST(ScriptedPathTest, PathsThatCannotBeWalkedAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        ScriptedPath path;
    };
    // Each path has a single defect, so a case that fails to throw points at the one check
    // concerned.
    const Case cases[] = {
        {"no waypoint", ScriptedPath{Kind::Person, {}, 1.0F, 0.0F}},
        {"negative speed", ScriptedPath{Kind::Person, {{0, 0}, {1, 0}}, -1.0F, 0.0F}},
        {"NaN speed", ScriptedPath{Kind::Person, {{0, 0}, {1, 0}}, nan, 0.0F}},
        {"infinite phase", ScriptedPath{Kind::Person, {{0, 0}, {1, 0}}, 1.0F, inf}},
        {"NaN waypoint", ScriptedPath{Kind::Person, {{0, 0}, {nan, 0}}, 1.0F, 0.0F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneSettings settings;
        settings.paths = {c.path};
        EXPECT_THROW(Scene{settings}, std::invalid_argument);
    }
}

// Over a minute, sampled every 0.1 s: the objects stay in the middle of the yard, never jump, and
// the closest and farthest pairs show what each scene is for.
TEST(ScriptedScenesTest, EachSceneShowsWhatItIsFor) {
    struct Case {
        const char* name;
        int people;
        int vehicles;
        // The lower bound keeps objects from running into each other, the upper one proves that
        // the close encounter really happens.
        double closestLo, closestHi;  // the nearest two objects ever come
        double farthestAtLeast;       // the farthest two objects ever are
    };
    const Case cases[] = {
        {"people-walking", 3, 0, 5.0, 100.0, 15.0},
        {"two-crossing", 2, 0, 0.6, 0.8, 10.0},
        {"group-splitting", 3, 0, 0.75, 0.85, 15.0},
        {"vehicle-turning", 0, 1, 0.0, 0.0, 0.0},
    };
    // A scene added without a row here fails the test at this point.
    ASSERT_EQ(varnello::sim::scriptedSceneNames().size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SceneSettings settings = varnello::sim::scriptedScene(c.name);
        const Scene scene(settings);
        double closest = std::numeric_limits<double>::infinity();
        double farthest = 0.0;
        auto previous = scene.objectsAt(0.0);
        ASSERT_EQ(previous.size(), static_cast<std::size_t>(c.people + c.vehicles));
        EXPECT_EQ(std::count_if(previous.begin(), previous.end(),
                                [](const ObjectPosition& o) { return o.kind == Kind::Person; }),
                  c.people);
        for (int step = 1; step <= 600; ++step) {
            const auto objects = scene.objectsAt(step * 0.1);
            for (std::size_t i = 0; i < objects.size(); ++i) {
                EXPECT_LE(std::max(std::fabs(objects[i].x), std::fabs(objects[i].y)), 22.0F);
                const double moved = std::hypot(objects[i].x - previous[i].x, objects[i].y - previous[i].y);
                // Only an upper bound holds: an object that rounds a corner or turns back within a
                // step ends nearer than the distance it walked. At 5 m/s a step is at most 0.5 m,
                // and the millimetre on top absorbs float rounding.
                EXPECT_LE(moved, settings.paths[i].speed * 0.1 + 1e-3);
                for (std::size_t j = i + 1; j < objects.size(); ++j) {
                    const double apart = std::hypot(objects[i].x - objects[j].x, objects[i].y - objects[j].y);
                    closest = std::min(closest, apart);
                    farthest = std::max(farthest, apart);
                }
            }
            previous = objects;
        }
        // A lone object has no pair, so closest would still be infinity and fail the upper bound.
        if (c.people + c.vehicles > 1) {
            EXPECT_GE(closest, c.closestLo);
            EXPECT_LE(closest, c.closestHi);
            EXPECT_GE(farthest, c.farthestAtLeast);
        }
    }
    EXPECT_THROW(varnello::sim::scriptedScene("nope"), std::invalid_argument);
}

TEST(ScriptedScenesTest, TheVehicleTurnsLeftOnAQuarterCircle) {
    const Scene scene(varnello::sim::scriptedScene("vehicle-turning"));
    // 15 m straight at 5 m/s (3 s), about 15.7 m of arc (3.1 s), then north.
    const ObjectPosition before = scene.objectsAt(1.0).at(0);
    // After 4.6 s the vehicle has driven 23 m, 8 m of them on the arc, so it is about halfway
    // round at roughly 46°.
    const ObjectPosition turning = scene.objectsAt(4.6).at(0);
    const ObjectPosition after = scene.objectsAt(7.5).at(0);
    EXPECT_LT(headingGap(before.yaw, 0.0), 1e-3);
    EXPECT_LT(headingGap(after.yaw, kPi / 2), 1e-3);
    // The arc begins at (-5, -10) heading east, so a left turn of 10 m radius has its centre at
    // (-5, 0).
    EXPECT_NEAR(std::hypot(turning.x + 5.0F, turning.y), 10.0, 0.1);
    // Together with the next check this rules out a heading that snaps from east to north without
    // passing through the angles between.
    EXPECT_GT(headingGap(turning.yaw, 0.0), kPi / 8);
    EXPECT_GT(headingGap(turning.yaw, kPi / 2), kPi / 8);
    EXPECT_EQ(before.kind, Kind::Vehicle);
}

// A sensor whose frames start later (the LiDARs of a recording turn out of step) sees the scene
// later too: its frames are scans of the scene at their own times.
TEST(ScriptedScenesTest, FramesMadeLaterSeeTheSceneLater) {
    varnello::sim::SimSensorSettings settings;
    settings.scene = varnello::sim::scriptedScene("vehicle-turning");
    settings.scanner.columns = 360;
    settings.scanner.pose = {-10.0F, -16.0F, 2.0F, 0.0F};
    const Scene scene(settings.scene);
    const varnello::sim::VirtualScanner scanner(settings.scanner);
    const auto frames = varnello::sim::makeFrames(settings, 3, 5000, 0.05);
    ASSERT_EQ(frames.size(), 3U);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        // The 0.1 s between frames is not set in this test, so it relies on the default rate of
        // SimSensorSettings.
        const double t = 0.05 + 0.1 * static_cast<double>(i);
        // The sequence number and timestamp are encoded too, so they must match the frame's for
        // the bytes to be equal. The timestamp is taken from the frame itself and is therefore not
        // checked here.
        const auto expected =
            varnello::client::wire::encodeCloudFrame(settings.kind, scanner.scan(scene, t, i, frames[i].timestampNs));
        EXPECT_EQ(frames[i].frame, expected);
    }
    // The vehicle moves 0.25 m in 50 ms: frames of the scene at time 0 differ.
    EXPECT_NE(varnello::sim::makeFrames(settings, 1, 5000)[0].frame, frames[0].frame);
}

}  // namespace
