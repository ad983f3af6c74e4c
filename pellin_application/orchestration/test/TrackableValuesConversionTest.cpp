#include <gtest/gtest.h>

#include <cmath>

#include <pellin_application/orchestration/TrackableValuesConversion.h>

#include "OrchestrationTestSupport.h"

namespace varnello {
namespace orchestration_test {
namespace {

TEST(TrackableValuesConversionTest, RowsKeepTheirTimeSensorMeansAndClassesInFrameZero) {
    TrackMap map = trackMap(900, "fused");
    map.insert(8, trackRow(880, fullStateAt(5, 6), pellin::Classification::vehicle, {{1, 2, 3}}));
    core::State bare;
    bare.position = Gaussian<float, 3>{Eigen::Vector3f(1, 1, 0), Eigen::Matrix3f::Identity()};
    map.insert(2, trackRow(870, bare));

    const pellin::TrackableValuesMap values = pellin::convertTo(map);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(values).value, 900U);
    EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(values)), "fused");
    ASSERT_EQ(values.size(), 2U);
    auto row = values.begin();
    EXPECT_EQ(row->first, 2U);
    const core::StateValues& bareValues = static_cast<const pellin::StateValuesRecord&>(row->second);
    EXPECT_EQ(bareValues.position.x, 1.0F);
    EXPECT_TRUE(std::isnan(bareValues.velocity.x));  // absent members become NaN
    ++row;
    EXPECT_EQ(row->first, 8U);
    EXPECT_EQ(static_cast<const pellin::CoordinateFrame&>(row->second), pellin::CoordinateFrame::World);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(row->second).value, 880U);
    EXPECT_EQ(static_cast<const pellin::Classification&>(row->second), pellin::Classification::vehicle);
    const pellin::StateValuesRecord& record = row->second;
    EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(record)), "lidarA");
    const core::StateValues& full = record;
    EXPECT_EQ(full.velocity.z, 3.0F);
    EXPECT_EQ(full.dimensions.length, 4.0F);
    EXPECT_EQ(full.heading, 0.25F);
    EXPECT_EQ(full.centroid.x, 5.0F);
}

}  // namespace
}  // namespace orchestration_test
}  // namespace varnello
