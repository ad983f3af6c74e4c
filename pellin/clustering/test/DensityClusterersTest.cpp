/*
 * Checks the DBSCAN and Euclidean clusterers against tables of small clouds with one expected
 * label per point. The configure helper passes string settings through a property tree, and run
 * pushes one cloud through and returns its labels. Identifiers come from a counter shared between
 * clusterers, so run reads it first and expresses labels relative to it; the tables then hold
 * whatever ran before. Tests that need the raw identifiers connect their own callback instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <boost/property_tree/ptree.hpp>

#include <pellin/clustering/DbscanClusterer.h>
#include <pellin/clustering/EuclideanClusterer.h>

#include "TestClouds.h"

namespace varnello {
namespace clustering_test {
namespace {

using Dbscan =
    pellin::modules::DbscanClusterer<FramePoint, FramePoint, Types::SensorPoint, modules::PolarPoint, Types::Intensity>;
using Euclidean = modules::EuclideanClusterer<FramePoint, Types::SensorPoint, modules::PolarPoint, Types::Intensity>;

// Values are given as text and converted when the clusterer loads them. It may be called again on
// a clusterer that has already processed clouds.
template <class Clusterer>
void configure(Clusterer& clusterer, const std::vector<std::pair<const char*, const char*>>& settings) {
    boost::property_tree::ptree tree;
    for (const auto& s : settings) {
        tree.put(s.first, s.second);
    }
    SettingsManager manager = settingsOf(tree);
    clusterer.loadSettings(manager);
}

// Returns labels relative to the counter as it stood before the call: with the counter at 41, the
// first new identifier 42 becomes 1, while 0 still means no cluster. The result is empty if
// nothing was emitted, so pass emitted to tell that apart from an empty cloud.
template <class Clusterer>
std::vector<std::uint32_t> run(Clusterer& clusterer, const std::vector<TestPoint>& points, int* emitted = nullptr) {
    std::vector<std::uint32_t> labels;
    const std::uint32_t before = counterValue();
    // The callback refers to locals of this function, but the clusterer lives on in the caller.
    // Disconnecting in a destructor also covers the case where clustering throws; otherwise the
    // next run would call into a dead stack frame.
    struct Disconnect {
        ytl::Connection connection;
        ~Disconnect() { connection.disconnect(); }
    } guard{clusterer.connect([&](LabelledCloud out) {
        labels = relative(labelsOf(out), before + 1);
        if (emitted != nullptr) {
            ++*emitted;
        }
    })};
    // The two clusterers are fed through differently named methods. Because Clusterer is a
    // template parameter, the branch not taken is discarded and need not compile for that type.
    if constexpr (std::is_same<Clusterer, Euclidean>::value) {
        clusterer.slot(makeRow(points));
    } else {
        clusterer.cluster(makeRow(points));
    }
    return labels;
}

// Six points, each in a voxel of its own, all within 0.2 m of the fifth.
std::vector<TestPoint> denseGroup(float ox, float oy, float z = 0) {
    return {{ox, oy, z},
            {ox + 0.1f, oy, z},
            {ox, oy + 0.1f, z},
            {ox + 0.1f, oy + 0.1f, z},
            {ox + 0.05f, oy + 0.05f, z},
            {ox + 0.2f, oy + 0.1f, z}};
}

std::vector<TestPoint> operator+(std::vector<TestPoint> a, const std::vector<TestPoint>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A chain of points `step` apart along x.
std::vector<TestPoint> chain(std::size_t count, float step, float ox = 0) {
    // Positions are computed from the index instead of by repeated addition, so rounding does not
    // build up along a chain of 1001 points.
    std::vector<TestPoint> points;
    for (std::size_t i = 0; i < count; ++i) {
        points.push_back({ox + step * static_cast<float>(i), 0, 0});
    }
    return points;
}

// One row of a table, used by both suites. The expected labels are in cloud order, one per point,
// with 0 for noise, non-finite points and clusters outside the size limits.
struct DensityCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    std::vector<TestPoint> points;
    std::vector<std::uint32_t> expected;
};

class DbscanTest : public ::testing::TestWithParam<DensityCase> {};

TEST_P(DbscanTest, JoinsAndSeparatesByDensity) {
    Dbscan clusterer;
    configure(clusterer, GetParam().settings);
    EXPECT_EQ(run(clusterer, GetParam().points), GetParam().expected);
}

std::vector<std::uint32_t> repeat(std::size_t n, std::uint32_t label) { return std::vector<std::uint32_t>(n, label); }
std::vector<std::uint32_t> operator+(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// pointAbove joins although it is 3 m higher, as distance is measured in x and y. With a minimum
// of 0 a lone point is a cluster, while -1 leaves even the dense group unlabelled. In
// tinyLeafsWideArea, 10000 m at 0.00001 m per voxel gives 10^9 voxels per axis, or 10^18 in the
// plane, far beyond a 32-bit index.
INSTANTIATE_TEST_SUITE_P(
    Cases, DbscanTest,
    ::testing::Values(
        DensityCase{"sixCentroids", {}, denseGroup(0, 0), repeat(6, 1)},
        DensityCase{
            "fourCentroidsAreNoise", {}, {{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}, {0.1f, 0.1f, 0}}, repeat(4, 0)},
        DensityCase{"singlePoint", {}, {{1, 1, 1}}, {0}},
        DensityCase{"oneVoxelIsOneCentroid",
                    {},
                    [] {
                        // A hundred points between x = 0.01 and about 0.04 fall into one voxel.
                        // Density counts centroids, not points, so the crowd weighs as much as a
                        // single point and is noise.
                        std::vector<TestPoint> p;
                        for (int i = 0; i < 100; ++i) {
                            p.push_back({0.01f + 0.0003f * static_cast<float>(i), 0.01f, 0});
                        }
                        return p;
                    }(),
                    repeat(100, 0)},
        // Numbered by the first point in cloud order: the group at x = 5 comes first.
        DensityCase{"twoGroups", {}, denseGroup(5, 0) + denseGroup(0, 0), repeat(6, 1) + repeat(6, 2)},
        DensityCase{"pointAbove", {}, denseGroup(0, 0) + std::vector<TestPoint>{{0.1f, 0.1f, 3}}, repeat(7, 1)},
        DensityCase{"nonFiniteIgnored",
                    {},
                    denseGroup(0, 0) + std::vector<TestPoint>{{Inf, 0, 0}, {0.1f, 0, NaN}},
                    repeat(6, 1) + repeat(2, 0)},
        DensityCase{"minimumZero", {{"minPointsInEpsilonRadius", "0"}}, {{1, 1, 1}, {5, 5, 5}}, {1, 2}},
        DensityCase{"minimumNegative", {{"minPointsInEpsilonRadius", "-1"}}, denseGroup(0, 0), repeat(6, 0)},
        // Voxels far too small for PCL to index: the hashed voxels give the same clusters.
        DensityCase{"tinyLeafsWideArea",
                    {{"leafSize", "0.00001"}},
                    denseGroup(0, 0) + std::vector<TestPoint>{{10000, 10000, 0}},
                    repeat(6, 1) + repeat(1, 0)}),
    [](const ::testing::TestParamInfo<DensityCase>& info) { return std::string(info.param.name); });

TEST(DbscanClustererTest, VoxelFallbackMatchesPcl) {
    std::vector<float> flat;
    // Fills x, y pairs. y runs from -0.1 to 0.19, so voxels on both sides of zero are covered,
    // where rounding towards zero instead of down would merge two of them.
    for (int i = 0; i < 200; ++i) {
        flat.push_back(0.013f * static_cast<float>(i % 17));
        flat.push_back(0.029f * static_cast<float>(i % 11) - 0.1f);
    }
    const auto pcl = pellin::modules::voxelCentroids(flat, 0.05f, true);
    const auto hashed = pellin::modules::voxelCentroids(flat, 0.05f, false);
    ASSERT_EQ(pcl.centroids.size(), hashed.centroids.size());
    // The same partition of the points into voxels.
    for (std::size_t i = 0; i < pcl.centroidOf.size(); ++i) {
        for (std::size_t j = 0; j < pcl.centroidOf.size(); ++j) {
            // The two methods may number their voxels differently, so the indices themselves are
            // not compared. What must agree is whether points i and j share a voxel.
            ASSERT_EQ(pcl.centroidOf[i] == pcl.centroidOf[j], hashed.centroidOf[i] == hashed.centroidOf[j]);
        }
        // Centroids are stored as x, y pairs, so 2 * index is the x coordinate of the centroid
        // that point i belongs to.
        EXPECT_NEAR(pcl.centroids[2 * pcl.centroidOf[i]], hashed.centroids[2 * hashed.centroidOf[i]], 1e-5);
    }
}

TEST(DbscanClustererTest, EpsilonMustBePositiveAndEmptyCloudsPass) {
    Dbscan clusterer;
    // Loading an epsilon of 0 succeeds; the exception comes when a cloud with finite points is
    // clustered, and nothing is emitted then.
    configure(clusterer, {{"epsilon", "0"}});
    int emitted = 0;
    try {
        run(clusterer, denseGroup(0, 0), &emitted);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "epsilon needs to be positive");
    }
    EXPECT_EQ(emitted, 0);
    // Epsilon is still 0 here. Clouds without a finite point are emitted before it matters, which
    // makes two emissions with the empty cloud below.
    EXPECT_EQ(run(clusterer, {{NaN, 0, 0}}, &emitted), std::vector<std::uint32_t>{0});
    EXPECT_EQ(run(clusterer, {}, &emitted), std::vector<std::uint32_t>{});
    EXPECT_EQ(emitted, 2);
}

TEST(DbscanClustererTest, OneThreadIsDeterministicAndSettingsApplyToTheNextCloud) {
    Dbscan clusterer;
    configure(clusterer, {{"numberOfThreads", "1"}});
    // The second group starts at x = 0.35, 0.15 m from the last point of the first, and the third
    // is far from both. Relative labels make the two runs comparable although the counter has
    // moved on.
    const std::vector<TestPoint> cloud = denseGroup(0, 0) + denseGroup(0.35f, 0) + denseGroup(3, 3);
    const std::vector<std::uint32_t> first = run(clusterer, cloud);
    EXPECT_EQ(run(clusterer, cloud), first);
    // The clusterer has already been used, so this shows that new settings reach the next cloud:
    // six points cannot satisfy a minimum of 7.
    configure(clusterer, {{"minPointsInEpsilonRadius", "7"}});
    EXPECT_EQ(run(clusterer, denseGroup(3, 3)), repeat(6, 0));
}

class EuclideanTest : public ::testing::TestWithParam<DensityCase> {};

TEST_P(EuclideanTest, JoinsAndSeparatesAtTheTolerance) {
    Euclidean clusterer;
    configure(clusterer, GetParam().settings);
    EXPECT_EQ(run(clusterer, GetParam().points), GetParam().expected);
}

// The tolerance lies between 0.29 and 0.31 m and the default minimum is five points. In
// bridgedByMiddlePoint the ends are 0.31 m apart but link through the point at 0.155. The chain of
// 1001 exceeds the maximum and is dropped whole without using an identifier, so the chain of ten
// gets 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, EuclideanTest,
    ::testing::Values(
        DensityCase{"fiveLinked", {}, chain(5, 0.29f), repeat(5, 1)},
        DensityCase{"fourTooFew", {}, chain(4, 0.29f), repeat(4, 0)},
        DensityCase{"beyondTolerance", {}, chain(5, 0.31f), repeat(5, 0)},
        // Largest first: the 12 points come first in the cloud but get the second identifier.
        DensityCase{"largestFirst", {}, chain(12, 0.1f) + chain(40, 0.1f, 100), repeat(12, 2) + repeat(40, 1)},
        DensityCase{
            "tooLargeIsNotSplit", {}, chain(1001, 0.1f) + chain(10, 0.1f, 500), repeat(1001, 0) + repeat(10, 1)},
        DensityCase{"bridgedByMiddlePoint",
                    {{"minClusterSize", "2"}},
                    {{0, 0, 0}, {0.31f, 0, 0}, {0.155f, 0, 0}},
                    repeat(3, 1)},
        DensityCase{"pairTooFarApart", {{"minClusterSize", "2"}}, {{0, 0, 0}, {0.31f, 0, 0}}, repeat(2, 0)},
        DensityCase{"nonFiniteNeverLinks",
                    {{"minClusterSize", "2"}},
                    {{0, 0, 0}, {0.25f, 0, NaN}, {0.5f, 0, 0}, {Inf, 0, 0}},
                    repeat(4, 0)},
        DensityCase{"allNonFinite", {}, {{NaN, 0, 0}, {0, Inf, 0}}, repeat(2, 0)}, DensityCase{"empty", {}, {}, {}}),
    [](const ::testing::TestParamInfo<DensityCase>& info) { return std::string(info.param.name); });

TEST(EuclideanClustererTest, ClustersTheFrameColumnNotTheSensorColumn) {
    // The sensor column puts every point at the origin; the frame column spreads them out.
    ytl::SoA<FramePoint, Types::SensorPoint, modules::PolarPoint, Types::Intensity> layout;
    for (int i = 0; i < 6; ++i) {
        // The frame x values are 0, 0.1 and 0.2, then 30, 40 and 50: one cluster of three and
        // three single points below the minimum size of 2. Clustering the sensor column would give
        // all six points one label.
        layout.push_back(FramePoint(static_cast<float>(i) * (i < 3 ? 0.1f : 10.0f), 0, 0), Types::SensorPoint(0, 0, 0),
                         modules::PolarPoint(), Types::Intensity());
    }
    Euclidean clusterer;
    configure(clusterer, {{"minClusterSize", "2"}});
    std::vector<std::uint32_t> labels;
    clusterer.connect([&labels](LabelledCloud out) { labels = labelsOf(out); });
    clusterer.slot(InputCloud(
        modules::CloudHeader(ytl::Dim<2, 0>(6, 1), ytl::SensorID("s"), ytl::Sequence(1), ytl::TimeStamp(1)), layout));
    ASSERT_EQ(labels.size(), 6u);
    EXPECT_NE(labels[0], 0u);
    EXPECT_EQ(labels[1], labels[0]);
    EXPECT_EQ(labels[2], labels[0]);
    EXPECT_EQ(std::set<std::uint32_t>(labels.begin() + 3, labels.end()), std::set<std::uint32_t>{0});
}

TEST(EuclideanClustererTest, IdentifiersContinueAcrossCloudsAndWrap) {
    Euclidean clusterer;
    const std::uint32_t before = counterValue();
    run(clusterer, chain(5, 0.1f));
    EXPECT_EQ(counterValue(), before + 1);
    // The next increment overflows to 0, which is reserved for unclustered points, so the
    // identifier must become 1.
    setCounter(UINT32_MAX);
    std::vector<std::uint32_t> labels;
    // Raw labels are read here because run would subtract from a base of UINT32_MAX + 1, which is
    // itself 0.
    clusterer.connect([&labels](LabelledCloud out) { labels = labelsOf(out); });
    clusterer.slot(makeRow(chain(5, 0.1f)));
    EXPECT_EQ(labels, repeat(5, 1));
}

}  // namespace
}  // namespace clustering_test
}  // namespace varnello
