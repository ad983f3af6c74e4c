// The stepped scoring mode on short scripted scenes: two runs give the same output maps (and the
// trackers' identifiers in the same order), and the identities hold on people walking apart and on
// two people crossing, alone and fused, on a group walking together seen by four LiDARs, and the
// fused vehicle near the centre of its box, above a floor a little under what the tuned sample
// reaches (so that a change that breaks identities fails here, while one that improves them does
// not).

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "QualityRun.h"

namespace varnello::bench {
namespace {

// A run's output as two runs must share it: each map's stamp and its trackables in order, their
// identifiers numbered by first appearance (the tracker's numbering goes on across the runs of
// one process).
using Trackable = std::tuple<std::uint64_t, float, float, float, unsigned long>;
std::vector<std::pair<std::uint64_t, std::vector<Trackable>>> canonical(const std::vector<e2e::OutputMap>& outputs) {
    std::map<std::uint64_t, std::uint64_t> numbers;
    std::vector<std::pair<std::uint64_t, std::vector<Trackable>>> maps;
    for (const e2e::OutputMap& output : outputs) {
        std::vector<Trackable> trackables;
        for (const e2e::OutputTrackable& t : output.trackables) {
            const std::uint64_t number = numbers.emplace(t.id, numbers.size()).first->second;
            trackables.emplace_back(number, t.x, t.y, t.z, t.classFlags);
        }
        maps.emplace_back(output.stamp, std::move(trackables));
    }
    return maps;
}

// The LiDAR trackers' maps by LiDAR and stamp, each identifier numbered by its rank among all the
// trackers' identifiers: the merge orders its rows by identifier, so the order in which the
// trackers took theirs from the one counter must be the same in both runs too.
std::map<std::pair<std::string, std::uint64_t>, std::vector<Trackable>>
canonicalTrackers(const std::vector<e2e::TrackerMap>& maps) {
    std::map<std::uint64_t, std::uint64_t> ranks;
    for (const e2e::TrackerMap& map : maps) {
        for (const e2e::OutputTrackable& t : map.trackables) {
            ranks.emplace(t.id, 0);
        }
    }
    std::uint64_t rank = 0;
    for (auto& entry : ranks) {
        entry.second = rank++;
    }
    std::map<std::pair<std::string, std::uint64_t>, std::vector<Trackable>> out;
    for (const e2e::TrackerMap& map : maps) {
        std::vector<Trackable>& trackables = out[{map.lidar, map.stamp}];
        for (const e2e::OutputTrackable& t : map.trackables) {
            trackables.emplace_back(ranks.at(t.id), t.x, t.y, t.z, t.classFlags);
        }
    }
    return out;
}

class SteppedRunsTest : public ::testing::TestWithParam<int> {};

TEST_P(SteppedRunsTest, TwoRunsGiveTheSameOutputMaps) {
    const int lidars = GetParam();
    SceneOptions options;
    options.trackerMaps = true;
    const SceneRun first = runScene("two-crossing", lidars, 3.0, options);
    const SceneRun second = runScene("two-crossing", lidars, 3.0, options);
    ASSERT_FALSE(first.outputs.empty());
    EXPECT_EQ(canonicalTrackers(first.trackerMaps), canonicalTrackers(second.trackerMaps));
    EXPECT_EQ(canonical(first.outputs), canonical(second.outputs));
    EXPECT_EQ(first.score.people.identitySwitches, second.score.people.identitySwitches);
    EXPECT_EQ(first.score.people.misses, second.score.people.misses);
}

INSTANTIATE_TEST_SUITE_P(Lidars, SteppedRunsTest, ::testing::Values(1, 2, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "Lidars";
                         });

struct FloorCase {
    const char* name;
    const char* scene;
    int lidars;
    double seconds;
    ObjectClass cls;
    double motaFloor;
    std::uint64_t maxIdentitySwitches;
    double maxPositionError;  ///< metres, mean
    /// Frames' trackables that are no person's where the scene has persons or none (a vehicle's
    /// pieces); unbounded where MOTA counts them already.
    std::uint64_t maxFalsePeople = std::numeric_limits<std::uint64_t>::max();
};

class SteppedQualityFloorTest : public ::testing::TestWithParam<FloorCase> {};

TEST_P(SteppedQualityFloorTest, ScoresAboveTheFloor) {
    const FloorCase& c = GetParam();
    const SceneRun run = runScene(c.scene, c.lidars, c.seconds, {});
    const ClassScore score = c.cls == ObjectClass::vehicle ? run.score.vehicles : run.score.people;
    ASSERT_GT(score.truths, 0u);
    EXPECT_GE(score.mota(), c.motaFloor) << "FN " << score.misses << ", FP " << score.falsePositives << ", IDSW "
                                         << score.identitySwitches;
    EXPECT_LE(score.identitySwitches, c.maxIdentitySwitches);
    EXPECT_LE(score.meanPositionError(), c.maxPositionError);
    EXPECT_LE(run.score.people.falsePositives, c.maxFalsePeople);
}

// Ten seconds of people walking apart and two crossing, alone and fused; forty of the group alone,
// which the LiDAR sees as one cluster on the way out and back unless its own clusters are split,
// and twenty at four LiDARs, which see it as one cluster from all sides until the group's clusters
// are split; ten of
// the vehicle alone, whose faces seen at a grazing angle must not break into pieces that live on as
// people, and which must not stay a person once first seen far off as a few returns, and fused; the
// vehicle scored at the centre of its box, which the trackable's position
// (anchored to a corner of the box) is not; thirty seconds of the server's own sample fused by two,
// beside whose vehicle a person walks: the vehicle must not take the person into its measurement,
// and its box must shrink back.
INSTANTIATE_TEST_SUITE_P(
    Scenes, SteppedQualityFloorTest,
    ::testing::Values(
        FloorCase{"PeopleWalkingAlone", "people-walking", 1, 10.0, ObjectClass::person, 0.98, 1, 0.3},
        FloorCase{"PeopleWalkingFused", "people-walking", 2, 10.0, ObjectClass::person, 0.98, 1, 0.3},
        FloorCase{"TwoCrossingAlone", "two-crossing", 1, 10.0, ObjectClass::person, 0.94, 1, 0.3},
        FloorCase{"TwoCrossingFused", "two-crossing", 2, 10.0, ObjectClass::person, 0.94, 1, 0.3},
        FloorCase{"GroupSplittingAlone", "group-splitting", 1, 40.0, ObjectClass::person, 0.79, 2, 0.3},
        FloorCase{"GroupSplittingFusedByFour", "group-splitting", 4, 20.0, ObjectClass::person, 0.68, 2, 0.3},
        FloorCase{"VehicleTurningAlone", "vehicle-turning", 1, 10.0, ObjectClass::vehicle, 0.79, 2, 0.6, 25},
        FloorCase{"VehicleTurningFused", "vehicle-turning", 2, 10.0, ObjectClass::vehicle, 0.95, 1, 0.6},
        FloorCase{"SampleVehicleFused", "seeded", 2, 30.0, ObjectClass::vehicle, 0.85, 2, 0.3}),
    [](const ::testing::TestParamInfo<FloorCase>& info) { return info.param.name; });

}  // namespace
}  // namespace varnello::bench
