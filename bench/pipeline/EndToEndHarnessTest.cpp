// The end-to-end harness on short recordings of one LiDAR alone and of a fused group, built by the
// manager and without it: what it observes must be in the order the chain runs, and the client's
// lines must be the output maps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "EndToEndHarness.h"

namespace varnello::bench::e2e {
namespace {

struct HarnessCase {
    const char* name;
    int lidars;
    const char* outputChain;
    bool withoutManager;
};

class EndToEndHarnessTest : public ::testing::TestWithParam<HarnessCase> {};

TEST_P(EndToEndHarnessTest, FramesAreTimedInChainOrderAndTheClientReadsTheOutputMaps) {
    const HarnessCase& c = GetParam();
    const Recording recording({c.lidars, 3.0, 10.0, {}});
    RunOptions options;
    options.withoutManager = c.withoutManager;
    EndToEndRun run(recording, options);
    ASSERT_TRUE(run.initialize()) << run.error();
    EXPECT_EQ(run.outputChain(), c.outputChain);
    EXPECT_GT(run.initializeTime().count(), 0);
    ASSERT_TRUE(run.run()) << run.error();

    // Every recorded packet reached the parser, each made one cloud.
    ASSERT_EQ(run.packetsIn().size(), static_cast<std::size_t>(c.lidars));
    for (const auto& [lidar, packets] : run.packetsIn()) {
        EXPECT_EQ(packets, recording.framesPerLidar()) << lidar;
    }
    EXPECT_EQ(run.frames().size(), recording.framesPerLidar() * static_cast<std::size_t>(c.lidars));

    std::size_t tracked = 0;
    std::map<std::string, std::uint64_t> lastCovered;  // per LiDAR, the newest stamp with its output
    for (const FrameRecord& frame : run.frames()) {
        SCOPED_TRACE(frame.lidar + " " + std::to_string(frame.stamp));
        EXPECT_LE(frame.packetIn, frame.parsed);
        if (frame.tracked != SteadyTime{}) {
            EXPECT_TRUE(frame.foreground);
            EXPECT_LE(frame.packetIn, frame.tracked);
            ++tracked;
        }
        if (frame.output >= 0) {
            const OutputMap& out = run.outputs().at(static_cast<std::size_t>(frame.output));
            EXPECT_LE(frame.tracked, out.out);
            EXPECT_LE(frame.stamp, out.stamp);
            std::uint64_t& last = lastCovered[frame.lidar];
            last = std::max(last, frame.stamp);
        }
    }
    // The trackers emit once the background is learnt (1 s); how many frames they then track
    // depends on the machine's load (the input queues drop their oldest cloud). The replay's end
    // stops the chain, so a LiDAR's last tracked frames may miss their output, no earlier ones.
    EXPECT_EQ(run.unmatchedTrackerMaps(), 0u);
    EXPECT_GT(tracked, 0u);
    for (const FrameRecord& frame : run.frames()) {
        if (frame.tracked != SteadyTime{} && frame.output < 0) {
            EXPECT_GT(frame.stamp, lastCovered[frame.lidar]) << frame.lidar << ": a tracked frame without output";
        }
    }

    // Each line the client read is an output map, read after the map left the filter.
    std::map<std::uint64_t, SteadyTime> outputByMs;
    for (const OutputMap& out : run.outputs()) {
        outputByMs.emplace(out.stamp / 1'000'000, out.out);
    }
    if (c.withoutManager) {
        EXPECT_TRUE(run.clientLines().empty());
    } else {
        ASSERT_FALSE(run.clientLines().empty());
    }
    for (const ClientLine& line : run.clientLines()) {
        const auto it = outputByMs.find(line.timestampMs);
        ASSERT_NE(it, outputByMs.end()) << line.timestampMs;
        EXPECT_LE(it->second, line.read);
    }
    // The sample's people and vehicle are tracked.
    std::size_t withTrackables = 0;
    for (const OutputMap& out : run.outputs()) {
        withTrackables += out.trackables.empty() ? 0 : 1;
    }
    EXPECT_GT(withTrackables, 0u);
    EXPECT_FALSE(run.samples().empty());
    EXPECT_GT(run.peakRssBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Chains, EndToEndHarnessTest,
                         ::testing::Values(HarnessCase{"OneLidarAlone", 1, "LidarA", false},
                                           HarnessCase{"TwoLidarsFused", 2, "multi", false},
                                           HarnessCase{"OneLidarWithoutManager", 1, "LidarA", true},
                                           HarnessCase{"TwoLidarsWithoutManager", 2, "multi", true}),
                         [](const ::testing::TestParamInfo<HarnessCase>& info) { return info.param.name; });

// A scanner of 64 beams by 2,048 columns gives 131,072 points a turn, above the sensor pipeline's
// fixed limit: every cloud is refused before the chain, so none reaches it, and a count that starts
// at a LiDAR's first foreground cloud would call that run clean.
TEST(EndToEndHarnessFigures, CloudsRefusedBeforeTheChainAreCountedDropped) {
    const Recording recording({1, 2.0, 10.0, {"--beams", "64", "--columns", "2048"}});
    EndToEndRun run(recording, RunOptions{});
    ASSERT_TRUE(run.initialize()) << run.error();
    ASSERT_TRUE(run.run()) << run.error();
    ASSERT_EQ(run.packetsIn().size(), 1u);
    EXPECT_EQ(run.packetsIn().begin()->second, recording.framesPerLidar());
    EXPECT_TRUE(run.frames().empty());
    EXPECT_EQ(framesDropped(run, recording), recording.framesPerLidar());
}

TEST(EndToEndHarnessFigures, PercentileIsTheNearestRank) {
    EXPECT_EQ(percentile({}, 50), 0);
    EXPECT_EQ(percentile({3, 1, 2}, 50), 2);
    EXPECT_EQ(percentile({1, 2, 3, 4}, 50), 2);
    EXPECT_EQ(percentile({1, 2, 3, 4}, 99), 4);
    EXPECT_EQ(percentile({5}, 0), 5);
}

}  // namespace
}  // namespace varnello::bench::e2e
