/*
 * Checks the HV clusterer on organised clouds described by range, horizontal angle and intensity.
 * The table-driven cases sit just on either side of the joining thresholds, including the step
 * from the last column back to the first. Raw labels depend on a shared counter and may have gaps,
 * so normalise renumbers them before comparison. Separate tests look at the raw identifiers and at
 * the empty cloud.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include <boost/property_tree/ptree.hpp>

#include <pellin/clustering/HVClusterer.h>

#include "TestClouds.h"

namespace varnello {
namespace clustering_test {
namespace {

using Clusterer = pellin::modules::HVClusterer<FramePoint, Types::SensorPoint, modules::PolarPoint, Types::Intensity>;

constexpr float DEG = static_cast<float>(M_PI / 180.0);

// Labels renumbered 1, 2, ... in order of first appearance (0 stays 0).
std::vector<std::uint32_t> normalise(const std::vector<std::uint32_t>& labels) {
    // For example, {9, 0, 4, 9} becomes {1, 0, 2, 1}: two label lists compare equal when they
    // group the points in the same way.
    std::map<std::uint32_t, std::uint32_t> order;
    std::vector<std::uint32_t> result;
    for (std::uint32_t l : labels) {
        if (l == 0) {
            result.push_back(0);
            continue;
        }
        // emplace leaves an existing entry alone, so a label seen before keeps its number. The new
        // number is computed before the insertion, hence size() + 1.
        auto found = order.emplace(l, static_cast<std::uint32_t>(order.size() + 1)).first;
        result.push_back(found->second);
    }
    return result;
}

// A point given by range, horizontal angle (degrees) and intensity; vertical angle 0.
TestPoint polar(float range, float degrees = 0, float intensity = 0) {
    // x takes the range whatever the angle is; the angle is stored in horizontal alone, converted
    // to radians.
    TestPoint p{range, 0, 0};
    p.range = range;
    p.horizontal = degrees * DEG;
    p.intensity = intensity;
    return p;
}

// The points are listed row by row and their number must be a multiple of rows, since the column
// count is found by division. A null mode stands for the clusterer's own defaults.
struct HVCase {
    const char* name;
    const char* mode;
    std::size_t rows;
    std::vector<TestPoint> points;
    std::vector<std::uint32_t> expected;
};

class HVJoinTest : public ::testing::TestWithParam<HVCase> {};

TEST_P(HVJoinTest, JoinsAndSeparatesAtItsThresholds) {
    const HVCase& c = GetParam();
    Clusterer clusterer;
    // Without a mode loadSettings is not called at all, so these cases run on the state left by
    // the constructor.
    if (c.mode != nullptr) {
        boost::property_tree::ptree tree;
        tree.put("mode", c.mode);
        SettingsManager settings = settingsOf(tree);
        clusterer.loadSettings(settings);
    }
    std::vector<std::uint32_t> labels;
    clusterer.connect([&labels](LabelledCloud out) { labels = labelsOf(out); });
    clusterer.cluster(makeCloud(c.points, c.rows, c.points.size() / c.rows));
    EXPECT_EQ(normalise(labels), c.expected);
}

// In rowLaterRangeNear the gap of 0.385 m is below 0.03 x 10.385 + 0.08 = 0.3916 and joins;
// reversed, the limit is 0.38 and it separates. A NaN range bridges its neighbours at intensity
// 255 but not at 254, and gets no label itself. In angleGrazing the outer points join across the
// seam. In mode "both", points split only if both tests split them: 10 and 10.5 m stay together
// although "radius" parts them.
INSTANTIATE_TEST_SUITE_P(
    Cases, HVJoinTest,
    ::testing::Values(
        // Along a row the threshold is 0.03 x the later point's range + 0.08; the far point
        // closes the ring with breaks on both sides.
        HVCase{"rowClose", nullptr, 1, {polar(10), polar(10.35f), polar(30)}, {1, 1, 2}},
        HVCase{"rowApart", nullptr, 1, {polar(10), polar(10.5f), polar(30)}, {1, 2, 3}},
        HVCase{"rowLaterRangeNear", nullptr, 1, {polar(10), polar(10.385f), polar(30)}, {1, 1, 2}},
        HVCase{"rowLaterRangeFar", nullptr, 1, {polar(10.385f), polar(10), polar(30)}, {1, 2, 3}},
        HVCase{"onlyBreakAtSeam", nullptr, 1, {polar(10), polar(10.3f), polar(10.6f), polar(10.9f)}, {1, 1, 1, 1}},
        HVCase{"oneColumn", nullptr, 3, {polar(10), polar(10), polar(10)}, {0, 0, 0}},
        // Down a column the threshold is 0.4 m; the rows themselves are all breaks.
        HVCase{"columnClose",
               nullptr,
               2,
               {polar(10), polar(30), polar(50), polar(10.39f), polar(70), polar(90)},
               {1, 2, 3, 1, 4, 5}},
        HVCase{"columnApart",
               nullptr,
               2,
               {polar(10), polar(30), polar(50), polar(10.41f), polar(70), polar(90)},
               {1, 2, 3, 4, 5, 6}},
        HVCase{"saturatedBridges", nullptr, 1, {polar(10), polar(NaN, 0, 255), polar(10), polar(30)}, {1, 0, 1, 2}},
        HVCase{"noReturnSeparates", nullptr, 1, {polar(10), polar(NaN, 0, 254), polar(10), polar(30)}, {1, 0, 2, 3}},
        HVCase{"infiniteRangeSeparates",
               nullptr,
               1,
               {polar(10), polar(INFINITY, 0, 255), polar(10), polar(30)},
               {1, 0, 2, 3}},
        HVCase{"angleSameRange", "angle", 1, {polar(10, 0), polar(10, 0.2f), polar(10, 0.4f)}, {1, 1, 1}},
        HVCase{"angleGrazing", "angle", 1, {polar(10, 0), polar(20, 0.2f), polar(10, 0.4f)}, {1, 2, 1}},
        HVCase{"radiusSeparates", "radius", 1, {polar(10, 0), polar(10.5f, 1), polar(30, 2)}, {1, 2, 3}},
        HVCase{"bothTestsMustAgree", "both", 1, {polar(10, 0), polar(10.5f, 1), polar(30, 2)}, {1, 1, 2}}),
    [](const ::testing::TestParamInfo<HVCase>& info) { return std::string(info.param.name); });

TEST(HVClustererTest, ReservesEveryIdentifierItHandsOut) {
    Clusterer clusterer;
    std::vector<std::uint32_t> labels;
    clusterer.connect([&labels](LabelledCloud out) { labels = labelsOf(out); });
    // Three clusters on one ring: smallest indices 0, 1 and 2.
    clusterer.cluster(makeRow({polar(10), polar(20), polar(30), polar(30.1f)}));
    // The counter is shared with whatever ran earlier, so the first label is taken as the base
    // instead of a fixed number.
    const std::uint32_t base = labels[0];
    EXPECT_EQ(labels, (std::vector<std::uint32_t>{base, base + 1, base + 2, base + 2}));
    // The counter must end on the largest label in use. If it lagged behind, next() would hand out
    // an identifier that a point in this cloud already carries.
    EXPECT_EQ(counterValue(), base + 2);
    EXPECT_EQ(ytl::ClusterID::next().value, base + 3);

    // Consecutive labels wrap past the largest value to 1, never 0.
    setCounter(UINT32_MAX - 8);
    clusterer.cluster(makeRow({polar(10), polar(20), polar(30), polar(40)}));
    const std::vector<std::uint32_t> wrapped = labels;
    EXPECT_EQ(normalise(wrapped), (std::vector<std::uint32_t>{1, 2, 3, 4}));
    for (std::uint32_t l : wrapped) {
        EXPECT_NE(l, 0u);
    }
    // The last label and the counter must agree here too, so that the next identifier follows the
    // four just used.
    EXPECT_EQ(counterValue(), wrapped[3]);
}

TEST(HVClustererTest, EmptyCloudIsEmittedWithItsMeta) {
    Clusterer clusterer;
    // The expectations inside the callback are not evaluated if it never runs, so the count is
    // what proves that the empty cloud was emitted.
    int emitted = 0;
    clusterer.connect([&emitted](LabelledCloud out) {
        ++emitted;
        EXPECT_EQ(out.size(), 0u);
        EXPECT_EQ(static_cast<const ytl::SensorID&>(out), "lidar");
        EXPECT_EQ(static_cast<const ytl::TimeStamp&>(out).value, 1234u);
    });
    clusterer.cluster(makeCloud({}, 0, 0));
    EXPECT_EQ(emitted, 1);
}

}  // namespace
}  // namespace clustering_test
}  // namespace varnello
