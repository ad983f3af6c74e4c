/*
 * Checks the ring colour lookup and its built-in tables. The helpers build a point that carries
 * only a ring and pass a marker colour through the mapper, so a ring without an entry shows up as
 * the unchanged marker. One test samples the tables directly, the other follows lookups through
 * custom tables, a new input cloud, copies and assignments.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <vector>

#include <pcl_conversions/ColorMappers.h>

namespace varnello {
namespace modules {
namespace {

using RGB = std::array<unsigned char, 3>;

// Only the ring is set, since the lookup reads no other field.
PCL_PointXYZIR onRing(std::uint16_t ring) {
    PCL_PointXYZIR p;
    p.ring = ring;
    return p;
}

// The by-value parameter is both the preset colour and the output. The default (1, 2, 3) occurs in
// none of the built-in tables, so getting it back means that no entry was found.
RGB colourOf(RingColorMapper& mapper, std::uint16_t ring, RGB initial = {1, 2, 3}) {
    mapper.getColorsFromPoint(onRing(ring), initial);
    return initial;
}

TEST(RingColorMapperTest, BuiltInTables) {
    struct Case {
        const char* name;
        RingColorMapper::ColorMap table;
        std::size_t rings;
        std::vector<std::pair<int, RGB>> samples;
    };
    const std::vector<Case> cases = {
        {"default",
         RingColorMapper::getDefaultColorMap(),
         8,
         {{0, {255, 0, 0}}, {3, {64, 255, 0}}, {5, {0, 128, 255}}, {7, {255, 0, 255}}}},
        {"daylight",
         RingColorMapper::getDaylightDefaultColorMap(),
         8,
         {{0, {255, 69, 0}}, {6, {186, 85, 211}}, {7, {255, 0, 255}}}},
        {"udp sensor",
         RingColorMapper::getUdpSensorDefaultColorMap(),
         32,
         {{1, {255, 32, 0}}, {12, {32, 255, 64}}, {23, {0, 0, 255}}, {31, {255, 0, 255}}}},
        {"udp sensor daylight",
         RingColorMapper::getUdpSensorDaylightDefaultColorMap(),
         32,
         {{0, {128, 0, 0}}, {7, {255, 224, 102}}, {22, {0, 25, 76}}, {31, {230, 0, 255}}}},
    };
    for (const Case& c : cases) {
        // Map keys are unique, so the size, a first key of 0 and a last key of size - 1 together
        // prove that no ring is missing. An empty table stops here, before begin() is
        // dereferenced.
        ASSERT_EQ(c.table.size(), c.rings) << c.name;
        EXPECT_EQ(c.table.begin()->first, 0) << c.name;
        EXPECT_EQ(c.table.rbegin()->first, static_cast<int>(c.rings) - 1) << c.name;
        for (const auto& sample : c.samples) {
            EXPECT_EQ(c.table.at(sample.first), sample.second) << c.name << " ring " << sample.first;
        }
    }
}

TEST(RingColorMapperTest, ColoursKnownRingsOnly) {
    const auto cloud = pcl::PointCloud<PCL_PointXYZIR>::ConstPtr(new pcl::PointCloud<PCL_PointXYZIR>);
    RingColorMapper eight(cloud, RingColorMapper::getDefaultColorMap());
    EXPECT_TRUE(eight.hasColorMapper());
    EXPECT_EQ(colourOf(eight, 5), (RGB{0, 128, 255}));
    EXPECT_EQ(colourOf(eight, 12), (RGB{1, 2, 3}));  // not in an 8-ring table: left as it was

    // Tables may have gaps: rings 1 to 14 have no entry here and keep the preset colour.
    RingColorMapper custom(cloud, {{0, {9, 9, 9}}, {15, {7, 7, 7}}});
    EXPECT_EQ(colourOf(custom, 15), (RGB{7, 7, 7}));
    EXPECT_EQ(colourOf(custom, 1), (RGB{1, 2, 3}));

    custom.setInputCloud(pcl::PointCloud<PCL_PointXYZIR>::ConstPtr(new pcl::PointCloud<PCL_PointXYZIR>));
    EXPECT_EQ(colourOf(custom, 0), (RGB{9, 9, 9}));  // the table does not depend on the cloud

    RingColorMapper copy(custom);
    // Assignment replaces the whole table: ring 0 turns from (9, 9, 9) to red. The last check of
    // this test shows that custom, the source of the first copy, keeps its own.
    copy = eight;
    EXPECT_EQ(colourOf(copy, 0), (RGB{255, 0, 0}));
    const RingColorMapper& same = copy;
    copy = same;  // assignment to itself changes nothing
    EXPECT_EQ(colourOf(copy, 7), (RGB{255, 0, 255}));
    EXPECT_EQ(colourOf(custom, 0), (RGB{9, 9, 9}));
}

}  // namespace
}  // namespace modules
}  // namespace varnello
