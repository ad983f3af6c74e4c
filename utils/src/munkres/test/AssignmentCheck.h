#pragma once

#include "munkres/Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace varnello::pellin::modules::testing {

/// Empty when result is a valid assignment of a rows x columns matrix (every cell 0 or -1, at most
/// one 0 per row and column, min(rows, columns) zeros), else what is wrong.
inline std::string assignmentFault(const Matrix<double>& result, uint64_t rows, uint64_t columns) {
    if (result.rows() != rows || result.columns() != columns) {
        return "shape changed";
    }
    std::vector<int> perRow(rows, 0);
    std::vector<int> perColumn(columns, 0);
    uint64_t zeros = 0;
    for (uint64_t r = 0; r < rows; ++r) {
        for (uint64_t c = 0; c < columns; ++c) {
            if (result(r, c) == 0.0) {
                ++perRow[r];
                ++perColumn[c];
                ++zeros;
            } else if (result(r, c) != -1.0) {
                return "cell neither 0 nor -1";
            }
        }
    }
    if (std::any_of(perRow.begin(), perRow.end(), [](int n) { return n > 1; }) ||
        std::any_of(perColumn.begin(), perColumn.end(), [](int n) { return n > 1; })) {
        return "a line holds two assignments";
    }
    return zeros == std::min(rows, columns) ? std::string() : "wrong number of assignments";
}

/// The solver's objective: +infinity counts as the largest finite cost plus 1.
inline Matrix<double> effectiveCosts(const Matrix<double>& costs) {
    double largest = -std::numeric_limits<double>::infinity();
    for (uint64_t r = 0; r < costs.rows(); ++r) {
        for (uint64_t c = 0; c < costs.columns(); ++c) {
            if (std::isfinite(costs(r, c))) {
                largest = std::max(largest, costs(r, c));
            }
        }
    }
    const double replacement = std::isfinite(largest) ? largest + 1.0 : 0.0;
    Matrix<double> effective = costs;
    for (uint64_t r = 0; r < costs.rows(); ++r) {
        for (uint64_t c = 0; c < costs.columns(); ++c) {
            if (!std::isfinite(costs(r, c))) {
                effective(r, c) = replacement;
            }
        }
    }
    return effective;
}

/// Total of the assigned cells of result under costs.
inline double assignedTotal(const Matrix<double>& costs, const Matrix<double>& result) {
    double total = 0;
    for (uint64_t r = 0; r < costs.rows(); ++r) {
        for (uint64_t c = 0; c < costs.columns(); ++c) {
            if (result(r, c) == 0.0) {
                total += costs(r, c);
            }
        }
    }
    return total;
}

/// The smallest total of a complete assignment (min(rows, columns) pairs), by trying every one.
inline double bruteForceMinimum(const Matrix<double>& costs) {
    const bool tall = costs.rows() > costs.columns();
    const uint64_t small = std::min(costs.rows(), costs.columns());
    const uint64_t large = std::max(costs.rows(), costs.columns());
    std::vector<uint64_t> order(large);
    std::iota(order.begin(), order.end(), 0);
    double best = std::numeric_limits<double>::infinity();
    do {
        double total = 0;
        for (uint64_t i = 0; i < small; ++i) {
            total += tall ? costs(order[i], i) : costs(i, order[i]);
        }
        best = std::min(best, total);
    } while (std::next_permutation(order.begin(), order.end()));
    return best;
}

}  // namespace varnello::pellin::modules::testing
