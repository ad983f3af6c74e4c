/*
 * Tests the normal estimator on small organised grids whose true normals or links are known in
 * advance. normalsOf runs an estimator over a cloud and leaves its graph readable, so that tests
 * can check both the normals and the vertices and neighbours behind them. The scenes cover holes,
 * a step, link distances along rows and columns, grid borders, sensor position, extreme scales,
 * outlier rejection, refused clouds and reuse of one estimator.
 */
#include <multi_lidar_cal/SparseGraphBasedNormals.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CalibrationClouds.h"

namespace varnello::calibration::test {
namespace {

using Estimator = pcl::SparseGraphBasedNormals<pcl::PointXYZ, pcl::PointNormal>;
using Cloud = pcl::PointCloud<pcl::PointXYZ>;
using Normals = pcl::PointCloud<pcl::PointNormal>;

// The estimator comes in by reference because callers set it up beforehand and may query
// vertexCount and neighboursOf afterwards.
Normals normalsOf(const Cloud::Ptr& cloud, Estimator& estimator) {
    estimator.setInputCloud(cloud);
    Normals out;
    estimator.compute(out);
    return out;
}

Eigen::Vector3f normalAt(const Normals& normals, std::size_t i) {
    return Eigen::Vector3f(normals[i].normal_x, normals[i].normal_y, normals[i].normal_z);
}

// Four holes in a 16 by 20 grid: a run of three in row 5 and a single one in row 9.
bool holeAt(int r, int c) { return (r == 5 && c >= 4 && c <= 6) || (r == 9 && c == 12); }

TEST(SparseGraphBasedNormalsTest, AnalyticSurfacesWithHoles) {
    struct Case {
        const char* name;
        std::function<Eigen::Vector3f(int, int)> at;
        std::function<Eigen::Vector3f(const Eigen::Vector3f&)> expected;  // facing the origin
        std::function<bool(int, int)> checked;
        float degrees;
    };
    // The plane z = -5 + 0.2x + 0.1y has the upward normal (-0.2, -0.1, 1), which faces the origin
    // above it.
    const Eigen::Vector3f tilted = Eigen::Vector3f(-0.2f, -0.1f, 1.0f).normalized();
    const auto interior = [](int r, int c) { return r > 0 && r < 15 && c > 0 && c < 19; };
    // The link limit of 0.5 used below treats the surfaces differently. On the tilted plane, the
    // run of three holes leaves a gap of about 0.41, which can be bridged. On the sphere,
    // neighbours are about 0.4 apart, so even a single hole leaves a gap of about 0.8, which
    // cannot. The step is 1 high and must not be linked across; columns 8 to 11 beside it are left
    // unchecked.
    const std::vector<Case> cases = {
        {"tilted plane below the sensor",
         [](int r, int c) {
             const float x = 0.1f * c, y = 0.1f * r;
             return Eigen::Vector3f(x, y, -5.0f + 0.2f * x + 0.1f * y);
         },
         [&](const Eigen::Vector3f&) { return tilted; }, interior, 0.05f},
        {"sphere around the sensor",
         [](int r, int c) -> Eigen::Vector3f {
             const float azimuth = 0.02f * c, elevation = -0.15f + 0.02f * r;
             return 20.0f * Eigen::Vector3f(std::cos(elevation) * std::cos(azimuth),
                                            std::cos(elevation) * std::sin(azimuth), std::sin(elevation));
         },
         [](const Eigen::Vector3f& p) -> Eigen::Vector3f { return -p.normalized(); }, interior, 2.0f},
        {"step: two floors a metre apart",
         [](int r, int c) { return Eigen::Vector3f(0.1f * c, 0.1f * r, c < 10 ? -5.0f : -4.0f); },
         [](const Eigen::Vector3f&) { return Eigen::Vector3f::UnitZ(); },
         [&](int r, int c) { return interior(r, c) && (c < 8 || c > 11); }, 0.05f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cloud::Ptr cloud =
            organisedGrid(16, 20, [&](int r, int col) { return holeAt(r, col) ? nanPoint() : c.at(r, col); });
        Estimator estimator;
        estimator.setMaxLinkDistance(0.5f);
        estimator.setRadiusSearch(0.25);
        estimator.setUseOutlierRejection(true);
        // In radians, about 30 degrees.
        estimator.setAngleThreshold(0.5236f);
        const Normals normals = normalsOf(cloud, estimator);
        // The output stays organised like the input, holes included, so the index r * 20 + col
        // fits both clouds.
        ASSERT_EQ(normals.size(), cloud->size());
        EXPECT_EQ(normals.width, 20u);
        EXPECT_EQ(normals.height, 16u);
        int checked = 0;
        for (int r = 0; r < 16; ++r) {
            for (int col = 0; col < 20; ++col) {
                const std::size_t i = static_cast<std::size_t>(r) * 20 + col;
                if (holeAt(r, col) || !c.checked(r, col)) {
                    continue;
                }
                const Eigen::Vector3f n = normalAt(normals, i);
                const Eigen::Vector3f p = (*cloud)[i].getVector3fMap();
                // Must come before the angle: std::min(1.0f, NaN) returns 1, so a NaN normal would
                // give an angle of 0 and pass.
                ASSERT_TRUE(n.allFinite()) << r << "," << col;
                // The upper clamp keeps rounding from pushing the dot product above 1, where acos
                // gives NaN.
                const float angle = std::acos(std::min(1.0f, n.dot(c.expected(p)))) * 180.0f / float(M_PI);
                EXPECT_LT(angle, c.degrees) << r << "," << col << " " << n.transpose();
                ++checked;
            }
        }
        // Guards against a test that checks nothing. The interior has 14 by 18 = 252 points, 248
        // without the holes; the step case leaves 192.
        EXPECT_GT(checked, 150);
    }
}

// Only points with at least one link count as vertices, so the count shows which links were made.
// Along a row, each point found becomes the reference for the next: in 0, 10, 10.5 the last two
// link. Along a column, the reference stays until something links to it: in 0, 10, 0.5 the first
// and last link, while 0, 10, 10.5 gives none although the last two are close.
TEST(SparseGraphBasedNormalsTest, LinkRules) {
    struct Case {
        const char* name;
        int rows, columns;
        std::vector<float> x;  // along the one row (or column); NaN for a hole
        std::size_t vertices;
    };
    const float hole = std::numeric_limits<float>::quiet_NaN();
    // Row cases have two rows because the estimator refuses a cloud of height 1. The first pair
    // shows that the limit itself still links: 1.0 does, 1.001 does not.
    const std::vector<Case> cases = {
        {"row neighbours at the limit link", 2, 2, {0.0f, 1.0f}, 2},
        {"slightly beyond, not", 2, 2, {0.0f, 1.001f}, 0},
        {"a run of holes is bridged within the limit", 2, 4, {0.0f, hole, hole, 0.9f}, 2},
        {"row: a far point becomes the one the next is measured against", 2, 3, {0.0f, 10.0f, 10.5f}, 2},
        {"column: a far point is skipped, the next measured against the earlier", 3, 1, {0.0f, 10.0f, 0.5f}, 2},
        {"column: nothing near the earlier point links nothing", 3, 1, {0.0f, 10.0f, 10.5f}, 0},
        {"row: nothing consecutive near, nothing links", 2, 3, {0.0f, 10.0f, 0.5f}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A row case fills row 0 and leaves row 1 empty; a column case fills column 0.
        const Cloud::Ptr cloud = organisedGrid(c.rows, c.columns, [&](int r, int col) {
            const bool alongRow = c.columns > 1;
            const int at = alongRow ? col : r;
            if ((alongRow && r != 0) || static_cast<std::size_t>(at) >= c.x.size() || std::isnan(c.x[at])) {
                return nanPoint();
            }
            return Eigen::Vector3f(c.x[at], 0.0f, 0.0f);
        });
        Estimator estimator;
        estimator.setMaxLinkDistance(1.0f);
        normalsOf(cloud, estimator);
        EXPECT_EQ(estimator.vertexCount(), c.vertices);
    }
}

// A level plane 2 below the origin, so normals facing a sensor at the origin point to +z.
Cloud::Ptr flatGrid(int rows, int columns, float spacing = 0.1f) {
    return organisedGrid(rows, columns, [=](int r, int c) { return Eigen::Vector3f(spacing * c, spacing * r, -2.0f); });
}

// Indices are row * 6 + column, and neighbours are listed as previous row, next column, next row,
// previous column, with -1 for none. Point 7, at row 1 and column 1, thus has 1, 8, 13 and 6.
TEST(SparseGraphBasedNormalsTest, NeighboursEdgesAndOrientation) {
    const Cloud::Ptr cloud = flatGrid(5, 6);
    {
        Estimator estimator;
        estimator.setRadiusSearch(0.0);
        const Normals normals = normalsOf(cloud, estimator);
        // Corner: two directions only, NaN and no record. Edge point of row 0: no previous row.
        EXPECT_TRUE(std::isnan(normals[0].normal_x));
        EXPECT_FALSE(estimator.neighboursOf(0));
        EXPECT_EQ(estimator.neighboursOf(2), (Estimator::Neighbours{-1, 3, 8, 1}));
        EXPECT_TRUE(normalAt(normals, 2).isApprox(Eigen::Vector3f::UnitZ(), 1e-5f));
        // Radius 0: the nearest vertex in each direction; the first point can be a neighbour.
        EXPECT_EQ(estimator.neighboursOf(7), (Estimator::Neighbours{1, 8, 13, 6}));
    }
    {
        Estimator estimator;
        estimator.setRadiusSearch(0.25);
        normalsOf(cloud, estimator);
        // The farthest vertex within the radius: two cells away.
        EXPECT_EQ(estimator.neighboursOf(14), (Estimator::Neighbours{2, 16, 26, 12}));
    }
    {
        // A sensor below the plane turns the normals towards it.
        cloud->sensor_origin_ = Eigen::Vector4f(0.0f, 0.0f, -10.0f, 0.0f);
        Estimator estimator;
        const Normals normals = normalsOf(cloud, estimator);
        // The sensor at z = -10 lies below the plane at z = -2, so the same points now get normals
        // towards -z.
        EXPECT_TRUE(normalAt(normals, 14).isApprox(-Eigen::Vector3f::UnitZ(), 1e-5f));
        cloud->sensor_origin_ = Eigen::Vector4f::Zero();
    }
}

TEST(SparseGraphBasedNormalsTest, UnitNormalsAtAnyScale) {
    // Spacings whose squares underflow single precision, and spacings near its largest values.
    for (const float spacing : {1e-21f, 1e-12f, 1.0f, 1e17f}) {
        SCOPED_TRACE(spacing);
        const Cloud::Ptr cloud = organisedGrid(
            4, 4, [=](int r, int c) { return Eigen::Vector3f(spacing * c, spacing * r, spacing * (0.5f * c - 4.0f)); });
        Estimator estimator;
        estimator.setRadiusSearch(0.0);
        // The limit has to admit links 1e17 long; radius 0 picks the nearest vertex, whatever the
        // scale.
        estimator.setMaxLinkDistance(std::numeric_limits<float>::max());
        const Normals normals = normalsOf(cloud, estimator);
        // Point 5 is row 1, column 1, with neighbours on all four sides. The plane z = 0.5x - 4 *
        // spacing lies below the origin, so its normal is along (-0.5, 0, 1).
        const Eigen::Vector3f n = normalAt(normals, 5);
        EXPECT_NEAR(n.norm(), 1.0f, 1e-5f) << n.transpose();
        EXPECT_TRUE(n.isApprox(Eigen::Vector3f(-0.5f, 0, 1).normalized(), 1e-4f)) << n.transpose();
    }
}

TEST(SparseGraphBasedNormalsTest, OutlierRejectionOfTwoCandidates) {
    // A point on a crease of the first row: two candidates (left pair and right pair) at 90 degrees.
    const Cloud::Ptr cloud = organisedGrid(3, 3, [](int r, int c) {
        const float x = 0.1f * (c - 1);
        return Eigen::Vector3f(x, 0.1f * r, -2.0f + std::fabs(x));
    });
    // Point 1 sits where slopes of -1 and +1 meet, so its candidate normals are 90 degrees, or
    // 1.5708 rad, apart. A threshold of 1 rejects both and leaves NaN, while 2 keeps them.
    for (const float threshold : {1.0f, 2.0f}) {
        Estimator estimator;
        estimator.setUseOutlierRejection(true);
        estimator.setAngleThreshold(threshold);
        const Normals normals = normalsOf(cloud, estimator);
        EXPECT_EQ(std::isnan(normals[1].normal_z), threshold < 1.5708f) << threshold;
    }
}

TEST(SparseGraphBasedNormalsTest, RefusalsAndReuse) {
    struct Case {
        const char* name;
        Cloud::Ptr cloud;
        bool subset;
        bool accepted;
    };
    Cloud::Ptr unfilled = flatGrid(3, 3);
    // Leaves 8 points under a width and height that still claim 9.
    unfilled->points.pop_back();
    const std::vector<Case> cases = {
        {"height 1", flatGrid(1, 10), false, false},
        {"height 2", flatGrid(2, 10), false, true},
        {"points not filling the grid", unfilled, false, false},
        {"a subset of the points", flatGrid(4, 4), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Estimator estimator;
        estimator.setInputCloud(c.cloud);
        if (c.subset) {
            estimator.setIndices(std::make_shared<pcl::Indices>(pcl::Indices{0, 5, 10}));
        }
        Normals out;
        // The output starts with three points, so an empty result proves that a refusal clears it.
        out.resize(3);
        estimator.compute(out);
        EXPECT_EQ(out.empty(), !c.accepted);
        EXPECT_EQ(out.size(), c.accepted ? c.cloud->size() : 0u);
    }
    Estimator none;
    Normals out;
    none.compute(out);
    EXPECT_TRUE(out.empty());

    // A second cloud on the same estimator starts from an empty graph.
    Estimator estimator;
    // This leaves 36 vertices behind, among them point 14 at row 2, column 2, with neighbours on
    // all sides. If any of it survived, the count of 9 or the missing record for 14 below would
    // fail. Index 14 also lies past the end of the second cloud, and the query must simply find
    // nothing.
    normalsOf(flatGrid(6, 6), estimator);
    const Cloud::Ptr tilted =
        organisedGrid(3, 3, [](int r, int c) { return Eigen::Vector3f(0.1f * c, 0.1f * r, -2.0f + 0.1f * c); });
    const Normals second = normalsOf(tilted, estimator);
    EXPECT_EQ(estimator.vertexCount(), 9u);
    EXPECT_FALSE(estimator.neighboursOf(14));
    EXPECT_TRUE(normalAt(second, 4).isApprox(Eigen::Vector3f(-1, 0, 1).normalized(), 1e-5f));
}

}  // namespace
}  // namespace varnello::calibration::test
