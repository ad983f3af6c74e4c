#pragma once

#include "munkres/Matrix.h"
#include "munkres/WorkingMatrix.h"

#include <algorithm>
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
 * Speed: O(n^3) for n = max(rows, columns), with no allocation after the solve's first few. The
 * steps keep their order of stars, primes and covers (rows from the top, columns from the left),
 * so among equal-cost assignments the same one wins as in the cell-by-cell formulation; only the
 * bookkeeping differs. Instead of adding to covered rows and subtracting from uncovered columns
 * cell by cell, the adjustments are kept per row and per column, and each uncovered row keeps its
 * smallest cell over the uncovered columns (its slack, with the leftmost column holding it). With
 * integer costs whose sums stay below 2^53 the arithmetic is exact and the result is the same cell
 * for cell; with fractional costs, assignments whose totals differ only by rounding may be chosen
 * differently.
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
        n_ = std::max(m.rows(), m.columns());
        links_.assign(links * n_, none);
        duals_.assign(duals * n_, 0.0);
        // The searches read columns, so the working matrix is held transposed from the start:
        // matrix_(c, r) is the cell of row r and column c, and its rows are reduced as columns.
        // Nothing else depends on the order of the cells. The largest finite cell is known from
        // the preparation: replace_infinites without its scan.
        const double largest = munkres_detail::prepareWorkingMatrix(m, matrix_, true);
        replaceInfinities(matrix_, largest == std::numeric_limits<double>::infinity() ? 0.0 : largest + 1.0);
        minimize_along_direction(matrix_, m.rows() < m.columns());
        minimize_along_direction(matrix_, m.rows() >= m.columns());
        uint64_t stars = starFirstZeros();
        if (stars < n_) {
            findCheapestFreeColumns();
        }
        for (; stars < n_; ++stars) {
            augment();
        }

        for (uint64_t r = 0; r < m.rows(); ++r) {
            for (uint64_t c = 0; c < m.columns(); ++c) {
                m(r, c) = -1.0;
            }
            if (starColumn(r) < m.columns()) {
                m(r, starColumn(r)) = 0.0;
            }
        }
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
                const bool take = cell != infinity && (replacement == infinity || cell > replacement);
                replacement = take ? cell : replacement;
            }
        }
        replaceInfinities(matrix, replacement == infinity ? 0.0 : replacement + 1.0);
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
    static void replaceInfinities(Matrix<double>& matrix, double replacement) {
        for (uint64_t r = 0; r < matrix.rows(); ++r) {
            for (uint64_t c = 0; c < matrix.columns(); ++c) {
                const double cell = matrix(r, c);
                matrix(r, c) = cell == std::numeric_limits<double>::infinity() ? replacement : cell;
            }
        }
    }

    static constexpr uint64_t none = std::numeric_limits<uint64_t>::max();

    // links_ holds nine arrays of n: per row its star's column, its prime's column, its cheapest
    // free column (a column without a star) and its place; per column its star's row; the free
    // columns in order; per place its row and the column of its slack; the rows whose cheapest
    // free column is being looked for. duals_ holds six: per place its row's slack and what the
    // adjustments added to that row; the cheapest cell of each row looked for; per row the level
    // at which it was covered; per column what the adjustments subtracted from it and the level
    // at which it was uncovered. A working cell is matrix_ + added(row) - subtracted(column).
    //
    // The rows still uncovered in a search take the first places (the others follow in no
    // order), so the passes over them read their slacks one after the other.
    //
    // Within a search the adjustments are not applied cell by cell: the level grows by each h
    // instead, an uncovered row's slack is kept as its smallest uncovered cell plus the level (so
    // it is a zero once it is at most the level), and the rows covered and the columns uncovered
    // meanwhile take their share when the search ends.
    enum Link {
        starColumns,
        primeColumns,
        cheapestFree,
        rowPlaces,
        starRows,
        freeColumns,
        placeRows,
        slackColumns,
        staleRows,
        links
    };
    enum Dual { slacks, addedToRow, staleCheapest, rowLevels, subtractedFromColumn, columnLevels, duals };

    uint64_t* link(Link array) { return &links_[array * n_]; }
    double* dual(Dual array) { return &duals_[array * n_]; }
    uint64_t& starColumn(uint64_t row) { return link(starColumns)[row]; }
    uint64_t& starRow(uint64_t column) { return link(starRows)[column]; }
    uint64_t& primeColumn(uint64_t row) { return link(primeColumns)[row]; }
    uint64_t& place(uint64_t row) { return link(rowPlaces)[row]; }
    double& subtracted(uint64_t column) { return dual(subtractedFromColumn)[column]; }

    // Within a search, a row is covered once it is primed (a primed row without a star ends the
    // search at once); a column is covered while its star's row is not.
    bool rowCovered(uint64_t row) { return primeColumn(row) != none; }
    bool columnCovered(uint64_t column) { return starRow(column) != none && !rowCovered(starRow(column)); }

    /// Stars, row by row, the first zero whose column holds no star yet; returns the star count.
    uint64_t starFirstZeros() {
        uint64_t stars = 0;
        for (uint64_t r = 0; r < n_; ++r) {
            for (uint64_t c = 0; c < n_; ++c) {
                if (matrix_(c, r) == 0.0 && starRow(c) == none) {
                    starColumn(r) = c;
                    starRow(c) = r;
                    ++stars;
                    break;
                }
            }
        }
        return stars;
    }

    /// Every free column has been uncovered in every search so far, so all share the same
    /// subtraction, and a row's cheapest free column is that of its smallest original cell
    /// (the leftmost on equal cells).
    void findCheapestFreeColumns() {
        free_ = 0;
        for (uint64_t c = 0; c < n_; ++c) {
            if (starRow(c) == none) {
                link(freeColumns)[free_++] = c;
            }
        }
        for (uint64_t r = 0; r < n_; ++r) {
            place(r) = r;
            link(placeRows)[r] = r;
            link(staleRows)[r] = r;
        }
        findCheapestFree(n_);
    }

    /// After column lost its freedom: the rows that found it cheapest look again.
    void replaceCheapestFree(uint64_t column) {
        uint64_t* const columns = link(freeColumns);
        free_ = static_cast<uint64_t>(std::remove(columns, columns + free_, column) - columns);
        uint64_t stale = 0;
        for (uint64_t r = 0; r < n_; ++r) {
            if (link(cheapestFree)[r] == column) {
                link(staleRows)[stale++] = r;
            }
        }
        findCheapestFree(stale);
    }

    /// The cheapest free column of the first count stale rows, reading the columns in order.
    void findCheapestFree(uint64_t count) {
        const uint64_t* rows = link(staleRows);
        double* cheapest = dual(staleCheapest);
        std::fill_n(cheapest, count, std::numeric_limits<double>::infinity());
        for (uint64_t i = 0; i < free_; ++i) {
            const uint64_t c = link(freeColumns)[i];
            const double* cells = &matrix_(c, 0);
            for (uint64_t j = 0; j < count; ++j) {
                if (cells[rows[j]] < cheapest[j]) {
                    cheapest[j] = cells[rows[j]];
                    link(cheapestFree)[rows[j]] = c;
                }
            }
        }
    }

    /// One search between two augmentations: covers the starred columns, primes uncovered zeros
    /// (the first uncovered row holding one, at its leftmost) and adjusts when none is left, until
    /// a prime falls in a row without a star; then the stars move along the path, one more star.
    void augment() {
        level_ = 0.0;
        open_ = n_;
        std::fill_n(link(primeColumns), n_, none);
        std::fill_n(dual(columnLevels), n_, 0.0);
        uint64_t row = none;
        for (uint64_t p = 0; p < n_; ++p) {
            const uint64_t r = link(placeRows)[p];
            const uint64_t column = link(cheapestFree)[r];
            dual(slacks)[p] = matrix_(column, r) + dual(addedToRow)[p] - subtracted(column);
            link(slackColumns)[p] = column;
            row = dual(slacks)[p] <= 0.0 ? std::min(row, r) : row;
        }
        for (;;) {
            if (row == none) {
                row = adjust();
            }
            primeColumn(row) = link(slackColumns)[place(row)];
            cover(row);
            if (starColumn(row) == none) {
                settleDuals();
                const uint64_t freed = moveStars(row);
                replaceCheapestFree(freed);
                return;
            }
            row = uncover(starColumn(row));
        }
    }

    /// Takes row out of the open rows (to the last open place), at the current level.
    void cover(uint64_t row) {
        dual(rowLevels)[row] = level_;
        const uint64_t from = place(row);
        const uint64_t to = --open_;
        const uint64_t other = link(placeRows)[to];
        std::swap(link(placeRows)[from], link(placeRows)[to]);
        std::swap(link(slackColumns)[from], link(slackColumns)[to]);
        std::swap(dual(slacks)[from], dual(slacks)[to]);
        std::swap(dual(addedToRow)[from], dual(addedToRow)[to]);
        place(other) = from;
        place(row) = to;
    }

    /// Takes column into the slacks of the open rows (on equal values the leftmost column stays,
    /// so a row's slack column is its first zero once the slack reaches the level); returns the
    /// first open row that now holds a zero, or none.
    uint64_t uncover(uint64_t column) {
        dual(columnLevels)[column] = level_;
        // Locals, so that the stores into the slacks need not reload them.
        const double* cells = &matrix_(column, 0);
        const uint64_t* rows = link(placeRows);
        const double* added = dual(addedToRow);
        double* slack = dual(slacks);
        uint64_t* slackColumn = link(slackColumns);
        // The cell minus what the column took, plus the level.
        const double offset = subtracted(column) - level_;
        const double level = level_;
        const uint64_t count = open_;
        uint64_t first = none;
        for (uint64_t p = 0; p < count; ++p) {
            const uint64_t r = rows[p];
            const double value = cells[r] + added[p] - offset;
            const double held = slack[p];
            const uint64_t heldColumn = slackColumn[p];
            // Whether a column improves a slack is a coin toss: selected without a branch.
            const bool better = (value < held) | ((value == held) & (column < heldColumn));
            const double lower = std::min(value, held);
            slack[p] = lower;
            slackColumn[p] = better ? column : heldColumn;
            first = lower <= level && r < first ? r : first;
        }
        return first;
    }

    /// Raises the level to the smallest open slack (adding h to the covered rows and taking it
    /// from the uncovered columns), which makes a new uncovered zero; returns the first row that
    /// holds one.
    uint64_t adjust() {
        const uint64_t* rows = link(placeRows);
        const double* slack = dual(slacks);
        double lowest = std::numeric_limits<double>::infinity();
        uint64_t first = none;
        for (uint64_t p = 0; p < open_; ++p) {
            const bool better = (slack[p] < lowest) | ((slack[p] == lowest) & (rows[p] < first));
            lowest = better ? slack[p] : lowest;
            first = better ? rows[p] : first;
        }
        level_ = lowest;
        return first;
    }

    /// Gives the rows covered and the columns uncovered during the search their adjustments.
    void settleDuals() {
        for (uint64_t p = open_; p < n_; ++p) {
            const uint64_t r = link(placeRows)[p];
            dual(addedToRow)[p] += level_ - dual(rowLevels)[r];
        }
        for (uint64_t c = 0; c < n_; ++c) {
            if (!columnCovered(c)) {
                subtracted(c) += level_ - dual(columnLevels)[c];
            }
        }
    }

    /// Stars the primes of the path that ends at the prime of row and unstars its stars: each
    /// prime takes the star of its column, whose row moves on to its own prime. Returns the
    /// column that was free.
    uint64_t moveStars(uint64_t row) {
        for (;;) {
            const uint64_t column = primeColumn(row);
            const uint64_t previous = starRow(column);
            starColumn(row) = column;
            starRow(column) = row;
            if (previous == none) {
                return column;
            }
            row = previous;
        }
    }

    Matrix<double> matrix_;
    std::vector<uint64_t> links_;
    std::vector<double> duals_;
    uint64_t n_ = 0;
    uint64_t open_ = 0;
    uint64_t free_ = 0;
    double level_ = 0.0;
};

}  // namespace varnello::pellin::modules
