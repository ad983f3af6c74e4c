#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace varnello::pellin::modules {

/**
 * A small owning dense matrix, stored row by row in one vector.
 *
 * Copies are deep (the vector is copied), so a copied matrix never shares or frees another's
 * storage. Element access does not check its bounds.
 *
 * Threading: a matrix belongs to the thread that uses it; nothing inside is synchronised.
 */
template <typename T>
class Matrix {
public:
    Matrix() = default;
    Matrix(uint64_t rows, uint64_t columns, T value) { resize(rows, columns, value); }

    T& operator()(uint64_t row, uint64_t column) { return cells_[row * columns_ + column]; }
    const T& operator()(uint64_t row, uint64_t column) const { return cells_[row * columns_ + column]; }

    uint64_t rows() const { return rows_; }
    uint64_t columns() const { return columns_; }
    bool empty() const { return cells_.empty(); }

    /// Reshapes to rows x columns: the overlapping top-left block keeps its cells, every other
    /// cell holds value. A size of 0 in either dimension leaves the matrix empty.
    void resize(uint64_t rows, uint64_t columns, T value) {
        if (rows == 0 || columns == 0) {
            clear();
            return;
        }
        std::vector<T> cells(rows * columns, value);
        const uint64_t keepRows = std::min(rows, rows_);
        const uint64_t keepColumns = std::min(columns, columns_);
        for (uint64_t r = 0; r < keepRows; ++r) {
            std::copy_n(cells_.begin() + r * columns_, keepColumns, cells.begin() + r * columns);
        }
        cells_.swap(cells);
        rows_ = rows;
        columns_ = columns;
    }

    void clear() {
        cells_.clear();
        rows_ = 0;
        columns_ = 0;
    }

    /// The largest cell, scanning row by row from (0, 0) and taking a cell only when it compares
    /// greater; +infinity when a cell is +infinity. The matrix must not be empty.
    T max() const {
        T largest = cells_.front();
        for (const T& cell : cells_) {
            if (cell > largest) {
                largest = cell;
            }
        }
        return largest;
    }

private:
    std::vector<T> cells_;
    uint64_t rows_ = 0;
    uint64_t columns_ = 0;
};

}  // namespace varnello::pellin::modules
