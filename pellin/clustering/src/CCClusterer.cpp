#include <clustering/CCClusterer.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace {
// Grid extents are capped so that a (row, column) pair always fits one 64-bit key. A box wider
// than this many cells (a far outlier at a tiny cell size) gets its far points clamped into the
// last cell instead of asking for unbounded memory or overflowing an index.
constexpr double MAX_CELLS_PER_AXIS = 2147483647.0;

std::int64_t cellsFor(double extent, double cellSize) {
    const double cells = std::floor(extent / cellSize) + 1.0;
    return static_cast<std::int64_t>(std::min(cells, MAX_CELLS_PER_AXIS));
}

std::int64_t clampIndex(double position, std::int64_t count) {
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
    if (!(cellSize > 0.0)) {
        throw std::runtime_error("Cell size of grid must be greater than zero");
    }
    columns_ = cellsFor(xMax - xMin, cellSize);
    rows_ = cellsFor(yMax - yMin, cellSize);
    xMax_ = xMin + static_cast<double>(columns_) * cellSize;
    yMax_ = yMin + static_cast<double>(rows_) * cellSize;
}

std::pair<std::int64_t, std::int64_t> OccupancyGrid::locate(double x, double y) const noexcept {
    const double row = (y - yMin_) / (yMax_ - yMin_) * static_cast<double>(rows_);
    const double column = (x - xMin_) / (xMax_ - xMin_) * static_cast<double>(columns_);
    return {clampIndex(row, rows_), clampIndex(column, columns_)};
}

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

std::optional<std::size_t> OccupancyGrid::find(std::int64_t row, std::int64_t column) const {
    const std::uint64_t key =
        static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(columns_) + static_cast<std::uint64_t>(column);
    const auto position = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (position == keys_.end() || *position != key) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(position - keys_.begin());
}

const OccupancyGrid::Cell* OccupancyGrid::at(std::int64_t row, std::int64_t column) const {
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) {
        throw std::out_of_range("Attempted to access value outside of grid");
    }
    const std::optional<std::size_t> number = find(row, column);
    return number ? &cells_[*number] : nullptr;
}

template <class P, class... T>
std::uint64_t CCClusterer<P, T...>::emptyClouds_ = 0;

template <class P, class... T>
CCClusterer<P, T...>::CCClusterer() = default;

template <class P, class... T>
CCClusterer<P, T...>::~CCClusterer() = default;

template <class P, class... T>
void CCClusterer<P, T...>::loadSettings(SettingsManager& settings) {
    const std::string mode = settings.get<std::string>("mode", mode_ == OCCUPIED ? "occupied" : "maxHeight");
    mode_ = mode == "occupied" ? OCCUPIED : MAX_HEIGHT;
    cellSize_ = settings.get<float>("cellSize", cellSize_);
    diagonals_ = settings.get<bool>("diagonalsAreNeighbors", diagonals_);
    if (settings.exists("MaxHeight")) {
        settings.pathPush("MaxHeight");
        heightDiff_ = settings.get<float>("heightDiff", heightDiff_);
        settings.pathPop();
    }
}

template <class P, class... T>
std::vector<std::size_t> CCClusterer<P, T...>::neighbours(const OccupancyGrid& grid, std::size_t cell) const {
    std::vector<std::size_t> result;
    const auto place = grid.placeOf(cell);
    const float height = grid.cell(cell).maxHeight;
    for (int di = -1; di <= 1; ++di) {
        for (int dj = -1; dj <= 1; ++dj) {
            if ((di == 0 && dj == 0) || (!diagonals_ && di != 0 && dj != 0)) {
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
            if (mode_ == MAX_HEIGHT && !(heightDiff_ > std::fabs(height - grid.cell(*other).maxHeight))) {
                continue;
            }
            result.push_back(*other);
        }
    }
    return result;
}

template <class P, class... T>
void CCClusterer<P, T...>::labelComponents(OccupancyGrid& grid) const {
    std::vector<std::size_t> pending;
    for (std::size_t start = 0; start < grid.cellCount(); ++start) {
        if (grid.cell(start).label != 0) {
            continue;
        }
        const std::uint32_t label = ytl::ClusterID::next().value;
        grid.cell(start).label = label;
        pending.assign(1, start);
        while (!pending.empty()) {
            const std::size_t current = pending.back();
            pending.pop_back();
            for (std::size_t next : neighbours(grid, current)) {
                if (grid.cell(next).label == 0) {
                    grid.cell(next).label = label;
                    pending.push_back(next);
                }
            }
        }
    }
}

template <class P, class... T>
void CCClusterer<P, T...>::cluster(InputCloud cloud) {
    const ytl::Slice<P>& points = cloud.template getSlice<P>();
    const std::size_t count = points.size();

    float xMin = std::numeric_limits<float>::max();
    float yMin = xMin;
    float xMax = -xMin;
    float yMax = -xMin;
    std::size_t valid = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const P& p = points[i];
        if (!varnello::modules::isFinitePoint(p)) {
            continue;
        }
        xMin = std::min(xMin, p.x);
        yMin = std::min(yMin, p.y);
        xMax = std::max(xMax, p.x);
        yMax = std::max(yMax, p.y);
        ++valid;
    }

    varnello::modules::LabelColumn labels(cloud.size());
    if (valid == 0) {
        if (emptyClouds_++ % 100 == 0) {
            getLogger().debugStream()
                << "Point cloud slotted into CCCluster did not have enough valid points to create a grid";
        }
    } else {
        OccupancyGrid grid(xMin, yMin, xMax, yMax, static_cast<double>(cellSize_));
        std::vector<std::pair<std::int64_t, std::int64_t>> places;
        std::vector<float> heights;
        std::vector<std::size_t> owners;
        places.reserve(valid);
        heights.reserve(valid);
        owners.reserve(valid);
        for (std::size_t i = 0; i < count; ++i) {
            const P& p = points[i];
            if (varnello::modules::isFinitePoint(p)) {
                places.push_back(grid.locate(p.x, p.y));
                heights.push_back(p.z);
                owners.push_back(i);
            }
        }
        const std::vector<std::size_t> cellOf = grid.occupy(places, heights);
        labelComponents(grid);
        for (std::size_t k = 0; k < owners.size(); ++k) {
            labels[owners[k]] = ytl::ClusterID(grid.cell(cellOf[k]).label);
        }
    }
    this->produce(varnello::modules::attachLabels(labels, std::move(cloud)));
}

template class CCClusterer<ytl::Cart<float, frames::World>, ytl::Cart<float, frames::World>,
                           ytl::Cart<float, ytl::Default>, varnello::modules::PolarPoint, ytl::Intensity<float>>;
template class CCClusterer<ytl::Cart<float, frames::Vehicle>, ytl::Cart<float, frames::Vehicle>,
                           ytl::Cart<float, ytl::Default>, varnello::modules::PolarPoint, ytl::Intensity<float>>;

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
