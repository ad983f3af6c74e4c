#include <data_recorder/RawDataPlayer.h>

#include <gtest/gtest.h>
#include <logging_manager/testing/LogCapture.h>
#include <message_board/MessageBoard.h>
#include <varnello_client/DeviceInfo.h>

#include "PlayerFixture.h"

using namespace varnello::data_recorder;
using namespace recording_test;
namespace fs = std::filesystem;

namespace {

constexpr auto BOUND = std::chrono::seconds(10);

}  // namespace

TEST(RawDataPlayerTest, EqualStampsGoToTheSourceThatSortsFirst) {
    TempFolder folder;
    recordSource(folder, L"b", 5, 10 * MS);
    recordSource(folder, L"a", 5, 10 * MS, GZIP);
    RawDataPlayer player;
    PlayerProbe probe(player, {L"a", L"b"});
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), true));
    EXPECT_EQ(player.getSources<std::wstring>(), (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(player.getSources<std::string>(), (std::vector<std::string>{"a", "b"}));
    player.setReplayFactor(4.0);
    ASSERT_TRUE(player.replay(false));
    ASSERT_TRUE(probe.completes.waitFor(1, BOUND));
    player.waitForReplay();
    const auto emitted = probe.emitted();
    ASSERT_EQ(emitted.size(), 10U);
    for (std::size_t i = 0; i < emitted.size(); ++i) {
        EXPECT_EQ(emitted[i].source, i % 2 == 0 ? L"a" : L"b") << i;
        EXPECT_EQ(emitted[i].time, T0 + (i / 2) * 10 * MS) << i;
    }
    EXPECT_EQ(player.getTimestamp().count(), static_cast<std::int64_t>(T0 + 40 * MS));
    EXPECT_FALSE(player.isRunning());
}

TEST(RawDataPlayerTest, GapsBeyondTheSkipAheadAreNotWaitedFor) {
    TempFolder folder;
    // an hour between the two packets: waiting for it would hit the test's bound
    record(folder, L"s", UNCOMPRESSED, {{T0, "a"}, {T0 + 3600 * SECOND, "b"}});
    RawDataPlayer player;
    player.setMinDeltaSkipaheadTime(std::chrono::duration<double>(-1.0));
    player.setMinDeltaSkipaheadTime(std::chrono::duration<double>(std::nan("")));
    EXPECT_DOUBLE_EQ(player.getMinDeltaSkipaheadTime().count(), 1.0);
    player.setMinDeltaSkipaheadTime(std::chrono::duration<double>(0.25));
    EXPECT_DOUBLE_EQ(player.getMinDeltaSkipaheadTime().count(), 0.25);
    PlayerProbe probe(player, {L"s"});
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), false));
    EXPECT_THROW(player.getLastTimestamp(), std::runtime_error);
    ASSERT_TRUE(player.replay(false));
    ASSERT_TRUE(probe.completes.waitFor(1, BOUND));
    EXPECT_EQ(probe.emitted().size(), 2U);
    EXPECT_GE(player.getSimulationTime(), std::chrono::seconds(3600));
}

// A rewind (a reset, a loop back) of a replay of several sources is one event: said once.
TEST(RawDataPlayerTest, ARewindOfTwoSourcesSaysItsAdvanceOnce) {
    TempFolder folder;
    recordSource(folder, L"a", 5, 10 * MS);
    recordSource(folder, L"b", 5, 10 * MS);
    RawDataPlayer player;
    PlayerProbe probe(player, {L"a", L"b"});
    player.setStartTime(std::chrono::milliseconds(20), true);
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), true));
    ScopedLogCapture capture;
    player.reset();
    EXPECT_EQ(capture.count("Advancing replay file to"), 1U);
    EXPECT_TRUE(capture.contains("[info] RawDataPlayer: Advancing replay file to " + std::to_string(T0 + 20 * MS)));
}

TEST(RawDataPlayerTest, ASlowConsumerFreezesTheClockWithAWarning) {
    TempFolder folder;
    recordSource(folder, L"s", 30, 10 * MS);
    ScopedLogCapture capture;
    RawDataPlayer player;
    PlayerProbe probe(player, {L"s"});
    onFirstPacket(player, L"s", [] { std::this_thread::sleep_for(std::chrono::milliseconds(700)); });
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), false));
    ASSERT_TRUE(player.replay(false));
    ASSERT_TRUE(probe.completes.waitFor(1, BOUND));
    EXPECT_EQ(probe.emitted().size(), 30U);
    EXPECT_EQ(capture.count("Replay cannot keep up with desired speed"), 1U);
}

TEST(RawDataPlayerTest, PausedReplayStepsAndStopCompletes) {
    TempFolder folder;
    recordSource(folder, L"s", 20, 10 * MS);
    ScopedLogCapture capture;
    RawDataPlayer player;
    PlayerProbe probe(player, {L"s"});
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), true));
    player.startPaused();
    ASSERT_TRUE(player.replay(false));
    EXPECT_TRUE(player.isPaused());
    player.step(std::chrono::milliseconds(25));
    EXPECT_EQ(probe.emitted().size(), 4U);  // 0, 10, 20 and the first at or after 25 ms
    player.step(std::chrono::milliseconds(25));
    EXPECT_EQ(probe.emitted().size(), 6U);
    EXPECT_EQ(player.getSimulationTime(), std::chrono::milliseconds(50));
    player.stop();
    EXPECT_EQ(probe.completes.count(), 1);
    EXPECT_TRUE(capture.contains("Replay complete"));
    // a step while not paused does nothing
    player.resume();
    player.step(std::chrono::milliseconds(25));
    EXPECT_EQ(probe.emitted().size(), 6U);
}

// A pause holds the clock as well as the player, also when it comes before the replay's thread
// runs (as a pause right after the start can): that thread once started the clock itself, undoing
// the pause, so the paused replay's clock ran on and every step failed with "Cannot advance clock
// while unpaused". A pause before the replay stands for the pause that wins that race.
TEST(RawDataPlayerTest, APauseBeforeTheReplayThreadRunsHoldsTheClockForTheNextStep) {
    TempFolder folder;
    recordSource(folder, L"s", 300, 10 * MS);
    RawDataPlayer player;
    PlayerProbe probe(player, {L"s"});
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), true));
    player.pause();
    ASSERT_TRUE(player.replay(false));
    EXPECT_TRUE(player.isPaused());
    const std::chrono::nanoseconds before = player.getSimulationTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the replay's thread runs meanwhile
    EXPECT_EQ(player.getSimulationTime(), before) << "the paused replay's clock stands still";
    EXPECT_NO_THROW(player.step(std::chrono::milliseconds(25)));
    EXPECT_EQ(probe.emitted().size(), 4U);  // 0, 10, 20 and the first at or after 25 ms
    EXPECT_EQ(player.getSimulationTime(), before + std::chrono::milliseconds(25));
    player.stop();
}

TEST(RawDataPlayerTest, StopDuringAPacketWaitEmitsNothingMore) {
    TempFolder folder;
    record(folder, L"s", UNCOMPRESSED, {{T0, "a"}, {T0 + 900 * MS, "b"}});
    RawDataPlayer player;
    PlayerProbe probe(player, {L"s"});
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), false));
    ASSERT_TRUE(player.replay(false));
    ASSERT_TRUE(probe.packets.waitFor(1, BOUND));
    player.stop();
    EXPECT_EQ(probe.emitted().size(), 1U);
    EXPECT_EQ(probe.completes.count(), 0);
    // a second replay after one that ended by itself joins the old thread (no abort)
    ASSERT_TRUE(player.replay(false));
    ASSERT_TRUE(probe.completes.waitFor(1, BOUND));
    ASSERT_TRUE(player.replay(false));
    ASSERT_TRUE(probe.completes.waitFor(2, BOUND));
}

TEST(RawDataPlayerTest, LoopBackReplaysFromTheStartAndReleasesTheClockAfterwards) {
    TempFolder folder;
    recordSource(folder, L"s", 4, 10 * MS);
    auto clock = std::make_shared<varnello::SimulationClock>();
    clock->limitBlocks(std::chrono::milliseconds(700));  // a limit set before stays
    RawDataPlayer player(clock);
    PlayerProbe probe(player, {L"s"});
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), true));
    player.loopPlayback();
    player.setReplayFactor(2.0);
    ASSERT_TRUE(player.replay(false));
    ASSERT_TRUE(probe.loops.waitFor(2, BOUND));
    ASSERT_TRUE(probe.packets.waitFor(10, BOUND));
    player.stop();
    const auto emitted = probe.emitted();
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(emitted[i].time, T0 + (i % 4) * 10 * MS) << i;
    }
    EXPECT_EQ(clock->blockLimit(), std::chrono::milliseconds(700));
}

TEST(RawDataPlayerTest, LoopingToAVanishedRecordingEndsOnce) {
    TempFolder folder;
    recordSource(folder, L"s", 3, 10 * MS);
    RawDataPlayer player;
    PlayerProbe probe(player, {L"s"});
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), false));
    player.loopPlayback();
    player.sourceSignals[L"s"].connect([&](const std::shared_ptr<std::vector<char>>&) {
        std::error_code ignored;
        fs::remove_all(folder.path(), ignored);
    });
    ASSERT_TRUE(player.replay(false));
    ASSERT_TRUE(probe.completes.waitFor(1, BOUND));
    player.waitForReplay();
    EXPECT_EQ(probe.loops.count(), 1);
    EXPECT_EQ(probe.completes.count(), 1);
}

TEST(RawDataPlayerTest, StopTimeEndsTheReplayAtTheFirstLaterPacket) {
    TempFolder folder;
    recordSource(folder, L"s", 10, 10 * MS);
    RawDataPlayer player;
    PlayerProbe probe(player, {L"s"});
    player.setStopTime(std::chrono::milliseconds(35), true);
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), false));
    EXPECT_EQ(player.getStopTimestamp(), T0 + 35 * MS);
    ASSERT_TRUE(player.replay(false));
    ASSERT_TRUE(probe.completes.waitFor(1, BOUND));
    EXPECT_EQ(probe.emitted().size(), 4U);
}

TEST(RawDataPlayerTest, SeekShowsThePositionAndResumesWithoutRacing) {
    TempFolder folder;
    recordSource(folder, L"a", 200, 10 * MS);
    recordSource(folder, L"b", 200, 10 * MS, GZIP);
    auto clock = std::make_shared<varnello::SimulationClock>();
    RawDataPlayer player(clock);
    EXPECT_THROW(player.setTime(std::chrono::seconds(1), true), std::runtime_error);
    PlayerProbe probe(player, {L"a", L"b"});
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), true));
    player.startPaused();
    ASSERT_TRUE(player.replay(false));
    player.setTime(std::chrono::milliseconds(1500), true);
    EXPECT_EQ(player.getSimulationTime(), std::chrono::milliseconds(1500));
    EXPECT_EQ(clock->blockLimit(), std::chrono::milliseconds(50));
    player.resume();
    ASSERT_TRUE(probe.packets.waitFor(40, BOUND));
    player.pause();
    const auto emitted = probe.emitted();
    EXPECT_EQ(emitted.front().time, T0 + 1500 * MS);
    // the replay goes on at its pace from there: no burst of catching up
    EXPECT_LT(player.getSimulationTime(), std::chrono::milliseconds(1500) + std::chrono::seconds(5));
    EXPECT_GE(player.getSimulationTime(), std::chrono::milliseconds(1500));
    // one cap period later the clock's waits are no longer capped
    EXPECT_EQ(clock->blockLimit(), varnello::Clock::Duration(0));

    // a seek while running, and a limit set meanwhile by someone else stays
    player.resume();
    player.setTime(std::chrono::milliseconds(T0 / 1'000'000 + 500), false);
    clock->limitBlocks(std::chrono::nanoseconds(1));
    ASSERT_TRUE(probe.packets.waitFor(60, BOUND));
    player.stop();
    EXPECT_EQ(clock->blockLimit(), std::chrono::nanoseconds(1));
}

TEST(RawDataPlayerTest, FailedSeekEndsTheReplayWithTheException) {
    TempFolder folder;
    recordSource(folder, L"s", 3, 10 * MS);
    RawDataPlayer player;
    PlayerProbe probe(player, {L"s"});
    std::vector<std::exception_ptr> exceptions;
    player.connectException([&](std::exception_ptr error) { exceptions.push_back(error); });
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), false));  // no index
    EXPECT_THROW(player.setTime(std::chrono::milliseconds(10), true), std::runtime_error);
    EXPECT_EQ(probe.completes.count(), 1);
    ASSERT_EQ(exceptions.size(), 1U);
    EXPECT_TRUE(player.getPlaybackException());
}

namespace {

// One step of a paused replay: a seek (which caps the clock's waits) or a limit set by someone else.
struct ClockStep {
    bool seek;
    std::chrono::milliseconds limit;
};

struct CapCase {
    const char* name;
    std::chrono::milliseconds before;  // the limit in force when the replay starts
    std::vector<ClockStep> steps;
    std::chrono::milliseconds afterStop;
};

constexpr ClockStep SEEK{true, std::chrono::milliseconds(0)};
ClockStep limitTo(int milliseconds) { return {false, std::chrono::milliseconds(milliseconds)}; }

class ClockCapTest : public ::testing::TestWithParam<CapCase> {};

}  // namespace

// Paused, so that only the seeks cap and only stop restores: whatever the spacing in real time.
TEST_P(ClockCapTest, StopLeavesTheLimitThatWasInForceBesideTheCaps) {
    const CapCase& c = GetParam();
    TempFolder folder;
    recordSource(folder, L"s", 50, 10 * MS);
    auto clock = std::make_shared<varnello::SimulationClock>();
    clock->limitBlocks(c.before);
    RawDataPlayer player(clock);
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), true));
    player.startPaused();
    ASSERT_TRUE(player.replay(false));
    int seeks = 0;
    for (const ClockStep& step : c.steps) {
        if (step.seek) {
            player.setTime(std::chrono::milliseconds(100 + 10 * seeks++), true);
            EXPECT_EQ(clock->blockLimit(), std::chrono::milliseconds(50));
        } else {
            clock->limitBlocks(step.limit);
        }
    }
    player.stop();
    EXPECT_EQ(clock->blockLimit(), c.afterStop);
}

INSTANTIATE_TEST_SUITE_P(Caps, ClockCapTest,
                         ::testing::Values(CapCase{"LimitBeforeTheFirstCapComesBack",
                                                   std::chrono::milliseconds(700),
                                                   {SEEK, SEEK, SEEK},
                                                   std::chrono::milliseconds(700)},
                                           CapCase{"LimitSetBetweenTwoCapsStays",
                                                   std::chrono::milliseconds(0),
                                                   {SEEK, limitTo(7), SEEK},
                                                   std::chrono::milliseconds(7)},
                                           CapCase{"LatestOfSeveralLimitsBetweenCapsStays",
                                                   std::chrono::milliseconds(0),
                                                   {SEEK, limitTo(7), SEEK, SEEK, limitTo(9), SEEK},
                                                   std::chrono::milliseconds(9)},
                                           CapCase{"LimitSetAfterTheLastCapStays",
                                                   std::chrono::milliseconds(3),
                                                   {SEEK, SEEK, limitTo(7)},
                                                   std::chrono::milliseconds(7)},
                                           CapCase{"UnlimitedSetBetweenCapsStays",
                                                   std::chrono::milliseconds(700),
                                                   {SEEK, limitTo(0), SEEK},
                                                   std::chrono::milliseconds(0)}),
                         [](const ::testing::TestParamInfo<CapCase>& info) { return std::string(info.param.name); });

// Packets are emitted with the player lock released: a consumer may seek and pause from its slot,
// and the replay goes on from the new position in order.
TEST(RawDataPlayerTest, ASlotMaySeekAndPauseThePlayer) {
    TempFolder folder;
    recordSource(folder, L"s", 50, 10 * MS);
    RawDataPlayer player;
    PlayerProbe probe(player, {L"s"});
    onFirstPacket(player, L"s", [&player] {
        player.setTime(std::chrono::milliseconds(300), true);
        player.pause();
    });
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), true));
    ASSERT_TRUE(player.replay(false));
    ASSERT_TRUE(probe.packets.waitFor(1, BOUND));
    // paused from the slot: the next packets come only by steps, from the sought position on
    player.step(std::chrono::milliseconds(25));
    player.stop();
    std::vector<std::uint64_t> times;
    for (const Emitted& emitted : probe.emitted()) {
        times.push_back((emitted.time - T0) / MS);
    }
    EXPECT_EQ(times, (std::vector<std::uint64_t>{0, 300, 310, 320, 330}));
}

namespace {

// One step of a paused replay, after an optional seek: the packets it emits (first and last,
// milliseconds from the recording's start) and where it leaves the replay.
struct StepCase {
    const char* name;
    std::int64_t seekTo;  // milliseconds from the start; negative: no seek
    std::int64_t step;
    std::uint64_t first;
    std::uint64_t last;
};

}  // namespace

// A step moves the clock with its packets: each goes out while the replay position reads its own
// time (at most the step's end), and the step leaves the position at its end. The clock once
// stood still while a step's packets went out and jumped by the step after them, so whatever
// stamps the packets on the clock saw them all at the position before the step.
TEST(RawDataPlayerTest, AStepMovesTheClockWithItsPacketsOnAFirstPassAndAfterASeek) {
    TempFolder folder;
    recordSource(folder, L"s", 60, 100 * MS);
    auto clock = std::make_shared<varnello::SimulationClock>();
    RawDataPlayer player(clock);
    struct Seen {
        std::uint64_t time;
        std::int64_t position;
    };
    std::vector<Seen> seen;  // on the stepping thread only
    player.timedSourceSignals[L"s"].connect(
        [&](std::chrono::nanoseconds time, const std::shared_ptr<std::vector<char>>&) {
            seen.push_back({static_cast<std::uint64_t>(time.count()) - T0,
                            std::chrono::duration_cast<std::chrono::nanoseconds>(player.getSimulationTime()).count()});
        });
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), true));
    player.startPaused();
    ASSERT_TRUE(player.replay(false));
    const std::vector<StepCase> cases = {
        {"a first step", -1, 1500, 0, 1500},
        {"the next step", -1, 1000, 1600, 2500},
        {"a step shorter than a frame ends at the next packet", -1, 50, 2600, 2600},
        {"a step after a seek back", 1000, 1500, 1000, 2500},
        {"a step after a seek ahead", 4000, 700, 4000, 4700},
    };
    std::int64_t position = 0;
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.seekTo >= 0) {
            player.setTime(std::chrono::milliseconds(c.seekTo), true);
            position = c.seekTo * static_cast<std::int64_t>(MS);
        }
        seen.clear();
        player.step(std::chrono::milliseconds(c.step));
        const std::int64_t end = position + c.step * static_cast<std::int64_t>(MS);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front().time, c.first * MS);
        EXPECT_EQ(seen.back().time, c.last * MS);
        EXPECT_EQ(seen.size(), (c.last - c.first) / 100 + 1);
        for (const Seen& packet : seen) {
            EXPECT_EQ(packet.position, std::min(static_cast<std::int64_t>(packet.time), end)) << packet.time / MS;
        }
        EXPECT_EQ(player.getSimulationTime(), std::chrono::nanoseconds(end));
        position = end;
    }
    player.stop();
}

// A pause that comes while the replay thread waits for a packet's time keeps that packet for the
// next step: a step at once after the pause once went on with the packet after it, and the held
// one followed at its time, out of order.
TEST(RawDataPlayerTest, AStepRightAfterAPauseStartsWithThePacketThatWaitedForItsTime) {
    TempFolder folder;
    // 10 s apart: the replay thread waits for the second packet's time, not skipping ahead to it.
    record(folder, L"s", UNCOMPRESSED, {{T0, "a"}, {T0 + 10 * SECOND, "b"}, {T0 + 20 * SECOND, "c"}});
    RawDataPlayer player;
    player.setMinDeltaSkipaheadTime(std::chrono::duration<double>(60.0));
    PlayerProbe probe(player, {L"s"});
    ASSERT_TRUE(player.loadYrecs(narrow(folder.path()), true));
    ASSERT_TRUE(player.replay(false));
    ASSERT_TRUE(probe.packets.waitFor(1, BOUND));
    player.pause();
    player.step(std::chrono::seconds(1));
    std::vector<char> firsts;
    for (const Emitted& emitted : probe.emitted()) {
        firsts.push_back(emitted.first);
    }
    EXPECT_EQ(firsts, (std::vector<char>{'a', 'b'}));
    player.stop();
}
