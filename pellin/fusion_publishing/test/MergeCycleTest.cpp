#include <pellin/fusion_publishing/MergeCycle.h>

#include "FusionTestMaps.h"
#include "MergeTestMaps.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnello::pellin::modules::testing {
namespace {

using Synchronizer = TrackableSynchronizer<WorldPoint>;
using Rows = MergeRows<World>;
using Latest = std::map<std::string, Map>;

Latest latestOf(const std::vector<Map>& maps) {
    Latest latest;
    for (const Map& map : maps) {
        latest[static_cast<const ytl::SensorID&>(map)] = map;
    }
    return latest;
}

std::uint64_t newestOf(const Latest& latest) {
    std::uint64_t newest = 0;
    for (const auto& entry : latest) {
        newest = std::max(newest, static_cast<const ytl::TimeStamp&>(entry.second).value);
    }
    return newest;
}

// A merged map as values: its stamp, then per row its identifier, stamp, state position and points
// (world and reference positions).
std::vector<double> valuesOf(const Map& map) {
    std::vector<double> values{static_cast<double>(static_cast<const ytl::TimeStamp&>(map).value)};
    for (const auto& row : map) {
        const core::State& state = static_cast<const TrackableState&>(static_cast<const MeasuredState&>(row.second));
        const Eigen::Vector3f& position = state.position->mean;
        values.insert(values.end(), {static_cast<double>(row.first.value()),
                                     static_cast<double>(static_cast<const ytl::TimeStamp&>(row.second).value),
                                     position.x(), position.y(), position.z()});
        const Points& points = static_cast<const Points&>(row.second);
        const auto& world = points.getSlice<WorldPoint>();
        const auto& reference = points.getSlice<SensorPoint>();
        for (std::size_t i = 0; i < points.size(); ++i) {
            values.insert(values.end(), {world[i].x, world[i].y, world[i].z, reference[i].x, reference[i].y});
        }
    }
    return values;
}

std::vector<float> xsOfRows(const Map& map) {
    std::vector<float> xs;
    for (const auto& row : map) {
        const Points& points = static_cast<const Points&>(row.second);
        const auto& world = points.getSlice<WorldPoint>();
        for (std::size_t i = 0; i < points.size(); ++i) {
            xs.push_back(world[i].x);
        }
    }
    return xs;
}

// The merge loop's first table: a LiDAR earlier in name order wins a shared identifier, a map one
// second behind still counts, one more than a second behind is left out and named.
TEST(MergeCycleTest, MergesTheRecentMapsInNameOrderAndNamesTheStaleOnes) {
    Synchronizer synchronizer;
    Rows rows;
    Latest latest = latestOf({lidarMap("b", 5 * S, {{1, 20}, {7, 21}}), lidarMap("a", 5 * S - S, {{1, 10}})});
    MergeOutcome outcome = mergeCycle(latest, 5 * S, synchronizer, rows);
    EXPECT_TRUE(outcome.merged);
    EXPECT_TRUE(outcome.stale.empty());
    EXPECT_EQ(xsOfRows(rows.merged), (std::vector<float>{10, 21})) << "id 1 from 'a', which sorts first";
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(rows.merged).value, 5 * S);
    EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(rows.merged)), "");
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(rows.merged.at(TrackableID(1))).value, 5 * S)
        << "the row is brought to the newest time";
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(latest.at("a").at(TrackableID(1))).value, 4 * S)
        << "the LiDAR's own row is left as it was";

    latest["b"] = lidarMap("b", 5 * S + 200 * MS, {{7, 22}});  // 'a' is now 1.2 s behind
    outcome = mergeCycle(latest, 5 * S + 200 * MS, synchronizer, rows);
    EXPECT_TRUE(outcome.merged);
    EXPECT_EQ(outcome.stale, (std::vector<std::string>{"a"}));
    EXPECT_EQ(xsOfRows(rows.merged), (std::vector<float>{22}));
}

// Rows are written over from one merge to the next: every merge gives what a first merge gives.
TEST(MergeCycleTest, EachMergeGivesWhatAFirstMergeGives) {
    ChangingGroupMaps tables(11);
    Synchronizer synchronizer;
    Rows kept;
    for (std::uint64_t cycle = 1; cycle <= 8; ++cycle) {
        const Latest latest = latestOf(tables.next(cycle));
        const std::uint64_t newest = newestOf(latest);
        ASSERT_TRUE(mergeCycle(latest, newest, synchronizer, kept).merged) << "cycle " << cycle;
        Rows fresh;
        ASSERT_TRUE(mergeCycle(latest, newest, synchronizer, fresh).merged) << "cycle " << cycle;
        EXPECT_EQ(valuesOf(kept.merged), valuesOf(fresh.merged)) << "cycle " << cycle;
        Rows serial;
        {
            const tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
            mergeCycle(latest, newest, synchronizer, serial);
        }
        EXPECT_EQ(valuesOf(kept.merged), valuesOf(serial.merged)) << "cycle " << cycle << ": on one thread";
    }
}

// The late-row table of the merge loop: a row later than the newest time fails the merge part-way,
// on the caller's thread or among the workers, with the synchronizer's error; the next merge,
// writing over what the failed one left, gives what a first merge gives.
TEST(MergeCycleTest, ARowLaterThanTheNewestFailsTheMergeAndTheNextMergesAfresh) {
    const std::vector<LateRowCase> cases = {
        {"a few rows, on the caller's thread", 5},
        {"enough rows to share among the workers", 300},
    };
    for (const LateRowCase& c : cases) {
        const auto [failing, next] = lateRowMaps(c.rows);
        Synchronizer synchronizer;
        Rows kept;
        try {
            mergeCycle(latestOf({failing}), 1 * S, synchronizer, kept);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Trackable inside trackable map slotted into synchronizer has timestamp later than "
                                   "the trackable map timestamp")
                << c.name;
        }
        EXPECT_TRUE(kept.rows.empty() && kept.targets.empty() && kept.recent.empty())
            << c.name << ": no reference into the maps is kept";
        ASSERT_TRUE(mergeCycle(latestOf({next}), 2 * S, synchronizer, kept).merged) << c.name;
        Rows fresh;
        ASSERT_TRUE(mergeCycle(latestOf({next}), 2 * S, synchronizer, fresh).merged) << c.name;
        EXPECT_EQ(valuesOf(kept.merged), valuesOf(fresh.merged)) << c.name;
        EXPECT_EQ(kept.merged.size(), c.rows) << c.name;
    }
}

TEST(MergeCycleTest, NoRecentMapGivesAnEmptyMergeAtTheNewestTime) {
    Synchronizer synchronizer;
    Rows rows;
    const MergeOutcome outcome = mergeCycle(Latest(), 3 * S, synchronizer, rows);
    EXPECT_TRUE(outcome.merged);
    EXPECT_TRUE(rows.merged.empty());
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(rows.merged).value, 3 * S);
}

}  // namespace
}  // namespace varnello::pellin::modules::testing
