/*
 * Tests CCClusterer and its OccupancyGrid. Most tests configure a clusterer from a property tree,
 * send it a small cloud and compare the labels that come out. Identifiers are drawn from a counter
 * that outlives the single test, so the cluster helper reads it before each run and makes the
 * labels relative to it. Further tests cover emission without valid points, errors, settings and
 * the thinned-out log message.
 */
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <pellin/clustering/CCClusterer.h>
#include <settings_manager/SettingsManager.h>

#include "TestClouds.h"

namespace varnello {
namespace clustering_test {
namespace {

using Clusterer =
    pellin::modules::CCClusterer<FramePoint, FramePoint, Types::SensorPoint, modules::PolarPoint, Types::Intensity>;

// What one run gave: how often a cloud was emitted, the last one emitted, and its labels, where 0
// means unlabelled.
struct Outcome {
    std::vector<std::uint32_t> labels;  // relative to the counter before the run (first id = 1)
    int emitted = 0;
    LabelledCloud output;
};

// Runs one cloud through the clusterer and collects the result. The cloud must be emitted before
// the cluster call returns, because the labels are read right after it.
Outcome cluster(Clusterer& clusterer, const InputCloud& cloud) {
    Outcome run;
    const std::uint32_t before = counterValue();
    clusterer.connect([&run](LabelledCloud out) {
        ++run.emitted;
        run.output = out;
    });
    clusterer.cluster(cloud);
    run.labels = relative(labelsOf(run.output), before + 1);
    // The slot refers to the local run, so it must not stay connected after the return. It also
    // keeps a second run on the same clusterer from being counted twice.
    clusterer.disconnectAll();
    return run;
}

void configure(Clusterer& clusterer, const boost::property_tree::ptree& tree) {
    SettingsManager settings = settingsOf(tree);
    clusterer.loadSettings(settings);
}

// One row of points with the label expected for each of them.
struct JoinCase {
    const char* name;
    std::vector<TestPoint> points;
    const char* mode;  // nullptr: default settings
    bool diagonals;
    std::vector<std::uint32_t> expected;
};

class CCJoinTest : public ::testing::TestWithParam<JoinCase> {};

// A fresh clusterer per case keeps settings from leaking between cases.
TEST_P(CCJoinTest, JoinsAndSeparatesAtItsThresholds) {
    const JoinCase& c = GetParam();
    Clusterer clusterer;
    boost::property_tree::ptree tree;
    // Leaving the key out is what tests the default mode; an empty string would be a value of its
    // own.
    if (c.mode != nullptr) {
        tree.put("mode", c.mode);
    }
    tree.put("diagonalsAreNeighbors", c.diagonals);
    SettingsManager settings = settingsOf(tree);
    clusterer.loadSettings(settings);
    const Outcome run = cluster(clusterer, makeRow(c.points));
    EXPECT_EQ(run.emitted, 1);
    EXPECT_EQ(run.labels, c.expected);
}

// With cells of 0.1, x = 0.15 lies in cell 1 beside cell 0, while 0.25 lies in cell 2 with a free
// cell between. In maxHeight mode a difference of 0.4 joins and one of exactly 0.5 separates.
// Points with a NaN or infinite coordinate get 0 and do not disturb the others.
INSTANTIATE_TEST_SUITE_P(
    Cases, CCJoinTest,
    ::testing::Values(JoinCase{"neighbouringCells", {{0, 0, 0}, {0.15f, 0, 0}}, nullptr, true, {1, 1}},
                      JoinCase{"oneCellBetween", {{0, 0, 0}, {0.25f, 0, 0}}, nullptr, true, {1, 2}},
                      JoinCase{"diagonal", {{0, 0, 0}, {0.15f, 0.15f, 0}}, nullptr, true, {1, 1}},
                      JoinCase{"diagonalOff", {{0, 0, 0}, {0.15f, 0.15f, 0}}, nullptr, false, {1, 2}},
                      JoinCase{"heightsApart", {{0, 0, 1.0f}, {0.15f, 0, 1.6f}}, "maxHeight", true, {1, 2}},
                      JoinCase{"heightsClose", {{0, 0, 1.0f}, {0.15f, 0, 1.4f}}, "maxHeight", true, {1, 1}},
                      JoinCase{"heightsExactlyLimit", {{0, 0, 1.0f}, {0.15f, 0, 1.5f}}, "maxHeight", true, {1, 2}},
                      JoinCase{"occupiedIgnoresHeight", {{0, 0, 1.0f}, {0.15f, 0, 1.6f}}, "occupied", true, {1, 1}},
                      JoinCase{"nanZ", {{0, 0, 0}, {0.05f, 0, NaN}, {0.15f, 0, 0}}, nullptr, true, {1, 0, 1}},
                      JoinCase{"infiniteIsInvalid", {{0, 0, 0}, {Inf, 0, 0}, {0.15f, 0, 0}}, nullptr, true, {1, 0, 1}},
                      JoinCase{"singlePoint", {{3, 4, 5}}, nullptr, true, {1}},
                      // Components are numbered in scan order: (row 0, column 5) before (row 1, column 0).
                      JoinCase{"scanOrder", {{0, 0.15f, 0}, {0.5f, 0, 0}}, nullptr, true, {2, 1}}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

TEST(CCClustererTest, FarOutlierAndTinyCellsStayBounded) {
    // A dense grid over these boxes would need 10^14 and more cells; the near pair must still
    // form one cluster and the outlier (first in scan order) another.
    Clusterer defaults;
    // The outlier is last in the cloud, but its y of -1e6 puts it in the lowest grid row. It is
    // therefore numbered 1 and the pair 2.
    const Outcome far = cluster(defaults, makeRow({{0, 0, 0}, {0.15f, 0, 0}, {1e6f, -1e6f, 0}}));
    EXPECT_EQ(far.labels, (std::vector<std::uint32_t>{2, 2, 1}));

    boost::property_tree::ptree tree;
    tree.put("cellSize", 1e-6f);
    Clusterer tiny;
    configure(tiny, tree);
    // At 1e-6 per cell the pair lies in cells 0 and 1. The outlier is 1e36 cells away, more than a
    // 64-bit index can hold.
    const Outcome run = cluster(tiny, makeRow({{0, 0, 0}, {1.5e-6f, 0, 0}, {1e30f, -1e30f, 0}}));
    EXPECT_EQ(run.labels, (std::vector<std::uint32_t>{2, 2, 1}));
}

TEST(CCClustererTest, CloudsWithoutValidPointsAreEmittedUnlabelled) {
    Clusterer clusterer;
    // Covers both ways of having no valid point: no points at all, and points that each have a NaN
    // coordinate.
    for (const InputCloud& cloud : {makeCloud({}, 0, 0), makeRow({{NaN, 0, 0}, {0, NaN, 1}})}) {
        const std::uint32_t before = counterValue();
        const Outcome run = cluster(clusterer, cloud);
        EXPECT_EQ(run.emitted, 1);
        EXPECT_EQ(labelsOf(run.output), std::vector<std::uint32_t>(cloud.size(), 0));
        EXPECT_EQ(static_cast<const ytl::SensorID&>(run.output), "lidar");
        EXPECT_EQ(static_cast<const ytl::Sequence&>(run.output).value, 7u);
        EXPECT_EQ(static_cast<const ytl::TimeStamp&>(run.output).value, 1234u);
        // No cluster was formed, so no identifier may have been used up.
        EXPECT_EQ(counterValue(), before);
    }
}

// The cell size is checked when a grid is needed, not when the settings are loaded. configure
// therefore succeeds, the cloud with a point throws, and the cloud without valid points is
// emitted.
TEST(CCClustererTest, NonPositiveCellSizeFailsOnlyForCloudsWithPoints) {
    boost::property_tree::ptree tree;
    tree.put("cellSize", 0.0f);
    Clusterer clusterer;
    configure(clusterer, tree);
    int emitted = 0;
    clusterer.connect([&emitted](LabelledCloud) { ++emitted; });
    try {
        clusterer.cluster(makeRow({{0, 0, 0}}));
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cell size of grid must be greater than zero");
    }
    // The failed run must not have emitted anything. The clusterer stays usable for the next
    // cloud.
    EXPECT_EQ(emitted, 0);
    clusterer.cluster(makeRow({{NaN, 0, 0}}));
    EXPECT_EQ(emitted, 1);
}

TEST(CCClustererTest, OutputKeepsPointsOrderDimensionsAndColumns) {
    Clusterer clusterer;
    const InputCloud input = makeCloud({{0, 0, 0, 2, 5}, {1, 1, 1, 3, 6}, {5, 5, 5, 4, 7}, {NaN, 0, 0, 5, 8}}, 2, 2);
    const Outcome run = cluster(clusterer, input);
    ASSERT_EQ(run.output.size(), 4u);
    // The inner parentheses keep the comma of Dim<2, 0> from splitting the macro argument.
    EXPECT_TRUE((static_cast<const ytl::Dim<2, 0>&>(run.output) == static_cast<const ytl::Dim<2, 0>&>(input)));
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(run.output.getSlice<modules::PolarPoint>()[i].range, input.getSlice<modules::PolarPoint>()[i].range);
        EXPECT_EQ(run.output.getSlice<Types::Intensity>()[i].intensity,
                  input.getSlice<Types::Intensity>()[i].intensity);
    }
    // The three valid points lie at least one metre apart, so each forms a cluster, and the
    // invalid one keeps its place with label 0.
    EXPECT_EQ(run.labels, (std::vector<std::uint32_t>{1, 2, 3, 0}));
}

TEST(CCClustererTest, SettingsAreReadWithCurrentValuesAsDefaults) {
    boost::property_tree::ptree tree;
    tree.put("mode", "maxHeight");
    tree.put("MaxHeight.heightDiff", 0.25f);
    Clusterer clusterer;
    configure(clusterer, tree);
    EXPECT_EQ(clusterer.mode(), Clusterer::MAX_HEIGHT);
    EXPECT_FLOAT_EQ(clusterer.heightDiff(), 0.25f);
    EXPECT_FLOAT_EQ(clusterer.cellSize(), 0.1f);
    EXPECT_TRUE(clusterer.diagonalsAreNeighbors());
    // Loading an empty tree must change nothing. If the defaults were constants, mode and height
    // difference would fall back here.
    SettingsManager empty = settingsOf(boost::property_tree::ptree());
    clusterer.loadSettings(empty);
    EXPECT_EQ(clusterer.mode(), Clusterer::MAX_HEIGHT);
    EXPECT_FLOAT_EQ(clusterer.heightDiff(), 0.25f);
}

// Checks the grid alone: refused boxes and cell sizes first, then size, clamping and occupation.
TEST(OccupancyGridTest, CoversTheBoxAndClampsPlaces) {
    using pellin::modules::OccupancyGrid;
    struct Bad {
        double xMin, yMin, xMax, yMax, cell;
        const char* message;
    };
    for (const Bad& b : {Bad{1, 0, 0, 0, 0.1, "Grid must be initialized with x_max >= x_min and y_max >= y_min"},
                         Bad{0, 1, 0, 0, 0.1, "Grid must be initialized with x_max >= x_min and y_max >= y_min"},
                         Bad{0, 0, 1, 1, 0, "Cell size of grid must be greater than zero"},
                         Bad{0, 0, 1, 1, -1, "Cell size of grid must be greater than zero"}}) {
        try {
            OccupancyGrid grid(b.xMin, b.yMin, b.xMax, b.yMax, b.cell);
            FAIL() << b.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
    // An extent of 0.95 by 0.35 in cells of 0.1 gives 10 columns and 4 rows, as partly covered
    // cells count in full.
    OccupancyGrid grid(0, 0, 0.95, 0.35, 0.1);
    EXPECT_EQ(grid.columns(), 10);
    EXPECT_EQ(grid.rows(), 4);
    EXPECT_EQ(grid.locate(0.95, 0.35), (std::pair<std::int64_t, std::int64_t>{3, 9}));
    // Places are given as row, then column. x = 5.0 is clamped to the last column, 9, and y = -1.0
    // to row 0.
    EXPECT_EQ(grid.locate(5.0, -1.0), (std::pair<std::int64_t, std::int64_t>{0, 9}));
    // Two points share cell (3, 9), which must keep the greater height, 2.0.
    grid.occupy({{3, 9}, {3, 9}, {0, 0}}, {1.0f, 2.0f, 0.5f});
    ASSERT_NE(grid.at(3, 9), nullptr);
    EXPECT_EQ(grid.at(3, 9)->maxHeight, 2.0f);
    EXPECT_EQ(grid.at(1, 1), nullptr);
    // An empty cell inside the grid gives a null pointer, whereas a cell outside is an error.
    for (const auto& outside : {std::pair<int, int>{4, 0}, {0, 10}, {-1, 0}, {0, -1}}) {
        EXPECT_THROW(grid.at(outside.first, outside.second), std::out_of_range);
    }
}

TEST(CCClustererTest, MessageAboutEmptyCloudsIsThinnedOut) {
    // The vehicle-frame variant keeps its own count; no other test feeds it.
    using VehicleTypes = modules::ClusterTypes<frames::Vehicle>;
    using VehicleClusterer =
        pellin::modules::CCClusterer<VehicleTypes::FramePoint, VehicleTypes::FramePoint, VehicleTypes::SensorPoint,
                                     modules::PolarPoint, VehicleTypes::Intensity>;
    LogCapture log;
    const LogLevel before = LoggingManager::getInstance().getDefaultLogLevel();
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
    VehicleClusterer first;
    VehicleClusterer second;
    // The calls alternate between two instances, so the expected count holds only if both share
    // one counter. Two messages for 101 clouds fit one at the first and one at the 101st.
    for (int i = 0; i < 101; ++i) {
        (i % 2 == 0 ? first : second).cluster(VehicleTypes::InputCloud());
    }
    // The level is global, so it is restored before the check for the sake of the other tests.
    LoggingManager::getInstance().setDefaultLogLevel(before);
    EXPECT_EQ(log.count("Point cloud slotted into CCCluster did not have enough valid points to create a grid"), 2u);
}

}  // namespace
}  // namespace clustering_test
}  // namespace varnello
