// The labelling algorithms on their own: plain values in, local labels out, and the shared
// identifier counter never touched.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include <pellin/clustering/CCClusterer.h>
#include <pellin/clustering/CellComponents.h>
#include <pellin/clustering/EuclideanClustering.h>
#include <pellin/clustering/RangeImageClustering.h>
#include <pellin/clustering/VoxelDbscan.h>

#include "TestClouds.h"

namespace varnello {
namespace clustering_test {
namespace {

using modules::LocalLabels;
using modules::Position3;
using pellin::modules::CellComponents;
using pellin::modules::RangeImageClustering;
using pellin::modules::VoxelDbscan;

// Runs an algorithm and checks that it left the process-wide counter where it was.
template <class Run>
LocalLabels withoutCounter(Run run) {
    const std::uint32_t before = counterValue();
    LocalLabels labels = run();
    EXPECT_EQ(counterValue(), before);
    return labels;
}

// Two groups of points 0.1 m apart along x, the groups 5 m apart; the far group comes first.
std::vector<Position3> twoGroups(std::size_t nearCount, std::size_t farCount) {
    std::vector<Position3> positions;
    for (std::size_t i = 0; i < farCount; ++i) {
        positions.push_back({5.0f + 0.1f * static_cast<float>(i), 0.0f, 0.0f});
    }
    for (std::size_t i = 0; i < nearCount; ++i) {
        positions.push_back({0.1f * static_cast<float>(i), 0.0f, 0.0f});
    }
    return positions;
}

struct AlgorithmCase {
    const char* name;
    LocalLabels (*run)(const std::vector<Position3>&);
    // Six far points first, then eight near ones.
    std::vector<std::uint32_t> expected;
};

class LabellingAlgorithmTest : public ::testing::TestWithParam<AlgorithmCase> {};

TEST_P(LabellingAlgorithmTest, NumbersClustersInItsOrderWithoutTheCounter) {
    const AlgorithmCase& c = GetParam();
    const std::vector<Position3> positions = twoGroups(8, 6);
    const LocalLabels labels = withoutCounter([&] { return c.run(positions); });
    EXPECT_EQ(labels.labels, c.expected);
    EXPECT_EQ(labels.count, 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, LabellingAlgorithmTest,
                         ::testing::Values(
                             // Scan order: the near group's cells (smaller x) come first.
                             AlgorithmCase{"cellComponents",
                                           [](const std::vector<Position3>& p) {
                                               CellComponents::Settings settings;
                                               settings.cellSize = 0.15f;
                                               return CellComponents(settings).label(p);
                                           },
                                           {2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}},
                             // Order of the first point: the far group first.
                             AlgorithmCase{"voxelDbscan",
                                           [](const std::vector<Position3>& p) {
                                               VoxelDbscan::Settings settings;
                                               settings.minPointsInEpsilonRadius = 2;
                                               settings.numberOfThreads = 1;
                                               return VoxelDbscan(settings).cluster(p);
                                           },
                                           {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}},
                             // Largest first: the near group of eight.
                             AlgorithmCase{"euclidean",
                                           [](const std::vector<Position3>& p) {
                                               modules::EuclideanClustering clustering;
                                               return clustering.cluster(p, modules::EuclideanClustering::Settings{});
                                           },
                                           {2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}}),
                         [](const ::testing::TestParamInfo<AlgorithmCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_P(LabellingAlgorithmTest, NonFinitePositionsStayUnlabelledAndLeaveTheOthersAsTheyWere) {
    // A search tree below an algorithm must never see these (PCL's kd-tree ends the process).
    const AlgorithmCase& c = GetParam();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Position3> unusable = {{inf, 0, 0}, {0, -inf, 0}, {0, 0, inf}, {nan, 0, 0}, {inf, nan, -inf}};
    std::vector<Position3> positions = twoGroups(8, 6);
    std::vector<std::uint32_t> expected = c.expected;
    // Interleaved: first, inside the far group, between the groups and last.
    for (const std::size_t at : {std::size_t{0}, std::size_t{3}, std::size_t{8}, std::size_t{12}, std::size_t{18}}) {
        positions.insert(positions.begin() + static_cast<std::ptrdiff_t>(at), unusable[at % unusable.size()]);
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), 0u);
    }
    const LocalLabels labels = withoutCounter([&] { return c.run(positions); });
    EXPECT_EQ(labels.labels, expected);
    EXPECT_EQ(labels.count, 2u);
    const LocalLabels none = c.run(unusable);
    EXPECT_EQ(none.labels, std::vector<std::uint32_t>(unusable.size(), 0u));
    EXPECT_EQ(none.count, 0u);
}

TEST(LabellingAlgorithmTest, EuclideanLeavesClustersOutsideTheSizeLimitsUnlabelled) {
    modules::EuclideanClustering clustering;
    modules::EuclideanClustering::Settings settings;
    settings.minClusterSize = 7;
    const LocalLabels labels = clustering.cluster(twoGroups(8, 6), settings);
    EXPECT_EQ(labels.count, 1u);
    EXPECT_EQ(labels.labels, (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
    // The kept kd-tree serves the next call with other settings.
    settings.minClusterSize = 1;
    EXPECT_EQ(clustering.cluster(twoGroups(8, 6), settings).count, 2u);
}

TEST(LabellingAlgorithmTest, RangeImageCountsItsRunLabels) {
    // One ring of four: 10, 10, 30, 30 m. Two breaks (before the 30s and at the seam) give
    // 1 + 2 run labels; one row means no column pass.
    std::vector<RangeImageClustering::Sample> samples;
    for (const float range : {10.0f, 10.0f, 30.0f, 30.0f}) {
        samples.push_back({range, 0.0f, 0.0f, 0.0f});
    }
    RangeImageClustering::Result result;
    withoutCounter([&] {
        result = RangeImageClustering(RangeImageClustering::Settings{}).cluster(samples, 1, 4);
        return result.clusters;
    });
    EXPECT_EQ(result.clusters.labels, (std::vector<std::uint32_t>{1, 1, 2, 2}));
    EXPECT_EQ(result.clusters.count, 2u);
    EXPECT_EQ(result.runLabels, 3u);
}

TEST(LabellingAlgorithmTest, CellComponentsRefusesANonPositiveCell) {
    CellComponents::Settings settings;
    settings.cellSize = 0.0f;
    EXPECT_THROW(CellComponents(settings).label({{0, 0, 0}}), std::runtime_error);
    EXPECT_EQ(CellComponents(settings).label({}).count, 0u);
}

TEST(CCClustererTest, EveryClustererThinsItsOwnEmptyCloudMessages) {
    // Two clusterers of the same frame each report their own first empty cloud.
    using Clusterer =
        pellin::modules::CCClusterer<FramePoint, FramePoint, Types::SensorPoint, modules::PolarPoint, Types::Intensity>;
    LogCapture log;
    const LogLevel before = LoggingManager::getInstance().getDefaultLogLevel();
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
    Clusterer first;
    Clusterer second;
    first.cluster(InputCloud());
    second.cluster(InputCloud());
    LoggingManager::getInstance().setDefaultLogLevel(before);
    EXPECT_EQ(log.count("Point cloud slotted into CCCluster did not have enough valid points to create a grid"), 2u);
}

}  // namespace
}  // namespace clustering_test
}  // namespace varnello
