#include "munkres/Munkres.h"

#include "AssignmentCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace varnello::pellin::modules {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
using Rows = std::vector<std::vector<double>>;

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

struct SolveCase {
    std::string name;
    Rows costs;
    Rows expected;
};

class MunkresCases : public ::testing::TestWithParam<SolveCase> {};

TEST_P(MunkresCases, YieldsTheExpectedAssignment) { EXPECT_EQ(solved(GetParam().costs), GetParam().expected); }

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
                costs(r, c) = infinite(random) ? inf : cost(random) - 5.0;
            }
        }
        Matrix<double> result = costs;
        Munkres<double>().solve(result);
        SCOPED_TRACE("trial " + std::to_string(trial));
        ASSERT_EQ(testing::assignmentFault(result, costs.rows(), costs.columns()), "");
        const Matrix<double> effective = testing::effectiveCosts(costs);
        EXPECT_EQ(testing::assignedTotal(effective, result), testing::bruteForceMinimum(effective));
    }
}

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
    Matrix<double> allInfinite = makeMatrix({{inf, inf}});
    Munkres<double>::replace_infinites(allInfinite);
    EXPECT_EQ(toRows(allInfinite), (Rows{{0, 0}}));
}

TEST(MunkresHelpers, MinimizeReducesOnlyPositiveMinima) {
    Matrix<double> m = makeMatrix({{3, 5}, {-1, 4}});
    Munkres<double>::minimize_along_direction(m, false);  // rows: the second's minimum is negative
    EXPECT_EQ(toRows(m), (Rows{{0, 2}, {-1, 4}}));
    Munkres<double>::minimize_along_direction(m, true);  // columns: only the second is positive
    EXPECT_EQ(toRows(m), (Rows{{0, 0}, {-1, 2}}));
}

TEST(Matrix, ResizeKeepsTheOverlapAndCopiesAreDeep) {
    Matrix<double> m = makeMatrix({{1, 2}, {3, 4}});
    m.resize(3, 1, 9.0);
    EXPECT_EQ(toRows(m), (Rows{{1}, {3}, {9}}));
    EXPECT_EQ(m.max(), 9.0);
    Matrix<double> copy = m;
    copy(0, 0) = 100;
    Matrix<double> assigned;
    assigned = copy;
    assigned(1, 0) = -7;
    EXPECT_EQ(toRows(m), (Rows{{1}, {3}, {9}}));
    EXPECT_EQ(toRows(copy), (Rows{{100}, {3}, {9}}));
    assigned = Matrix<double>();
    EXPECT_TRUE(assigned.empty());
    EXPECT_EQ(assigned.rows(), 0u);
    m.resize(2, 2, inf);
    EXPECT_EQ(m.max(), inf);
}

}  // namespace
}  // namespace varnello::pellin::modules
