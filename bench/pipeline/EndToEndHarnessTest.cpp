// The end-to-end harness on short recordings of one LiDAR alone and of a fused group, built by the
// manager and without it: what it observes must be in the order the chain runs, and the client's
// lines must be the output maps.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "EndToEndCollector.h"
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
            EXPECT_LE(frame.stamp, out.stamp);
            if (c.lidars > 1) {
                // The merge that took the frame's map is in the output map. The merge takes the map
                // in the tracker's first slot, and its loop may send the output before the tracker's
                // later slots, the collector's among them, record the frame as tracked: only the
                // frame's packet surely came before the output.
                EXPECT_NE(frame.merged, 0u);
                EXPECT_LE(frame.merged, out.stamp);
                EXPECT_LE(frame.packetIn, out.out);
            } else {
                EXPECT_LE(frame.tracked, out.out);
            }
            std::uint64_t& last = lastCovered[frame.lidar];
            last = std::max(last, frame.stamp);
        }
    }
    // The trackers emit once the background is learnt (1 s); how many frames they then track
    // depends on the machine's load (the input queues drop their oldest cloud). The replay's end
    // stops the chain, so a LiDAR's last tracked frames may miss their output, no earlier ones but
    // those a fused group's merge dropped unmerged, which it counts: a merge cycle that overruns
    // several periods fills the hold (the fused chain's first cycles under ThreadSanitizer take
    // 0.8 s).
    EXPECT_EQ(run.unmatchedTrackerMaps(), 0u);
    EXPECT_GT(tracked, 0u);
    std::uint64_t unmerged = 0;
    for (const FrameRecord& frame : run.frames()) {
        if (frame.tracked == SteadyTime{} || frame.output >= 0 || frame.stamp > lastCovered[frame.lidar]) {
            continue;
        }
        if (c.lidars > 1 && frame.merged == 0) {
            ++unmerged;
        } else {
            ADD_FAILURE() << frame.lidar << " " << frame.stamp << ": a tracked frame without output";
        }
    }
    EXPECT_LE(unmerged, run.mergeDroppedMaps()) << "the merge counts every map it dropped";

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

    // Every frame is counted once; some reach an output map.
    const FrameCounts counts = countFrames(run, recording);
    EXPECT_EQ(counts.sent, recording.framesPerLidar() * static_cast<std::size_t>(c.lidars));
    EXPECT_EQ(counts.sent, counts.learnt + counts.reached + counts.atEnd + counts.dropped);
    EXPECT_GT(counts.reached, 0u);
    // A cloud a front end's queue dropped is a frame lost in the front end, or one of the last.
    EXPECT_LE(run.frontEndQueueDroppedClouds(), counts.inFrontEnd + counts.atEnd);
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
    const FrameCounts counts = countFrames(run, recording);
    EXPECT_EQ(counts.sent, recording.framesPerLidar());
    EXPECT_EQ(counts.beforeParser, recording.framesPerLidar());
    EXPECT_EQ(counts.dropped, recording.framesPerLidar());
    EXPECT_EQ(counts.reached, 0u);
    EXPECT_NE(noOutputCause(counts, 64 * 2048).find("refuses every cloud above 88000 points"), std::string::npos)
        << noOutputCause(counts, 64 * 2048);
}

// One LiDAR's frame as the collector records it: tracked or not, and the output map covering it.
FrameRecord frameOf(const char* lidar, std::uint64_t stamp, bool foreground, bool tracked, int output) {
    FrameRecord frame;
    frame.lidar = lidar;
    frame.stamp = stamp;
    frame.foreground = foreground;
    if (tracked) {
        frame.tracked = SteadyTime{} + std::chrono::milliseconds(stamp);
    }
    frame.output = output;
    return frame;
}

// A LiDAR's first clouds up to the first foreground one, which the background model learns on.
std::vector<FrameRecord> learning(const char* lidar, std::size_t count) {
    std::vector<FrameRecord> frames;
    for (std::size_t i = 0; i < count; ++i) {
        frames.push_back(frameOf(lidar, i, false, false, -1));
    }
    return frames;
}

std::vector<FrameRecord> concat(std::vector<FrameRecord> a, const std::vector<FrameRecord>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct CountCase {
    const char* name;
    std::vector<std::string> lidars;
    std::size_t framesPerLidar;
    std::vector<FrameRecord> frames;
    FrameCounts expected;
};

class FrameCountsTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(FrameCountsTest, EveryFrameIsLearntReachedOrDroppedWhereItWasLost) {
    const CountCase& c = GetParam();
    const FrameCounts counts = countFrames(c.frames, c.lidars, c.framesPerLidar);
    EXPECT_EQ(counts.sent, c.expected.sent);
    EXPECT_EQ(counts.learnt, c.expected.learnt);
    EXPECT_EQ(counts.reached, c.expected.reached);
    EXPECT_EQ(counts.dropped, c.expected.dropped);
    EXPECT_EQ(counts.beforeParser, c.expected.beforeParser);
    EXPECT_EQ(counts.inFrontEnd, c.expected.inFrontEnd);
    EXPECT_EQ(counts.inTracker, c.expected.inTracker);
    EXPECT_EQ(counts.replaced, c.expected.replaced);
    EXPECT_EQ(counts.uncovered, c.expected.uncovered);
    EXPECT_EQ(counts.atEnd, c.expected.atEnd);
    EXPECT_EQ(counts.inFrontEndAtStart, c.expected.inFrontEndAtStart);
    EXPECT_EQ(counts.sent, counts.learnt + counts.reached + counts.atEnd + counts.dropped);
}

// FrameCounts{sent, learnt, reached, dropped, beforeParser, inFrontEnd, inTracker, replaced, uncovered, atEnd,
// inFrontEndAtStart}
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameCountsTest,
    ::testing::Values(CountCase{"EachTrackedFrameItsOwnMap",
                                {"LidarA"},
                                12,
                                concat(learning("LidarA", 10),
                                       {frameOf("LidarA", 10, true, true, 0), frameOf("LidarA", 11, true, true, 1)}),
                                {12, 10, 2, 0, 0, 0, 0, 0, 0}},
                      // The merge (or the regulator) keeps a LiDAR's newest map: of two stored before one tick
                      // only the newer reaches the output map.
                      CountCase{"AMapReplacedBeforeTheTickIsDropped",
                                {"LidarA", "LidarB"},
                                12,
                                concat(concat(learning("LidarA", 10), learning("LidarB", 10)),
                                       {frameOf("LidarA", 10, true, true, 0), frameOf("LidarA", 11, true, true, 0),
                                        frameOf("LidarB", 10, true, true, 0), frameOf("LidarB", 11, true, true, 1)}),
                                {24, 20, 3, 1, 0, 0, 0, 1, 0}},
                      // The fused group's merge dropped a map unmerged (a third before a tick): no output map
                      // took it, and a later frame of its LiDAR reached one.
                      CountCase{"AMapNoOutputTookBeforeALaterOneIsReplaced",
                                {"LidarA"},
                                13,
                                concat(learning("LidarA", 10),
                                       {frameOf("LidarA", 10, true, true, 0), frameOf("LidarA", 11, true, true, -1),
                                        frameOf("LidarA", 12, true, true, 1)}),
                                {13, 10, 2, 1, 0, 0, 0, 1, 0}},
                      // The recording's end stops the chain: a LiDAR's last frames after its newest that reached
                      // an output map are in flight, wherever they were, up to its last three; an earlier
                      // one is lost.
                      CountCase{
                          "TheLastFramesAreInFlightAtTheEnd",
                          {"LidarA"},
                          16,
                          concat(learning("LidarA", 10),
                                 {frameOf("LidarA", 10, true, true, 0), frameOf("LidarA", 11, true, true, 1),
                                  frameOf("LidarA", 12, true, true, -1), frameOf("LidarA", 13, true, true, -1),
                                  frameOf("LidarA", 14, true, false, -1), frameOf("LidarA", 15, false, false, -1)}),
                          {16, 10, 2, 1, 0, 0, 0, 0, 1, 3}},
                      CountCase{"FramesThatNeverBecameACloud",
                                {"LidarA"},
                                14,
                                concat(learning("LidarA", 10), {frameOf("LidarA", 10, true, true, 0)}),
                                {14, 10, 1, 3, 3, 0, 0, 0, 0}},
                      // Past the learning a cloud the front end lost counts, and so do a foreground cloud
                      // without a tracker map and a tracker map no output map took.
                      // (The recording holds six frames more that the parser never made a cloud of, so that
                      // these are not its last.)
                      CountCase{"LostInTheFrontEndTheTrackerOrBeforeAnyOutput",
                                {"LidarA"},
                                20,
                                concat(learning("LidarA", 10),
                                       {frameOf("LidarA", 10, true, true, 0), frameOf("LidarA", 11, false, false, -1),
                                        frameOf("LidarA", 12, true, false, -1), frameOf("LidarA", 13, true, true, -1)}),
                                {20, 10, 1, 9, 6, 1, 1, 0, 1}},
                      // The learning is the background model's warm-up at most: later clouds that still came to
                      // no foreground were lost.
                      CountCase{"LearningLastsTheWarmUpAtMost",
                                {"LidarA"},
                                13,
                                concat(learning("LidarA", 12), {frameOf("LidarA", 12, true, true, 0)}),
                                {13, 10, 1, 2, 0, 2, 0, 0, 0, 0, 2}},
                      // A LiDAR none of whose clouds reached the chain learnt nothing: all its frames are lost.
                      CountCase{"ALidarWithoutForegroundLearntNothing",
                                {"LidarA", "LidarB"},
                                11,
                                concat(concat(learning("LidarA", 10), {frameOf("LidarA", 10, true, true, 0)}),
                                       learning("LidarB", 11)),
                                {22, 10, 1, 11, 0, 11, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; });

TEST(EndToEndHarnessFigures, NoOutputNamesTheStageThatLostEveryFrame) {
    FrameCounts parser{10, 0, 0, 10, 10, 0, 0, 0, 0};
    EXPECT_NE(noOutputCause(parser, 16 * 900).find("the parser made no cloud"), std::string::npos);
    FrameCounts frontEnd{20, 10, 0, 10, 0, 10, 0, 0, 0};
    EXPECT_NE(noOutputCause(frontEnd, 16 * 900).find("no cloud left the front end"), std::string::npos);
    FrameCounts reached{20, 10, 1, 9, 0, 9, 0, 0, 0};
    EXPECT_EQ(noOutputCause(reached, 16 * 900), "");
}

// The collector's slots for one frame of a fused group, in the orders the chain's threads may run
// them: the merge's output may leave before the tracker's slot of the collector has run.
enum class Slot { parsed, tracked, merged, output };

struct SlotOrderCase {
    const char* name;
    std::vector<Slot> order;
};

class CollectorSlotOrderTest : public ::testing::TestWithParam<SlotOrderCase> {};

TEST_P(CollectorSlotOrderTest, AFrameIsCoveredByTheOutputOfTheMergeThatTookIt) {
    const std::uint64_t stamp = 100;
    EndToEndRun::Collector c(false, false);
    c.fused = true;
    c.sources["a"] = std::make_unique<EndToEndRun::Collector::Source>();
    StitchedTrackableMap map;
    static_cast<ytl::TimeStamp&>(map).value = stamp;
    ManagedTrackablePipeline::MultiLidarPipelineType::Merged merge;
    merge.newest = stamp;
    merge.taken.push_back({"a", stamp});
    for (const Slot slot : GetParam().order) {
        switch (slot) {
        case Slot::parsed:
            c.parsed("a", stamp);
            break;
        case Slot::tracked:
            c.tracked("a", map);
            break;
        case Slot::merged:
            c.merged(merge);
            break;
        case Slot::output:
            c.output(map);
            break;
        }
    }
    // The next merge's output covers newer frames only.
    StitchedTrackableMap next;
    static_cast<ytl::TimeStamp&>(next).value = stamp + 100;
    c.output(next);
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.frames[0].output, 0);
    EXPECT_TRUE(c.pending.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Orders, CollectorSlotOrderTest,
    ::testing::Values(
        SlotOrderCase{"TrackedThenMerged", {Slot::parsed, Slot::tracked, Slot::merged, Slot::output}},
        SlotOrderCase{"MergedAndSentBeforeTracked", {Slot::parsed, Slot::merged, Slot::output, Slot::tracked}},
        SlotOrderCase{"TrackedMergedAndSentBeforeParsed", {Slot::tracked, Slot::merged, Slot::output, Slot::parsed}}),
    [](const ::testing::TestParamInfo<SlotOrderCase>& info) { return std::string(info.param.name); });

TEST(EndToEndHarnessFigures, PercentileIsTheNearestRank) {
    EXPECT_EQ(percentile({}, 50), 0);
    EXPECT_EQ(percentile({3, 1, 2}, 50), 2);
    EXPECT_EQ(percentile({1, 2, 3, 4}, 50), 2);
    EXPECT_EQ(percentile({1, 2, 3, 4}, 99), 4);
    EXPECT_EQ(percentile({5}, 0), 5);
}

}  // namespace
}  // namespace varnello::bench::e2e
