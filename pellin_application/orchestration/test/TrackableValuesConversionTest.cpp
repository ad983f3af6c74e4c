/*
 * Checks that converting a tracker map into its published form loses no row and no field. Each
 * test builds a map with the shared helpers, converts it, then walks the result in key order. The
 * converted map and its rows are layered types, so the tests reach a component by casting to that
 * layer. The first test checks two hand-made rows field by field, the second compares many
 * generated rows with their source.
 */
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
    // Only the position is set, so this row shows what the conversion does with members that have
    // no value.
    core::State bare;
    bare.position = Gaussian<float, 3>{Eigen::Vector3f(1, 1, 0), Eigen::Matrix3f::Identity()};
    // Key 2 goes in after key 8 but is expected first below, so rows come out by identifier and
    // not by insertion.
    map.insert(2, trackRow(870, bare));

    const pellin::TrackableValuesMap values = pellin::convertTo(map);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(values).value, 900U);
    EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(values)), "fused");
    ASSERT_EQ(values.size(), 2U);
    auto row = values.begin();
    EXPECT_EQ(row->first, 2U);
    const core::StateValues& bareValues = static_cast<const pellin::StateValuesRecord&>(row->second);
    EXPECT_EQ(bareValues.position.x, 1.0F);
    // NaN compares unequal even to itself, so an equality check could not be used here.
    EXPECT_TRUE(std::isnan(bareValues.velocity.x));  // absent members become NaN
    ++row;
    EXPECT_EQ(row->first, 8U);
    EXPECT_EQ(static_cast<const pellin::CoordinateFrame&>(row->second), pellin::CoordinateFrame::World);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(row->second).value, 880U);
    EXPECT_EQ(static_cast<const pellin::Classification&>(row->second), pellin::Classification::vehicle);
    // The sensor belongs to the state record, not to the row itself, so the cast goes through the
    // record first.
    const pellin::StateValuesRecord& record = row->second;
    EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(record)), "lidarA");
    const core::StateValues& full = record;
    EXPECT_EQ(full.velocity.z, 3.0F);
    EXPECT_EQ(full.dimensions.length, 4.0F);
    EXPECT_EQ(full.heading, 0.25F);
    EXPECT_EQ(full.centroid.x, 5.0F);
}

TEST(TrackableValuesConversionTest, SmallAndLargeMapsConvertAlike) {
    // Small maps are built row by row, large ones component by component: both give every row.
    for (std::uint64_t count : {1U, 31U, 32U, 200U}) {
        SCOPED_TRACE(count);
        TrackMap map = trackMap(50);
        for (std::uint64_t id = 1; id <= count; ++id) {
            // 1009 is prime, so up to 200 ids give distinct keys and the map holds exactly `count`
            // rows. The keys wrap: id 144 gives 1008, id 145 gives 6, so large maps are also
            // filled out of key order.
            map.insert(id * 7 % 1009,
                       trackRow(id, fullStateAt(static_cast<float>(id), 0),
                                id % 2 == 0 ? pellin::Classification::person : pellin::Classification::vehicle));
        }
        const pellin::TrackableValuesMap values = pellin::convertTo(map);
        // Must stop the test on a mismatch, because the loop below advances `source` once per
        // converted row without checking for its end.
        ASSERT_EQ(values.size(), count);
        auto source = map.begin();
        for (const auto& [id, row] : values) {
            ASSERT_EQ(id, source->first);
            EXPECT_EQ(static_cast<const ytl::TimeStamp&>(row).value,
                      static_cast<const ytl::TimeStamp&>(source->second).value);
            EXPECT_EQ(static_cast<const pellin::Classification&>(row),
                      static_cast<const pellin::Classification&>(source->second));
            const core::StateValues& state = static_cast<const pellin::StateValuesRecord&>(row);
            EXPECT_EQ(state.position.x,
                      static_cast<const core::State&>(static_cast<const modules::MeasuredState&>(source->second))
                          .position->mean.x());
            ++source;
        }
    }
}

}  // namespace
}  // namespace orchestration_test
}  // namespace varnello
