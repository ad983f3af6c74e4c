/*
 * Feeds sequence numbers to a checker that tells in-order, missing, duplicate and late numbers
 * apart, and compares its answer and counters after each number. Each stream is a table of steps
 * run through a checker of its own, so the expected values of a step depend on the steps before
 * it. A small jump back is out of order, while a large one is taken as a restart.
 */
#include <core/SequenceCheck.h>

#include <logging_manager/testing/LogCapture.h>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using varnello::core::SequenceCheck;

namespace {

// Expected state after one check(). When 8 follows 5, discarded is 8 - 5 - 1 = 2. previous is the
// number accepted before this one, or the number itself at a start or restart. A refused number
// leaves both unchanged.
struct Step {
    uint64_t sequence;
    SequenceCheck::Result result;
    uint64_t discarded;
    uint64_t previous;
};

constexpr uint64_t MAX = std::numeric_limits<uint64_t>::max();

}  // namespace

TEST(SequenceCheck, ClassifiesStreams) {
    struct Stream {
        const char* what;
        std::vector<Step> steps;
    };
    const Stream streams[] = {
        {"in order", {{5, SequenceCheck::Ok, 0, 5}, {6, SequenceCheck::Ok, 0, 5}, {7, SequenceCheck::Ok, 0, 6}}},
        {"gap", {{5, SequenceCheck::Ok, 0, 5}, {8, SequenceCheck::MissingData, 2, 5}}},
        {"duplicate",
         {{5, SequenceCheck::Ok, 0, 5}, {5, SequenceCheck::Duplicate, 0, 5}, {6, SequenceCheck::Ok, 0, 5}}},
        {"backwards",
         {{5, SequenceCheck::Ok, 0, 5}, {4, SequenceCheck::OutOfOrder, 0, 5}, {6, SequenceCheck::Ok, 0, 5}}},
        {"late skipped number",
         {{5, SequenceCheck::Ok, 0, 5}, {8, SequenceCheck::MissingData, 2, 5}, {7, SequenceCheck::OutOfOrder, 2, 5}}},
        {"starts at zero", {{0, SequenceCheck::Ok, 0, 0}, {1, SequenceCheck::Ok, 0, 0}}},
        {"wrap after the largest number restarts", {{MAX, SequenceCheck::Ok, 0, MAX}, {0, SequenceCheck::Ok, 0, 0}}},
        {"small restart stays out of order",
         {{500, SequenceCheck::Ok, 0, 500},
          {0, SequenceCheck::OutOfOrder, 0, 500},
          {1, SequenceCheck::OutOfOrder, 0, 500},
          {501, SequenceCheck::Ok, 0, 500}}},
        {"restart after a large jump is followed",
         {{100000, SequenceCheck::Ok, 0, 100000},
          {0, SequenceCheck::Ok, 0, 0},
          {1, SequenceCheck::Ok, 0, 0},
          {3, SequenceCheck::MissingData, 1, 1}}},
    };
    for (const auto& stream : streams) {
        SequenceCheck check;
        for (const auto& step : stream.steps) {
            EXPECT_EQ(check.check(step.sequence), step.result) << stream.what << " at " << step.sequence;
            EXPECT_EQ(check.discarded(), step.discarded) << stream.what << " at " << step.sequence;
            EXPECT_EQ(check.previous(), step.previous) << stream.what << " at " << step.sequence;
        }
    }
}

TEST(SequenceCheck, RestartIsLoggedAndResetStartsAfresh) {
    ScopedLogCapture log;
    // With a limit of 10 the jump from 50 to 40 already counts as a restart, while the jump of 5
    // from 40 to 35 does not.
    SequenceCheck check(10);
    check.check(50);
    EXPECT_EQ(check.check(40), SequenceCheck::Ok);
    EXPECT_TRUE(log.contains("re-synchronised"));
    EXPECT_EQ(check.check(35), SequenceCheck::OutOfOrder);

    check.reset();
    EXPECT_EQ(check.discarded(), 0u);
    EXPECT_EQ(check.check(3), SequenceCheck::Ok);
    EXPECT_EQ(check.previous(), 3u);
}

TEST(SequenceCheck, ResultTexts) {
    // Deriving gives access to the text map, and at() throws for a result that has no entry.
    struct Texts : SequenceCheck {
        static const std::string& of(Result r) { return map_result_to_string_.at(r); }
    };
    EXPECT_EQ(Texts::of(SequenceCheck::Ok), "OK");
    EXPECT_EQ(Texts::of(SequenceCheck::MissingData), "Missing data");
    EXPECT_EQ(Texts::of(SequenceCheck::Duplicate), "Duplicate");
    EXPECT_EQ(Texts::of(SequenceCheck::OutOfOrder), "Out of order");
}
