/*
 * Groups positions by laying a horizontal grid over their bounding box and joining occupied cells
 * that touch. The label method drops non-finite positions, then labelAll sizes the grid, locates
 * each position, has occupy build the cells and labelGrid flood them, and copies each cell's label
 * to its positions. Only occupied cells are stored, in ascending key order, so memory follows the
 * number of points and not the area. That order is what the binary search in find relies on, and
 * occupy must run before labelGrid.
 */
#include <pellin/clustering/CellComponents.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace varnello {
namespace pellin {
namespace modules {

namespace {
// Grid extents are capped so that a (row, column) pair always fits one 64-bit key. A box wider
// than this many cells (a far outlier at a tiny cell size) gets its far points clamped into the
// last cell instead of asking for unbounded memory or overflowing an index.
constexpr double MAX_CELLS_PER_AXIS = 2147483647.0;

// The extra cell gives a point on the upper edge a place: extent 1.0 with cell size 0.25 yields 5
// cells, and the edge point gets index 4. An extent of zero still yields one cell. The cap is
// applied before the cast, as converting a double too large for the integer is undefined.
std::int64_t cellsFor(double extent, double cellSize) {
    const double cells = std::floor(extent / cellSize) + 1.0;
    return static_cast<std::int64_t>(std::min(cells, MAX_CELLS_PER_AXIS));
}

std::int64_t clampIndex(double position, std::int64_t count) {
    // The negated test also sends NaN to cell 0, where a plain "position < 0" would let it through
    // to the cast.
    if (!(position >= 0.0)) {
        return 0;
    }
    if (position >= static_cast<double>(count)) {
        return count - 1;
    }
    return static_cast<std::int64_t>(position);
}
}  // namespace

OccupancyGrid::OccupancyGrid(double xMin, double yMin, double xMax, double yMax, double cellSize)
    : xMin_(xMin), yMin_(yMin) {
    if (xMin > xMax || yMin > yMax) {
        throw std::runtime_error("Grid must be initialized with x_max >= x_min and y_max >= y_min");
    }
    // Written as a negation so that a NaN cell size is rejected too.
    if (!(cellSize > 0.0)) {
        throw std::runtime_error("Cell size of grid must be greater than zero");
    }
    columns_ = cellsFor(xMax - xMin, cellSize);
    rows_ = cellsFor(yMax - yMin, cellSize);
    // The upper bounds are recomputed from the cell counts, so that locate divides by a span of
    // whole cells and not by the raw extent.
    xMax_ = xMin + static_cast<double>(columns_) * cellSize;
    yMax_ = yMin + static_cast<double>(rows_) * cellSize;
}

// Returns row before column, so y comes first although x is the first argument.
std::pair<std::int64_t, std::int64_t> OccupancyGrid::locate(double x, double y) const noexcept {
    const double row = (y - yMin_) / (yMax_ - yMin_) * static_cast<double>(rows_);
    const double column = (x - xMin_) / (xMax_ - xMin_) * static_cast<double>(columns_);
    return {clampIndex(row, rows_), clampIndex(column, columns_)};
}

// Sorting by cell key brings the positions of one cell together, so a single pass can open a cell
// at each new key and raise its maximum height for the rest. With 5 columns, row 2, column 3 has
// key 13. Needs one height per place; the result gives each place's cell number in input order.
// Earlier contents are discarded, and new cells start with label 0, which labelGrid reads as
// unlabelled.
std::vector<std::size_t> OccupancyGrid::occupy(const std::vector<std::pair<std::int64_t, std::int64_t>>& places,
                                               const std::vector<float>& heights) {
    const std::uint64_t width = static_cast<std::uint64_t>(columns_);
    std::vector<std::pair<std::uint64_t, std::size_t>> order;
    order.reserve(places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
        order.emplace_back(
            static_cast<std::uint64_t>(places[i].first) * width + static_cast<std::uint64_t>(places[i].second), i);
    }
    std::sort(order.begin(), order.end());
    std::vector<std::size_t> cellOf(places.size());
    keys_.clear();
    cells_.clear();
    for (const auto& entry : order) {
        if (keys_.empty() || keys_.back() != entry.first) {
            keys_.push_back(entry.first);
            cells_.push_back(Cell{heights[entry.second], 0});
        } else {
            cells_.back().maxHeight = std::max(cells_.back().maxHeight, heights[entry.second]);
        }
        cellOf[entry.second] = keys_.size() - 1;
    }
    return cellOf;
}

// Does no bounds check: with 5 columns, row 1, column 5 would give key 10, which is row 2, column
// 0. Callers therefore check the range first.
std::optional<std::size_t> OccupancyGrid::find(std::int64_t row, std::int64_t column) const {
    const std::uint64_t key =
        static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(columns_) + static_cast<std::uint64_t>(column);
    const auto position = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (position == keys_.end() || *position != key) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(position - keys_.begin());
}

// Null means the place is inside the grid but empty; a place outside throws. The pointer refers
// into the cell vector, so it does not outlive the next occupy.
const OccupancyGrid::Cell* OccupancyGrid::at(std::int64_t row, std::int64_t column) const {
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) {
        throw std::out_of_range("Attempted to access value outside of grid");
    }
    const std::optional<std::size_t> number = find(row, column);
    return number ? &cells_[*number] : nullptr;
}

void CellComponents::neighbours(const OccupancyGrid& grid, std::size_t cell, std::vector<std::size_t>& out) const {
    out.clear();
    const auto place = grid.placeOf(cell);
    const float height = grid.cell(cell).maxHeight;
    for (int di = -1; di <= 1; ++di) {
        for (int dj = -1; dj <= 1; ++dj) {
            if ((di == 0 && dj == 0) || (!settings_.diagonalsAreNeighbors && di != 0 && dj != 0)) {
                continue;
            }
            const std::int64_t row = place.first + di;
            const std::int64_t column = place.second + dj;
            if (row < 0 || row >= grid.rows() || column < 0 || column >= grid.columns()) {
                continue;
            }
            const std::optional<std::size_t> other = grid.find(row, column);
            if (!other) {
                continue;
            }
            // The comparison is strict: with heightDiff 0.5, cells of heights 1.0 and 1.5 are not
            // linked. Only adjacent cells are compared, so a gentle slope can still join cells
            // whose heights differ by far more.
            if (settings_.mode == Settings::MAX_HEIGHT &&
                !(settings_.heightDiff > std::fabs(height - grid.cell(*other).maxHeight))) {
                continue;
            }
            out.push_back(*other);
        }
    }
}

// Cells are labelled 1, 2, ... in scan order by a flood fill from each unlabelled cell.
void CellComponents::labelGrid(OccupancyGrid& grid) const {
    // An explicit stack replaces recursion, so a large component cannot exhaust the call stack.
    std::vector<std::size_t> pending;
    std::vector<std::size_t> around;
    std::uint32_t label = 0;
    for (std::size_t start = 0; start < grid.cellCount(); ++start) {
        if (grid.cell(start).label != 0) {
            continue;
        }
        grid.cell(start).label = ++label;
        pending.assign(1, start);
        while (!pending.empty()) {
            const std::size_t current = pending.back();
            pending.pop_back();
            neighbours(grid, current, around);
            for (std::size_t next : around) {
                if (grid.cell(next).label == 0) {
                    // Labelling before pushing keeps a cell from being queued twice when several
                    // neighbours reach it.
                    grid.cell(next).label = label;
                    pending.push_back(next);
                }
            }
        }
    }
}

varnello::modules::LocalLabels CellComponents::label(std::vector<varnello::modules::Position3> positions) const {
    return varnello::modules::clusterFinitePositions(
        std::move(positions),
        [this](std::vector<varnello::modules::Position3> finite) { return labelAll(std::move(finite)); });
}

varnello::modules::LocalLabels CellComponents::labelAll(std::vector<varnello::modules::Position3> positions) const {
    varnello::modules::LocalLabels result;
    if (positions.empty()) {
        return result;
    }
    float xMin = std::numeric_limits<float>::max();
    float yMin = xMin;
    float xMax = -xMin;
    float yMax = -xMin;
    for (const auto& p : positions) {
        xMin = std::min(xMin, p.x);
        yMin = std::min(yMin, p.y);
        xMax = std::max(xMax, p.x);
        yMax = std::max(yMax, p.y);
    }
    OccupancyGrid grid(xMin, yMin, xMax, yMax, static_cast<double>(settings_.cellSize));
    std::vector<std::pair<std::int64_t, std::int64_t>> places;
    std::vector<float> heights;
    places.reserve(positions.size());
    heights.reserve(positions.size());
    for (const auto& p : positions) {
        places.push_back(grid.locate(p.x, p.y));
        heights.push_back(p.z);
    }
    // The count is saved because the swap on the next line frees the positions, whose places and
    // heights are already copied out.
    const std::size_t count = positions.size();
    std::vector<varnello::modules::Position3>().swap(positions);
    const std::vector<std::size_t> cellOf = grid.occupy(places, heights);
    labelGrid(grid);
    result.labels.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t label = grid.cell(cellOf[k]).label;
        result.labels[k] = label;
        // Labels run from 1 without gaps and each stored cell holds a position, so the largest
        // label is the number of clusters.
        result.count = std::max(result.count, label);
    }
    return result;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
