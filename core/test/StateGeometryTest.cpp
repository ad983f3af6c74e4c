#include <core/State.h>
#include <core/StateValues.h>

#include <boost/geometry/algorithms/area.hpp>
#include <boost/geometry/algorithms/distance.hpp>
#include <boost/geometry/algorithms/intersection.hpp>
#include <boost/geometry/algorithms/intersects.hpp>
#include <boost/geometry/algorithms/union.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/strategies/strategies.hpp>
#include <gtest/gtest.h>

#include <random>

#include <cmath>
#include <limits>

using namespace varnello;
using varnello::core::State;

namespace {

State box(float x, float y, float heading, float length, float width) {
    State s;
    s.position = Gaussian<float, 3>{Eigen::Vector3f(x, y, 0), Eigen::Matrix3f::Identity()};
    s.heading = Gaussian<float, 1>{heading, 0.0f};
    s.dimensions = core::Dimensions<float, frames::Trackable>(length, width, 1.0f);
    return s;
}

// The common area of two 2 x 2 diamonds (squares turned by 45 degrees) whose centres lie d apart
// along x: a small diamond whose diagonal is how far their tips reach into each other.
double tipArea(double d) {
    const double depth = 2 * M_SQRT2 - d;
    return depth * depth / 2;
}

State point(float x, float y, float z = 0.0f) {
    State s;
    s.position = Gaussian<float, 3>{Eigen::Vector3f(x, y, z), Eigen::Matrix3f::Identity()};
    return s;
}

// The distance of two boxes by the geometry library: 0 when they meet, else the smallest distance
// of a corner of one to the other (NaN distances left out).
double libraryDistance(const State& a, const State& b) {
    namespace bg = boost::geometry;
    const core::BoostPolygon pa = a.getBoostPolygon();
    const core::BoostPolygon pb = b.getBoostPolygon();
    if (bg::intersects(pa, pb)) {
        return 0.0;
    }
    double minimum = std::numeric_limits<double>::max();
    for (const auto* from : {&pa, &pb}) {
        const auto& to = from == &pa ? pb : pa;
        for (const auto& corner : from->outer()) {
            const double d = bg::distance(corner, to);
            if (!std::isnan(d) && d < minimum) {
                minimum = d;
            }
        }
    }
    return minimum;
}

// Intersection over union by the geometry library's overlay (0 for a degenerate overlay or a
// union without area), as the boxes' overlap was first computed.
double libraryOverlap(const State& a, const State& b) {
    namespace bg = boost::geometry;
    using MultiPolygon = bg::model::multi_polygon<core::BoostPolygon>;
    const core::BoostPolygon pa = a.getBoostPolygon();
    const core::BoostPolygon pb = b.getBoostPolygon();
    try {
        MultiPolygon united;
        bg::union_(pa, pb, united);
        double unionArea = 0.0;
        for (const auto& p : united) {
            unionArea += bg::area(p);
        }
        MultiPolygon common;
        bg::intersection(pa, pb, common);
        const double commonArea = common.empty() ? 0.0 : bg::area(common.front());
        return std::fabs(unionArea) <= std::numeric_limits<double>::epsilon() ? 0.0 : commonArea / unionArea;
    } catch (const std::exception&) {
        return 0.0;
    }
}

}  // namespace

TEST(StateGeometry, ProjectionDropsZ) {
    State s;
    EXPECT_FALSE(s.position2D());
    EXPECT_FALSE(s.velocity2D());
    Eigen::Matrix3f covariance;
    covariance << 1, 2, 3, 4, 5, 6, 7, 8, 9;
    s.position = Gaussian<float, 3>{Eigen::Vector3f(1, 2, 3), covariance};
    s.acceleration = s.position;
    const auto projected = s.position2D();
    ASSERT_TRUE(projected);
    EXPECT_EQ(projected->mean, Eigen::Vector2f(1, 2));
    Eigen::Matrix2f expected;
    expected << 1, 2, 4, 5;
    EXPECT_EQ(projected->covariance, expected);
    EXPECT_EQ(s.acceleration2D()->covariance, expected);
}

TEST(StateGeometry, CornersRunClockwiseFromFrontLeft) {
    const State s = box(0, 0, 0, 4, 2);
    const std::vector<Eigen::Vector2f> expected = {{2, 1}, {2, -1}, {-2, -1}, {-2, 1}};
    EXPECT_EQ(s.getCorners2D(), expected);
    const auto ring = s.getBoostPolygon().outer();
    ASSERT_EQ(ring.size(), 5u);
    EXPECT_DOUBLE_EQ(ring[4].x(), 2.0);
    EXPECT_DOUBLE_EQ(ring[4].y(), 1.0);

    const auto turned = box(1, 1, static_cast<float>(M_PI / 2), 4, 2).getCorners2D();
    EXPECT_TRUE(turned[0].isApprox(Eigen::Vector2f(0, 3), 1e-6f));  // front-left now lies up and to the left
    EXPECT_TRUE(core::StateValues(box(1, 1, static_cast<float>(M_PI / 2), 4, 2)).getCorners2D()[0].isApprox(turned[0]));

    const auto collapsed = point(3, 4).getCorners2D();
    for (const auto& corner : collapsed) {
        EXPECT_EQ(corner, Eigen::Vector2f(3, 4));
    }
    EXPECT_TRUE(State().getCorners2D()[0].array().isNaN().all());
}

TEST(StateGeometry, OverlapAndDistanceOfBoxPairs) {
    struct Case {
        const char* what;
        State a;
        State b;
        double overlap;
        double distance;
    };
    const float diagonal = static_cast<float>(M_PI / 4);
    const Case cases[] = {
        {"identical", box(0, 0, 0, 2, 2), box(0, 0, 0, 2, 2), 1.0, 0.0},
        {"shifted by one", box(0, 0, 0, 2, 2), box(1, 0, 0, 2, 2), 1.0 / 3.0, 0.0},
        {"apart", box(0, 0, 0, 2, 2), box(5, 0, 0, 2, 2), 0.0, 3.0},
        {"touching", box(0, 0, 0, 2, 2), box(2, 0, 0, 2, 2), 0.0, 0.0},
        // Diamonds whose tips meet just inside their circumscribed circles, and just outside.
        {"tips overlapping", box(0, 0, diagonal, 2, 2), box(2.7f, 0, diagonal, 2, 2),
         tipArea(2.7) / (8.0 - tipArea(2.7)), 0.0},
        {"tips apart", box(0, 0, diagonal, 2, 2), box(2.84f, 0, diagonal, 2, 2), 0.0, 2.84 - 2 * M_SQRT2},
        {"crossing without corners inside", box(0, 0, 0, 10, 1), box(0, 0, diagonal * 2, 10, 1), 1.0 / 19.0, 0.0},
        {"without dimensions", point(0, 0), box(0, 0, 0, 2, 2), 0.0, 0.0},
        {"two points", point(0, 0), point(3, 4), 0.0, 5.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.a.overlap(c.b), c.overlap, 1e-5) << c.what;
        EXPECT_NEAR(c.b.overlap(c.a), c.overlap, 1e-5) << c.what;
        EXPECT_NEAR(c.a.distance(c.b), c.distance, 1e-6) << c.what;
        EXPECT_NEAR(c.b.distance(c.a), c.distance, 1e-6) << c.what;
    }
}

namespace {

// Draws of random boxes: turned boxes spread around the origin, a tenth of them odd (collapsed to
// zero extents, or with reversed ones too), and coordinates on a half-metre grid.
struct BoxDraws {
    BoxDraws(unsigned seed, float spread, bool withReversed)
        : random(seed), place(-spread, spread), reversed(withReversed) {}

    float size() { return odd(random) ? (reversed && odd(random) ? -extent(random) : 0.0f) : extent(random); }
    State turned() { return box(place(random), place(random), turn(random), size(), size()); }
    float onGrid() { return 0.5f * static_cast<float>(grid(random)); }

    std::mt19937 random;
    std::uniform_real_distribution<float> place;
    std::uniform_real_distribution<float> turn{-3.2f, 3.2f};
    std::uniform_real_distribution<float> extent{0.0f, 3.0f};
    std::bernoulli_distribution odd{0.1};
    std::uniform_int_distribution<int> grid{-4, 4};
    bool reversed;
};

}  // namespace

// Random pairs of turned boxes, many of them close, touching or collapsed to segments and points,
// against the geometry library.
TEST(StateGeometry, BoxDistanceAgreesWithTheGeometryLibrary) {
    BoxDraws draw(11, 3.0f, false);
    int meeting = 0;
    for (int i = 0; i < 4000; ++i) {
        const bool aligned = i % 4 == 0;  // on a half-metre grid: exact touching
        const State a = aligned ? box(draw.onGrid(), draw.onGrid(), 0, draw.onGrid() + 2.0f, 1.0f) : draw.turned();
        const State b = aligned ? box(draw.onGrid(), draw.onGrid(), 0, 1.0f, draw.onGrid() + 2.0f) : draw.turned();
        const double expected = libraryDistance(a, b);
        EXPECT_NEAR(a.distance(b), expected, 1e-9) << i;
        meeting += expected == 0.0;
    }
    EXPECT_GT(meeting, 800);  // both kinds of pair are well represented
    EXPECT_LT(meeting, 3200);
}

// Random pairs of turned boxes, close or overlapping, a tenth collapsed to segments or points or
// with reversed extents, a quarter on a grid where edges coincide: the overlap agrees with the
// overlay's. The overlay rounds the corners to an integer grid before it cuts, which moves its
// answer by up to about 1e-7; the clipping is exact to double rounding.
TEST(StateGeometry, BoxOverlapAgreesWithTheGeometryLibrary) {
    BoxDraws draw(17, 1.5f, true);
    int overlapping = 0;
    for (int i = 0; i < 6000; ++i) {
        const bool aligned = i % 4 == 0;
        const float quarterTurns = static_cast<float>(M_PI / 2) * static_cast<float>(i % 8 == 0);
        const State a =
            aligned ? box(draw.onGrid(), draw.onGrid(), quarterTurns, draw.onGrid() + 3.0f, 2.0f) : draw.turned();
        const State b = aligned ? box(draw.onGrid(), draw.onGrid(), 0, 2.0f, draw.onGrid() + 3.0f) : draw.turned();
        const double expected = libraryOverlap(a, b);
        EXPECT_NEAR(a.overlap(b), expected, 2e-7) << i;
        EXPECT_NEAR(b.overlap(a), libraryOverlap(b, a), 2e-7) << i;
        overlapping += expected > 0.0;
    }
    EXPECT_GT(overlapping, 2000);  // both kinds of pair are well represented
    EXPECT_LT(overlapping, 5500);
}

TEST(StateGeometry, MissingPositionsAreFarAndNeverOverlap) {
    const State none;
    const State b = box(0, 0, 0, 2, 2);
    EXPECT_EQ(none.distance(b), std::numeric_limits<double>::infinity());
    EXPECT_EQ(b.distance(none), std::numeric_limits<double>::infinity());
    EXPECT_EQ(none.overlap(b), 0.0);
    EXPECT_EQ(State::getSquaredDistance(none, b), std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(State::getSquaredDistance(point(1, 2, 3), point(4, 6, 3)), 25.0f);
}

TEST(StateGeometry, HeadingsRelateWrapped) {
    struct Case {
        float a;
        float b;
        float relative;
    };
    const Case cases[] = {
        {3.0f, -3.0f, static_cast<float>(6.0 - 2.0 * M_PI)},
        {-3.0f, 3.0f, static_cast<float>(2.0 * M_PI - 6.0)},
        {0.5f, 0.2f, 0.3f},
        {0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(box(0, 0, c.a, 1, 1).relativeHeading(box(0, 0, c.b, 1, 1)), c.relative, 1e-6f);
    }
    EXPECT_TRUE(std::isnan(point(0, 0).relativeHeading(box(0, 0, 1, 1, 1))));
}

TEST(StateGeometry, VelocityHeading) {
    struct Case {
        Eigen::Vector3f velocity;
        float heading;
    };
    const Case cases[] = {
        {{0, 1, 0}, static_cast<float>(M_PI / 2)},
        {{-1, 0, 0}, static_cast<float>(M_PI)},
        {{1, -1, 5}, static_cast<float>(-M_PI / 4)},
    };
    for (const auto& c : cases) {
        State s;
        s.velocity = Gaussian<float, 3>{c.velocity, Eigen::Matrix3f::Identity()};
        EXPECT_FLOAT_EQ(s.velocityHeading(), c.heading);
    }
    EXPECT_EQ(State().velocityHeading(), 0.0f);
}
