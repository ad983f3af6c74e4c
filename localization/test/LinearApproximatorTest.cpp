/*
 * Checks a table of keyed samples that estimates values between and beyond them. Samples go in
 * through slot() under an integer key, and get() either returns a stored sample or hands two
 * neighbouring samples and a fraction to the interpolator given at construction. Several tests
 * store values equal to their keys, so the expected estimate can be read off the key. The others
 * cover the point bound, the pruning set off by an insertion over that bound, the error texts, and
 * use from two threads at once.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <localization/LinearApproximator.h>

namespace varnello::modules {
namespace {

using Approximator = LinearApproximator<std::uint64_t, double>;
using Prune = Approximator::PruneMethod;

// The fraction is not clamped, so the same formula extends the line past either sample: blend(10,
// 30, 2.0) is 50 and blend(10, 30, -1.0) is -10.
double blend(const double& lower, const double& upper, double fraction) { return lower + (upper - lower) * fraction; }

// Records every fraction the approximator asks the interpolator for.
struct Recorder {
    std::vector<double> fractions;
    // The lambda holds this object's address, so a Recorder must stay where it was built; a copy
    // would go on appending to the original's list.
    Approximator approximator{[this](const double& lower, const double& upper, double fraction) {
        fractions.push_back(fraction);
        return blend(lower, upper, fraction);
    }};
};

template <typename F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        // The text is copied into the returned string, since the pointer from what() dies with the
        // exception.
        return e.what();
    }
    return "no exception";
}

struct FractionCase {
    const char* name;
    std::uint64_t key;
    double fraction;  // < -10: the stored sample, no interpolation
    double value;
};

class ApproximatorFractionTest : public ::testing::TestWithParam<FractionCase> {};

TEST_P(ApproximatorFractionTest, BlendsTheTwoSamplesAroundOrNearestTheKey) {
    const FractionCase& c = GetParam();
    Recorder r;
    r.approximator.slot(100, 10.0);
    r.approximator.slot(200, 30.0);
    EXPECT_DOUBLE_EQ(r.approximator.get(c.key), c.value);
    // A fraction of -100 marks an exact hit, which must not call the interpolator. The limit of
    // -10 leaves room for real negative fractions such as -1.0.
    if (c.fraction < -10) {
        EXPECT_TRUE(r.fractions.empty());
    } else {
        ASSERT_EQ(r.fractions.size(), 1u);
        EXPECT_DOUBLE_EQ(r.fractions[0], c.fraction);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, ApproximatorFractionTest,
                         ::testing::Values(FractionCase{"between", 150, 0.5, 20.0},
                                           FractionCase{"beyond_the_last", 300, 2.0, 50.0},
                                           FractionCase{"before_the_first", 0, -1.0, -10.0},
                                           FractionCase{"exact_upper", 200, -100, 30.0},
                                           FractionCase{"exact_lower", 100, -100, 10.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinearApproximatorTest, PicksTheNeighboursInsideAWiderTable) {
    Recorder r;
    for (std::uint64_t key : {10u, 20u, 40u, 80u}) {
        r.approximator.slot(key, static_cast<double>(key));
    }
    EXPECT_DOUBLE_EQ(r.approximator.get(30), 30.0);    // between 20 and 40
    EXPECT_DOUBLE_EQ(r.approximator.get(100), 100.0);  // from 40 and 80
    EXPECT_DOUBLE_EQ(r.approximator.get(5), 5.0);      // from 10 and 20
    // In call order: (30 - 20) / 20, (100 - 40) / 40 and (5 - 10) / 10. The values alone would not
    // show which pair was used, as all samples lie on one line.
    EXPECT_EQ(r.fractions, (std::vector<double>{0.5, 1.5, -0.5}));
}

TEST(LinearApproximatorTest, ReportsTooFewSamplesAndEmptyTables) {
    Approximator approximator(blend);
    EXPECT_EQ(messageOf([&] { approximator.min(); }), "Linear approximator cannot get min value, data is empty.");
    EXPECT_EQ(messageOf([&] { approximator.max(); }), "Linear approximator cannot get max value, data is empty.");
    // One sample is enough for its own key, but an estimate for key 6 needs a second point.
    approximator.slot(5, 7.0);
    EXPECT_DOUBLE_EQ(approximator.get(5), 7.0);
    EXPECT_THROW(approximator.get(6), std::length_error);
    EXPECT_EQ(messageOf([&] { approximator.get(6); }),
              "Linear approximator cannot estimate approximate value, requires at least two data points.");
}

TEST(LinearApproximatorTest, MinAndMaxFollowKeysNotValues) {
    Approximator approximator(blend);
    approximator.slot(3, 100.0);
    approximator.slot(1, 50.0);
    approximator.slot(2, -5.0);
    // The smallest key is 1, hence 50; the smallest value is the -5 stored at key 2.
    EXPECT_DOUBLE_EQ(approximator.min(), 50.0);
    EXPECT_DOUBLE_EQ(approximator.max(), 100.0);
}

TEST(LinearApproximatorTest, ReplacingAKeyKeepsTheCount) {
    Approximator approximator(blend);
    approximator.slot(1, 1.0);
    approximator.slot(1, 2.0);
    EXPECT_EQ(approximator.size(), 1u);
    EXPECT_DOUBLE_EQ(approximator.get(1), 2.0);
}

TEST(LinearApproximatorTest, MaxPointsBelowFourIsRefused) {
    Approximator approximator(blend);
    EXPECT_EQ(approximator.getMaxPoints(), 1000u);
    EXPECT_EQ(approximator.getPruneMethod(), Prune::RemoveFirstHalf);
    EXPECT_EQ(messageOf([&] { approximator.setMaxPoints(3); }),
              "Linear approximator cannot have a max points fewer than four");
    // A refused bound leaves the old one in force.
    EXPECT_EQ(approximator.getMaxPoints(), 1000u);
    approximator.setMaxPoints(4);
    EXPECT_EQ(approximator.getMaxPoints(), 4u);
}

TEST(LinearApproximatorTest, AMissingInterpolatorThrowsOnlyWhenNeeded) {
    Approximator approximator(nullptr);
    approximator.slot(1, 1.0);
    approximator.slot(3, 3.0);
    // Key 1 is stored, so the empty std::function is not called; key 2 lies between the samples
    // and does need it.
    EXPECT_DOUBLE_EQ(approximator.get(1), 1.0);
    EXPECT_THROW(approximator.get(2), std::bad_function_call);
}

struct PruneCase {
    const char* name;
    Prune method;
    // Must be ascending, since the first and last entries are compared with min() and max().
    std::vector<std::uint64_t> kept;
};

class ApproximatorPruneTest : public ::testing::TestWithParam<PruneCase> {};

TEST_P(ApproximatorPruneTest, FifthSampleOverABoundOfFourPrunesOnce) {
    const PruneCase& c = GetParam();
    Approximator approximator(blend);
    approximator.setMaxPoints(4);
    approximator.setPruneMethod(c.method);
    for (std::uint64_t key = 1; key <= 5; ++key) {
        approximator.slot(key, static_cast<double>(key));
        // Four samples still fit: pruning starts when the size exceeds the bound, not when it
        // reaches it.
        if (key <= 4) {
            ASSERT_EQ(approximator.size(), key) << "pruned before the bound was exceeded";
        }
    }
    ASSERT_EQ(approximator.size(), c.kept.size());
    for (std::uint64_t key : c.kept) {
        EXPECT_DOUBLE_EQ(approximator.get(key), static_cast<double>(key)) << "key " << key;
    }
    // get() could also reach a key's value by blending, so the two ends are checked as well. The
    // guard keeps front() and back() off an empty list.
    if (c.kept.size() >= 1) {
        EXPECT_DOUBLE_EQ(approximator.min(), static_cast<double>(c.kept.front()));
        EXPECT_DOUBLE_EQ(approximator.max(), static_cast<double>(c.kept.back()));
    }
}

// Half of five rounds down to two: the first-half case drops two samples, the last-half case keeps
// two. Removing every other one starts with the first, so 1, 3 and 5 go. RemoveLast drops the
// sample just added, and a value outside the enum removes nothing, so the table grows past its
// bound.
INSTANTIATE_TEST_SUITE_P(Methods, ApproximatorPruneTest,
                         ::testing::Values(PruneCase{"remove_first", Prune::RemoveFirst, {2, 3, 4, 5}},
                                           PruneCase{"remove_last", Prune::RemoveLast, {1, 2, 3, 4}},
                                           PruneCase{"remove_first_half", Prune::RemoveFirstHalf, {3, 4, 5}},
                                           PruneCase{"remove_last_half", Prune::RemoveLastHalf, {1, 2}},
                                           PruneCase{"remove_every_other", Prune::RemoveEveryOther, {2, 4}},
                                           PruneCase{"unknown_method", static_cast<Prune>(9), {1, 2, 3, 4, 5}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinearApproximatorTest, ASmallerBoundWaitsForTheNextSample) {
    Approximator approximator(blend);
    for (std::uint64_t key = 1; key <= 8; ++key) {
        approximator.slot(key, 0.0);
    }
    approximator.setMaxPoints(4);
    // Lowering the bound leaves stored samples alone. The ninth insertion then prunes once: 9 / 2
    // = 4 go and 5 stay, still more than the bound of four.
    EXPECT_EQ(approximator.size(), 8u);
    approximator.slot(9, 0.0);
    EXPECT_EQ(approximator.size(), 5u);  // first half of nine dropped
}

TEST(LinearApproximatorTest, WritersAndReadersOnSeveralThreadsStayBounded) {
    Approximator approximator(blend);
    approximator.setMaxPoints(64);
    // Two samples go in before the threads start, so the reader can estimate from its first call
    // on. Pruning at 65 samples drops 32 and leaves 33, so the table does not fall below two
    // later.
    approximator.slot(0, 0.0);
    approximator.slot(1, 1.0);
    std::thread writer([&] {
        for (std::uint64_t key = 2; key < 2000; ++key) {
            approximator.slot(key, static_cast<double>(key));
        }
    });
    // The reader may run ahead of the writer or ask for keys already pruned, so get() has to
    // extend the line both ways. Stored keys are consecutive, which keeps the fractions whole and
    // the results free of rounding.
    std::thread reader([&] {
        for (std::uint64_t key = 0; key < 2000; ++key) {
            // Samples lie on the line value = key, so every blend lands on it too.
            EXPECT_DOUBLE_EQ(approximator.get(key), static_cast<double>(key));
        }
    });
    writer.join();
    reader.join();
    EXPECT_LE(approximator.size(), 64u);
}

}  // namespace
}  // namespace varnello::modules
