/*
 * Checks the box and the state that ClusterDecorations computes for small hand-written clouds
 * whose rectangle can be worked out on paper. Two entry points are exercised: calculateBoundingBox
 * takes a point set built here for a chosen viewpoint, while state takes a cluster from
 * makeCluster. Several tests share one L-shaped cloud, so changing its points changes the expected
 * numbers in all of them. The others cover one-point and two-point clusters, NaN coordinates and
 * the exceptions for empty input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include <pellin/clustering/ClusterDecorations.h>

#include "TestClouds.h"

namespace varnello {
namespace clustering_test {
namespace {

using modules::ClusterDecorations;
using PointSet = ClusterDecorations::PointSet<frames::World>;

// Frame positions with the viewpoint at (vx, vy).
PointSet makePointSet(const std::vector<TestPoint>& points, float vx, float vy) {
    PointSet set;
    for (const TestPoint& p : points) {
        // Each entry pairs the position relative to the viewpoint with the unshifted one: for a
        // viewpoint at (-50, -50), the point (4, 0, 0) goes in as (54, 50, 0) beside (4, 0, 0).
        // Only x and y are shifted, and a NaN coordinate stays NaN through the subtraction.
        set.push_back(ytl::Cart<float, ytl::Default>(p.x - vx, p.y - vy, p.z), FramePoint(p.x, p.y, p.z));
    }
    return set;
}

// The legs run along x from 0 to 4 and along y from 0 to 2 and share the corner (0, 0), which is
// listed once. The enclosing rectangle is therefore 4 by 2 with its centre at (2, 1).
const std::vector<TestPoint> L_SHAPE = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {0, 1, 0}, {0, 2, 0}};

TEST(ClusterDecorationsTest, LShapeBoxOfKnownPoints) {
    // From (-50, -50) the corner (0, 0) is the nearest point, so both legs face the viewpoint.
    const auto box = ClusterDecorations::calculateBoundingBox<frames::World>(makePointSet(L_SHAPE, -50, -50));
    EXPECT_FLOAT_EQ(box.centerX, 2.0f);
    EXPECT_FLOAT_EQ(box.centerY, 1.0f);
    EXPECT_FLOAT_EQ(box.length, 4.0f);
    EXPECT_FLOAT_EQ(box.width, 2.0f);
    // Angles are compared without wrapping, so a fit that returned 0 would fail here although it
    // describes the same rectangle.
    EXPECT_FLOAT_EQ(box.heading, static_cast<float>(M_PI));
    EXPECT_EQ(box.edgePointCount, 7);
}

TEST(ClusterDecorationsTest, GrowthMovesOnlyTheSideBeyondThePoint) {
    std::vector<TestPoint> points = L_SHAPE;
    // The side y = 0 has to stay in place: width grows from 2 to 3 and the centre moves to y = (0
    // + 3) / 2 = 1.5, while length and x are untouched.
    points.push_back({2, 3, 0});  // 1 m beyond the side y = 2 of the first rectangle
    const auto box = ClusterDecorations::calculateBoundingBox<frames::World>(makePointSet(points, -50, -50));
    EXPECT_FLOAT_EQ(box.length, 4.0f);
    EXPECT_FLOAT_EQ(box.width, 3.0f);
    EXPECT_NEAR(box.centerX, 2.0f, 1e-6);
    EXPECT_FLOAT_EQ(box.centerY, 1.5f);
}

TEST(ClusterDecorationsTest, SmallClustersTakeTheAxisAlignedBox) {
    struct Case {
        std::vector<TestPoint> points;
        float x, y, z, length, width, height;
    };
    // In the second case x spans 1 to 4, which gives length 3 and centre 2.5; y spans 2 to 3 and z
    // spans 0 to 2. A single point must give a box of zero size, not a missing one.
    const Case cases[] = {
        {{{3, 4, 5}}, 3, 4, 5, 0, 0, 0},
        {{{1, 2, 0}, {4, 3, 2}}, 2.5f, 2.5f, 1, 3, 1, 2},
    };
    for (const Case& c : cases) {
        const core::State state = ClusterDecorations::state<frames::World>(makeCluster(c.points));
        // The members are dereferenced below, so an absent one has to end the test here.
        ASSERT_TRUE(state.position && state.heading && state.dimensions);
        EXPECT_FLOAT_EQ(state.position->mean.x(), c.x);
        EXPECT_FLOAT_EQ(state.position->mean.y(), c.y);
        EXPECT_FLOAT_EQ(state.position->mean.z(), c.z);
        EXPECT_EQ(state.heading->mean, 0.0f);
        EXPECT_FLOAT_EQ(state.dimensions->length, c.length);
        EXPECT_FLOAT_EQ(state.dimensions->width, c.width);
        EXPECT_FLOAT_EQ(state.dimensions->height, c.height);
        EXPECT_FALSE(state.velocity);
        EXPECT_TRUE(state.position->covariance.isZero());
    }
}

TEST(ClusterDecorationsTest, StateOfAnLShapeCoversThePoints) {
    const core::State state = ClusterDecorations::state<frames::World>(makeCluster(L_SHAPE));
    ASSERT_TRUE(state.dimensions);
    // The test does not fix which side the fit calls length, so the larger and the smaller side
    // are compared instead.
    const float along = std::max(state.dimensions->length, state.dimensions->width);
    const float across = std::min(state.dimensions->length, state.dimensions->width);
    EXPECT_NEAR(along, 4.0f, 1e-5);
    EXPECT_NEAR(across, 2.0f, 1e-5);
    EXPECT_NEAR(state.position->mean.x(), 2.0f, 1e-5);
    EXPECT_NEAR(state.position->mean.y(), 1.0f, 1e-5);
}

TEST(ClusterDecorationsTest, UnusableFitsFallBackToTheAxisAlignedBox) {
    // A NaN coordinate makes the centroid, and so every L-shape fit, unusable: the state must
    // still be the axis-aligned box of the usable coordinates, not a zero box at the origin.
    const std::vector<TestPoint> points = {{NaN, 20, 1}, {10, 21, 2}, {12, 24, 3}};
    const core::State state = ClusterDecorations::state<frames::World>(makeCluster(points));
    ASSERT_TRUE(state.position);
    EXPECT_FLOAT_EQ(state.position->mean.x(), 11.0f);
    EXPECT_FLOAT_EQ(state.position->mean.y(), 22.0f);
    EXPECT_FLOAT_EQ(state.position->mean.z(), 2.0f);
    ASSERT_TRUE(state.dimensions);
    EXPECT_FLOAT_EQ(state.dimensions->length, 2.0f);
    EXPECT_FLOAT_EQ(state.dimensions->width, 4.0f);
    EXPECT_FLOAT_EQ(state.dimensions->height, 2.0f);
    ASSERT_TRUE(state.heading);
    EXPECT_FLOAT_EQ(state.heading->mean, 0.0f);
}

TEST(ClusterDecorationsTest, AFirstPointWithoutNumbersLeavesTheFitToTheOthers) {
    // The extreme points must not start at a point the search skips: a NaN start is never replaced.
    struct Case {
        const char* name;
        TestPoint first;
    };
    const Case cases[] = {{"nan_x", {NaN, 1, 0}}, {"nan_y", {2, NaN, 0}}, {"nan_z", {2, 1, NaN}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad point must come first, since the search for extremes would start from it. Unlike
        // in the fallback box, its remaining numbers do not count either: seven edge points are
        // expected out of eight.
        std::vector<TestPoint> points = {c.first};
        points.insert(points.end(), L_SHAPE.begin(), L_SHAPE.end());
        const auto box = ClusterDecorations::calculateBoundingBox<frames::World>(makePointSet(points, -50, -50));
        EXPECT_FLOAT_EQ(box.centerX, 2.0f);
        EXPECT_FLOAT_EQ(box.centerY, 1.0f);
        EXPECT_FLOAT_EQ(box.length, 4.0f);
        EXPECT_FLOAT_EQ(box.width, 2.0f);
        EXPECT_FLOAT_EQ(box.heading, static_cast<float>(M_PI));
        EXPECT_FLOAT_EQ(box.zMin, 0.0f);
        EXPECT_FLOAT_EQ(box.zMax, 0.0f);
        EXPECT_EQ(box.edgePointCount, 7);
    }
}

TEST(ClusterDecorationsTest, EmptyInputIsRefused) {
    try {
        ClusterDecorations::state<frames::World>(Types::Cluster());
        // Reached only when nothing was thrown; without it a call that accepts empty input would
        // pass unnoticed.
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "ClusterDecorations::state cannot process empty cluster");
    }
    try {
        ClusterDecorations::calculateBoundingBox<frames::World>(PointSet());
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "ClusterDecorations::calculateBoundingBox cannot process empty cluster");
    }
}

}  // namespace
}  // namespace clustering_test
}  // namespace varnello
