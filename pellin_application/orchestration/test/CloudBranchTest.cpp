// The flatbuffers cloud branch's reductions: invalid points dropped, the message's columns kept.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <pellin_application/orchestration/CloudBranch.h>

namespace varnello {
namespace pipeline_manager_test {
namespace {

using namespace pellin::modules;
using pellin::PointClassification;
using Dim = ytl::Dim<2, 0>;
using World = frames::World;

// Four points in a 2 by 2 grid, of which points 1 and 3 have a nan coordinate. World x is sensor x
// plus 10, and the intensity is the point's index, so an expected value tells both which point and
// which column it came from.
WorldCloud<World> includedCloud() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ytl::SoA<PointClassification, ytl::Cart<float, World>, SensorCart, K7Polar, PointIntensity> layout;
    const float sensor[4][3] = {{1, 2, 3}, {nan, 0, 0}, {4, 5, 6}, {0, 0, nan}};
    for (int i = 0; i < 4; ++i) {
        // A nan in the sensor coordinates carries over to the world ones, since nan + 10 is nan:
        // each bad point is invalid in both frames.
        layout.push_back(
            PointClassification::foreground(), ytl::Cart<float, World>(sensor[i][0] + 10, sensor[i][1], sensor[i][2]),
            SensorCart(sensor[i][0], sensor[i][1], sensor[i][2]), K7Polar(float(i), 0, 0), PointIntensity(float(i)));
    }
    return WorldCloud<World>(CloudMeta(Dim(2, 2), ytl::SensorID("front"), ytl::Sequence(7), ytl::TimeStamp(42)),
                             layout);
}

TEST(CloudBranchTest, InvalidPointsAreDroppedIntoOneRowWithTheSameHeader) {
    const ClassifiedCloud kept = removeNaNPoints(includedCloud());
    ASSERT_EQ(kept.size(), 2u);
    const CloudMeta& meta = kept.getMeta();
    // Two survivors no longer fill the 2 by 2 grid, so the result is one row of 2 by 1, while
    // sensor, sequence and time stay as they were.
    EXPECT_EQ(static_cast<const Dim&>(meta).size(0), 2u);
    EXPECT_EQ(static_cast<const Dim&>(meta).size(1), 1u);
    EXPECT_EQ(static_cast<const ytl::SensorID&>(meta), ytl::SensorID("front"));
    EXPECT_EQ(static_cast<const ytl::Sequence&>(meta), ytl::Sequence(7));
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(meta), ytl::TimeStamp(42));
    // Kept point 1 is the original point 2, with sensor x 4 and intensity 2. The intensities 0 and
    // 2 show that the order holds and that the columns are reduced together.
    EXPECT_EQ(kept.getSlice<SensorCart>()[1].x, 4.0f);
    EXPECT_EQ(kept.getSlice<PointIntensity>()[0].intensity, 0.0f);
    EXPECT_EQ(kept.getSlice<PointIntensity>()[1].intensity, 2.0f);
}

// The edge case of no survivors: the single point is nan in both frames, and the reduction has to
// return an empty cloud.
TEST(CloudBranchTest, AllInvalidGivesAnEmptyRow) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ytl::SoA<PointClassification, ytl::Cart<float, World>, SensorCart, K7Polar, PointIntensity> layout;
    layout.push_back(PointClassification::foreground(), ytl::Cart<float, World>(nan, nan, nan),
                     SensorCart(nan, nan, nan), K7Polar(0, 0, 0), PointIntensity(0));
    const WorldCloud<World> cloud(CloudMeta(Dim(1, 1), ytl::SensorID("front"), ytl::Sequence(1), ytl::TimeStamp(1)),
                                  layout);
    EXPECT_EQ(removeNaNPoints(cloud).size(), 0u);
}

TEST(CloudBranchTest, TheMessageCloudKeepsWorldPositionsAndIntensities) {
    const flatbuf::CloudXYZI<World> message = toMessageCloud(includedCloud());
    // Points with nan stay in this conversion: all four are expected, unlike in removeNaNPoints.
    ASSERT_EQ(message.size(), 4u);
    using WorldCart = ytl::Cart<float, World>;
    // 14 is the sensor x of 4 plus 10, so the positions come from the world column. The intensity
    // of 3 checked next belongs to a point with a nan and shows that it kept its place.
    EXPECT_EQ(message.getSlice<WorldCart>()[2].x, 14.0f);
    EXPECT_EQ(message.getSlice<ytl::Intensity<float>>()[3].intensity, 3.0f);
}

}  // namespace
}  // namespace pipeline_manager_test
}  // namespace varnello
