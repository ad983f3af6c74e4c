/*
 * Groups points with k-means and returns one label per input point, 0 for points left out.
 * clustering() drops points with NaN, leases a workspace and runs serialSearch or, above a size
 * threshold, parallelSearch, which walks its chunks in turn on the calling thread. Each round
 * labels the kept points by nearest mean and rebuilds the means from the groups that got members;
 * when the cluster count is open, rounds alternate with splits while a variance exceeds
 * splitParam. Draws and float sums depend on order, so order is part of the result. Arena tables
 * must die before the lease ends.
 */
#include <pellin/segmentation/ParallelKMeans.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory_resource>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "SearchArena.h"

#include <ytl/Frames.h>
#include <pellin_types/TrackableID.h>
#include <sync/ThreadPool.h>
#include <ytl/Identifiers.h>
#include <ytl/PointTypes.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

constexpr std::size_t defaultPoolThreads = 4;
// Each search seeds its own generator with this constant, and std::mt19937 yields the same
// sequence on each platform, so equal input order gives equal draws.
constexpr std::uint32_t generatorSeed = 314159;

// A NaN in one coordinate is enough to leave a point out: a NaN distance compares false with any
// bound, and a NaN in a sum spoils the whole mean. Infinite coordinates pass this test.
template <class P>
bool usable(const P& p) {
    return !std::isnan(p.x) && !std::isnan(p.y) && !std::isnan(p.z);
}

// The indices of a set in ascending order: draws then pick the same index on every standard library.
std::vector<std::uint64_t> sortedIndices(const std::unordered_set<std::uint64_t>& set) {
    std::vector<std::uint64_t> sorted(set.begin(), set.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Takes the r-th remaining index out by moving the last one into its place.
std::uint64_t takeAt(std::vector<std::uint64_t>& remaining, std::uint64_t r) {
    // r must be below remaining.size(), so the list must not be empty. Removal takes constant time
    // but gives up the ascending order: from {4, 7, 9, 12} with r = 1 it returns 7 and leaves {4,
    // 12, 9}.
    std::uint64_t const taken = remaining[r];
    remaining[r] = remaining.back();
    remaining.pop_back();
    return taken;
}

// The fraction of the indexed labels that differ from the previous ones.
template <class Labels, class Previous>
float changedFraction(const Labels& labels, const Previous& previous,
                      const std::unordered_set<std::uint64_t>& indices) {
    std::size_t changed = 0;
    for (std::uint64_t i : indices) {
        changed += labels[i] != previous[i] ? 1 : 0;
    }
    // An empty index set gives 0 / 1 = 0, that is no change, instead of a division by zero.
    return static_cast<float>(changed) / static_cast<float>(std::max<std::size_t>(indices.size(), 1));
}

// The means of a search into an empty table: one per seed in the seeds' enumeration order (the
// first under `id` unless it is 0, the others fresh), else the centroid of `kept` (of every point
// without NaN when `kept` is null) under `id`.
template <class Table, class P, class Seeds, class Kept, class Flat, class Log>
void fillKMeansMeans(Table& means, const ytl::Slice<P>& points, const Seeds& seeds, const typename Table::key_type& id,
                     const Kept* kept, const Flat& flat, const Log& logger) {
    using ID = typename Table::key_type;
    // Which seed inherits a non-zero id depends on how the seed set enumerates, not on the order
    // of the draws.
    bool freshForAll = id == ID(0);
    for (std::uint64_t s : seeds) {
        means.emplace(freshForAll ? ID::next() : id, flat(points[s]));
        freshForAll = true;
    }
    logger.traceStream() << "\n Cluster means size:" << means.size();
    for (const auto& entry : means) {
        logger.traceStream() << "\n Mean: " << entry.second.x() << ", " << entry.second.y() << ", " << entry.second.z();
    }
    if (!seeds.empty()) {
        return;
    }
    Eigen::Vector3f sum = Eigen::Vector3f::Zero();
    std::size_t count = 0;
    if (kept) {
        // NaN is not tested here, so the kept indices must already be free of it; a single NaN
        // point would turn the centroid into NaN.
        for (std::uint64_t i : *kept) {
            sum += flat(points[i]);
        }
        count = kept->size();
    } else {
        for (std::size_t i = 0; i < points.size(); ++i) {
            const Eigen::Vector3f p = flat(points[i]);
            if (!p.array().isNaN().any()) {
                sum += p;
                ++count;
            }
        }
    }
    // With no points the zero sum is divided by 1 and the only mean lies at the origin, so the
    // table is not left empty.
    means.emplace(id == ID(0) ? ID::next() : id, sum / static_cast<float>(std::max<std::size_t>(count, 1)));
}

}  // namespace

template <class ID>
ParallelKMeans<ID>::ParallelKMeans(std::shared_ptr<ThreadPool> pool)
    : pool_(pool ? std::move(pool) : std::make_shared<ThreadPool>(defaultPoolThreads)) {}

template <class ID>
ParallelKMeans<ID>::~ParallelKMeans() = default;

template <class ID>
void ParallelKMeans<ID>::loadSettings(SettingsManager& settings) {
    settings_ = readKMeansSettings(settings, settings_, logger);
    // The thread count is known only after the settings are read. A pool handed to the constructor
    // is let go here and replaced by one that this object creates.
    pool_ = std::make_shared<ThreadPool>(settings_.numWorkerThreads);
}

// Draws from 0 to n - 1 without bias: the result is the high 32 bits of a 32-bit draw times n, and
// draws whose low bits fall below the threshold are repeated. For n = 3 the threshold is (2^32 -
// 3) % 3 = 1, so only the draw 0 is repeated and the other 2^32 - 1 draws spread evenly over 0, 1
// and 2. n must not exceed 2^32, or the product can overflow.
template <class ID>
std::uint64_t ParallelKMeans<ID>::uniformDraw(std::uint64_t n, std::mt19937& generator) {
    // No draw is taken here, so removing the last remaining index does not advance the generator.
    // Code that reproduces a sequence of draws depends on this.
    if (n <= 1) {
        return 0;
    }
    std::uint64_t m = static_cast<std::uint64_t>(generator()) * n;
    std::uint64_t const threshold = ((std::uint64_t{1} << 32) - n) % n;
    while ((m & 0xffffffffULL) < threshold) {
        m = static_cast<std::uint64_t>(generator()) * n;
    }
    return m >> 32;
}

// Draws without replacement, so the seeds are distinct, and a count above the size of the set
// returns the whole set.
template <class ID>
typename ParallelKMeans<ID>::IndexSet ParallelKMeans<ID>::sampleSeeds(const IndexSet& set, std::uint64_t count,
                                                                      std::mt19937& generator) const {
    IndexSet result;
    std::vector<std::uint64_t> remaining = sortedIndices(set);
    for (std::uint64_t k = 0; k < count && !remaining.empty(); ++k) {
        result.insert(takeAt(remaining, uniformDraw(remaining.size(), generator)));
    }
    return result;
}

template <class ID>
template <class P>
typename ParallelKMeans<ID>::Chunks ParallelKMeans<ID>::partitionIndices(const ytl::Slice<P>& points,
                                                                         const IndexSet& indices,
                                                                         std::mt19937& generator) const {
    Chunks chunks;
    if (points.size() == 0 || indices.empty()) {
        return chunks;
    }
    // A setting of 0 workers still gives one chunk; the modulo below needs a non-zero divisor.
    std::size_t const workers = std::max<std::size_t>(settings_.numWorkerThreads, 1);
    std::vector<std::uint64_t> remaining = sortedIndices(indices);
    // Dealing in rounds keeps the chunk sizes within one of each other: 5 indices for 2 workers
    // give 3 and 2. A chunk number enters the table only when it receives an index, so no chunk is
    // empty.
    for (std::uint64_t c = 0; !remaining.empty(); c = (c + 1) % workers) {
        chunks[c].push_back(takeAt(remaining, uniformDraw(remaining.size(), generator)));
    }
    return chunks;
}

template <class ID>
float ParallelKMeans<ID>::membershipChangeRatio(const ytl::Slice<ID>& labels, const ytl::Slice<ID>& previous,
                                                const std::shared_ptr<IndexSet>& indices) const {
    // A real fraction lies between 0 and 1, so -1 marks a call without indices.
    return indices ? changedFraction(labels, previous, *indices) : -1.0f;
}

// Compares squared distances, summed in double and rounded to float. The strict comparison keeps
// the first of equally near means in the table's order. The label stays 0 when the table is empty
// or no distance is below the largest float, as for a point with a NaN or infinite coordinate.
template <class ID>
ID ParallelKMeans<ID>::nearest(const Eigen::Vector3f& p, const Means& means) {
    float best = std::numeric_limits<float>::max();
    ID label(0);
    for (const auto& entry : means) {
        const Eigen::Vector3f& m = entry.second;
        const double sum = std::pow(static_cast<double>(m.x() - p.x()), 2.0) +
                           std::pow(static_cast<double>(m.y() - p.y()), 2.0) +
                           std::pow(static_cast<double>(m.z() - p.z()), 2.0);
        const float d = static_cast<float>(sum);
        if (d < best) {
            best = d;
            label = entry.first;
        }
    }
    return label;
}

template <class ID>
template <class P>
typename ParallelKMeans<ID>::Means ParallelKMeans<ID>::computeMeans(const ytl::Slice<P>& points, const IndexSet& seeds,
                                                                    const ID& id,
                                                                    std::shared_ptr<IndexSet> indices) const {
    Means means;
    fillKMeansMeans(
        means, points, seeds, id, indices.get(), [this](const P& p) { return flat(p); }, logger);
    return means;
}

// Writes labels only at the chunk's own indices and returns statistics and member sets per label;
// the means stay untouched. Sums are taken relative to the label's first point in the chunk,
// because small deviations lose less float precision than large raw coordinates.
template <class ID>
template <class P>
typename ParallelKMeans<ID>::ChunkResult
ParallelKMeans<ID>::assignChunk(const ytl::Slice<P>& points, ytl::MutableSlice<ID>& labels, const Means& means,
                                const std::vector<std::uint64_t>& chunk) const {
    ChunkResult result;
    auto& statistics = result.first;
    std::unordered_map<ID, Eigen::Vector3f, IDHash<ID>> reference;
    for (std::uint64_t i : chunk) {
        Eigen::Vector3f const p = flat(points[i]);
        ID const label = nearest(p, means);
        labels[i] = label;
        result.second[label].insert(i);
        const auto found = statistics.find(label);
        if (found == statistics.end()) {
            // The first point is the reference itself: its deviation is zero, so only its count is
            // recorded.
            reference[label] = p;
            statistics.emplace(label, MeanCountVariance{Eigen::Vector3f::Zero(), 1, Eigen::Vector3f::Zero()});
        } else {
            Eigen::Vector3f const delta = p - reference[label];
            found->second.mean += delta;
            found->second.variance += delta.cwiseProduct(delta);
            found->second.count += 1;
        }
    }
    // Shifted sums become the mean and the population variance of the chunk's points of a label.
    for (auto& entry : statistics) {
        MeanCountVariance& s = entry.second;
        const Eigen::Vector3f& ref = reference[entry.first];
        const float n = static_cast<float>(s.count);
        if (n <= 1.0f) {
            s.mean = ref + s.mean;
            s.variance = Eigen::Vector3f::Zero();
        } else {
            // The variance comes first because it needs the sum that the next line overwrites with
            // the mean. For the values 10, 12 and 14 the reference is 10, the sum of deviations 0
            // + 2 + 4 = 6 and that of their squares 20: the variance is (20 - 36 / 3) / 3 = 8 / 3
            // and the mean (3 * 10 + 6) / 3 = 12.
            s.variance = (s.variance - s.mean.cwiseProduct(s.mean) / n) / n;
            s.mean = (n * ref + s.mean) / n;
        }
    }
    return result;
}

namespace {

// The group to split: of the groups with members, the one whose largest variance component is the
// largest above `splitParam` (the first in the table's order on a tie); none when no group has one.
template <class Variances, class Members>
std::optional<typename Variances::key_type> splitCandidate(const Variances& variances, const Members& members,
                                                           float splitParam) {
    // Starting at 0 means that a group without spread is not chosen even under a negative
    // splitParam. With splitParam 0.5 and largest components of 0.4, 0.9 and 0.9 in table order,
    // the second group wins: the first misses the bound and the third does not beat 0.9.
    float best = 0.0f;
    std::optional<typename Variances::key_type> candidate;
    for (const auto& entry : variances) {
        const float largest = entry.second.maxCoeff();
        if (largest > splitParam && largest > best && members.count(entry.first) != 0) {
            best = largest;
            candidate = entry.first;
        }
    }
    return candidate;
}

}  // namespace

// Replaces the mean of the chosen group by up to two of its members, drawn at random; one of them
// inherits the group's identifier unless that is 0. Without a candidate the means and the
// generator stay as they were.
template <class ID>
template <class P>
bool ParallelKMeans<ID>::isClusterSplitFound(const ytl::Slice<P>& points,
                                             const std::unordered_map<ID, Eigen::Vector3f, IDHash<ID>>& variances,
                                             Means& means, const std::unordered_map<ID, IndexSet, IDHash<ID>>& members,
                                             float splitParam, std::mt19937& generator) const {
    const std::optional<ID> candidate = splitCandidate(variances, members, splitParam);
    const bool found = candidate.has_value();
    if (found) {
        const IndexSet seeds = sampleSeeds(members.at(*candidate), 2, generator);
        const Means split = computeMeans(points, seeds, *candidate, nullptr);
        // insert leaves an existing key as it is, so the old mean has to go first, or the half
        // that inherits its identifier would be lost.
        means.erase(*candidate);
        means.insert(split.begin(), split.end());
    }
    logger.traceStream() << "Is cluster split found: " << found << "\n";
    return found;
}

// ---- The flat searches ---------------------------------------------------------------------------
//
// Per kept point (position k of the workspace's order) the searches keep flat coordinates, a label
// and a group slot; per group a few sums. The small hashed tables of seeds, means, groups, counts and
// variances are the same tables on the same keys, filled in the same sequence as by the public steps
// above, so that their enumeration order, which decides ties, the seed that keeps the object's
// identifier and the order of the sums, stays what those steps give. Only the point-sized sets are
// gone: the point loops walk flat columns.

namespace {

// These tables take their storage from the workspace's arena, so they have to be destroyed before
// the arena is reset for another search.
template <class ID, class V>
using Table = std::pmr::unordered_map<ID, V, IDHash<ID>>;
using SeedTable = std::pmr::unordered_set<std::uint64_t>;

// Shifted sums of one group: deviations from its reference point (its first member).
struct GroupSums {
    // Per axis: the reference point, the sum of the deviations from it and the sum of their
    // squares.
    float rx, ry, rz;
    float sx, sy, sz;
    float qx, qy, qz;
    std::uint64_t count;
    bool seen;
};

}  // namespace

// Buffers for one search at a time. They keep content and capacity between searches, so a search
// has to clear or assign a buffer before reading it. After gather(), the coordinates, labels and
// group slots run parallel to `order`.
template <class ID>
struct ParallelKMeans<ID>::Workspace {
    SearchArena arena;
    std::vector<std::uint64_t> order;   // kept point indices in walking order
    std::vector<std::uint64_t> sorted;  // the same, ascending, for the draws
    // Scratch list that drawSeeds refills on each call and takes the drawn entries from.
    std::vector<std::uint64_t> remaining;
    std::vector<std::uint64_t> members;  // of the group to split, ascending
    std::vector<float> x, y, z;          // flat coordinates per kept position
    std::vector<ID> label;
    std::vector<ID> previous;
    std::vector<std::uint32_t> group;  // group slot per kept position
    // The means in their table's enumeration order; slot meanCount stands for "no mean" (label 0).
    std::vector<ID> meanId;
    std::vector<float> mx, my, mz;
    std::vector<GroupSums> sums;
    std::vector<std::uint32_t> firstSeen;            // group slots in order of their first member
    std::vector<std::vector<std::uint32_t>> chunks;  // ascending positions dealt to each chunk number
    std::vector<std::uint32_t> positions;
    // Per chunk of one iteration, its labels in its statistics table's order with their statistics.
    std::vector<std::pair<ID, MeanCountVariance>> chunkStats;
    // The pool-based search lays its kept points out chunk after chunk: per position the rank of its
    // index among the kept ones, and where each chunk ends.
    std::vector<std::uint32_t> rank;
    std::vector<std::size_t> chunkBounds;
    // Indexed by rank, not by position: set for the members of the group to split.
    std::vector<std::uint8_t> mark;
    // Targets of the reordering in layOutChunks. They swap places with the real columns, so
    // nothing is copied back.
    std::vector<float> spare;
    std::vector<std::uint64_t> spareOrder;
};

// Lends a workspace of the shelf (a new one when the shelf is empty) and puts it back afterwards.
template <class ID>
class ParallelKMeans<ID>::Lease {
public:
    // Concurrent searches on one object each get a workspace of their own. The lock covers only
    // the shelf; a new workspace is allocated outside it.
    explicit Lease(const ParallelKMeans& owner) : owner_(owner) {
        {
            std::lock_guard<std::mutex> lock(owner_.shelfMutex_);
            if (!owner_.shelf_.empty()) {
                workspace_ = std::move(owner_.shelf_.back());
                owner_.shelf_.pop_back();
            }
        }
        if (!workspace_) {
            workspace_ = std::make_unique<Workspace>();
        }
        // Has to happen before the search builds its first table, since it discards what an
        // earlier search left on the arena.
        workspace_->arena.reset();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    // An exception that left a destructor would end the program, so a failed push_back is caught
    // here.
    ~Lease() {
        std::lock_guard<std::mutex> lock(owner_.shelfMutex_);
        try {
            owner_.shelf_.push_back(std::move(workspace_));
        } catch (...) {
            // No room on the shelf: the workspace is dropped and a later search makes a new one.
        }
    }
    Workspace& operator*() const { return *workspace_; }

private:
    const ParallelKMeans& owner_;
    std::unique_ptr<Workspace> workspace_;
};

namespace {

// Scatters the labels back to input positions; indices that are not in `order` keep label 0.
// `label` and `order` must be in the same permutation.
template <class ID>
ytl::Slice<ID> labelsAt(std::size_t count, const std::vector<std::uint64_t>& order, const std::vector<ID>& label) {
    ytl::Slice<ID> result;
    result.resize(count, ID(0));
    ytl::MutableSlice<ID> writer(result);
    for (std::size_t k = 0; k < order.size(); ++k) {
        writer[order[k]] = label[k];
    }
    return result;
}

// Puts the kept points into a single cluster, which is the answer for a set too small to search.
template <class ID>
ytl::Slice<ID> wholeOrder(std::size_t count, const std::vector<std::uint64_t>& order, const ID& id) {
    ytl::Slice<ID> result;
    result.resize(count, ID(0));
    ytl::MutableSlice<ID> writer(result);
    for (std::uint64_t i : order) {
        writer[i] = id;
    }
    return result;
}

// Up to `count` distinct entries of `sorted`, drawn as sampleSeeds draws them.
template <class ID>
SeedTable drawSeeds(const std::vector<std::uint64_t>& sorted, std::vector<std::uint64_t>& remaining,
                    std::uint64_t count, std::mt19937& generator, std::pmr::memory_resource* memory) {
    SeedTable result(memory);
    // The draws consume this copy, so `sorted` stays complete and ascending for the next call.
    remaining.assign(sorted.begin(), sorted.end());
    for (std::uint64_t k = 0; k < count && !remaining.empty(); ++k) {
        result.insert(takeAt(remaining, ParallelKMeans<ID>::uniformDraw(remaining.size(), generator)));
    }
    return result;
}

// The means in their table's enumeration order, as flat columns.
template <class ID, class W>
void flatten(const Table<ID, Eigen::Vector3f>& means, W& w) {
    // A slot is a position in these columns, so slots hold only until the next call, and the means
    // have to be flattened again after each change to their table.
    w.meanId.clear();
    w.mx.clear();
    w.my.clear();
    w.mz.clear();
    for (const auto& entry : means) {
        w.meanId.push_back(entry.first);
        w.mx.push_back(entry.second.x());
        w.my.push_back(entry.second.y());
        w.mz.push_back(entry.second.z());
    }
}

// The slot of the nearest mean of kept position k (the first of equally near ones), or the slot of
// label 0 when no mean is nearer than the largest float.
template <class W>
std::uint32_t nearestSlot(const W& w, std::size_t k, std::uint32_t zeroSlot) {
    // Follows nearest() in its precision: differences in float, squares and sum in double,
    // comparison in float. Changing one of these could turn a tie into a win and move points to
    // another group.
    float best = std::numeric_limits<float>::max();
    std::uint32_t slot = zeroSlot;
    std::size_t const count = w.meanId.size();
    for (std::size_t j = 0; j < count; ++j) {
        const double dx = static_cast<double>(w.mx[j] - w.x[k]);
        const double dy = static_cast<double>(w.my[j] - w.y[k]);
        const double dz = static_cast<double>(w.mz[j] - w.z[k]);
        const float d = static_cast<float>(dx * dx + dy * dy + dz * dz);
        if (d < best) {
            best = d;
            slot = static_cast<std::uint32_t>(j);
        }
    }
    return slot;
}

// The group slot that stands for label 0: a mean under 0 when there is one, else the extra slot.
template <class ID, class W>
std::uint32_t zeroSlotOf(const W& w) {
    // Points that no mean claims get label 0 and then form a mean under 0 for the next round. From
    // then on both cases must share one slot; otherwise two slots would carry the same key and the
    // table of groups would drop the second.
    for (std::size_t j = 0; j < w.meanId.size(); ++j) {
        if (w.meanId[j] == ID(0)) {
            return static_cast<std::uint32_t>(j);
        }
    }
    return static_cast<std::uint32_t>(w.meanId.size());
}

template <class ID, class W>
ID labelOfSlot(const W& w, std::uint32_t slot) {
    return slot < w.meanId.size() ? w.meanId[slot] : ID(0);
}

template <class W>
void restartSums(W& w) {
    // Sized from the flattened means, so flatten has to run first. The extra entry belongs to the
    // slot for label 0 when no mean has that label.
    w.sums.assign(w.meanId.size() + 1, GroupSums{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false});
    w.firstSeen.clear();
}

// Adds kept position k to its group's shifted sums; the first member becomes the reference and, as
// in the chunk step, counts without adding a deviation when `firstAddsNothing`.
template <class W>
void addToGroup(W& w, std::size_t k, std::uint32_t slot, bool firstAddsNothing) {
    GroupSums& g = w.sums[slot];
    if (!g.seen) {
        g.seen = true;
        g.rx = w.x[k];
        g.ry = w.y[k];
        g.rz = w.z[k];
        w.firstSeen.push_back(slot);
        // For finite coordinates both ways end with a zero deviation and a count of 1. They differ
        // for an infinite coordinate, where subtracting the reference from itself gives NaN.
        if (firstAddsNothing) {
            g.count = 1;
            return;
        }
    }
    const float dx = w.x[k] - g.rx;
    const float dy = w.y[k] - g.ry;
    const float dz = w.z[k] - g.rz;
    g.sx += dx;
    g.sy += dy;
    g.sz += dz;
    g.qx += dx * dx;
    g.qy += dy * dy;
    g.qz += dz * dz;
    g.count += 1;
}

// gather() sets the previous labels to 0, so in the first round each point that gets a non-zero
// label counts as changed.
template <class W>
std::size_t changedCount(const W& w) {
    std::size_t changed = 0;
    for (std::size_t k = 0; k < w.label.size(); ++k) {
        changed += w.label[k] != w.previous[k] ? 1 : 0;
    }
    return changed;
}

}  // namespace

// Copies coordinates in the sequence of `order`, so `order` must not change afterwards unless the
// columns are permuted with it, as layOutChunks does.
template <class ID>
template <class P>
void ParallelKMeans<ID>::gather(Workspace& w, const ytl::Slice<P>& points) const {
    std::size_t const m = w.order.size();
    w.x.resize(m);
    w.y.resize(m);
    w.z.resize(m);
    for (std::size_t k = 0; k < m; ++k) {
        const P& p = points[w.order[k]];
        w.x[k] = p.x;
        w.y[k] = p.y;
        // With a constant z column the z variance is zero, so only the spread in x or y can cause
        // a split.
        w.z[k] = use2D_ ? 0.0f : p.z;
    }
    w.label.assign(m, ID(0));
    w.previous.assign(m, ID(0));
    w.group.assign(m, 0);
    // The draws need an ascending list whatever order the points are walked in. parallelSearch
    // arrives here with `order` already ascending, which makes a position also a rank in `sorted`.
    w.sorted.assign(w.order.begin(), w.order.end());
    std::sort(w.sorted.begin(), w.sorted.end());
}

namespace {

// computeMeans over a seed table, on the arena; `kept` null stands for every point of `points`.
template <class ID, class P, class Flat, class Log>
Table<ID, Eigen::Vector3f> meansOf(const ytl::Slice<P>& points, const SeedTable& seeds, const ID& id,
                                   const std::vector<std::uint64_t>* kept, const Flat& flat, const Log& logger,
                                   std::pmr::memory_resource* memory) {
    Table<ID, Eigen::Vector3f> means(memory);
    fillKMeansMeans(means, points, seeds, id, kept, flat, logger);
    return means;
}

}  // namespace

namespace {

// Reorders the kept points (gathered in ascending order) chunk after chunk, in the chunk table's
// order, so that each chunk's assignment walks contiguous columns.
template <class W, class ChunkTable>
void layOutChunks(W& w, const ChunkTable& chunkTable) {
    // Only the coordinates and `order` are permuted, not the labels, so this has to run before the
    // first round, while the labels are still 0. Take order {10, 20, 30}, chunk 0 with positions
    // {2, 0}, chunk 1 with {1}, and chunk 1 enumerated first: the ranks are {1, 2, 0}, the order
    // becomes {20, 30, 10} and the bounds are {1, 3}.
    w.rank.clear();
    w.chunkBounds.clear();
    for (const auto& chunk : chunkTable) {
        const std::vector<std::uint32_t>& positions = w.chunks[chunk.second];
        w.rank.insert(w.rank.end(), positions.begin(), positions.end());
        w.chunkBounds.push_back(w.rank.size());
    }
    std::size_t const m = w.rank.size();
    for (std::vector<float>* column : {&w.x, &w.y, &w.z}) {
        w.spare.resize(m);
        for (std::size_t k = 0; k < m; ++k) {
            w.spare[k] = (*column)[w.rank[k]];
        }
        // `spare` now holds the old column and serves as the buffer for the next one.
        column->swap(w.spare);
    }
    w.spareOrder.resize(m);
    for (std::size_t k = 0; k < m; ++k) {
        w.spareOrder[k] = w.order[w.rank[k]];
    }
    w.order.swap(w.spareOrder);
}

}  // namespace

// Repeats assignment and update until few labels change or a limit is reached. If the cluster
// count is open and a group spreads too far, it starts again with one more seed: the seeds are
// drawn anew from the whole kept set and the means found so far are given up, whereas
// parallelSearch splits a single group.
template <class ID>
template <class P>
ytl::Slice<ID> ParallelKMeans<ID>::serialSearch(Workspace& w, const ytl::Slice<P>& points, std::uint64_t numClusters,
                                                const ID& id, float splitParam, bool searchSplit) const {
    if (w.order.size() < settings_.minNumPoints) {
        return wholeOrder(points.size(), w.order, id);
    }
    gather(w, points);
    std::pmr::memory_resource* const memory = &w.arena;
    const auto flatPoint = [this](const P& p) { return flat(p); };
    std::mt19937 generator(generatorSeed);
    SeedTable seeds(memory);
    // An open search for one cluster starts from the centroid of the kept points, which takes no
    // draw from the generator.
    if (!searchSplit || numClusters != 1) {
        seeds = drawSeeds<ID>(w.sorted, w.remaining, numClusters, generator, memory);
    }
    Table<ID, Eigen::Vector3f> means = meansOf(points, seeds, id, &w.order, flatPoint, logger, memory);
    Table<ID, std::uint32_t> groups(memory);
    std::size_t const m = w.order.size();
    const float size = static_cast<float>(std::max<std::size_t>(m, 1));
    for (std::uint64_t passes = 0;;) {
        bool split = false;
        for (std::uint64_t iterations = 0;;) {
            flatten(means, w);
            // The copy has to precede the assignment, which overwrites the labels in place.
            w.previous = w.label;
            std::uint32_t const zeroSlot = zeroSlotOf<ID>(w);
            for (std::size_t k = 0; k < m; ++k) {
                std::uint32_t const slot = nearestSlot(w, k, zeroSlot);
                w.group[k] = slot;
                w.label[k] = labelOfSlot<ID>(w, slot);
            }
            // Means are rebuilt only from groups that got a member, so a mean that attracted no
            // point disappears and the number of clusters can shrink.
            means.clear();
            groups.clear();
            restartSums(w);
            for (std::size_t k = 0; k < m; ++k) {
                addToGroup(w, k, w.group[k], false);
            }
            // The sequence of insertion shapes the enumeration order, and that order decides which
            // of two equally near means wins in the next round.
            for (std::uint32_t slot : w.firstSeen) {
                groups.emplace(labelOfSlot<ID>(w, slot), slot);
            }
            float largest = 0.0f;
            for (const auto& entry : groups) {
                const GroupSums& g = w.sums[entry.second];
                Eigen::Vector3f const reference(g.rx, g.ry, g.rz);
                Eigen::Vector3f const sum(g.sx, g.sy, g.sz);
                Eigen::Vector3f const squares(g.qx, g.qy, g.qz);
                const float n = static_cast<float>(std::max<std::uint64_t>(g.count, 1));
                Eigen::Vector3f const variance = (squares - sum.cwiseProduct(sum) / n) / n;
                largest = std::max(largest, variance.maxCoeff());
                means.emplace(entry.first, (n * reference + sum) / n);
            }
            ++iterations;
            const bool moving = static_cast<float>(changedCount(w)) / size > settings_.minMembershipChangeRatio;
            // A split waits until the labels settle or the minimum number of rounds is done; it
            // then ends the rounds even if labels still move.
            if (searchSplit && (!moving || iterations >= settings_.minNumIterations) && largest > splitParam) {
                split = true;
                break;
            }
            // The counter is already raised here, so a limit of 10 allows 11 rounds.
            if (iterations > settings_.maxNumIterations || !moving) {
                break;
            }
        }
        ++passes;
        // Passes are counted like rounds. When the limit ends the search, the labels of the last
        // pass are returned even if a group is still above splitParam.
        if (passes > settings_.maxNumIterations || !split) {
            break;
        }
        ++numClusters;
        // The generator runs on from the earlier draws, so the new seeds need not contain the old
        // ones. The labels are kept, and the next round measures its changes against them.
        seeds = drawSeeds<ID>(w.sorted, w.remaining, numClusters, generator, memory);
        means = meansOf(points, seeds, id, &w.order, flatPoint, logger, memory);
    }
    return labelsAt(points.size(), w.order, w.label);
}

// Deals the points to chunks once, then in each round takes statistics chunk by chunk and merges
// them into group means and variances. `order` must be ascending on entry. The generator serves
// the seeds first, then the dealing, then the pair for each split; another sequence would give
// other clusters.
template <class ID>
template <class P>
ytl::Slice<ID> ParallelKMeans<ID>::parallelSearch(Workspace& w, const ytl::Slice<P>& points, std::uint64_t numClusters,
                                                  const ID& id, float splitParam, bool searchSplit) const {
    if (w.order.size() < settings_.minNumPoints) {
        return wholeOrder(points.size(), w.order, id);
    }
    gather(w, points);
    std::pmr::memory_resource* const memory = &w.arena;
    const auto flatPoint = [this](const P& p) { return flat(p); };
    std::size_t const m = w.order.size();
    std::mt19937 generator(generatorSeed);
    SeedTable seeds(memory);
    if (!searchSplit || numClusters != 1) {
        seeds = drawSeeds<ID>(w.sorted, w.remaining, numClusters, generator, memory);
    }
    Table<ID, Eigen::Vector3f> means = meansOf(points, seeds, id, &w.order, flatPoint, logger, memory);

    // The chunks: positions dealt as partitionIndices deals the ascending indices, taken in the order
    // of the chunk table's enumeration.
    std::size_t const workers = std::max<std::size_t>(settings_.numWorkerThreads, 1);
    std::size_t const chunkCount = points.size() == 0 ? 0 : std::min(workers, m);
    // The list does not shrink, so the inner vectors keep their capacity. Entries from chunkCount
    // on may hold data of an earlier search and are not entered in chunkTable.
    w.chunks.resize(std::max(w.chunks.size(), chunkCount));
    for (std::size_t c = 0; c < chunkCount; ++c) {
        w.chunks[c].clear();
    }
    {
        std::vector<std::uint32_t>& remaining = w.positions;
        remaining.resize(m);
        for (std::size_t k = 0; k < m; ++k) {
            remaining[k] = static_cast<std::uint32_t>(k);
        }
        // c stays below chunkCount although it wraps at `workers`: with 3 points and 8 workers the
        // list is empty after chunk 2. Positions have 32 bits, which bounds the size of the kept
        // set.
        for (std::size_t c = 0; chunkCount != 0 && !remaining.empty(); c = (c + 1) % workers) {
            std::uint64_t const r = uniformDraw(remaining.size(), generator);
            w.chunks[c].push_back(remaining[r]);
            remaining[r] = remaining.back();
            remaining.pop_back();
        }
    }
    std::pmr::unordered_map<std::uint64_t, std::uint32_t> chunkTable(memory);
    // Entered in ascending order, as partitionIndices creates its chunk numbers, so that both
    // tables are filled in the same sequence.
    for (std::size_t c = 0; c < chunkCount; ++c) {
        chunkTable.emplace(c, static_cast<std::uint32_t>(c));
    }
    layOutChunks(w, chunkTable);

    Table<ID, std::uint64_t> counts(memory);
    Table<ID, Eigen::Vector3f> variances(memory);
    for (std::uint64_t phase = 0;; ++phase) {
        bool split = false;
        for (std::uint64_t t = 0;;) {
            flatten(means, w);
            w.previous = w.label;
            std::uint32_t const zeroSlot = zeroSlotOf<ID>(w);
            w.chunkStats.clear();
            std::size_t begin = 0;
            for (std::size_t const end : w.chunkBounds) {
                // Sums and reference points are local to a chunk. The merge below works on
                // absolute means and so does not depend on which point was the reference.
                restartSums(w);
                Table<ID, std::uint32_t> statistics(memory);
                for (std::size_t k = begin; k < end; ++k) {
                    std::uint32_t const slot = nearestSlot(w, k, zeroSlot);
                    w.label[k] = labelOfSlot<ID>(w, slot);
                    // This test has to come before addToGroup, which sets `seen`.
                    if (!w.sums[slot].seen) {
                        statistics.emplace(w.label[k], slot);
                    }
                    addToGroup(w, k, slot, true);
                }
                for (const auto& entry : statistics) {
                    const GroupSums& g = w.sums[entry.second];
                    Eigen::Vector3f const ref(g.rx, g.ry, g.rz);
                    MeanCountVariance s{Eigen::Vector3f(g.sx, g.sy, g.sz), g.count, Eigen::Vector3f(g.qx, g.qy, g.qz)};
                    const float n = static_cast<float>(s.count);
                    if (n <= 1.0f) {
                        s.mean = ref + s.mean;
                        s.variance = Eigen::Vector3f::Zero();
                    } else {
                        s.variance = (s.variance - s.mean.cwiseProduct(s.mean) / n) / n;
                        s.mean = (n * ref + s.mean) / n;
                    }
                    w.chunkStats.emplace_back(entry.first, s);
                }
                begin = end;
            }
            means.clear();
            counts.clear();
            variances.clear();
            // emplace leaves an existing entry alone, so the zero is only a start value. Each
            // group adds up count times mean and is then divided by its total count: 2 points with
            // mean 1 and 6 points with mean 5 give (2 + 30) / 8 = 4.
            for (const auto& entry : w.chunkStats) {
                const auto inserted = means.emplace(entry.first, Eigen::Vector3f::Zero());
                inserted.first->second += static_cast<float>(entry.second.count) * entry.second.mean;
                counts[entry.first] += entry.second.count;
            }
            for (auto& entry : means) {
                entry.second /= static_cast<float>(std::max<std::uint64_t>(counts[entry.first], 1));
            }
            // A second walk, because it needs the finished means. Each chunk adds its inner
            // variance plus the squared distance of its mean from the group's, weighted by its
            // share of the points. With the counts and means above and inner variances of 1 and 2,
            // that is 0.25 * (9 + 1) + 0.75 * (1 + 2) = 4.75.
            for (const auto& entry : w.chunkStats) {
                Eigen::Vector3f const deviation = entry.second.mean - means[entry.first];
                const float weight = static_cast<float>(entry.second.count) / static_cast<float>(counts[entry.first]);
                const auto inserted = variances.emplace(entry.first, Eigen::Vector3f::Zero());
                inserted.first->second += weight * (deviation.cwiseProduct(deviation) + entry.second.variance);
            }
            ++t;
            const float ratio = static_cast<float>(changedCount(w)) / static_cast<float>(std::max<std::size_t>(m, 1));
            if (searchSplit && (ratio <= settings_.minMembershipChangeRatio || t >= settings_.minNumIterations)) {
                // isClusterSplitFound over the same tables; a group with members is one with a count.
                const std::optional<ID> chosen = splitCandidate(variances, counts, splitParam);
                const bool found = chosen.has_value();
                if (found) {
                    const ID candidate = *chosen;
                    // The group's indices in ascending order, through their ascending ranks.
                    w.mark.assign(m, 0);
                    // Labels lie chunk after chunk. Marking ranks and then walking them gives the
                    // members in ascending order without a sort, as the draw requires.
                    for (std::size_t k = 0; k < m; ++k) {
                        if (w.label[k] == candidate) {
                            w.mark[w.rank[k]] = 1;
                        }
                    }
                    std::vector<std::uint64_t>& members = w.members;
                    members.clear();
                    for (std::size_t r = 0; r < m; ++r) {
                        if (w.mark[r] != 0) {
                            members.push_back(w.sorted[r]);
                        }
                    }
                    // A group with a count has at least one member, so at least one seed comes out
                    // and the null kept set passed below is not used.
                    const SeedTable pair = drawSeeds<ID>(members, w.remaining, 2, generator, memory);
                    const Table<ID, Eigen::Vector3f> halves =
                        meansOf(points, pair, candidate, nullptr, flatPoint, logger, memory);
                    means.erase(candidate);
                    means.insert(halves.begin(), halves.end());
                }
                logger.traceStream() << "Is cluster split found: " << found << "\n";
                if (found) {
                    // The rounds start over with the new means; the labels still show the unsplit
                    // group until the next assignment.
                    split = true;
                    break;
                }
            }
            if (!(t <= settings_.maxNumIterations && ratio > settings_.minMembershipChangeRatio)) {
                break;
            }
        }
        // A limit of 10 allows 11 phases. If it is reached right after a split, the labels
        // returned are those from before that split.
        if (!(searchSplit && split && phase + 1 <= settings_.maxNumIterations)) {
            break;
        }
    }
    return labelsAt(points.size(), w.order, w.label);
}

// `indices` must not be null and should hold no points with NaN, which only clustering() filters
// out. Sorting makes positions equal to ranks, as parallelSearch needs.
template <class ID>
template <class P>
ytl::Slice<ID> ParallelKMeans<ID>::parallelClustering(const ytl::Slice<P>& points, std::uint64_t numClusters,
                                                      const ID& id, float splitParam,
                                                      const std::shared_ptr<IndexSet>& indices,
                                                      bool searchSplit) const {
    Lease lease(*this);
    Workspace& w = *lease;
    w.order.assign(indices->begin(), indices->end());
    std::sort(w.order.begin(), w.order.end());
    return parallelSearch(w, points, numClusters, id, splitParam, searchSplit);
}

// `indices` must not be null. The points are summed in the set's own enumeration order, so two
// equal sets that were built differently can give slightly different means.
template <class ID>
template <class P>
ytl::Slice<ID> ParallelKMeans<ID>::serialClustering(const ytl::Slice<P>& points, std::uint64_t numClusters,
                                                    const ID& id, float splitParam,
                                                    const std::shared_ptr<IndexSet>& indices, bool searchSplit) const {
    Lease lease(*this);
    Workspace& w = *lease;
    w.order.assign(indices->begin(), indices->end());
    return serialSearch(w, points, numClusters, id, splitParam, searchSplit);
}

// A cluster count of 0 or 1 leaves the count open and lets the search split. From 2 on that many
// seeds are drawn, or fewer if fewer points are kept, and no split follows.
template <class ID>
template <class P>
ytl::Slice<ID> ParallelKMeans<ID>::clustering(const ytl::Slice<P>& points, std::uint64_t numClusters, const ID& id,
                                              float splitParam, const std::shared_ptr<IndexSet>& indices) const {
    const bool searchSplit = numClusters < 2;
    Lease lease(*this);
    Workspace& w = *lease;
    w.order.clear();
    if (indices) {
        for (std::uint64_t i : *indices) {
            if (usable(points[i])) {
                w.order.push_back(i);
            }
        }
    } else {
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (usable(points[i])) {
                w.order.push_back(i);
            }
        }
    }
    // Tested here to spare the sorting or the kept set below; the searches test again because
    // serialClustering and parallelClustering reach them directly.
    if (w.order.size() < settings_.minNumPoints) {
        return wholeOrder(points.size(), w.order, id);
    }
    // Exactly threshNumberPoints points still go to the serial search. The two searches sum in
    // different orders and split differently, so crossing the threshold can change the clusters.
    if (w.order.size() > settings_.threshNumberPoints) {
        std::sort(w.order.begin(), w.order.end());
        return parallelSearch(w, points, numClusters, id, splitParam, searchSplit);
    }
    // The serial search sums in the order of the kept set that was handed to it: the same set is made
    // on the arena, filled in the same sequence, and walked.
    {
        SeedTable kept(&w.arena);
        for (std::uint64_t i : w.order) {
            kept.insert(i);
        }
        w.order.assign(kept.begin(), kept.end());
    }
    return serialSearch(w, points, numClusters, id, splitParam, searchSplit);
}

// These templates are defined in this source file, so other code can link only to the combinations
// instantiated here. Instantiating the class does not instantiate its member templates, hence this
// list per identifier and point type.
#define VARNELLO_KMEANS_FOR(ID, P)                                                                                     \
    template ytl::Slice<ID> ParallelKMeans<ID>::clustering<P>(const ytl::Slice<P>&, std::uint64_t, const ID&, float,   \
                                                              const std::shared_ptr<IndexSet>&) const;                 \
    template ytl::Slice<ID> ParallelKMeans<ID>::serialClustering<P>(                                                   \
        const ytl::Slice<P>&, std::uint64_t, const ID&, float, const std::shared_ptr<IndexSet>&, bool) const;          \
    template ytl::Slice<ID> ParallelKMeans<ID>::parallelClustering<P>(                                                 \
        const ytl::Slice<P>&, std::uint64_t, const ID&, float, const std::shared_ptr<IndexSet>&, bool) const;          \
    template ParallelKMeans<ID>::Means ParallelKMeans<ID>::computeMeans<P>(                                            \
        const ytl::Slice<P>&, const IndexSet&, const ID&, std::shared_ptr<IndexSet>) const;                            \
    template ParallelKMeans<ID>::ChunkResult ParallelKMeans<ID>::assignChunk<P>(                                       \
        const ytl::Slice<P>&, ytl::MutableSlice<ID>&, const Means&, const std::vector<std::uint64_t>&) const;          \
    template bool ParallelKMeans<ID>::isClusterSplitFound<P>(                                                          \
        const ytl::Slice<P>&, const std::unordered_map<ID, Eigen::Vector3f, IDHash<ID>>&, Means&,                      \
        const std::unordered_map<ID, IndexSet, IDHash<ID>>&, float, std::mt19937&) const;                              \
    template ParallelKMeans<ID>::Chunks ParallelKMeans<ID>::partitionIndices<P>(const ytl::Slice<P>&, const IndexSet&, \
                                                                                std::mt19937&) const;

// Covers the members that are not templates themselves, such as uniformDraw and sampleSeeds.
template class ParallelKMeans<ytl::ClusterID>;
template class ParallelKMeans<TrackableID>;
using WorldPoint = ytl::Cart<float, frames::World>;
using VehiclePoint = ytl::Cart<float, frames::Vehicle>;
// A further point type needs a line for each identifier type it is used with.
VARNELLO_KMEANS_FOR(ytl::ClusterID, WorldPoint)
VARNELLO_KMEANS_FOR(ytl::ClusterID, VehiclePoint)
VARNELLO_KMEANS_FOR(TrackableID, WorldPoint)
VARNELLO_KMEANS_FOR(TrackableID, VehiclePoint)
#undef VARNELLO_KMEANS_FOR

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
