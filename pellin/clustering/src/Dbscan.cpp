/*
 * Density clustering over a grid. CellIndex sorts the points by grid cell, so that the neighbours
 * of a point are found in the cells around its own. Dbscan::cluster then makes one sequential pass
 * in that order, giving core points negative labels and border points positive ones, while
 * MergeRules records which labels turn out to mean the same cluster. A last parallel pass replaces
 * each label by its resolved one and writes it back at the point's input position.
 */
#include <pellin/clustering/Dbscan.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace varnello {
namespace pellin {
namespace modules {

// Records that label a belongs to the lower label b. A label has one target, so when a already has
// one, the lower target is kept and the other is linked to it in the next round. With 9 to 4
// stored, adding 9 to 6 keeps 9 to 4 and adds 6 to 4; adding 9 to 2 changes the rule to 9 to 2 and
// adds 4 to 2. The loop ends because a falls in every round.
void MergeRules::insert(std::int64_t a, std::int64_t b) {
    while (true) {
        if (b >= a || a >= Dbscan::NOISE) {
            return;
        }
        const auto found = rules_.find(a);
        if (found == rules_.end()) {
            rules_[a] = b;
            return;
        }
        const std::int64_t c = found->second;
        if (b >= c) {
            a = b;
            b = c;
        } else {
            found->second = b;
            a = c;
        }
    }
}

// Follows the rules down to a label that has none: with 9 to 4 and 4 to 2, both 9 and 4 give 2.
// Targets are always lower than their keys, so there can be no cycle. NOISE is never a key and
// comes back unchanged.
std::int64_t MergeRules::resolve(std::int64_t d) const {
    for (auto found = rules_.find(d); found != rules_.end() && found->second < Dbscan::NOISE; found = rules_.find(d)) {
        d = found->second;
    }
    return d;
}

CellIndex::CellIndex(const float* points, std::size_t n, std::size_t d, float epsilon)
    : n_(n), d_(d), minimum_(d, 0.0f), cellsPerDimension_(d, 1), order_(d), stride_(d, 1) {
    std::vector<float> maximum(d, 0.0f);
    // The n > 0 test keeps an empty input from reading a first point that does not exist.
    for (std::size_t k = 0; k < d && n > 0; ++k) {
        minimum_[k] = maximum[k] = points[k];
    }
    for (std::size_t i = 1; i < n; ++i) {
        for (std::size_t k = 0; k < d; ++k) {
            minimum_[k] = std::min(minimum_[k], points[i * d + k]);
            maximum[k] = std::max(maximum[k], points[i * d + k]);
        }
    }
    // Cells per dimension are capped so that cell numbers cannot overflow whatever the extent;
    // points beyond the cap share the last cell, and the distance test still decides.
    constexpr double maxCells = 2147483647.0;
    for (std::size_t k = 0; k < d; ++k) {
        // The extra cell holds the maximum when the extent is an exact multiple of epsilon: extent
        // 1.0 with epsilon 0.5 gives 3 cells, and the maximum falls in cell 2.
        const double cells = std::ceil(static_cast<double>((maximum[k] - minimum_[k]) / epsilon)) + 1.0;
        cellsPerDimension_[k] = static_cast<std::uint64_t>(std::min(cells, maxCells));
    }
    // Dimensions with fewer cells get the smaller strides. Cell counts 10, 3 and 5 give strides
    // 15, 1 and 3, so cell coordinates (2, 1, 4) become 30 + 1 + 12 = 43.
    std::iota(order_.begin(), order_.end(), 0);
    std::stable_sort(order_.begin(), order_.end(),
                     [this](std::size_t a, std::size_t b) { return cellsPerDimension_[a] < cellsPerDimension_[b]; });
    std::uint64_t stride = 1;
    for (std::size_t k : order_) {
        stride_[k] = stride;
        stride *= cellsPerDimension_[k];
    }

    std::vector<std::uint64_t> cellOfInput(n);
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(n); ++i) {
        std::uint64_t cell = 0;
        for (std::size_t k = 0; k < d; ++k) {
            const double offset =
                std::floor(static_cast<double>((points[static_cast<std::size_t>(i) * d + k] - minimum_[k]) / epsilon));
            const double last = static_cast<double>(cellsPerDimension_[k] - 1);
            cell += static_cast<std::uint64_t>(std::max(0.0, std::min(offset, last))) * stride_[k];
        }
        cellOfInput[static_cast<std::size_t>(i)] = cell;
    }
    inputs_.resize(n);
    std::iota(inputs_.begin(), inputs_.end(), 0);
    // Stable, so points in one cell keep their input order and the labels do not depend on the
    // sort implementation.
    std::stable_sort(inputs_.begin(), inputs_.end(),
                     [&cellOfInput](std::size_t a, std::size_t b) { return cellOfInput[a] < cellOfInput[b]; });
    coordinates_.resize(n * d);
    cells_.resize(n);
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t p = 0; p < static_cast<std::ptrdiff_t>(n); ++p) {
        const std::size_t i = inputs_[static_cast<std::size_t>(p)];
        cells_[static_cast<std::size_t>(p)] = cellOfInput[i];
        std::copy(points + i * d, points + (i + 1) * d, coordinates_.begin() + static_cast<std::ptrdiff_t>(p * d));
    }
    // Builds three parallel arrays with one entry per non-empty cell. Sorted cells 4, 4, 7 give
    // occupied_ {4, 7}, first_ {0, 2} and count_ {2, 1}. occupied_ is ascending, which the binary
    // search in candidates relies on.
    for (std::size_t p = 0; p < n; ++p) {
        if (occupied_.empty() || occupied_.back() != cells_[p]) {
            occupied_.push_back(cells_[p]);
            first_.push_back(p);
            count_.push_back(0);
        }
        ++count_.back();
    }
}

// Collects the sorted positions, not input indices, of all points in the cell and its direct
// neighbours. A cell is epsilon wide, so one step in each direction is enough.
void CellIndex::candidates(std::uint64_t cell, std::vector<std::size_t>& out) const {
    out.clear();
    // Cell coordinates of the cell, per dimension.
    std::vector<std::int64_t> coordinate(d_);
    for (std::size_t k = 0; k < d_; ++k) {
        coordinate[k] = static_cast<std::int64_t>((cell / stride_[k]) % cellsPerDimension_[k]);
    }
    // Every offset in {-1, 0, 1}^d, counted in base 3.
    std::size_t combinations = 1;
    for (std::size_t k = 0; k < d_; ++k) {
        combinations *= 3;
    }
    for (std::size_t combination = 0; combination < combinations; ++combination) {
        std::size_t rest = combination;
        std::uint64_t neighbour = 0;
        bool inside = true;
        for (std::size_t k = 0; k < d_; ++k) {
            // Each base-3 digit less one is the offset in one dimension: in two dimensions,
            // combination 5 has digits 2 and 1, hence offsets +1 and 0.
            const std::int64_t c = coordinate[k] + static_cast<std::int64_t>(rest % 3) - 1;
            rest /= 3;
            // Without this test a coordinate past the edge would carry into the next dimension and
            // name an unrelated cell.
            if (c < 0 || c >= static_cast<std::int64_t>(cellsPerDimension_[k])) {
                inside = false;
                break;
            }
            neighbour += static_cast<std::uint64_t>(c) * stride_[k];
        }
        if (!inside) {
            continue;
        }
        const auto found = std::lower_bound(occupied_.begin(), occupied_.end(), neighbour);
        if (found == occupied_.end() || *found != neighbour) {
            continue;
        }
        const std::size_t slot = static_cast<std::size_t>(found - occupied_.begin());
        for (std::size_t p = first_[slot]; p < first_[slot] + count_[slot]; ++p) {
            out.push_back(p);
        }
    }
}

std::vector<std::int64_t> Dbscan::cluster(const float* points, std::size_t n, std::size_t d, int threads) const {
    // Must precede the index, whose constructor already runs parallel loops. The setting outlasts
    // this call for the calling thread.
    omp_set_num_threads(std::max(threads, 1));
    const CellIndex index(points, n, d, epsilon_);
    std::vector<std::int64_t> labels(n, UNVISITED);
    MergeRules rules;
    const float epsilon2 = epsilon_ * epsilon_;
    const std::uint64_t minimum = static_cast<std::uint64_t>(minPoints_);

    std::vector<std::size_t> candidates;
    std::vector<std::size_t> area;
    std::uint64_t candidatesOf = UINT64_MAX;
    bool haveCandidates = false;
    for (std::size_t p = 0; p < n; ++p) {
        // Points of a cell are consecutive, so the candidate list is built once per cell and
        // reused.
        if (!haveCandidates || index.cellOf(p) != candidatesOf) {
            index.candidates(index.cellOf(p), candidates);
            candidatesOf = index.cellOf(p);
            haveCandidates = true;
        }
        area.clear();
        // Labels start at 1 because the sign marks core points, and 0 could not carry it.
        std::int64_t label = static_cast<std::int64_t>(p) + 1;
        // With too few candidates the point cannot be core, so the distances are skipped and area
        // stays empty.
        if (static_cast<std::uint64_t>(candidates.size()) >= minimum) {
            const float* a = index.point(p);
            for (std::size_t q : candidates) {
                const float* b = index.point(q);
                float distance2 = 0.0f;
                for (std::size_t k = 0; k < d; ++k) {
                    distance2 += (a[k] - b[k]) * (a[k] - b[k]);
                }
                // The point itself is at distance 0 and counts towards the minimum. A neighbour
                // already known as core passes on its label if that is lower.
                if (distance2 <= epsilon2) {
                    area.push_back(q);
                    if (labels[q] < 0) {
                        label = std::min(label, -labels[q]);
                    }
                }
            }
        }
        if (static_cast<std::uint64_t>(area.size()) >= minimum && !area.empty()) {
            labels[p] = std::min(labels[p], -label);
            for (std::size_t q : area) {
                // Only core neighbours link clusters. If they carry -1 and -5, label is 1 and the
                // rule 5 to 1 is added; a border point between two clusters takes the lower label
                // without joining them.
                if (labels[q] < 0) {
                    const std::int64_t other = -labels[q];
                    const std::int64_t high = std::max(other, label);
                    const std::int64_t low = std::min(other, label);
                    if (high > low && high < NOISE) {
                        rules.insert(high, low);
                    }
                }
                // The minimum leaves a core point negative and turns noise into a border point,
                // which relies on NOISE and UNVISITED being larger than any label.
                labels[q] = std::min(labels[q], label);
            }
        } else if (labels[p] == UNVISITED) {
            labels[p] = NOISE;
        }
    }

    std::vector<std::int64_t> result(n);
#pragma omp parallel for schedule(static)
    // Safe to split across threads, since resolve only reads the rules and each position writes
    // its own result. The sign is taken off for the lookup and put back.
    for (std::ptrdiff_t p = 0; p < static_cast<std::ptrdiff_t>(n); ++p) {
        const std::int64_t l = labels[static_cast<std::size_t>(p)];
        const std::int64_t resolved = rules.resolve(l < 0 ? -l : l);
        result[index.inputIndex(static_cast<std::size_t>(p))] = l < 0 ? -resolved : resolved;
    }
    return result;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
