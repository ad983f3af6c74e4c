#pragma once

#include "munkres/Matrix.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace varnello::pellin::modules {

template <typename T>
class Munkres;

/**
 * Minimum-cost assignment between the rows and the columns of a dense cost matrix (the Hungarian
 * method in its formulation of stars, primes and covers).
 *
 * `solve` overwrites the matrix with the result: 0 where a row is assigned to a column, -1
 * elsewhere; each row and column holds at most one 0 and min(rows, columns) cells are 0. A
 * rectangular matrix is solved as the square one padded with its largest cell.
 *
 * Cells that are not a real cost are handled so that the solve always ends: NaN and -infinity
 * count as +infinity, and every +infinity acts as the largest finite cost plus 1. An assignment at
 * such a cell is still reported when no finite choice is left, so callers reject the cells they
 * marked impossible themselves. Negative costs are shifted (every finite cell minus the smallest)
 * and costs spanning more than the double range can carry through the reductions are scaled down
 * first; both keep the optimum, since every complete assignment changes by the same amount.
 *
 * Threading: a solver serves one problem on one thread; construct a fresh one per matrix. The
 * static helpers touch only the matrix they are given. Failure: allocation failures propagate as
 * std::bad_alloc; nothing else is reported.
 */
template <>
class Munkres<double> {
public:
    /// Solves m in place. m must have at least one row and one column; an empty m is left as is.
    void solve(Matrix<double>& m) {
        if (m.rows() == 0 || m.columns() == 0) {
            return;
        }
        const uint64_t rows = m.rows();
        const uint64_t columns = m.columns();
        const uint64_t n = std::max(rows, columns);

        matrix_ = m;
        sanitize(matrix_);
        if (rows != columns) {
            // Taken before the infinities are replaced: +infinity when the input holds one.
            matrix_.resize(n, n, matrix_.max());
        }
        mask_.clear();
        mask_.resize(n, n, normal);
        rowCover_.assign(n, false);
        columnCover_.assign(n, false);

        normalize(matrix_);
        replace_infinites(matrix_);
        minimize_along_direction(matrix_, rows >= columns);
        minimize_along_direction(matrix_, rows < columns);

        step1();
        int step = 2;
        while (step != 0) {
            switch (step) {
            case 2:
                step = step2();
                break;
            case 3:
                step = step3();
                break;
            case 4:
                step = step4();
                break;
            default:
                step = step5();
                break;
            }
        }

        for (uint64_t r = 0; r < n; ++r) {
            for (uint64_t c = 0; c < n; ++c) {
                matrix_(r, c) = mask_(r, c) == starred ? 0.0 : -1.0;
            }
        }
        matrix_.resize(rows, columns, -1.0);
        m = matrix_;
        rowCover_.clear();
        columnCover_.clear();
    }

    /// Every +infinity becomes the largest other cell plus 1, or 0 when every cell is +infinity.
    /// NaN and -infinity are left alone (solve turns them into +infinity first).
    static void replace_infinites(Matrix<double>& matrix) {
        constexpr double infinity = std::numeric_limits<double>::infinity();
        if (matrix.empty()) {
            return;
        }
        double replacement = matrix(0, 0);
        for (uint64_t r = 0; r < matrix.rows(); ++r) {
            for (uint64_t c = 0; c < matrix.columns(); ++c) {
                const double cell = matrix(r, c);
                if (cell != infinity && (replacement == infinity || cell > replacement)) {
                    replacement = cell;
                }
            }
        }
        replacement = replacement == infinity ? 0.0 : replacement + 1.0;
        for (uint64_t r = 0; r < matrix.rows(); ++r) {
            for (uint64_t c = 0; c < matrix.columns(); ++c) {
                if (matrix(r, c) == infinity) {
                    matrix(r, c) = replacement;
                }
            }
        }
    }

    /// Subtracts from each column (overColumns) or row its minimum when that minimum is positive;
    /// a line whose minimum is 0 or negative does not change.
    static void minimize_along_direction(Matrix<double>& matrix, bool overColumns) {
        const uint64_t lines = overColumns ? matrix.columns() : matrix.rows();
        const uint64_t length = overColumns ? matrix.rows() : matrix.columns();
        auto cell = [&](uint64_t line, uint64_t i) -> double& {
            return overColumns ? matrix(i, line) : matrix(line, i);
        };
        for (uint64_t line = 0; line < lines; ++line) {
            double minimum = cell(line, 0);
            for (uint64_t i = 1; i < length && minimum > 0; ++i) {
                minimum = std::min(minimum, cell(line, i));
            }
            if (minimum > 0) {
                for (uint64_t i = 0; i < length; ++i) {
                    cell(line, i) -= minimum;
                }
            }
        }
    }

private:
    static constexpr int normal = 0;
    static constexpr int starred = 1;
    static constexpr int primed = 2;
    // The steps add and subtract dual values bounded by a few times the largest cost; keeping the
    // costs below this leaves room for any matrix that fits in memory.
    static constexpr double largestSafeCost = 1e290;

    /// NaN and -infinity would keep the steps from finding a zero: they count as +infinity.
    static void sanitize(Matrix<double>& matrix) {
        for (uint64_t r = 0; r < matrix.rows(); ++r) {
            for (uint64_t c = 0; c < matrix.columns(); ++c) {
                if (std::isnan(matrix(r, c)) || matrix(r, c) == -std::numeric_limits<double>::infinity()) {
                    matrix(r, c) = std::numeric_limits<double>::infinity();
                }
            }
        }
    }

    /// Moves the finite costs into [0, largestSafeCost] when they are negative or span more:
    /// a shift by the smallest, and a scale when the span is too wide. Monotone rounding keeps
    /// every result non-negative.
    static void normalize(Matrix<double>& matrix) {
        double lowest = std::numeric_limits<double>::infinity();
        double highest = -std::numeric_limits<double>::infinity();
        for (uint64_t r = 0; r < matrix.rows(); ++r) {
            for (uint64_t c = 0; c < matrix.columns(); ++c) {
                if (std::isfinite(matrix(r, c))) {
                    lowest = std::min(lowest, matrix(r, c));
                    highest = std::max(highest, matrix(r, c));
                }
            }
        }
        if (!std::isfinite(lowest)) {
            return;
        }
        const double halfSpan = highest * 0.5 - lowest * 0.5;  // cannot overflow
        const bool tooWide = halfSpan > largestSafeCost * 0.5;
        if (lowest >= 0 && highest <= largestSafeCost) {
            return;
        }
        const double scale = tooWide ? (largestSafeCost * 0.5) / halfSpan : 1.0;
        for (uint64_t r = 0; r < matrix.rows(); ++r) {
            for (uint64_t c = 0; c < matrix.columns(); ++c) {
                double& cell = matrix(r, c);
                if (std::isfinite(cell)) {
                    cell = tooWide ? cell * scale - lowest * scale : cell - lowest;
                }
            }
        }
    }

    uint64_t size() const { return matrix_.rows(); }

    /// Stars, row by row, the first zero whose column holds no star yet.
    void step1() {
        for (uint64_t r = 0; r < size(); ++r) {
            for (uint64_t c = 0; c < size(); ++c) {
                if (matrix_(r, c) == 0.0 && !columnCover_[c]) {
                    mask_(r, c) = starred;
                    columnCover_[c] = true;
                    break;
                }
            }
        }
        columnCover_.assign(size(), false);
    }

    /// Covers every column holding a star; done (0) when n columns are covered.
    int step2() {
        uint64_t covered = 0;
        for (uint64_t r = 0; r < size(); ++r) {
            for (uint64_t c = 0; c < size(); ++c) {
                if (mask_(r, c) == starred) {
                    columnCover_[c] = true;
                }
            }
        }
        for (uint64_t c = 0; c < size(); ++c) {
            covered += columnCover_[c] ? 1 : 0;
        }
        return covered >= size() ? 0 : 3;
    }

    /// Primes uncovered zeros until one has no star in its row (step 4), or none is left (step 5).
    /// The zeros are taken in row-major order; the search resumes where the last one was found,
    /// since the rows above it can only have gained zeros in the columns uncovered since.
    int step3() {
        uint64_t resumeRow = 0;
        std::vector<uint64_t> reopened;  // columns uncovered since the rows above resumeRow were read
        for (;;) {
            uint64_t row = size();
            uint64_t column = size();
            findReopenedZero(resumeRow, reopened, row, column);
            if (row == size()) {
                findUncoveredZero(resumeRow, row, column);
            }
            if (row == size()) {
                return 5;
            }
            mask_(row, column) = primed;
            savedRow_ = row;
            savedColumn_ = column;
            const uint64_t starColumn = findInRow(row, starred);
            if (starColumn == size()) {
                return 4;
            }
            rowCover_[row] = true;
            columnCover_[starColumn] = false;
            if (row >= resumeRow) {
                resumeRow = row + 1;
            }
            reopened.push_back(starColumn);
        }
    }

    /// The first uncovered zero of the rows above resumeRow, which can lie only in a reopened column.
    void findReopenedZero(uint64_t resumeRow, const std::vector<uint64_t>& reopened, uint64_t& row,
                          uint64_t& column) const {
        for (uint64_t r = 0; r < resumeRow && !reopened.empty(); ++r) {
            if (rowCover_[r]) {
                continue;
            }
            for (const uint64_t c : reopened) {
                if (!columnCover_[c] && matrix_(r, c) == 0.0 && c < column) {
                    column = c;
                }
            }
            if (column != size()) {
                row = r;
                return;
            }
        }
    }

    /// The first uncovered zero from row `from` on, in row-major order.
    void findUncoveredZero(uint64_t from, uint64_t& row, uint64_t& column) const {
        for (uint64_t r = from; r < size(); ++r) {
            if (rowCover_[r]) {
                continue;
            }
            for (uint64_t c = 0; c < size(); ++c) {
                if (!columnCover_[c] && matrix_(r, c) == 0.0) {
                    row = r;
                    column = c;
                    return;
                }
            }
        }
    }

    /// The first column of row holding mark, or size() when there is none.
    uint64_t findInRow(uint64_t row, int mark) const {
        for (uint64_t c = 0; c < size(); ++c) {
            if (mask_(row, c) == mark) {
                return c;
            }
        }
        return size();
    }

    static bool contains(const std::vector<std::pair<uint64_t, uint64_t>>& sequence, uint64_t row, uint64_t column) {
        for (const auto& cell : sequence) {
            if (cell.first == row && cell.second == column) {
                return true;
            }
        }
        return false;
    }

    /// Augments along the alternating path of primes and stars that starts at the saved prime.
    int step4() {
        std::vector<std::pair<uint64_t, uint64_t>> sequence{{savedRow_, savedColumn_}};
        uint64_t column = savedColumn_;
        for (;;) {
            uint64_t starRow = size();
            for (uint64_t r = 0; r < size(); ++r) {
                if (mask_(r, column) == starred && !contains(sequence, r, column)) {
                    starRow = r;
                    break;
                }
            }
            if (starRow == size()) {
                break;
            }
            sequence.emplace_back(starRow, column);
            uint64_t primeColumn = size();
            for (uint64_t c = 0; c < size(); ++c) {
                if (mask_(starRow, c) == primed && !contains(sequence, starRow, c)) {
                    primeColumn = c;
                    break;
                }
            }
            if (primeColumn == size()) {
                break;
            }
            sequence.emplace_back(starRow, primeColumn);
            column = primeColumn;
        }
        for (const auto& [r, c] : sequence) {
            mask_(r, c) = mask_(r, c) == starred ? normal : starred;
        }
        for (uint64_t r = 0; r < size(); ++r) {
            for (uint64_t c = 0; c < size(); ++c) {
                if (mask_(r, c) == primed) {
                    mask_(r, c) = normal;
                }
            }
        }
        rowCover_.assign(size(), false);
        columnCover_.assign(size(), false);
        return 2;
    }

    /// Adds the smallest uncovered cost to the covered rows and takes it from the uncovered
    /// columns, which makes a new uncovered zero.
    int step5() {
        double h = std::numeric_limits<double>::max();
        for (uint64_t r = 0; r < size(); ++r) {
            if (rowCover_[r]) {
                continue;
            }
            for (uint64_t c = 0; c < size(); ++c) {
                if (!columnCover_[c] && matrix_(r, c) != 0.0 && matrix_(r, c) < h) {
                    h = matrix_(r, c);
                }
            }
        }
        for (uint64_t r = 0; r < size(); ++r) {
            for (uint64_t c = 0; c < size(); ++c) {
                if (rowCover_[r]) {
                    matrix_(r, c) += h;
                }
                if (!columnCover_[c]) {
                    matrix_(r, c) -= h;
                }
            }
        }
        return 3;
    }

    Matrix<int> mask_;
    Matrix<double> matrix_;
    std::vector<bool> rowCover_;
    std::vector<bool> columnCover_;
    uint64_t savedRow_ = 0;
    uint64_t savedColumn_ = 0;
};

}  // namespace varnello::pellin::modules
