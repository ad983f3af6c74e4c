/*
 * Checks which trackables a filter lets through, one bound at a time, and what it reports about
 * the rest. The helper add puts one row described by a Spec into a map, and run sends that map
 * through a filter and collects what its two outputs emit. A parameterised table covers the single
 * settings, while separate tests cover the disabled filter, the map header, the movement threshold
 * with its memory per id, and the loading of settings. One test deletes ids from a second thread
 * while maps pass, because the movement memory is shared by both entry points.
 */
#include <pellin/tracking/TrackableFilter.h>

#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <type_traits>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace varnello::pellin::modules {
namespace {

using Filter = TrackableFilter<frames::World>;
// The Cartesian point of a frame names the same class as the frame's tag.
static_assert(std::is_same_v<TrackableFilter<ytl::Cart<float, frames::World>>, Filter>);
static_assert(std::is_same_v<TrackableFilter<ytl::Cart<float, frames::Vehicle>>, TrackableFilter<frames::Vehicle>>);
using Map = Filter::TrackableMap;
using Points = varnello::modules::TrackablePoints<frames::World>;
using varnello::modules::MapHeader;
using varnello::modules::MeasuredState;
// Used as a box length. A comparison with NaN is false, so a bound check has to be written such
// that a false comparison rejects the trackable.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A moving 1 x 0.5 x 1.7 trackable at (x, 0) with speed 1, position variance 0.1 and 4 points.
struct Spec {
    float x = 0;
    float length = 1.0f;
    float speed = 1.0f;
    float variance = 0.1f;
    std::uint64_t measured = 5;
    std::uint64_t missed = 0;
    std::size_t points = 4;
    Classification classification = Classification::person;
};

// Builds one row from s and inserts it under id. The row's own time is 1 while the tests give the
// map header time 3, so a test can tell which of the two reaches the output.
void add(Map& map, std::uint64_t id, const Spec& s) {
    core::State state;
    state.position = Gaussian<float, 3>{Eigen::Vector3f(s.x, 0, 0.8f), Eigen::Matrix3f::Identity() * s.variance};
    state.velocity = Gaussian<float, 3>{Eigen::Vector3f(s.speed, 0, 0), Eigen::Matrix3f::Identity()};
    state.dimensions = core::Dimensions<float, frames::Trackable>(s.length, 0.5f, 1.7f);
    Points points;
    // The points all lie at the same place, since only their number matters for minClusterPoints.
    for (std::size_t i = 0; i < s.points; ++i) {
        points.push_back(ytl::Cart<float, frames::World>(s.x, 0, 0), ytl::Cart<float, ytl::Default>(s.x, 0, 0),
                         ytl::Intensity<float>(1));
    }
    MeasCount count(s.measured);
    // The constructor argument sets the measured count only, so the misses are written to the
    // field afterwards.
    count.missedCount = s.missed;
    map.insert(TrackableID(id),
               ytl::Compound<ytl::TimeStamp, Points, MeasCount, MeasuredState, Classification>(
                   ytl::TimeStamp(1), points, count,
                   MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("lidar")), TrackableState(state)),
                   s.classification));
}

struct Result {
    std::vector<std::vector<TrackableID>> deletions;
    std::vector<Map> maps;
};

// Passes one map through the filter and returns what came out. It relies on the outputs being
// emitted before slot returns. Both connections are cut before the return because their lambdas
// refer to the local r, and a filter used for several runs would otherwise call into a dead one.
Result run(Filter& filter, const Map& map) {
    Result r;
    auto a = filter.connectDeletions([&r](std::vector<TrackableID> ids) { r.deletions.push_back(ids); });
    auto b = filter.connectFilteredTrackableMap([&r](Map m) { r.maps.push_back(m); });
    filter.slot(map);
    a.disconnect();
    b.disconnect();
    return r;
}

// One table row: configure changes the settings of a fresh filter, and passes says whether the
// trackable must remain in the output map.
struct BoundCase {
    std::string name;
    std::function<void(TrackableFilterSettings&)> configure;
    Spec trackable;
    bool passes;
};

class TrackableFilterBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(TrackableFilterBounds, OneSettingPerRow) {
    Filter filter;
    GetParam().configure(filter.settings());
    Map map(MapHeader(ytl::TimeStamp(3), ytl::SensorID("lidar")));
    add(map, 1, GetParam().trackable);
    // The deletions are emitted exactly once for a map even when nothing is rejected, in which
    // case the list is empty. That is why the size is asserted before element 0 is read.
    const Result r = run(filter, map);
    ASSERT_EQ(r.deletions.size(), 1u);
    EXPECT_EQ(r.deletions[0], GetParam().passes ? std::vector<TrackableID>{} : std::vector<TrackableID>{1});
    EXPECT_EQ(r.maps.back().size(), GetParam().passes ? 1u : 0u);
}

const auto none = [](TrackableFilterSettings&) {};

// With the default Spec the size compared is the largest side, the height 1.7: minSize 1.7 lets it
// pass, maxSize 1.7 does not. The area is 1 x 0.5 = 0.5 and is refused by an equal maxArea. Speed
// follows the same pattern, lower bound included and upper bound excluded. With use2D the height
// drops out, so the largest side is 1.0 and passes a maxSize of 1.5.
INSTANTIATE_TEST_SUITE_P(
    Filter, TrackableFilterBounds,
    ::testing::Values(
        BoundCase{"DefaultsPass", none, Spec{}, true},
        BoundCase{"DefaultsRejectNaNSize", none, Spec{0, nan}, false},
        BoundCase{"MustBeClassifiedRejectsUnknown", [](auto& s) { s.mustBeClassified = true; },
                  Spec{0, 1, 1, 0.1f, 5, 0, 4, Classification(Classification::person.to_ulong() | Classification::unknown.to_ulong())},
                  false},
        BoundCase{"MinMeasCount", [](auto& s) { s.minMeasCount = 6; }, Spec{0, 1, 1, 0.1f, 5}, false},
        BoundCase{"MaxMissedMeasCount", [](auto& s) { s.maxMissedMeasCount = 2; }, Spec{0, 1, 1, 0.1f, 5, 3}, false},
        BoundCase{"MinClusterPoints", [](auto& s) { s.minClusterPoints = 5; }, Spec{0, 1, 1, 0.1f, 9, 0, 4}, false},
        BoundCase{"MinSizeIncluded", [](auto& s) { s.minSize = 1.7f; }, Spec{}, true},
        BoundCase{"MaxSizeExcluded", [](auto& s) { s.maxSize = 1.7f; }, Spec{}, false},
        BoundCase{"MaxAreaExcluded", [](auto& s) { s.maxArea = 0.5f; }, Spec{}, false},
        BoundCase{"MinSpeedIncluded", [](auto& s) { s.minSpeed = 1.0f; }, Spec{}, true},
        BoundCase{"MaxSpeedExcluded", [](auto& s) { s.maxSpeed = 1.0f; }, Spec{}, false},
        BoundCase{"PositionVariance", [](auto& s) { s.maxPositionVariance = 0.25f; }, Spec{0, 1, 1, 0.25f}, false},
        BoundCase{"Use2DIgnoresHeight", [](auto& s) { s.use2D = true; s.maxSize = 1.5f; }, Spec{}, true}),
    [](const auto& info) { return info.param.name; });

// A disabled filter passes even the NaN box that the default settings reject, and emits no
// deletions at all, not even an empty list.
TEST(TrackableFilter, DisabledPassesWithoutDeletions) {
    Filter filter;
    filter.settings().enable = false;
    Map map(MapHeader(ytl::TimeStamp(3), ytl::SensorID("lidar")));
    add(map, 1, Spec{0, nan});
    const Result r = run(filter, map);
    EXPECT_TRUE(r.deletions.empty());
    EXPECT_EQ(r.maps.back().size(), 1u);
}

TEST(TrackableFilter, AllRejectedKeepsTheHeader) {
    Filter filter;
    filter.settings().minMeasCount = 100;
    Map map(MapHeader(ytl::TimeStamp(3), ytl::SensorID("lidar")));
    // Inserted as 7 then 2, yet the deletions are expected as 2, 7, so they come in ascending id
    // order and not in order of insertion.
    add(map, 7, Spec{});
    add(map, 2, Spec{});
    const Result r = run(filter, map);
    EXPECT_EQ(r.deletions[0], (std::vector<TrackableID>{2, 7}));
    EXPECT_EQ(r.maps.back().size(), 0u);
    // The time 3 comes from the map header, not from the rows, whose time is 1. An output without
    // rows must still carry it.
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(r.maps.back()).value, 3u);
    EXPECT_EQ(static_cast<const ytl::SensorID&>(r.maps.back()), ytl::SensorID("lidar"));
}

TEST(TrackableFilter, MovementMustExceedTheThresholdOnce) {
    Filter filter;
    filter.settings().useMovementThresholdFilter = true;
    filter.settings().minMovementThreshold = 0.25f;  // exact in float
    // Runs one map with id 1 at x and tells whether it passed. The filter is captured by
    // reference, so its memory of id 1 carries over from call to call.
    const auto frame = [&filter](float x) {
        Map map(MapHeader(ytl::TimeStamp(3), ytl::SensorID("lidar")));
        add(map, 1, Spec{x});
        return run(filter, map).maps.back().size() == 1;
    };
    EXPECT_FALSE(frame(0.0f));   // first seen
    EXPECT_FALSE(frame(0.25f));  // exactly the threshold
    EXPECT_TRUE(frame(0.3f));
    EXPECT_TRUE(frame(0.0f));  // never tested again
    // Deleting the id clears what the filter remembers of it, both the reference position and the
    // fact that it once moved. The next map at x = 0 therefore counts as a first sighting.
    filter.slotDeletions({1});
    EXPECT_FALSE(frame(0.0f));
}

// The tracker's deletions reach the output filter on the tracker's thread while maps pass on the
// owner's: the movement state stays whole, so once every id is deleted each one starts over.
TEST(TrackableFilter, DeletionsFromAnotherThreadWhileMapsPass) {
    Filter filter;
    filter.settings().useMovementThresholdFilter = true;
    filter.settings().minMovementThreshold = 0.25f;
    constexpr std::uint64_t TRACKABLES = 64;
    constexpr int ROUNDS = 400;
    std::vector<TrackableID> ids;
    const auto mapAt = [](float x) {
        Map map(MapHeader(ytl::TimeStamp(3), ytl::SensorID("lidar")));
        for (std::uint64_t id = 1; id <= TRACKABLES; ++id) {
            add(map, id, Spec{x});
        }
        return map;
    };
    for (std::uint64_t id = 1; id <= TRACKABLES; ++id) {
        ids.emplace_back(id);
    }
    // Both maps are built before the second thread starts. They differ by 1.0 in x, well over the
    // threshold of 0.25, so alternating them makes ids go from unmoved to moved while deletions
    // come in.
    const Map still = mapAt(0.0f);
    const Map moved = mapAt(1.0f);
    std::thread deleter([&filter, &ids] {
        for (int i = 0; i < ROUNDS; ++i) {
            filter.slotDeletions(ids);
        }
    });
    for (int i = 0; i < ROUNDS; ++i) {
        filter.slot(i % 2 == 0 ? still : moved);
    }
    // The join must come before the last slotDeletions. That deletion then has no competitor, and
    // each id starts from a known, empty state for the two checks below.
    deleter.join();
    filter.slotDeletions(ids);
    EXPECT_EQ(run(filter, still).maps.back().size(), 0u) << "every id is first seen again";
    EXPECT_EQ(run(filter, moved).maps.back().size(), TRACKABLES) << "and has moved past the threshold";
}

TEST(TrackableFilter, LoadsTheStandardDeviationSquared) {
    boost::property_tree::ptree root;
    // The key holds a standard deviation and the field a variance: 0.5 is stored as 0.5 x 0.5 =
    // 0.25. The maxSize key is absent, so that field keeps its unlimited default.
    root.put(std::string(SettingsManager::DEFAULT_ROOT) + ".maxPositionStdDev", 0.5);
    root.put(std::string(SettingsManager::DEFAULT_ROOT) + ".minMeasCount", 3);
    SettingsManager settings(root);
    Filter filter;
    filter.loadSettings(settings);
    EXPECT_FLOAT_EQ(filter.settings().maxPositionVariance, 0.25f);
    EXPECT_EQ(filter.settings().minMeasCount, 3u);
    EXPECT_EQ(filter.settings().maxSize, std::numeric_limits<float>::max());
}

}  // namespace
}  // namespace varnello::pellin::modules
