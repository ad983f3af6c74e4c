#include "TrackingScore.h"

#include <gtest/gtest.h>

namespace varnello::bench {
namespace {

using P = ObjectClass;

TEST(TrackingScoreTest, PerfectTracksScoreOne) {
    TrackingScorer scorer;
    for (int f = 0; f < 10; ++f) {
        const double x = 0.1 * f;
        scorer.frame({{1, P::person, x, 0}, {2, P::vehicle, 10 + x, 0}},
                     {{7, P::person, x + 0.1, 0}, {8, P::vehicle, 10 + x, 1.0}});
    }
    const ClassScore people = scorer.score(P::person);
    EXPECT_EQ(people.truths, 10u);
    EXPECT_DOUBLE_EQ(people.mota(), 1.0);
    EXPECT_NEAR(people.meanPositionError(), 0.1, 1e-9);
    const ClassScore vehicles = scorer.score(P::vehicle);
    EXPECT_DOUBLE_EQ(vehicles.mota(), 1.0);
    EXPECT_NEAR(vehicles.meanPositionError(), 1.0, 1e-9) << "1 m is within a vehicle's 1.5 m";
    EXPECT_EQ(scorer.total().identitySwitches, 0u);
}

TEST(TrackingScoreTest, APersonOneMetreOffIsAMissAndAFalsePositive) {
    TrackingScorer scorer;
    scorer.frame({{1, P::person, 0, 0}}, {{7, P::person, 1.0, 0}});
    const ClassScore s = scorer.score(P::person);
    EXPECT_EQ(s.misses, 1u);
    EXPECT_EQ(s.falsePositives, 1u);
    EXPECT_DOUBLE_EQ(s.mota(), -1.0);
}

// Two people cross; the tracker swaps their identities after the crossing: one switch each.
TEST(TrackingScoreTest, SwappedIdentitiesAfterACrossingAreTwoSwitches) {
    TrackingScorer scorer;
    scorer.frame({{1, P::person, 0, 0}, {2, P::person, 2, 0}}, {{7, P::person, 0, 0}, {8, P::person, 2, 0}});
    scorer.frame({{1, P::person, 1, 0}, {2, P::person, 1.05, 0}}, {{7, P::person, 1, 0}, {8, P::person, 1.05, 0}});
    scorer.frame({{1, P::person, 2, 0}, {2, P::person, 0, 0}}, {{8, P::person, 2, 0}, {7, P::person, 0, 0}});
    scorer.frame({{1, P::person, 3, 0}, {2, P::person, -1, 0}}, {{8, P::person, 3, 0}, {7, P::person, -1, 0}});
    const ClassScore s = scorer.score(P::person);
    EXPECT_EQ(s.identitySwitches, 2u);
    EXPECT_EQ(s.truths, 8u);
    EXPECT_DOUBLE_EQ(s.mota(), 1.0 - 2.0 / 8.0);
}

// A kept correspondence wins over a nearer newcomer while it stays within the distance.
TEST(TrackingScoreTest, KeptCorrespondencesAreNotStolenByANearerHypothesis) {
    TrackingScorer scorer;
    scorer.frame({{1, P::person, 0, 0}}, {{7, P::person, 0.3, 0}});
    scorer.frame({{1, P::person, 0, 0}}, {{7, P::person, 0.3, 0}, {9, P::person, 0.0, 0}});
    const ClassScore s = scorer.score(P::person);
    EXPECT_EQ(s.identitySwitches, 0u);
    EXPECT_EQ(s.falsePositives, 1u);
}

// Tracked, lost for two frames, tracked again by the same hypothesis: one fragmentation, two misses,
// no switch; picked up by a new hypothesis it would be a switch too.
TEST(TrackingScoreTest, AGapIsOneFragmentation) {
    TrackingScorer scorer;
    scorer.frame({{1, P::person, 0, 0}}, {{7, P::person, 0, 0}});
    scorer.frame({{1, P::person, 0, 0}}, {});
    scorer.frame({{1, P::person, 0, 0}}, {});
    scorer.frame({{1, P::person, 0, 0}}, {{7, P::person, 0, 0}});
    scorer.frame({{1, P::person, 0, 0}}, {});
    scorer.frame({{1, P::person, 0, 0}}, {{9, P::person, 0, 0}});
    const ClassScore s = scorer.score(P::person);
    EXPECT_EQ(s.misses, 3u);
    EXPECT_EQ(s.fragmentations, 2u);
    EXPECT_EQ(s.identitySwitches, 1u);
    EXPECT_DOUBLE_EQ(s.mota(), 1.0 - 4.0 / 6.0);
}

TEST(TrackingScoreTest, AnObjectFirstSeenLateIsNoFragmentation) {
    TrackingScorer scorer;
    scorer.frame({{1, P::vehicle, 0, 0}}, {});
    scorer.frame({{1, P::vehicle, 0, 0}}, {{7, P::vehicle, 1.4, 0}});
    const ClassScore s = scorer.score(P::vehicle);
    EXPECT_EQ(s.fragmentations, 0u);
    EXPECT_EQ(s.misses, 1u);
    EXPECT_EQ(s.pairs, 1u);
}

// A made-up trackable is one false trackable however many frames it lives; a real one left unpaired
// for a frame (too far off) is none; each counts for the class it first had.
TEST(TrackingScoreTest, FalseTrackablesAreDistinctHypothesesNeverPaired) {
    TrackingScorer scorer;
    for (int f = 0; f < 5; ++f) {
        const double offset = f == 2 ? 1.0 : 0.0;  // the real one strays out of the 0.5 m gate once
        scorer.frame({{1, P::person, 0, 0}},
                     {{7, P::person, offset, 0}, {9, f < 3 ? P::person : P::vehicle, 5, 5}, {11, P::vehicle, -5, -5}});
    }
    scorer.frame({{1, P::person, 0, 0}}, {{7, P::person, 0, 0}, {12, P::person, 8, 8}});
    const ClassScore people = scorer.score(P::person);
    EXPECT_EQ(people.falsePositives, 1u + 3u + 1u) << "frames: 7 once, 9 three times as a person, 12 once";
    EXPECT_EQ(people.falseTrackables, 2u) << "9 (first a person) and 12";
    EXPECT_EQ(scorer.score(P::vehicle).falseTrackables, 1u) << "11";
    EXPECT_EQ(scorer.total().falseTrackables, 3u);
    EXPECT_EQ(scorer.falseTrackableIds(), (std::vector<std::uint64_t>{9, 11, 12})) << "every class, by identifier";
}

TEST(TrackingScoreTest, NoTruthAndNoOutputScoresOne) {
    TrackingScorer scorer;
    scorer.frame({}, {});
    EXPECT_DOUBLE_EQ(scorer.total().mota(), 1.0);
}

}  // namespace
}  // namespace varnello::bench
