/*
 * Runs ClusterFilter on small cluster maps described as tables and compares the ids that survive.
 * Each case supplies settings, input rows and the expected ids; makeMap turns the rows into a map,
 * and the parameterised test loads the settings, connects a receiver and pushes the map through
 * the filter's slot. Settings must be loaded and the receiver connected before that push, because
 * the result is read right after it.
 */
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <pellin/clustering/ClusterFilter.h>

#include "TestClouds.h"

namespace varnello {
namespace clustering_test {
namespace {

using Map = modules::ClusterMap<frames::World>;
using Filter = pellin::modules::ClusterFilter<Map, Types::Cluster>;

struct Row {
    std::uint32_t id;
    std::size_t points;
    float length;  // negative: no dimensions
    float width;
    // Rows that leave this out share one centre and so overlap.
    float x = 0;
};

// Headings are zero and y is fixed, so boxes are axis-aligned and differ only in size and x. The
// points all sit at the origin, even for a row at x = 50; only their number varies.
Map makeMap(const std::vector<Row>& rows) {
    Map map(modules::MapHeader(ytl::TimeStamp(5), ytl::SensorID("l")));
    for (const Row& r : rows) {
        core::State state;
        Gaussian<float, 3> position;
        position.mean << r.x, 0, 0;
        position.covariance.setZero();
        state.position = position;
        state.heading = Gaussian<float, 1>{0.0f, 0.0f};
        if (r.length >= 0) {
            state.dimensions = core::Dimensions<float, frames::Trackable>(r.length, r.width, 1.0f);
        }
        map.insert(ytl::ClusterID(r.id),
                   ytl::Compound<modules::MeasuredState, Types::Cluster, pellin::Classification>(
                       modules::MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("l")), state),
                       makeCluster(std::vector<TestPoint>(r.points, TestPoint{0, 0, 0})),
                       pellin::Classification::unknown));
    }
    return map;
}

struct FilterCase {
    // Becomes part of the test name, so it must be unique and free of spaces and punctuation.
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    std::vector<Row> rows;
    // Compared in order, so list the ids as the output map iterates them.
    std::vector<std::uint32_t> kept;
};

class ClusterFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ClusterFilterTest, KeepsAndDropsAtTheBounds) {
    const FilterCase& c = GetParam();
    boost::property_tree::ptree tree;
    for (const auto& setting : c.settings) {
        // A dot in the key makes a nested node, so "filterOverlapping.enable" creates a
        // filterOverlapping section with an enable child.
        tree.put(setting.first, setting.second);
    }
    SettingsManager settings = settingsOf(tree);
    Filter filter;
    filter.loadSettings(settings);
    std::vector<std::uint32_t> kept;
    // Counted separately from the ids, so that a missing or repeated emission is not mistaken for
    // a filtering result.
    int emitted = 0;
    filter.connect([&](Map map) {
        ++emitted;
        EXPECT_EQ(static_cast<const ytl::TimeStamp&>(map).value, 5u);
        for (const auto& row : map) {
            kept.push_back(row.first.value);
        }
    });
    filter.slot(makeMap(c.rows));
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(kept, c.kept);
}

const char* const ON = "true";

// Size limits look at the longer side: with minSize 0.5, 0.4 by 0.6 stays and 0.4 by 0.4 goes.
// Clusters without dimensions pass them but still need enough points. For overlaps, a 10 by 3 box
// (area 30) removes one of 5 by 2 (area 10) but not one of 5 by 4 (area 20), and a longest side of
// 8 suffices where 7.9 does not. A filterOverlapping section without enable still switches the
// rule on.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClusterFilterTest,
    ::testing::Values(
        FilterCase{"defaultsKeepAll", {}, {{1, 1, 1e6f, 1e6f}, {2, 3, 0.01f, 0.01f}, {3, 1, -1, 0}}, {1, 2, 3}},
        FilterCase{"disabled", {{"enable", "false"}, {"minNumClusterPoints", "5"}}, {{1, 1, 1e6f, 1e6f}}, {1}},
        FilterCase{"pointCount", {{"minNumClusterPoints", "5"}}, {{1, 4, 1, 1}, {2, 5, 1, 1}, {3, 4, -1, 0}}, {2}},
        FilterCase{"minSize", {{"minSize", "0.5"}}, {{1, 1, 0.4f, 0.6f}, {2, 1, 0.4f, 0.4f}, {3, 1, -1, 0}}, {1, 3}},
        FilterCase{"maxSize", {{"maxSize", "20"}}, {{1, 1, 25, 2}, {2, 1, 20, 20}, {3, 1, 2, 25}}, {2}},
        FilterCase{"overlapSmallRemoved", {{"filterOverlapping.enable", ON}}, {{1, 1, 10, 3}, {2, 1, 2, 1}}, {1}},
        FilterCase{"overlapLargeKept", {{"filterOverlapping.enable", ON}}, {{1, 1, 10, 3}, {2, 1, 5, 4}}, {1, 2}},
        FilterCase{
            "belowLongestDimension", {{"filterOverlapping.enable", ON}}, {{1, 1, 7.9f, 7.9f}, {2, 1, 1, 1}}, {1, 2}},
        FilterCase{"exactlyLongestDimension", {{"filterOverlapping.enable", ON}}, {{1, 1, 8, 3}, {2, 1, 2, 1}}, {1}},
        FilterCase{"exactlyAreaRatio", {{"filterOverlapping.enable", ON}}, {{1, 1, 10, 3}, {2, 1, 5, 2}}, {1}},
        FilterCase{"apartClustersKept", {{"filterOverlapping.enable", ON}}, {{1, 1, 10, 3}, {2, 1, 2, 1, 50}}, {1, 2}},
        // A removed cluster cannot remove others: 3 is removed by 1 before it would remove 2.
        FilterCase{
            "largestFirst", {{"filterOverlapping.enable", ON}}, {{1, 1, 30, 30}, {2, 1, 2, 1}, {3, 1, 9, 3}}, {1}},
        FilterCase{"sectionWithoutEnable",
                   {{"filterOverlapping.minLongestDimension", "8"}},
                   {{1, 1, 10, 3}, {2, 1, 2, 1}},
                   {1}},
        FilterCase{"noSectionNoOverlapRule", {}, {{1, 1, 10, 3}, {2, 1, 2, 1}}, {1, 2}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clustering_test
}  // namespace varnello
