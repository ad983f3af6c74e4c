#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <clustering/ClusterTypes.h>
#include <logging_manager/LoggedComponent.h>
#include <ytl/Producer.h>

namespace varnello {

class SettingsManager;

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

// Connected components of occupied grid cells: every valid point takes the identifier of its
// cell's component. P is the position column that is clustered, T... the columns of the cloud.
template <class P, class... T>
class CCClusterer : public ytl::Producer<ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, ytl::ClusterID, T...>>,
                    public LoggedComponent {
public:
    using InputCloud = ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, T...>;
    using OutputCloud = ytl::Cloud<varnello::modules::CloudHeader, ytl::SoA, ytl::ClusterID, T...>;

    static constexpr std::uint8_t OCCUPIED = 1;
    static constexpr std::uint8_t MAX_HEIGHT = 2;

    CCClusterer();
    ~CCClusterer() override;

    void loadSettings(SettingsManager& settings);

    // Labels the cloud and emits it before returning.
    void cluster(InputCloud cloud);

    std::uint8_t mode() const noexcept { return mode_; }
    float cellSize() const noexcept { return cellSize_; }
    bool diagonalsAreNeighbors() const noexcept { return diagonals_; }
    float heightDiff() const noexcept { return heightDiff_; }

private:
    void labelComponents(OccupancyGrid& grid) const;
    std::vector<std::size_t> neighbours(const OccupancyGrid& grid, std::size_t cell) const;

    std::uint8_t mode_ = OCCUPIED;
    float cellSize_ = 0.1f;
    bool diagonals_ = true;
    float heightDiff_ = 0.5f;

    // Clouds without a valid point, counted per frame variant to thin out the message.
    static std::uint64_t emptyClouds_;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
