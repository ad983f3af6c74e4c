/*
 * Counts the points that have no other point closer than a given radius. countIsolated() sorts the
 * points into cubic cells whose edge is the radius, so that only a point's own cell and the 26
 * around it need searching. entries_ holds the points sorted by cell key, cells_ the range of each
 * occupied cell, and slots_ with shift_ a hash table from key to cell. They are rebuilt on each
 * call and read by the const helpers, so one object serves one call at a time.
 */
#include <pellin/front_end/NoiseCounter.h>

#include <algorithm>
#include <cmath>

namespace varnello::pellin::modules {

namespace {

// 21 bits per axis: about two million cells each way.
constexpr std::int64_t CELL_LIMIT = (std::int64_t{1} << 20) - 1;

// Rounds down, not towards zero, so the cells on both sides of zero have equal width: with a
// radius of 0.5 the inverse is 2, 2.6 falls in cell 5 and -0.1 in cell -1. Points beyond the limit
// share the border cell, which costs time only, since within() compares real distances.
std::int64_t cellOf(float coordinate, float inverseSize) {
    const double scaled = std::floor(static_cast<double>(coordinate) * static_cast<double>(inverseSize));
    if (!(scaled > -static_cast<double>(CELL_LIMIT))) {
        return -CELL_LIMIT;  // also NaN (an infinite radius times an infinite coordinate)
    }
    if (scaled > static_cast<double>(CELL_LIMIT)) {
        return CELL_LIMIT;
    }
    return static_cast<std::int64_t>(scaled);
}

std::uint64_t keyOf(std::int64_t cx, std::int64_t cy, std::int64_t cz) {
    // Adding the limit moves a cell number into 0 to 2097150, which fits 21 bits. Three such parts
    // fill 63 bits without overlap, so different cells have different keys.
    const auto part = [](std::int64_t c) { return static_cast<std::uint64_t>(c + CELL_LIMIT) & 0x1FFFFFu; };
    return (part(cx) << 42) | (part(cy) << 21) | part(cz);
}

// Fibonacci hashing: the top bits of the key times 2^64 / phi.
std::size_t slotOf(std::uint64_t key, unsigned shift) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift);
}

bool finite(const NoiseCounter::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool within(const NoiseCounter::Point& a, const NoiseCounter::Point& b, float r2) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    // Strictly less: with a radius of 0.5, a point exactly 0.5 away is no neighbour.
    return dx * dx + dy * dy + dz * dz < r2;
}

}  // namespace

const NoiseCounter::Cell* NoiseCounter::findCell(std::uint64_t key) const {
    const std::size_t mask = slots_.size() - 1;
    // Linear probing from the key's home slot, wrapping by the mask because the size is a power of
    // two. The search ends because at least half of the slots are empty.
    for (std::size_t s = slotOf(key, shift_);; s = (s + 1) & mask) {
        const std::uint32_t slot = slots_[s];
        if (slot == 0) {
            return nullptr;
        }
        if (cells_[slot - 1].key == key) {
            return &cells_[slot - 1];
        }
    }
}

bool NoiseCounter::rangeHasNeighbour(const std::vector<Point>& points, std::uint32_t i, const Range& range,
                                     float r2) const {
    for (std::uint32_t k = range.begin; k < range.end; ++k) {
        const std::uint32_t j = entries_[k].index;
        // Only the point's own index is skipped, so a second point at the same position counts as
        // a neighbour.
        if (j != i && within(points[i], points[j], r2)) {
            return true;
        }
    }
    return false;
}

bool NoiseCounter::hasNeighbour(const std::vector<Point>& points, std::uint32_t i, const Range& own, std::int64_t cx,
                                std::int64_t cy, std::int64_t cz, float r2) const {
    // The point's own cell comes first because its range is already known and needs no lookup.
    if (rangeHasNeighbour(points, i, own, r2)) {
        return true;
    }
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
            for (std::int64_t dz = -1; dz <= 1; ++dz) {
                const std::int64_t x = cx + dx;
                const std::int64_t y = cy + dy;
                const std::int64_t z = cz + dz;
                // The centre cell is already done, and cells past the limit hold no points because
                // cellOf() clamps to it.
                if ((dx == 0 && dy == 0 && dz == 0) || std::abs(x) > CELL_LIMIT || std::abs(y) > CELL_LIMIT ||
                    std::abs(z) > CELL_LIMIT) {
                    continue;
                }
                const Cell* found = findCell(keyOf(x, y, z));
                if (found != nullptr && rangeHasNeighbour(points, i, found->range, r2)) {
                    return true;
                }
            }
        }
    }
    return false;
}

std::size_t NoiseCounter::countIsolated(const std::vector<Point>& points, float radius) {
    // The sign of the radius is ignored: -0.5 counts like 0.5.
    const float r = std::fabs(radius);
    const float r2 = r * r;
    if (!(r2 > 0.0f)) {
        return points.size();  // nothing is closer than nothing (NaN, 0, or a square below float's range)
    }
    const float inverse = 1.0f / r;
    std::size_t isolated = 0;
    entries_.clear();
    entries_.reserve(points.size());
    for (std::uint32_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        // A point with a NaN or infinite coordinate counts as isolated and gets no entry, so it is
        // nobody's neighbour either.
        if (!finite(p)) {
            ++isolated;
            continue;
        }
        entries_.push_back({keyOf(cellOf(p.x, inverse), cellOf(p.y, inverse), cellOf(p.z, inverse)), i});
    }
    // Sorting puts the points of a cell side by side, so one range describes it: keys 7, 7, 9 give
    // the ranges 0 to 2 and 2 to 3, the end excluded.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    cells_.clear();
    for (std::uint32_t k = 0; k < entries_.size();) {
        std::uint32_t end = k + 1;
        while (end < entries_.size() && entries_[end].key == entries_[k].key) {
            ++end;
        }
        cells_.push_back({entries_[k].key, Range{k, end}});
        k = end;
    }
    // The size is a power of two of at least twice the cell count, and shift_ keeps just enough
    // top bits to index it. For 3 cells the size goes 2, 4, 8 and the shift 63, 62, 61, which
    // leaves 3 bits for slots 0 to 7.
    std::size_t size = 2;
    shift_ = 63;
    while (size < 2 * cells_.size()) {
        size *= 2;
        --shift_;
    }
    slots_.assign(size, 0);
    for (std::uint32_t c = 0; c < cells_.size(); ++c) {
        std::size_t s = slotOf(cells_[c].key, shift_);
        while (slots_[s] != 0) {
            s = (s + 1) & (size - 1);
        }
        // Stored as index plus one, because 0 marks an empty slot.
        slots_[s] = c + 1;
    }
    for (const Cell& cell : cells_) {
        // All points of a range share one cell, so the first one gives the coordinates for the
        // whole range.
        const Point& first = points[entries_[cell.range.begin].index];
        const std::int64_t cx = cellOf(first.x, inverse);
        const std::int64_t cy = cellOf(first.y, inverse);
        const std::int64_t cz = cellOf(first.z, inverse);
        for (std::uint32_t k = cell.range.begin; k < cell.range.end; ++k) {
            if (!hasNeighbour(points, entries_[k].index, cell.range, cx, cy, cz, r2)) {
                ++isolated;
            }
        }
    }
    return isolated;
}

}  // namespace varnello::pellin::modules
