// The angle table against the plain conversion it stands for: the same Cartesian point, bit for
// bit, whether a column's angle repeats, changes, is a signed zero or a NaN, and when the cloud's
// shape changes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <varnello_client/SensorClouds.h>
#include <varnello_client/SpinAngleTable.h>

namespace varnello {
namespace {

using Cart = modules::SensorCart;
using Polar = modules::SensorPolarK7;

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectSameAsPlain(client::SpinAngleTable& table, std::size_t column, const Polar& polar) {
    const Cart expected = ytl::polarK7ToCart<Cart>(polar);
    const Cart got = table.k7ToCart<Cart>(column, polar);
    EXPECT_TRUE(sameBits(got.x, expected.x) && sameBits(got.y, expected.y) && sameBits(got.z, expected.z))
        << "column " << column << ": range " << polar.range << " h " << polar.horizontalAngle << " v "
        << polar.verticalAngle;
}

struct AngleCase {
    const char* name;
    float range;
    float horizontal;  // of column 1, in the second cloud
    float vertical;    // of the row, in the second cloud
};

class SpinAngleTableTest : public ::testing::TestWithParam<AngleCase> {};

// Two clouds of a scanner whose columns keep their angles, then the case's point in column 1 of
// a third: each point converts as the plain conversion does.
TEST_P(SpinAngleTableTest, ConvertsAsThePlainConversion) {
    const AngleCase& c = GetParam();
    client::SpinAngleTable table;
    const float azimuths[3] = {-3.1f, 0.0f, 3.14159274f};
    const float elevations[2] = {-0.26f, 0.0f};  // the second row is the one the case continues
    for (int cloud = 0; cloud < 2; ++cloud) {
        table.startCloud(3);
        for (const float v : elevations) {
            table.startRow();
            for (std::size_t column = 0; column < 3; ++column) {
                expectSameAsPlain(table, column, Polar(7.5f + static_cast<float>(cloud), azimuths[column], v));
            }
        }
    }
    table.startCloud(3);
    table.startRow();
    expectSameAsPlain(table, 1, Polar(c.range, c.horizontal, c.vertical));
    // The column and the row go on from the new value.
    expectSameAsPlain(table, 1, Polar(3.0f, c.horizontal, c.vertical));
    expectSameAsPlain(table, 2, Polar(3.0f, azimuths[2], c.vertical));
}

const float NaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Points, SpinAngleTableTest,
    ::testing::Values(AngleCase{"TheColumnsAngles", 12.0f, 0.0f, 0.0f}, AngleCase{"AChangedAngle", 12.0f, 1e-7f, 0.0f},
                      AngleCase{"AChangedRowAngle", 12.0f, 0.0f, 0.1f},
                      // Equal to the column's and row's 0 as floats, not as sines.
                      AngleCase{"NegativeZeroAngles", 12.0f, -0.0f, -0.0f}, AngleCase{"NoRange", NaN, 0.0f, 0.0f},
                      AngleCase{"NoAngle", 12.0f, NaN, 0.0f}, AngleCase{"NoRowAngle", 12.0f, 0.0f, NaN}),
    [](const ::testing::TestParamInfo<AngleCase>& info) { return info.param.name; });

// A cloud of another width forgets the columns' angles; the same column index then converts anew.
TEST(SpinAngleTable, AnotherWidthStartsAfresh) {
    client::SpinAngleTable table;
    table.startCloud(2);
    table.startRow();
    expectSameAsPlain(table, 1, Polar(5.0f, 1.0f, 0.1f));
    table.startCloud(4);
    table.startRow();
    expectSameAsPlain(table, 1, Polar(5.0f, -1.0f, 0.1f));
    expectSameAsPlain(table, 3, Polar(5.0f, 2.0f, 0.1f));
}

}  // namespace
}  // namespace varnello
