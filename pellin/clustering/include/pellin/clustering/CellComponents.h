#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <pellin/clustering/Labelling.h>

namespace varnello {
namespace pellin {
namespace modules {

// The occupied cells of one cloud on a horizontal grid of square cells. Only occupied cells are
// stored (sorted in scan order: rows by increasing y, then columns by increasing x), so memory
// follows the number of points, never the extent of the box or the cell size.
class OccupancyGrid {
public:
    struct Cell {
        float maxHeight;
        std::uint32_t label;
    };

    // Covers the box with whole cells. Throws std::runtime_error for an inverted box or a cell
    // size that is not positive.
    OccupancyGrid(double xMin, double yMin, double xMax, double yMax, double cellSize);

    std::int64_t rows() const noexcept { return rows_; }
    std::int64_t columns() const noexcept { return columns_; }

    // The (row, column) of a position, clamped into the grid.
    std::pair<std::int64_t, std::int64_t> locate(double x, double y) const noexcept;

    // Occupies the cells of the given (row, column, height) entries, one per point; returns per
    // entry the number of its cell.
    std::vector<std::size_t> occupy(const std::vector<std::pair<std::int64_t, std::int64_t>>& places,
                                    const std::vector<float>& heights);

    // The cell at (row, column), or nothing when unoccupied; std::out_of_range "Attempted to
    // access value outside of grid" for a place outside the grid.
    const Cell* at(std::int64_t row, std::int64_t column) const;

    std::size_t cellCount() const noexcept { return keys_.size(); }
    Cell& cell(std::size_t number) { return cells_[number]; }
    const Cell& cell(std::size_t number) const { return cells_[number]; }
    std::pair<std::int64_t, std::int64_t> placeOf(std::size_t number) const noexcept {
        return {static_cast<std::int64_t>(keys_[number] / static_cast<std::uint64_t>(columns_)),
                static_cast<std::int64_t>(keys_[number] % static_cast<std::uint64_t>(columns_))};
    }
    // The number of the cell at an inside place, if occupied.
    std::optional<std::size_t> find(std::int64_t row, std::int64_t column) const;

private:
    double xMin_;
    double yMin_;
    double xMax_;
    double yMax_;
    std::int64_t rows_;
    std::int64_t columns_;
    std::vector<std::uint64_t> keys_;
    std::vector<Cell> cells_;
};

// Connected components of the occupied cells of a horizontal grid: every position takes the
// component of its cell. Components are numbered in the scan order of their first cell (rows by
// increasing y, then columns by increasing x). Holds only its settings: one instance may label
// from several threads at once.
class CellComponents {
public:
    struct Settings {
        static constexpr std::uint8_t OCCUPIED = 1;    // any two occupied neighbour cells join
        static constexpr std::uint8_t MAX_HEIGHT = 2;  // they join only when their heights are close
        std::uint8_t mode = OCCUPIED;
        // Side of a square cell, metres. Labelling positions with a side that is not positive
        // throws std::runtime_error.
        float cellSize = 0.1f;
        // Whether the four diagonal cells are neighbours too.
        bool diagonalsAreNeighbors = true;
        // In MAX_HEIGHT mode, neighbours join when their highest points differ by less, metres.
        float heightDiff = 0.5f;
    };

    explicit CellComponents(const Settings& settings) : settings_(settings) {}

    // The labels of the positions, one per position in input order; a position with an infinite or
    // NaN coordinate stays unlabelled. The positions
    // are taken over and let go as soon as they are placed, to keep the peak of memory low.
    varnello::modules::LocalLabels label(std::vector<varnello::modules::Position3> positions) const;

private:
    varnello::modules::LocalLabels labelAll(std::vector<varnello::modules::Position3> positions) const;
    void labelGrid(OccupancyGrid& grid) const;
    void neighbours(const OccupancyGrid& grid, std::size_t cell, std::vector<std::size_t>& out) const;

    Settings settings_;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
