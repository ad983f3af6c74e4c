#include <pellin/fusion_publishing/MergeHold.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <ytl/Identifiers.h>

namespace varnello::pellin::modules::testing {
namespace {

struct StampedMap : ytl::TimeStamp {
    explicit StampedMap(std::uint64_t ns = 0) : ytl::TimeStamp(ns) {}
};

constexpr std::uint64_t MS = 1000000;

std::vector<std::uint64_t> stampsTaken(MergeHold<StampedMap>& hold) {
    std::vector<TakenMap> taken;
    hold.take(taken);
    std::vector<std::uint64_t> stamps;
    for (const TakenMap& t : taken) {
        stamps.push_back(t.stamp);
    }
    return stamps;
}

// A replay that loops back while a LiDAR's map of the pass's end waits unmerged: the new pass's
// maps are merged from there, and the old one never follows them (it would take the fused time
// forward by a whole pass, and the fused tracker would refuse every map of the new pass as older).
TEST(MergeHoldTest, AMapOfTheTimeBeforeALoopBackIsNotMergedAfterIt) {
    MergeHold<StampedMap> hold;
    hold.hold("a", StampedMap(19850 * MS));
    EXPECT_EQ(stampsTaken(hold), std::vector<std::uint64_t>{19850 * MS});
    hold.hold("a", StampedMap(19900 * MS));
    hold.hold("a", StampedMap(50 * MS));
    EXPECT_EQ(stampsTaken(hold), std::vector<std::uint64_t>{50 * MS});
    EXPECT_FALSE(hold.anyUnmerged());
    EXPECT_FALSE(hold.anyBehind());
    hold.hold("a", StampedMap(150 * MS));
    EXPECT_EQ(stampsTaken(hold), std::vector<std::uint64_t>{150 * MS});
}

// Within the merge window a map out of order is a late one, not a new time: it keeps its place.
TEST(MergeHoldTest, AMapLateByLessThanTheWindowWaitsInStampOrder) {
    MergeHold<StampedMap> hold;
    hold.hold("a", StampedMap(1200 * MS));
    hold.hold("a", StampedMap(1100 * MS));
    EXPECT_EQ(stampsTaken(hold), std::vector<std::uint64_t>{1100 * MS});
    EXPECT_TRUE(hold.anyBehind());
    EXPECT_EQ(stampsTaken(hold), std::vector<std::uint64_t>{1200 * MS});
}

}  // namespace
}  // namespace varnello::pellin::modules::testing
