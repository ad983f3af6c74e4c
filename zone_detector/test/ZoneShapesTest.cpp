/*
 * Checks the flat shapes behind the zones: Polygon, Rectangle and Sector. Each is built in memory
 * and asked about points and footprint boxes, with attention to edges, vertex order, rotation and
 * angles that wrap past half a turn. The last group saves shapes into a settings node and
 * constructs them again from that node, and also feeds in incomplete nodes. Malformed corner lists
 * are logged and leave an empty shape, whereas a missing key throws; in both cases the settings
 * cursor must return to where it was.
 */
#include <gtest/gtest.h>

#include "ZoneTestSupport.h"

#include <zone_detector/Polygon.h>
#include <zone_detector/Sector.h>

#include <settings_manager/SettingsManager.h>

#include <boost/geometry/algorithms/within.hpp>

#include <cmath>
#include <random>

namespace varnello {
namespace zone_test {
namespace {

using filter::detection::Point;
using filter::detection::Polygon;
using filter::detection::Rectangle;
using filter::detection::Sector;

constexpr double PI = 3.141592653589793;

// The base list runs clockwise: up the left side, across the top and down the right. Reversing it
// gives the same outline in the other direction, starting from (4, 0).
std::vector<Point> square(bool clockwise) {
    std::vector<Point> cw{{0, 0}, {0, 4}, {4, 4}, {4, 0}};
    if (!clockwise) {
        std::reverse(cw.begin(), cw.end());
    }
    return cw;
}

struct PolygonCase {
    const char* name;
    bool clockwise;
};

class PolygonOrderTest : public ::testing::TestWithParam<PolygonCase> {};

// Geometry routines commonly expect one winding direction, so the answers are compared for both.
// The area alone may reveal the order, through its sign.
TEST_P(PolygonOrderTest, RelationsDoNotDependOnTheVertexOrder) {
    const Polygon zone("z", square(GetParam().clockwise));
    EXPECT_TRUE(zone.within(Point(2, 2)));
    EXPECT_FALSE(zone.within(Point(0, 2))) << "a point on an edge is not within";
    EXPECT_FALSE(zone.within(Point(5, 2)));
    // This box shares just the edge x = 4 with the square, which is enough to intersect but not to
    // be within.
    EXPECT_TRUE(zone.intersects(box(4, 1, 5, 2))) << "touching counts";
    EXPECT_FALSE(zone.within(box(4, 1, 5, 2))) << "touching from outside is not within";
    // A footprint lying wholly inside does not count as overlapping; part of it has to stick out,
    // as with the box from (3, 3) to (5, 5).
    EXPECT_FALSE(zone.overlaps(box(1, 1, 2, 2)));
    EXPECT_TRUE(zone.within(box(1, 1, 2, 2)));
    EXPECT_TRUE(zone.overlaps(box(3, 3, 5, 5)));
    EXPECT_FALSE(zone.intersects(box(5, 5, 6, 6)));
    EXPECT_DOUBLE_EQ(zone.area(), GetParam().clockwise ? 16.0 : -16.0) << "the signed area keeps the given order";
    std::vector<Point> kept;
    zone.getPolygon(kept);
    ASSERT_EQ(kept.size(), 4u);
    // Vertex 1 is (0, 4) in the clockwise list and (4, 4) in the other, so its x shows whether the
    // caller's order was kept.
    EXPECT_EQ(kept[1].x(), square(GetParam().clockwise)[1].x());
    const auto envelope = zone.envelope();
    EXPECT_EQ(envelope.min_corner().x(), 0.0);
    EXPECT_EQ(envelope.max_corner().y(), 4.0);
}

INSTANTIATE_TEST_SUITE_P(Orders, PolygonOrderTest,
                         ::testing::Values(PolygonCase{"Clockwise", true}, PolygonCase{"Counterclockwise", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An L has an inner corner, which a lone square cannot test. Coordinates from -1 to 7 reach past
// the 0 to 6 outline on each side, giving footprints inside, outside and across the border. The
// fixed seed lets a failing round be repeated, and its number is printed.
TEST(PolygonTest, CounterclockwiseLShapeAgreesWithItsClockwiseTwin) {
    const std::vector<Point> cw{{0, 0}, {0, 6}, {2, 6}, {2, 2}, {6, 2}, {6, 0}};
    std::vector<Point> ccw(cw.rbegin(), cw.rend());
    const Polygon a("cw", cw);
    const Polygon b("ccw", ccw);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-1.0, 7.0);
    std::uniform_real_distribution<double> size(0.1, 3.0);
    for (int i = 0; i < 2000; ++i) {
        const double x = coordinate(random), y = coordinate(random);
        const auto footprint = box(x, y, x + size(random), y + size(random));
        ASSERT_EQ(a.within(footprint), b.within(footprint)) << i;
        ASSERT_EQ(a.intersects(footprint), b.intersects(footprint)) << i;
        ASSERT_EQ(a.overlaps(footprint), b.overlaps(footprint)) << i;
        const Point p(x, y);
        ASSERT_EQ(a.within(p), b.within(p)) << i;
    }
}

TEST(PolygonTest, TooFewVerticesContainNothing) {
    // The probe point (2, 2) lies on this line and the box is crossed by it, so the false answers
    // come from the missing third vertex and not from distance.
    const Polygon line("line", {{0, 0}, {4, 4}});
    EXPECT_FALSE(line.within(Point(2, 2)));
    EXPECT_FALSE(line.intersects(box(1, 1, 3, 3)));
    EXPECT_FALSE(line.overlaps(box(1, 1, 3, 3)));
    EXPECT_EQ(line.area(), 0.0);
}

// The centre is (2, 1). A quarter turn maps an offset (dx, dy) to (-dy, dx), so corner (0, 0), at
// offset (-2, -1), goes to offset (1, -2) and ends at (3, -1), the first expected vertex.
TEST(RectangleTest, TurnsCounterclockwiseAboutItsCentre) {
    const Rectangle rectangle("r", {{0, 0}, {4, 2}}, 90.0);
    std::vector<Point> outline;
    rectangle.getPolygon(outline);
    const std::vector<Point> expected{{3, -1}, {1, -1}, {1, 3}, {3, 3}};
    ASSERT_EQ(outline.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(outline[i].x(), expected[i].x(), 1e-12) << i;
        EXPECT_NEAR(outline[i].y(), expected[i].y(), 1e-12) << i;
    }
    std::vector<Point> corners;
    double rotation = 0.0;
    // Returns the two corners as given, before the turn, along with the angle in degrees. Saving
    // depends on this pair, since turned corners would be rotated again on loading.
    rectangle.getRectangle(corners, rotation);
    ASSERT_EQ(corners.size(), 2u);
    EXPECT_EQ(corners[1].x(), 4.0);
    EXPECT_EQ(rotation, 90.0);
    // Before the turn y ended at 2, so this point is inside only because the rotated outline
    // reaches up to 3.
    EXPECT_TRUE(rectangle.within(Point(2, 2.5)));
}

TEST(RectangleTest, WrongCornerCountLogsAndContainsNothing) {
    LogCapture::instance().clear();
    const Rectangle rectangle("r", {{0, 0}, {4, 2}, {5, 5}}, 0.0);
    EXPECT_TRUE(logged("error", "Invalid rectangle inputs of corners size 3"));
    EXPECT_FALSE(rectangle.within(Point(1, 1)));
    EXPECT_EQ(rectangle.area(), 0.0);
}

// Angles are in radians, measured from the positive x axis; the sector's radius is fixed at 10 by
// the test that uses these cases.
struct SectorPointCase {
    const char* name;
    double start, end;
    Point point;
    bool inside;
};

class SectorPointTest : public ::testing::TestWithParam<SectorPointCase> {};

TEST_P(SectorPointTest, ContainsThePointsBetweenItsRays) {
    const SectorPointCase& c = GetParam();
    const Sector sector("s", c.start, c.end, 10.0);
    EXPECT_EQ(sector.within(c.point), c.inside);
}

// The radius is inclusive. An ordinary sector includes its rays: (7, 7) lies on the 45 degree ray
// at distance 9.9. When start is greater than end the sweep passes through the back, here from 135
// to 225 degrees, and the rays themselves are outside, as (-5, 5) shows. A span of 2 * PI has to
// mean the full disc, though both ends normalize to the same angle.
INSTANTIATE_TEST_SUITE_P(
    Points, SectorPointTest,
    ::testing::Values(SectorPointCase{"OnTheAxis", -PI / 4, PI / 4, {5, 0}, true},
                      SectorPointCase{"AtTheRadius", -PI / 4, PI / 4, {10, 0}, true},
                      SectorPointCase{"BeyondTheRadius", -PI / 4, PI / 4, {10.001, 0}, false},
                      SectorPointCase{"OutsideTheRays", -PI / 4, PI / 4, {0, 5}, false},
                      SectorPointCase{"OnABoundingRay", -PI / 4, PI / 4, {7, 7}, true},
                      SectorPointCase{"WrappingContainsTheBack", 3 * PI / 4, -3 * PI / 4, {-5, 0}, true},
                      SectorPointCase{"WrappingExcludesTheFront", 3 * PI / 4, -3 * PI / 4, {5, 0}, false},
                      SectorPointCase{"WrappingExcludesItsRays", 3 * PI / 4, -3 * PI / 4, {-5, 5}, false},
                      SectorPointCase{"FullDisc", 0.0, 2 * PI, {0, -9}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The range runs from -PI inclusive to PI exclusive, so PI itself becomes -PI and each direction
// has a single value.
TEST(SectorTest, AnglesAreKeptInTheHalfOpenCircle) {
    EXPECT_NEAR(Sector::normalizeAngle(3 * PI / 2), -PI / 2, 1e-12);
    EXPECT_NEAR(Sector::normalizeAngle(PI), -PI, 1e-12);
    EXPECT_NEAR(Sector::normalizeAngle(-PI), -PI, 1e-12);
}

TEST(SectorTest, AreaAndEnvelopeFollowTheSweep) {
    const Sector wrapping("w", 3 * PI / 4, -3 * PI / 4, 2.0);
    // The sweep is the short way through the back, PI / 2, and not the 3 * PI / 2 that subtracting
    // the two angles would suggest. Half of that times the squared radius 4 gives PI.
    EXPECT_NEAR(wrapping.area(), 0.5 * (PI / 2) * 4.0, 1e-12);
    const auto quarter = Sector("q", 0.0, PI / 2, 1.0).envelope();
    EXPECT_NEAR(quarter.min_corner().x(), 0.0, 1e-12);
    EXPECT_NEAR(quarter.min_corner().y(), 0.0, 1e-12);
    EXPECT_NEAR(quarter.max_corner().x(), 1.0, 1e-12);
    EXPECT_NEAR(quarter.max_corner().y(), 1.0, 1e-12);
    // The centre is (1, 1) and the radius 3, so the box runs from -2 to 4 on both axes.
    const auto disc = Sector("d", 0.0, 2 * PI, 3.0, Point(1, 1)).envelope();
    EXPECT_NEAR(disc.min_corner().x(), -2.0, 1e-12);
    EXPECT_NEAR(disc.max_corner().y(), 4.0, 1e-12);
}

// Intersecting means that some vertices are inside and some are not. The second box has its x = 8
// corners inside and its x = 12 corners beyond the radius of 10. With no vertices at all, within
// holds trivially and intersects fails.
TEST(SectorTest, FootprintTestsLookAtTheVertices) {
    const Sector sector("s", -PI / 4, PI / 4, 10.0);
    EXPECT_TRUE(sector.within(box(4, -1, 5, 1)));
    EXPECT_FALSE(sector.intersects(box(4, -1, 5, 1))) << "all vertices inside is not an intersection";
    EXPECT_TRUE(sector.intersects(box(8, -1, 12, 1)));
    EXPECT_TRUE(sector.overlaps(box(8, -1, 12, 1)));
    EXPECT_TRUE(sector.within(FootprintPolygon()));
    EXPECT_FALSE(sector.intersects(FootprintPolygon()));
}

// makeCopy keeps the angles and radius but drops the origin (5, 5). The point (1, 0.15) is at
// about 0.149 radians from zero, between the rays at 0.1 and 0.2; seen from (5, 5) it lies behind
// the sector.
TEST(SectorTest, CopyHasTheOriginAtZero) {
    Sector sector("s", 0.1, 0.2, 5.0, Point(5, 5));
    const auto copy = std::dynamic_pointer_cast<Sector>(sector.makeCopy());
    ASSERT_TRUE(copy);
    double start = 0, end = 0, radius = 0;
    copy->getSector(start, end, radius);
    EXPECT_NEAR(start, 0.1, 1e-12);
    EXPECT_DOUBLE_EQ(radius, 5.0);
    EXPECT_TRUE(copy->within(Point(1, 0.15)));
    EXPECT_FALSE(sector.within(Point(1, 0.15)));
}

// Saves a shape into a fresh zone node and loads it back through `make`.
template <typename Make>
auto roundTrip(const filter::detection::Zone& zone, Make make) {
    SettingsManager settings;
    settings.pathPush("Zone");
    zone.save(settings);
    EXPECT_EQ(settings.get<std::string>("shape"), zone.type());
    // The cursor is still inside the Zone node, so the shape is rebuilt from the very keys that
    // were just written.
    return make(settings);
}

TEST(ShapeSettingsTest, EveryShapeSurvivesASaveAndLoad) {
    const Polygon polygon("p", square(true));
    const auto polygonBack = roundTrip(polygon, [](SettingsManager& s) { return Polygon("p", s); });
    std::vector<Point> vertices;
    polygonBack.getPolygon(vertices);
    ASSERT_EQ(vertices.size(), 4u);
    EXPECT_EQ(vertices[2].x(), 4.0);

    const Rectangle rectangle("r", {{0.5, 0.25}, {4, 2}}, 30.0);
    const auto rectangleBack = roundTrip(rectangle, [](SettingsManager& s) { return Rectangle("r", s); });
    std::vector<Point> corners;
    double rotation = 0;
    rectangleBack.getRectangle(corners, rotation);
    EXPECT_EQ(corners[0].x(), 0.5);
    EXPECT_EQ(rotation, 30.0);
    EXPECT_NEAR(rectangleBack.area(), rectangle.area(), 1e-9);

    const Sector disc("s", 0.0, 2 * PI, 3.0);
    const auto discBack = roundTrip(disc, [](SettingsManager& s) {
        // The stored end angle must be the full turn. Normalized, it would equal the start of 0
        // and the disc could not be told from a sector without width.
        EXPECT_NEAR(s.get<double>("Sector.maxAngle"), 2 * PI, 1e-12);
        return Sector("s", s);
    });
    EXPECT_NEAR(discBack.area(), disc.area(), 1e-12);
    // The point is 2.83 from the centre and in the quadrant opposite to the start ray, so it is
    // inside only if the whole disc survived.
    EXPECT_TRUE(discBack.within(Point(-2, -2)));
}

TEST(ShapeSettingsTest, RectangleWithThreePointsLogsAndRestoresTheCursor) {
    SettingsManager settings;
    settings.pathPush("Zone");
    const std::string zonePath = settings.path();
    settings.set<double>("Rectangle.rotation", 0.0);
    for (int i = 0; i < 3; ++i) {
        // Each round enters Rectangle again and then its own Point child, so two pops are needed
        // to get back to the Zone node.
        settings.pathPush("Rectangle");
        settings.pathPush("Point", i);
        settings.set<double>("x", i);
        settings.set<double>("y", i);
        settings.pathPop();
        settings.pathPop();
    }
    LogCapture::instance().clear();
    // The wrong number of points does not throw; it logs and leaves a rectangle without area, so
    // callers cannot rely on an exception here.
    const Rectangle rectangle("r", settings);
    EXPECT_TRUE(logged("error", "Rectangle defined from file must have two points but has 3"));
    EXPECT_EQ(rectangle.area(), 0.0);
    EXPECT_EQ(settings.path(), zonePath);
}

TEST(ShapeSettingsTest, MissingKeyThrowsAndRestoresTheCursor) {
    SettingsManager settings;
    settings.pathPush("Zone");
    const std::string zonePath = settings.path();
    // The vertex has an x but no y, so the constructor fails when it is already deep inside the
    // node. The Sector attempt that follows starts from the same cursor and finds none of its
    // keys.
    settings.set<double>("Polygon.Point.x", 1.0);
    EXPECT_ANY_THROW(Polygon("p", settings));
    EXPECT_EQ(settings.path(), zonePath);
    EXPECT_ANY_THROW(Sector("s", settings));
    EXPECT_EQ(settings.path(), zonePath);
}

}  // namespace
}  // namespace zone_test
}  // namespace varnello
