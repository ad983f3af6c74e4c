/*
 * Solves an assignment problem in place by starring, priming and covering zeros. The solve method
 * works on a prepared square copy, stars zeros greedily, then repeats until each column holds a
 * star: prime uncovered zeros, adjust the costs whenever none is left, and augment the stars along
 * a path. The steps share the marks and covers, and augment starts from the prime that primeZeros
 * saved last, so their order is fixed.
 */
#pragma once

#include "munkres/Matrix.h"
#include "munkres/Munkres.h"
#include "munkres/WorkingMatrix.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace varnello::pellin::modules::testing {

/**
 * The step formulation of stars, primes and covers done cell by cell, as slowly as it reads
 * (up to O(n^4)): the reference the fast solver must match, result for result on integer costs.
 * It shares the preparation (sanitizing, padding, normalizing, infinities, reductions) with the
 * solver and redoes only the steps.
 */
class LiteralMunkres {
public:
    void solve(Matrix<double>& m) {
        munkres_detail::prepareWorkingMatrix(m, matrix_, false);
        Munkres<double>::replace_infinites(matrix_);
        Munkres<double>::minimize_along_direction(matrix_, m.rows() >= m.columns());
        Munkres<double>::minimize_along_direction(matrix_, m.rows() < m.columns());
        n_ = matrix_.rows();
        mask_ = Matrix<int>(n_, n_, normal);
        rowCover_.assign(n_, false);
        columnCover_.assign(n_, false);
        // Greedy start: a row stars its first zero in a column without a star, so an all-zero 3 x
        // 3 matrix gets the diagonal. Here columnCover_ only marks taken columns; it is cleared
        // before the real covering.
        for (uint64_t r = 0; r < n_; ++r) {
            for (uint64_t c = 0; c < n_; ++c) {
                if (matrix_(r, c) == 0.0 && !columnCover_[c]) {
                    mask_(r, c) = starred;
                    columnCover_[c] = true;
                    break;
                }
            }
        }
        columnCover_.assign(n_, false);
        while (coverStarredColumns() < n_) {
            while (!primeZeros()) {
                adjust();
            }
            augment();
        }
        // Only cells of m are written, so stars in the padding vanish and a row or column matched
        // to padding reads -1 throughout.
        for (uint64_t r = 0; r < m.rows(); ++r) {
            for (uint64_t c = 0; c < m.columns(); ++c) {
                m(r, c) = mask_(r, c) == starred ? 0.0 : -1.0;
            }
        }
    }

private:
    static constexpr int normal = 0;
    static constexpr int starred = 1;
    static constexpr int primed = 2;

    uint64_t find(uint64_t row, int mark) const {
        for (uint64_t c = 0; c < n_; ++c) {
            if (mask_(row, c) == mark) {
                return c;
            }
        }
        return n_;
    }

    uint64_t coverStarredColumns() {
        uint64_t covered = 0;
        for (uint64_t c = 0; c < n_; ++c) {
            for (uint64_t r = 0; r < n_; ++r) {
                // This only adds covers, so it relies on solve and augment having cleared them
                // beforehand.
                columnCover_[c] = columnCover_[c] || mask_(r, c) == starred;
            }
            covered += columnCover_[c] ? 1 : 0;
        }
        return covered;
    }

    /// Primes the first uncovered zero, scanning from the top each time, until a prime has no
    /// star in its row (true) or no uncovered zero is left (false).
    bool primeZeros() {
        for (;;) {
            uint64_t row = n_;
            uint64_t column = n_;
            for (uint64_t r = 0; r < n_ && row == n_; ++r) {
                for (uint64_t c = 0; c < n_ && !rowCover_[r]; ++c) {
                    if (!columnCover_[c] && matrix_(r, c) == 0.0) {
                        row = r;
                        column = c;
                        break;
                    }
                }
            }
            if (row == n_) {
                return false;
            }
            // This overwrites no star: a star stays covered by its column or, once that is
            // uncovered, by its row.
            mask_(row, column) = primed;
            savedRow_ = row;
            savedColumn_ = column;
            const uint64_t star = find(row, starred);
            if (star == n_) {
                return true;
            }
            // The row now covers the star instead of its column. Uncovering the column can expose
            // a zero in an earlier row, hence the fresh scan.
            rowCover_[row] = true;
            columnCover_[star] = false;
        }
    }

    // Walks from the saved prime to the star in its column, on to the prime in that star's row,
    // and so on until a column has no star. Flipping the path gains one star: with a star at
    // (0,0), primes at (0,1) and (1,0) and a start at (1,0), the stars end up at (1,0) and (0,1).
    void augment() {
        std::vector<std::pair<uint64_t, uint64_t>> path{{savedRow_, savedColumn_}};
        for (;;) {
            const uint64_t column = path.back().second;
            uint64_t row = 0;
            while (row < n_ && mask_(row, column) != starred) {
                ++row;
            }
            if (row == n_) {
                break;
            }
            path.emplace_back(row, column);
            const uint64_t prime = find(row, primed);
            if (prime == n_) {
                break;
            }
            path.emplace_back(row, prime);
        }
        for (const auto& [r, c] : path) {
            mask_(r, c) = mask_(r, c) == starred ? normal : starred;
        }
        for (uint64_t r = 0; r < n_; ++r) {
            for (uint64_t c = 0; c < n_; ++c) {
                mask_(r, c) = mask_(r, c) == primed ? normal : mask_(r, c);
            }
        }
        rowCover_.assign(n_, false);
        columnCover_.assign(n_, false);
    }

    void adjust() {
        double h = std::numeric_limits<double>::max();
        for (uint64_t r = 0; r < n_; ++r) {
            for (uint64_t c = 0; c < n_; ++c) {
                if (!rowCover_[r] && !columnCover_[c] && matrix_(r, c) != 0.0 && matrix_(r, c) < h) {
                    h = matrix_(r, c);
                }
            }
        }
        // Net effect: uncovered cells lose h, doubly covered cells gain h, and cells covered once
        // keep their value. Stars and primes are covered once here, so their zeros survive, while
        // the smallest uncovered cell becomes a new zero to prime.
        for (uint64_t r = 0; r < n_; ++r) {
            for (uint64_t c = 0; c < n_; ++c) {
                if (rowCover_[r]) {
                    matrix_(r, c) += h;
                }
                if (!columnCover_[c]) {
                    matrix_(r, c) -= h;
                }
            }
        }
    }

    Matrix<int> mask_;
    Matrix<double> matrix_;
    std::vector<bool> rowCover_;
    std::vector<bool> columnCover_;
    uint64_t savedRow_ = 0;
    uint64_t savedColumn_ = 0;
    uint64_t n_ = 0;
};

}  // namespace varnello::pellin::modules::testing
