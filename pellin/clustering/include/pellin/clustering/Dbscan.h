#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

namespace varnello {
namespace pellin {
namespace modules {

// Density-based clustering of n points of d float coordinates (row-major) on a grid of cells of
// side epsilon, so that all neighbours of a point lie in the 3^d cells around its own.
class Dbscan {
public:
    static constexpr std::int64_t UNVISITED = std::numeric_limits<std::int64_t>::max();
    static constexpr std::int64_t NOISE = UNVISITED - 1;

    Dbscan(float epsilon, std::int64_t minPoints) : epsilon_(epsilon), minPoints_(minPoints) {}

    // One label per point, in input order: 0 noise, -c a core point of cluster c, +c another
    // member of cluster c (c > 0).
    std::vector<std::int64_t> cluster(const float* points, std::size_t n, std::size_t d, int threads) const;

private:
    float epsilon_;
    std::int64_t minPoints_;
};

// Label equivalences found during a scan: every rule maps a label to a smaller one.
class MergeRules {
public:
    MergeRules() { rules_[Dbscan::NOISE] = 0; }
    void insert(std::int64_t a, std::int64_t b);
    // The smallest label equivalent to d.
    std::int64_t resolve(std::int64_t d) const;

private:
    std::map<std::int64_t, std::int64_t> rules_;
};

// The grid of one scan: points reordered so that every occupied cell's points are consecutive.
class CellIndex {
public:
    CellIndex(const float* points, std::size_t n, std::size_t d, float epsilon);

    std::size_t size() const noexcept { return n_; }
    // Coordinates of the point at position p (cell order).
    const float* point(std::size_t p) const noexcept { return &coordinates_[p * d_]; }
    // Input index of the point at position p.
    std::size_t inputIndex(std::size_t p) const noexcept { return inputs_[p]; }
    std::uint64_t cellOf(std::size_t p) const noexcept { return cells_[p]; }
    // Positions of all points in the cells around the given cell (itself included).
    void candidates(std::uint64_t cell, std::vector<std::size_t>& out) const;

private:
    std::size_t n_;
    std::size_t d_;
    std::vector<float> minimum_;
    std::vector<std::uint64_t> cellsPerDimension_;
    std::vector<std::size_t> order_;     // dimensions by increasing number of cells
    std::vector<std::uint64_t> stride_;  // per dimension (in order_ position)
    std::vector<float> coordinates_;
    std::vector<std::uint64_t> cells_;
    std::vector<std::size_t> inputs_;
    // Occupied cells in increasing cell number: first position and count.
    std::vector<std::uint64_t> occupied_;
    std::vector<std::size_t> first_;
    std::vector<std::size_t> count_;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
