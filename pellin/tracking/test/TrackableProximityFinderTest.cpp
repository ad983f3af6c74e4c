/*
 * Checks when groups of trackables standing close together are reported. mapOf lays boxes along x,
 * and run sends the same map several times and records the reports between frame markers. The
 * finder remembers the groups of earlier frames, since a group has to be found twice in a row, so
 * the number and order of the slot calls decide what comes out. The clustering itself is tested
 * directly through completeLinkageGroups.
 */
#include <pellin/tracking/TrackableProximityFinder.h>

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace varnello::pellin::modules {
namespace {

using Finder = TrackableProximityFinder<frames::World>;
// The Cartesian point of a frame names the same class as the frame's tag.
static_assert(std::is_same_v<TrackableProximityFinder<ytl::Cart<float, frames::World>>, Finder>);
static_assert(std::is_same_v<TrackableProximityFinder<ytl::Cart<float, frames::Vehicle>>,
                             TrackableProximityFinder<frames::Vehicle>>);
using Map = Finder::TrackableMap;
using Points = varnello::modules::TrackablePoints<frames::World>;
using Groups = std::vector<std::vector<TrackableID>>;
using varnello::modules::MapHeader;
using varnello::modules::MeasuredState;

// 1 x 1 boxes along x: a gap of g between boxes at x and x + 1 + g.
Map mapOf(const std::vector<std::pair<float, Classification>>& boxes) {
    // Ids count from 1 in the order of the list, which leaves 0 free for the frame marker in run.
    Map map(MapHeader(ytl::TimeStamp(1), ytl::SensorID("lidar")));
    std::uint64_t id = 1;
    for (const auto& [x, classification] : boxes) {
        core::State s;
        s.position = Gaussian<float, 3>{Eigen::Vector3f(x, 0, 0), Eigen::Matrix3f::Zero()};
        s.heading = Gaussian<float, 1>{0.0f, 0.0f};
        s.dimensions = core::Dimensions<float, frames::Trackable>(1.0f, 1.0f, 1.0f);
        map.insert(TrackableID(id++),
                   ytl::Compound<ytl::TimeStamp, Points, MeasCount, MeasuredState, Classification>(
                       ytl::TimeStamp(1), Points(), MeasCount(),
                       MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("l")), TrackableState(s)),
                       classification));
    }
    return map;
}

// Returns reports and markers in one list. A report stands before the marker of the frame that
// caused it, which requires that slot emits before it returns.
std::vector<Groups> run(Finder& finder, const Map& map, int frames) {
    std::vector<Groups> out;
    auto c = finder.connect([&out](Groups groups, Map) { out.push_back(groups); });
    for (int i = 0; i < frames; ++i) {
        finder.slot(map);
        out.push_back({{TrackableID(0)}});  // frame marker
    }
    return out;
}

const Groups marker{{TrackableID(0)}};

TEST(TrackableProximityFinder, ReportsAGroupFoundTwiceInARow) {
    Finder finder;
    // The boxes leave a gap of 0.5. The pair is found in frame 1 and reported in frame 2. After
    // the report the count starts over, so frame 3 is silent and frame 4 reports again.
    const auto out = run(finder, mapOf({{0, Classification::vehicle}, {1.5f, Classification::vehicle}}), 4);
    const Groups pair{{TrackableID(1), TrackableID(2)}};
    EXPECT_EQ(out, (std::vector<Groups>{marker, pair, marker, marker, pair, marker}));
}

TEST(TrackableProximityFinder, CompleteLinkageKeepsTheFarEndApart) {
    // Squared distances a-b 0.25, b-c 0.25, a-c 4.0.
    std::vector<float> squared{0, 0.25f, 4.0f, 0, 0, 0.25f, 0, 0, 0};
    const auto groups = completeLinkageGroups(squared, 3, 1.0f);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(groups[1], (std::vector<std::size_t>{2}));
    EXPECT_EQ(completeLinkageGroups({0, 1.0f, 0, 0}, 2, 1.0f).size(), 1u);  // exactly the limit merges
}

TEST(TrackableProximityFinder, PersonsTakeNoPartUnlessAsked) {
    const Map map = mapOf({{0, Classification::person}, {1.2f, Classification::vehicle}});
    Finder finder;
    const auto skipped = run(finder, map, 2);
    EXPECT_EQ(skipped, (std::vector<Groups>{marker, marker}));
    Finder withPeople;
    withPeople.disableProximityFinderForPeople = false;
    const auto grouped = run(withPeople, map, 2);
    // Two markers and one report: with persons taking part, the pair with a gap of 0.2 is found in
    // both frames.
    EXPECT_EQ(grouped.size(), 3u);
}

TEST(TrackableProximityFinder, ChangedGroupsStartAgainAndIntervalsSkipFrames) {
    Finder finder;
    auto c = finder.connect([](Groups, Map) { ADD_FAILURE() << "a changing group was reported"; });
    finder.slot(mapOf({{0, Classification::vehicle}, {1.5f, Classification::vehicle}, {10, Classification::vehicle}}));
    // Box 3 moves from 10 to 2.6, only 0.1 from box 2, so the group of the first frame is not
    // found again in the same form. Neither frame may lead to a report.
    finder.slot(
        mapOf({{0, Classification::vehicle}, {1.5f, Classification::vehicle}, {2.6f, Classification::vehicle}}));
    c.disconnect();
    Finder every3;
    every3.frameInterval = 3;
    std::vector<int> reported;
    // Captured by reference and also used as the loop variable, so the slot records the frame in
    // which it was called.
    int frame = 0;
    auto d = every3.connect([&reported, &frame](Groups, Map) { reported.push_back(frame); });
    const Map map = mapOf({{0, Classification::vehicle}, {1.5f, Classification::vehicle}});
    for (frame = 1; frame <= 12; ++frame) {
        every3.slot(map);
    }
    // Only every third frame is examined, here 3, 6, 9 and 12. Two finds are needed for one
    // report, which leaves 6 and 12.
    EXPECT_EQ(reported, (std::vector<int>{6, 12}));
}

}  // namespace
}  // namespace varnello::pellin::modules
