#pragma once

#include "munkres/Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace varnello::pellin::modules::munkres_detail {

// The solver adds and subtracts dual values bounded by a few times the largest cost; keeping the
// costs below this leaves room for any matrix that fits in memory.
constexpr double largestSafeCost = 1e290;

/// NaN and -infinity would keep the solver from finding a zero: they count as +infinity.
inline double sanitized(double cell) {
    const bool real = cell == cell && cell != -std::numeric_limits<double>::infinity();  // not NaN
    return real ? cell : std::numeric_limits<double>::infinity();
}

/// Moves the finite costs into [0, largestSafeCost] when they are negative or span more: a shift
/// by the smallest, and a scale when the span is too wide. Monotone rounding keeps every result
/// non-negative, and every complete assignment changes by the same amount, so the optimum stays.
/// lowest and highest are the smallest and largest finite cells (+infinity and -infinity when
/// there is none); returns the largest finite cell afterwards.
inline double normalize(Matrix<double>& matrix, double lowest, double highest) {
    if (!std::isfinite(lowest) || (lowest >= 0 && highest <= largestSafeCost)) {
        return highest;
    }
    const double halfSpan = highest * 0.5 - lowest * 0.5;  // cannot overflow
    const bool tooWide = halfSpan > largestSafeCost * 0.5;
    const double scale = tooWide ? (largestSafeCost * 0.5) / halfSpan : 1.0;
    const auto moved = [&](double cell) { return tooWide ? cell * scale - lowest * scale : cell - lowest; };
    for (uint64_t r = 0; r < matrix.rows(); ++r) {
        for (uint64_t c = 0; c < matrix.columns(); ++c) {
            double& cell = matrix(r, c);
            cell = std::isfinite(cell) ? moved(cell) : cell;
        }
    }
    return moved(highest);  // rounding is monotone: the largest stays the largest
}

/// Fills working with the square problem of m (one allocation): NaN and -infinity as +infinity,
/// a rectangular m padded to max(rows, columns) with its largest cell (+infinity when it holds
/// one, taken before infinities are replaced), then the finite costs normalized. With transposed,
/// working(c, r) holds the cell of row r and column c. Returns the largest finite cell of working,
/// or +infinity when there is none.
inline double prepareWorkingMatrix(const Matrix<double>& m, Matrix<double>& working, bool transposed) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const uint64_t n = std::max(m.rows(), m.columns());
    double padding = 0.0;
    if (m.rows() != m.columns()) {
        padding = sanitized(m(0, 0));
        for (uint64_t r = 0; r < m.rows(); ++r) {
            for (uint64_t c = 0; c < m.columns(); ++c) {
                if (sanitized(m(r, c)) > padding) {
                    padding = sanitized(m(r, c));
                }
            }
        }
    }
    working.clear();
    working.resize(n, n, padding);
    // The padding is one of the cells, so the bounds of m's finite cells are those of working.
    double lowest = infinity;
    double highest = -infinity;
    const auto take = [&](double& target, double source) {
        const double cell = sanitized(source);
        target = cell;
        const bool finite = cell != infinity;
        lowest = finite && cell < lowest ? cell : lowest;
        highest = finite && cell > highest ? cell : highest;
    };
    if (transposed) {  // written in order, read across
        for (uint64_t c = 0; c < m.columns(); ++c) {
            for (uint64_t r = 0; r < m.rows(); ++r) {
                take(working(c, r), m(r, c));
            }
        }
    } else {
        for (uint64_t r = 0; r < m.rows(); ++r) {
            for (uint64_t c = 0; c < m.columns(); ++c) {
                take(working(r, c), m(r, c));
            }
        }
    }
    const double largest = normalize(working, lowest, highest);
    return std::isfinite(largest) ? largest : infinity;
}

}  // namespace varnello::pellin::modules::munkres_detail
