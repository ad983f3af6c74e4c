/*
 * Checks the assignment solver on fixed, random and patterned cost matrices, and checks its helper
 * functions and the matrix class directly. The solver overwrites its input with 0 for an assigned
 * cell and -1 for any other, so tests that need the costs afterwards solve a copy. Results are
 * compared with written-out expectations, with the minimum found by brute force, or with the slow
 * step-by-step solver. Where totals are compared, both sides are summed over the same effective
 * costs.
 */
#include "munkres/Munkres.h"

#include "AssignmentCheck.h"
#include "LiteralMunkres.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace varnello::pellin::modules {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
using Rows = std::vector<std::vector<double>>;

// Needs at least one row, and no row longer than the first, which sets the column count.
Matrix<double> makeMatrix(const Rows& rows) {
    Matrix<double> m;
    m.resize(rows.size(), rows.front().size(), 0.0);
    for (uint64_t r = 0; r < rows.size(); ++r) {
        for (uint64_t c = 0; c < rows[r].size(); ++c) {
            m(r, c) = rows[r][c];
        }
    }
    return m;
}

// Nested vectors let the equality assertions compare whole matrices and print their contents on
// failure.
Rows toRows(const Matrix<double>& m) {
    Rows rows(m.rows(), std::vector<double>(m.columns()));
    for (uint64_t r = 0; r < m.rows(); ++r) {
        for (uint64_t c = 0; c < m.columns(); ++c) {
            rows[r][c] = m(r, c);
        }
    }
    return rows;
}

Rows solved(const Rows& costs) {
    Matrix<double> m = makeMatrix(costs);
    Munkres<double>().solve(m);
    return toRows(m);
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. In expected, 0 marks an assigned cell and -1 any other.
struct SolveCase {
    std::string name;
    Rows costs;
    Rows expected;
};

class MunkresCases : public ::testing::TestWithParam<SolveCase> {};

TEST_P(MunkresCases, YieldsTheExpectedAssignment) { EXPECT_EQ(solved(GetParam().costs), GetParam().expected); }

// Several cases pin more than the minimum. WideTakesEveryRow has two optimal answers, 1 + 2 and 3
// + 0, and fixes which one is returned. In InfinityIsLargestPlusOne the infinities act as 6, so
// the cross costs 6 against 12. In MinusInfinityCountsAsInfinity the diagonal would win if -inf
// were taken as a very low cost; as 3 it makes the diagonal 5 against 2. In HugeSpanStillSolved
// even the difference between the largest and smallest cost overflows a double.
INSTANTIATE_TEST_SUITE_P(
    Munkres, MunkresCases,
    ::testing::Values(
        SolveCase{"OneByOne", {{42.5}}, {{0}}}, SolveCase{"OneByOneInfinite", {{inf}}, {{0}}},
        SolveCase{
            "EqualCostsTakeTheDiagonal", {{3, 3, 3}, {3, 3, 3}, {3, 3, 3}}, {{0, -1, -1}, {-1, 0, -1}, {-1, -1, 0}}},
        SolveCase{"TallEqualCostsLeaveTheLastRow", {{1, 1}, {1, 1}, {1, 1}}, {{0, -1}, {-1, 0}, {-1, -1}}},
        SolveCase{"AllInfiniteIsEqualCosts", {{inf, inf}, {inf, inf}}, {{0, -1}, {-1, 0}}},
        SolveCase{"CrossBeatsDiagonal", {{1, 2}, {2, 4}}, {{-1, 0}, {0, -1}}},
        SolveCase{"InfinityIsLargestPlusOne", {{inf, 1}, {5, inf}}, {{-1, 0}, {0, -1}}},
        // Infinity acts as 6: 6 + 0 beats 5 + 5, so a caller must reject that cell itself.
        SolveCase{"InfinityChosenWhenCheaper", {{inf, 5}, {5, 0}}, {{0, -1}, {-1, 0}}},
        SolveCase{"WideTakesEveryRow", {{4, 1, 3}, {2, 0, 5}}, {{-1, 0, -1}, {0, -1, -1}}},
        SolveCase{"NegativeCostsStillOptimal", {{-5, -1}, {-4, -3}}, {{0, -1}, {-1, 0}}},
        SolveCase{"NegativeCrossIsOptimal", {{-1, -5}, {-4, -1}}, {{-1, 0}, {0, -1}}},
        SolveCase{"NaNCountsAsInfinity", {{nan, 1}, {1, 2}}, {{-1, 0}, {0, -1}}},
        SolveCase{"MinusInfinityCountsAsInfinity", {{-inf, 1}, {1, 2}}, {{-1, 0}, {0, -1}}},
        SolveCase{"HugeSpanStillSolved", {{-1.7e308, 1.7e308}, {1.7e308, 0}}, {{0, -1}, {-1, 0}}}),
    [](const auto& info) { return info.param.name; });

// Sizes stop at 6 x 6, where trying every assignment means at most 720 candidates. The fixed seed
// makes a failing trial repeatable.
TEST(Munkres, RandomMatricesWithInfinitiesMatchBruteForce) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> size(1, 6);
    std::uniform_int_distribution<int> cost(0, 20);
    std::bernoulli_distribution infinite(0.3);
    for (int trial = 0; trial < 400; ++trial) {
        Matrix<double> costs;
        costs.resize(size(random), size(random), 0.0);
        for (uint64_t r = 0; r < costs.rows(); ++r) {
            for (uint64_t c = 0; c < costs.columns(); ++c) {
                // Finite costs run from -5 to 15, so negative values are covered as well.
                costs(r, c) = infinite(random) ? inf : cost(random) - 5.0;
            }
        }
        Matrix<double> result = costs;
        Munkres<double>().solve(result);
        SCOPED_TRACE("trial " + std::to_string(trial));
        // A malformed result ends the test here, before a total is taken from it.
        ASSERT_EQ(testing::assignmentFault(result, costs.rows(), costs.columns()), "");
        const Matrix<double> effective = testing::effectiveCosts(costs);
        // Exact comparison works because the costs are small whole numbers, whose sums a double
        // holds without rounding.
        EXPECT_EQ(testing::assignedTotal(effective, result), testing::bruteForceMinimum(effective));
    }
}

// Random matrices against a reference: the cell-by-cell step formulation (the same result cell
// for cell where the arithmetic is exact, so ties go the same way; the same total otherwise) or
// every assignment tried.
enum class Reference { literalResult, literalTotal, bruteForce };

// One family of random matrices. The size bounds are inclusive, and equal bounds fix the size, as
// in EightByEight.
struct RandomCase {
    std::string name;
    uint64_t minRows, maxRows, minColumns, maxColumns;
    bool integer;  // integer costs in [lowest, highest], else uniform reals there
    double lowest, highest;
    double specialShare;  // cells that are +infinity, or now and then NaN or -infinity
    unsigned seed;
    int trials;
    Reference reference;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const RandomCase& c, std::ostream* out) { *out << c.name; }

// Draws the shape first and then the cells row by row from the caller's generator, so successive
// trials get different matrices.
Matrix<double> randomMatrix(const RandomCase& c, std::mt19937& random) {
    std::uniform_int_distribution<uint64_t> rows(c.minRows, c.maxRows);
    std::uniform_int_distribution<uint64_t> columns(c.minColumns, c.maxColumns);
    // Built for real costs too, so lowest and highest must fit an int and be in order even when
    // integer is false.
    std::uniform_int_distribution<int> whole(static_cast<int>(c.lowest), static_cast<int>(c.highest));
    std::uniform_real_distribution<double> real(c.lowest, c.highest);
    std::bernoulli_distribution special(c.specialShare);
    // The weights follow the order of specials: of the special cells about 80% are +infinity, 10%
    // NaN and 10% -infinity. With a specialShare of 0.3, roughly 3% of all cells are NaN.
    std::discrete_distribution<int> kind({8, 1, 1});
    const double specials[] = {inf, nan, -inf};
    Matrix<double> m(rows(random), columns(random), 0.0);
    for (uint64_t r = 0; r < m.rows(); ++r) {
        for (uint64_t col = 0; col < m.columns(); ++col) {
            if (special(random)) {
                m(r, col) = specials[kind(random)];
            } else {
                m(r, col) = c.integer ? whole(random) : real(random);
            }
        }
    }
    return m;
}

class MunkresRandom : public ::testing::TestWithParam<RandomCase> {};

// Each trial first checks the form of the result, then compares it as the case's reference asks:
// total against brute force, cell by cell against the step solver, or total against the step
// solver's.
TEST_P(MunkresRandom, MatchesTheReference) {
    const RandomCase& c = GetParam();
    std::mt19937 random(c.seed);
    for (int trial = 0; trial < c.trials; ++trial) {
        const Matrix<double> costs = randomMatrix(c, random);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", " + std::to_string(costs.rows()) + " x " +
                     std::to_string(costs.columns()));
        Matrix<double> result = costs;
        Munkres<double>().solve(result);
        ASSERT_EQ(testing::assignmentFault(result, costs.rows(), costs.columns()), "");
        const Matrix<double> effective = testing::effectiveCosts(costs);
        const double total = testing::assignedTotal(effective, result);
        if (c.reference == Reference::bruteForce) {
            const double best = testing::bruteForceMinimum(effective);
            // The tolerance grows with the total: 1e-9 for a best of 0, about 5e-7 for a best of
            // 500. Real costs pick up rounding errors that depend on the order of the sums.
            ASSERT_NEAR(total, best, 1e-9 * (1 + std::fabs(best)));
            continue;
        }
        Matrix<double> expected = costs;
        testing::LiteralMunkres().solve(expected);
        if (c.reference == Reference::literalResult) {
            ASSERT_EQ(toRows(result), toRows(expected));
        } else {
            // The reference's assignment is priced on the effective costs, not on its reduced
            // matrix. Rounding may lead the two solvers to different cells, so only the totals are
            // compared.
            const double best = testing::assignedTotal(effective, expected);
            ASSERT_NEAR(total, best, 1e-9 * (1 + std::fabs(best)));
        }
    }
}

// Cell-by-cell comparison is used only with integer costs, and narrow ranges such as 0 to 3 make
// ties frequent. Brute force stays at 8 x 8 or below, since that size already has 40320
// assignments per trial; the larger matrices run fewer trials to limit the time.
INSTANTIATE_TEST_SUITE_P(
    Munkres, MunkresRandom,
    ::testing::Values(RandomCase{"FewValuesManyTies", 1, 12, 1, 12, true, 0, 3, 0.3, 1, 3000, Reference::literalResult},
                      RandomCase{"NegativeWithNaNAndMinusInfinity", 1, 12, 1, 12, true, -10, 10, 0.3, 2, 1500,
                                 Reference::literalResult},
                      RandomCase{"Wide", 2, 10, 20, 40, true, 0, 9, 0.3, 3, 200, Reference::literalResult},
                      RandomCase{"Tall", 20, 40, 2, 10, true, 0, 9, 0.3, 4, 200, Reference::literalResult},
                      RandomCase{"MidSizedTies", 20, 50, 20, 50, true, 0, 5, 0.3, 5, 60, Reference::literalResult},
                      RandomCase{"MostlyInfinite", 1, 20, 1, 20, true, 0, 50, 0.8, 6, 500, Reference::literalResult},
                      RandomCase{"RealCosts", 1, 40, 1, 40, false, -50, 100, 0.3, 7, 300, Reference::literalTotal},
                      RandomCase{"LargeRealCosts", 60, 90, 60, 90, false, 0, 10, 0.3, 8, 4, Reference::literalTotal},
                      RandomCase{"EightByEight", 8, 8, 8, 8, true, -5, 20, 0.3, 9, 40, Reference::bruteForce},
                      RandomCase{"NonSquareUpToEight", 3, 8, 3, 8, false, 0, 10, 0.3, 10, 60, Reference::bruteForce}),
    [](const auto& info) { return info.param.name; });

// Patterned costs where most assignments tie (whole rows and columns of zeros, a product, a
// diagonal band): the step order alone decides, so the result must be the step formulation's.
TEST(Munkres, PatternedTiesMatchTheStepFormulation) {
    struct Pattern {
        std::string name;
        uint64_t rows, columns;
        // A plain function pointer is enough because the lambdas below capture nothing.
        double (*cost)(uint64_t, uint64_t);
    };
    // ProductModulo is zero wherever r or c is a multiple of 13, which gives whole zero rows and
    // columns at 0, 13, 26 and 39. In Band, rows 28 to 34 are entirely infinite, since c ends at
    // 24 and r > c + 3 holds throughout.
    const std::vector<Pattern> patterns{
        {"ProductModulo", 40, 40, [](uint64_t r, uint64_t c) { return static_cast<double>(r * c % 13); }},
        {"RankOne", 30, 30, [](uint64_t r, uint64_t c) { return static_cast<double>((r + 1) * (c + 1)); }},
        {"Band", 35, 25,
         [](uint64_t r, uint64_t c) { return r > c + 3 || c > r + 3 ? inf : static_cast<double>((r + c) % 3); }},
        {"EqualWide", 20, 45, [](uint64_t, uint64_t) { return 2.0; }},
        {"InfiniteStripes", 30, 30, [](uint64_t r, uint64_t c) { return (r + c) % 4 == 0 ? inf : 1.0; }},
    };
    for (const Pattern& pattern : patterns) {
        Matrix<double> costs(pattern.rows, pattern.columns, 0.0);
        for (uint64_t r = 0; r < pattern.rows; ++r) {
            for (uint64_t c = 0; c < pattern.columns; ++c) {
                costs(r, c) = pattern.cost(r, c);
            }
        }
        Matrix<double> result = costs;
        Munkres<double>().solve(result);
        Matrix<double> expected = costs;
        testing::LiteralMunkres().solve(expected);
        // A mismatch does not stop the loop, so the remaining patterns still run; the name tells
        // which one failed.
        EXPECT_EQ(toRows(result), toRows(expected)) << pattern.name;
    }
}

// Checks only the form of the assignment, not its cost, at shapes far from square and at a larger
// square size.
TEST(Munkres, TallAndWideAssignEveryColumnOrRow) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> cost(0.0, 100.0);
    for (const auto& [rows, columns] : std::vector<std::pair<uint64_t, uint64_t>>{{50, 10}, {10, 50}, {200, 200}}) {
        Matrix<double> m;
        m.resize(rows, columns, 0.0);
        for (uint64_t r = 0; r < rows; ++r) {
            for (uint64_t c = 0; c < columns; ++c) {
                m(r, c) = cost(random);
            }
        }
        Munkres<double>().solve(m);
        EXPECT_EQ(testing::assignmentFault(m, rows, columns), "") << rows << " x " << columns;
    }
}

TEST(MunkresHelpers, ReplaceInfinitesUsesLargestFinitePlusOneOrZero) {
    Matrix<double> mixed = makeMatrix({{inf, 2}, {7, inf}});
    Munkres<double>::replace_infinites(mixed);
    EXPECT_EQ(toRows(mixed), (Rows{{8, 2}, {7, 8}}));
    // With no finite cost to add one to, the replacement is 0.
    Matrix<double> allInfinite = makeMatrix({{inf, inf}});
    Munkres<double>::replace_infinites(allInfinite);
    EXPECT_EQ(toRows(allInfinite), (Rows{{0, 0}}));
}

TEST(MunkresHelpers, MinimizeReducesOnlyPositiveMinima) {
    Matrix<double> m = makeMatrix({{3, 5}, {-1, 4}});
    // The first row loses its minimum 3. The second keeps its values, as its minimum is -1.
    Munkres<double>::minimize_along_direction(m, false);  // rows: the second's minimum is negative
    EXPECT_EQ(toRows(m), (Rows{{0, 2}, {-1, 4}}));
    // Works on the result of the row pass: the first column's minimum is -1 and stays, the
    // second's is 2 and is subtracted, giving 0 and 2.
    Munkres<double>::minimize_along_direction(m, true);  // columns: only the second is positive
    EXPECT_EQ(toRows(m), (Rows{{0, 0}, {-1, 2}}));
}

TEST(Matrix, ResizeKeepsTheOverlapAndCopiesAreDeep) {
    Matrix<double> m = makeMatrix({{1, 2}, {3, 4}});
    // Shrinks the columns and grows the rows at once: 1 and 3 survive from the first column, and
    // only the new third row takes the fill value 9.
    m.resize(3, 1, 9.0);
    EXPECT_EQ(toRows(m), (Rows{{1}, {3}, {9}}));
    EXPECT_EQ(m.max(), 9.0);
    Matrix<double> copy = m;
    // Changes to the copy and to the assigned matrix must not reach the matrix each came from; the
    // two comparisons below would show shared storage.
    copy(0, 0) = 100;
    Matrix<double> assigned;
    assigned = copy;
    assigned(1, 0) = -7;
    EXPECT_EQ(toRows(m), (Rows{{1}, {3}, {9}}));
    EXPECT_EQ(toRows(copy), (Rows{{100}, {3}, {9}}));
    assigned = Matrix<double>();
    EXPECT_TRUE(assigned.empty());
    EXPECT_EQ(assigned.rows(), 0u);
    // The fill value goes into the new second column, and max must report an infinity rather than
    // skip it.
    m.resize(2, 2, inf);
    EXPECT_EQ(m.max(), inf);
}

}  // namespace
}  // namespace varnello::pellin::modules
