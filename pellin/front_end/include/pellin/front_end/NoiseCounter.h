#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnello::pellin::modules {

/// Counts isolated points: those with no other point closer than a radius (squared distances
/// compared strictly, in single precision, as a k-d tree's radius search does).
///
/// A hash grid of cells one radius wide: two points closer than the radius lie in the same or in
/// adjacent cells, so each point is compared with the points of at most 27 cells, and the search
/// for a point ends at its first neighbour. Cell indices are clamped to a fixed range, which keeps
/// huge coordinates in range and can only merge far cells, never split near ones. A point with an
/// infinite coordinate has no neighbour (its differences are infinite or NaN). The scratch buffers
/// are kept between calls, so a steady cloud size allocates nothing.
///
/// Threading: one call at a time per object. Failure: none (memory aside).
class NoiseCounter {
public:
    struct Point {
        float x, y, z;
    };

    /// The number of points of `points` that have no other point within `radius` (a radius that
    /// is 0 or NaN gives every point; a negative one counts as its magnitude).
    std::size_t countIsolated(const std::vector<Point>& points, float radius);

private:
    struct Entry {
        std::uint64_t key;
        std::uint32_t index;
    };
    struct Range {
        std::uint32_t begin, end;
    };
    struct Cell {
        std::uint64_t key;
        Range range;
    };

    bool hasNeighbour(const std::vector<Point>& points, std::uint32_t i, const Range& own, std::int64_t cx,
                      std::int64_t cy, std::int64_t cz, float r2) const;
    bool rangeHasNeighbour(const std::vector<Point>& points, std::uint32_t i, const Range& range, float r2) const;

    /// The cell of a key, or nothing.
    const Cell* findCell(std::uint64_t key) const;

    std::vector<Entry> entries_;
    std::vector<Cell> cells_;
    /// Open addressing over cells_: index + 1 per slot, 0 free; a power of two at least twice the
    /// cells, so probes are short and a steady cloud size reuses every buffer.
    std::vector<std::uint32_t> slots_;
    unsigned shift_ = 64;
};

}  // namespace varnello::pellin::modules
