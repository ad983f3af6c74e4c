/*
 * Checks how TupleSync joins a text input and a number input into pairs under the modes of
 * BasicTuple. A table of input sequences is replayed through the two slots, and the pairs emitted
 * so far are compared after each input. A second test feeds an input from the joined output and
 * expects a refusal.
 */
#include <ytl/TupleSync.h>

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using varnello::ytl::TupleSync;
using varnello::ytl::synchronizers::BasicTuple;

using Joined = std::pair<std::string, int>;
using Sync = TupleSync<BasicTuple<std::string, int>, std::string, int>;

/// One input event: text for input 0, or a number for input 1, and the emissions expected after it.
struct Input {
    int index;
    std::string text;
    int number;
    // Cumulative, not per input: an event that emits nothing repeats the list of the one before.
    std::vector<Joined> emittedSoFar;
};

struct JoinCase {
    const char* name;
    int mode;
    // Bounds the elements waiting per input; with 0 none can wait, so no pair forms.
    std::uint64_t maxSize;
    std::vector<Input> inputs;
};

TEST(TupleSync, JoinsInputsByMode) {
    // In the mode 0 case the inputs 10 and 20 both emit "a" with 10, because the front stays in
    // place; 30 exceeds the bound of 2, pushes out 10 and so emits "a" with 20.
    const std::vector<JoinCase> cases = {
        {"mode 1 keeps the newest of each input",
         1,
         1,
         {{0, "a", 0, {}}, {0, "b", 0, {}}, {1, "", 10, {{"b", 10}}}, {1, "", 20, {{"b", 10}}}}},
        {"mode 2 pairs the fronts in arrival order",
         2,
         3,
         {{0, "a", 0, {}}, {0, "b", 0, {}}, {1, "", 10, {{"a", 10}}}, {1, "", 20, {{"a", 10}, {"b", 20}}}}},
        {"mode 2 drops the oldest beyond the bound",
         2,
         1,
         {{1, "", 10, {}}, {1, "", 20, {}}, {0, "a", 0, {{"a", 20}}}}},
        {"other modes consume nothing",
         0,
         2,
         {{0, "a", 0, {}},
          {1, "", 10, {{"a", 10}}},
          {1, "", 20, {{"a", 10}, {"a", 10}}},
          {1, "", 30, {{"a", 10}, {"a", 10}, {"a", 20}}}}},
        {"no waiting element never emits", 1, 0, {{0, "a", 0, {}}, {1, "", 10, {}}, {0, "b", 0, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sync sync(BasicTuple<std::string, int>(c.mode, c.maxSize));
        std::vector<Joined> emitted;
        sync.connect([&emitted](std::string text, int number) { emitted.emplace_back(text, number); });
        for (const auto& input : c.inputs) {
            if (input.index == 0) {
                sync.slot<0>(input.text);
            } else {
                sync.slot<1>(input.number);
            }
            EXPECT_EQ(emitted, input.emittedSoFar);
        }
    }
}

TEST(TupleSync, FeedingItselfFromTheJoinedOutputIsRefused) {
    Sync sync(BasicTuple<std::string, int>(1, 1));
    std::error_code caught;
    sync.connect([&](const std::string&, int number) {
        // Caught inside the slot, so the outer call that is emitting can return normally.
        try {
            sync.slot<1>(number + 1);
        } catch (const std::system_error& e) {
            caught = e.code();
        }
    });
    sync.slot<0>(std::string("a"));
    sync.slot<1>(1);
    EXPECT_EQ(caught, std::errc::resource_deadlock_would_occur);

    int emissions = 0;
    // Removes the slot that feeds back, so the next pair reaches just the counting slot.
    sync.disconnectAll();
    sync.connect([&emissions](const std::string&, int) { ++emissions; });
    sync.slot<0>(std::string("b"));
    sync.slot<1>(2);  // the inputs' lock was released
    EXPECT_EQ(emissions, 1);
}

}  // namespace
