#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <core/State.h>
#include <pellin/rules_events/CounterLineProcessor.h>
#include <ytl/ScopedConnection.h>

using varnello::Gaussian;
using varnello::core::State;
using varnello::filter::detection::CounterLine;
using varnello::filter::detection::UserDirectionType;
using varnello::pellin::Classification;
using varnello::pellin::CounterLineCrossing;
using varnello::pellin::TrackableID;
using varnello::pellin::modules::CounterLineProcessor;

namespace {

constexpr UserDirectionType FORWARD = UserDirectionType::FORWARD;
constexpr UserDirectionType BACKWARD = UserDirectionType::BACKWARD;

/// A 1 m box at (x, y), heading 0.
State box(float x, float y) {
    State state;
    state.position = Gaussian<float, 3>{Eigen::Vector3f(x, y, 0.5f), Eigen::Matrix3f::Zero()};
    state.heading = Gaussian<float, 1>{0.0f, 0.0f};
    state.dimensions = varnello::core::Dimensions<float, varnello::frames::Trackable>(1.0f, 1.0f, 1.0f);
    return state;
}

/// The line (0, 0) to (10, 0) with the arrow (5, -1) to (5, 1) marked FORWARD: it starts RIGHT.
CounterLine horizontal(const std::string& name, bool enabled = true) {
    CounterLine::UserDirection arrow;
    arrow.point0 = CounterLine::PointType(5, -1);
    arrow.point1 = CounterLine::PointType(5, 1);
    arrow.direction = FORWARD;
    return CounterLine(name, {{0, 0}, {10, 0}}, arrow, enabled);
}

/// The line (20, -5) to (20, 5) with the arrow (19, 0) to (21, 0) marked FORWARD: it starts LEFT.
CounterLine vertical(const std::string& name) {
    CounterLine::UserDirection arrow;
    arrow.point0 = CounterLine::PointType(19, 0);
    arrow.point1 = CounterLine::PointType(21, 0);
    arrow.direction = FORWARD;
    return CounterLine(name, {{20, -5}, {20, 5}}, arrow, true);
}

using Frame = std::vector<std::pair<std::uint64_t, std::pair<float, float>>>;  // id, position
using Counted = std::map<std::string, CounterLineProcessor::Crossings>;

CounterLineProcessor::TrackableStates statesOf(const Frame& frame) {
    CounterLineProcessor::TrackableStates states;
    for (const auto& entry : frame) {
        states.emplace(TrackableID(entry.first), std::make_pair(box(entry.second.first, entry.second.second),
                                                                Classification(Classification::person)));
    }
    return states;
}

/// Runs the frames and gives what each frame counted and every record emitted.
struct FrameRun {
    std::vector<Counted> counted;
    std::vector<std::pair<std::string, UserDirectionType>> records;
};

FrameRun run(CounterLineProcessor& processor, const std::vector<Frame>& frames,
             const std::vector<CounterLineProcessor::Lines>& lines) {
    FrameRun result;
    varnello::ytl::ScopedConnection connection = processor.connectCounterLineCrossing(
        [&](CounterLineCrossing record) { result.records.emplace_back(record.name, record.direction); });
    for (std::size_t i = 0; i < frames.size(); ++i) {
        result.counted.push_back(processor.process(statesOf(frames[i]), lines[i % lines.size()], 1000 + i));
    }
    return result;
}

Counted crossing(const std::string& line, std::uint64_t id, UserDirectionType direction) {
    return {{line, {{TrackableID(id), direction}}}};
}

Frame at(float x, float y) { return {{7, {x, y}}}; }

}  // namespace

TEST(CounterLineProcessor, CountsCrossingsOfOneLine) {
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        bool enabled;
        std::vector<Counted> counted;
        std::vector<std::pair<std::string, UserDirectionType>> records;
    };
    const std::vector<Case> cases = {
        {"touches, stays, leaves on the other side",
         {at(5, -3), at(5, -0.2f), at(5, 0.3f), at(5, 0.1f), at(5, 3)},
         true,
         {{}, {}, {}, {}, crossing("L", 7, FORWARD)},
         {{"L", FORWARD}}},
        {"the other way",
         {at(5, 3), at(5, 0.2f), at(5, -3)},
         true,
         {{}, {}, crossing("L", 7, BACKWARD)},
         {{"L", BACKWARD}}},
        {"jumps over between two frames", {at(5, -3), at(5, 3)}, true, {{}, crossing("L", 7, FORWARD)}, {}},
        {"touches and goes back, then leaves untouched",
         {at(5, -3), at(5, -0.2f), at(5, -3), at(5, -2)},
         true,
         {{}, {}, {}, {}},
         {}},
        {"counted again when it comes back",
         {at(5, -3), at(5, 0), at(5, 3), at(5, 0), at(5, -3)},
         true,
         {{}, {}, crossing("L", 7, FORWARD), {}, crossing("L", 7, BACKWARD)},
         {{"L", FORWARD}, {"L", BACKWARD}}},
        {"a disabled line", {at(5, -3), at(5, 0), at(5, 3), at(5, -3)}, false, {{}, {}, {}, {}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CounterLineProcessor processor;
        const FrameRun result = run(processor, c.frames, {{{"L", horizontal("L", c.enabled)}}});
        EXPECT_EQ(result.counted, c.counted);
        EXPECT_EQ(result.records, c.records);
    }
}

TEST(CounterLineProcessor, TheLastSideIsSharedAcrossLinesInNameOrder) {
    // At (20, -3) the trackable ends unregistered on "A" (RIGHT of it) and touches "B", whose own
    // side would be ON: the registration on "B" takes RIGHT from "A", so leaving to the RIGHT of
    // "B" counts nothing (from its own ON it would have counted FORWARD).
    CounterLineProcessor processor;
    const CounterLineProcessor::Lines lines = {{"A", horizontal("A")}, {"B", vertical("B")}};
    const FrameRun result = run(processor, {at(20, -3), at(22, -3)}, {lines});
    EXPECT_EQ(result.counted, (std::vector<Counted>{{}, {}}));
    // The same two frames with "B" alone count FORWARD: the side is its own then.
    CounterLineProcessor alone;
    const FrameRun own = run(alone, {at(20, -3), at(22, -3)}, {{{"B", vertical("B")}}});
    EXPECT_EQ(own.counted, (std::vector<Counted>{{}, crossing("B", 7, FORWARD)}));
}

TEST(CounterLineProcessor, ForgetsWhatIsGone) {
    const CounterLineProcessor::Lines lines = {{"L", horizontal("L")}};
    struct Case {
        const char* name;
        std::vector<Frame> frames;
        std::vector<CounterLineProcessor::Lines> lines;
        bool deleteAfterTouch;
        bool resetAfterTouch;
    };
    const Frame nobody;
    const std::vector<Case> cases = {
        {"a frame without the registered trackable", {at(5, -3), at(5, 0), nobody, at(5, 3)}, {lines}, false, false},
        {"a frame without the line",
         {at(5, -3), at(5, 0), at(5, 0), at(5, 3)},
         {lines, lines, {}, lines},
         false,
         false},
        {"deleted by the tracker", {at(5, -3), at(5, 0), at(5, 3)}, {lines}, true, false},
        {"the line's memory reset by name", {at(5, -3), at(5, 0), at(5, 3)}, {lines}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CounterLineProcessor processor;
        std::vector<Counted> counted;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            counted.push_back(processor.process(statesOf(c.frames[i]), c.lines[i % c.lines.size()], i));
            if (i == 1 && c.deleteAfterTouch) {
                processor.slotDeletions({TrackableID(7)});
            }
            if (i == 1 && c.resetAfterTouch) {
                processor.insert("L");
            }
        }
        EXPECT_EQ(counted, std::vector<Counted>(c.frames.size())) << "the memory of the touch survived";
    }
}

TEST(CounterLineProcessor, FramesAndDeletionsFromTwoThreads) {
    CounterLineProcessor processor;
    const CounterLineProcessor::Lines lines = {{"L", horizontal("L")}, {"M", vertical("M")}};
    std::atomic<bool> done{false};
    std::thread deleting([&] {
        std::uint64_t id = 0;
        while (!done) {
            processor.slotDeletions({TrackableID(id++ % 20)});
            processor.insert(id % 2 == 0 ? "L" : "M");
        }
    });
    std::size_t counted = 0;
    for (int frame = 0; frame < 300; ++frame) {
        Frame trackables;
        for (std::uint64_t id = 0; id < 20; ++id) {
            trackables.push_back({id, {static_cast<float>(id % 10), static_cast<float>((frame + id) % 7) - 3.0f}});
        }
        counted += processor.process(statesOf(trackables), lines, static_cast<std::uint64_t>(frame)).size();
    }
    done = true;
    deleting.join();
    EXPECT_LE(counted, 600u);
}
