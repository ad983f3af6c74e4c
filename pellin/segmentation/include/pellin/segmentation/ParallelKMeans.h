#pragma once
// The k-means engine that cuts one object's points into groups: a split search
// that starts from one group under the object's own identifier and splits the
// groups that spread too widely, serially for mid-sized objects and on a
// worker pool for large ones.
//
// Threading: the clustering operations only read the settings and may run on
// several threads at once; they share the pool, whose queue locks itself, and
// the process-wide identifier counters, which are atomic. `loadSettings`
// replaces the pool and must not run while a clustering call is in progress.
// Each search borrows a workspace from the engine's shelf under a short lock and
// returns it when done; the chunks of the pool-based search are worked through
// on the calling thread, in the order the pool would have been given them.
// Failure modes: an allocation failure leaves `clustering` without a result;
// nothing is caught inside.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include <logging_manager/LoggedComponent.h>
#include <pellin_types/IDHash.h>
#include <ytl/Slice.h>

class ThreadPool;

namespace varnello {
class SettingsManager;

namespace pellin {
namespace modules {

/// The k-means settings (section "KMeans"); counts are point or iteration numbers.
struct KMeansSettings {
    std::size_t maxSamplingIterations = 10;  // read and kept; bounds nothing
    std::size_t maxNumIterations = 10;       // iterations per phase and phases per search
    std::size_t minNumIterations = 3;        // the split test runs from here on even unsettled
    std::size_t numWorkerThreads = 4;        // pool size and number of chunks, 1..256
    std::size_t threshNumberPoints = 1000;   // more valid points than this: parallel search
    std::size_t minNumPoints = 10;           // fewer: the object stays whole
    float minMembershipChangeRatio = 0.1f;   // settled at or below this fraction of changed labels
};

/// The keys at the cursor, each with `current`'s value as default. The counts are read as int and
/// widened with their sign (a negative text becomes a huge count, as stored files expect); a thread
/// count outside 1..256 is refused with a warning through `logger` and `current`'s count stays.
KMeansSettings readKMeansSettings(const SettingsManager& settings, const KMeansSettings& current, const Logger& logger);

template <class ID>
class ParallelKMeans : public LoggedComponent {
public:
    using Settings = KMeansSettings;

    /// Statistics of the points of one label within one chunk.
    struct MeanCountVariance {
        Eigen::Vector3f mean = Eigen::Vector3f::Zero();
        std::uint64_t count = 0;
        Eigen::Vector3f variance = Eigen::Vector3f::Zero();  // population variance per axis
    };

    using IndexSet = std::unordered_set<std::uint64_t>;
    using Means = std::unordered_map<ID, Eigen::Vector3f, IDHash<ID>>;
    using ChunkResult =
        std::pair<std::unordered_map<ID, MeanCountVariance, IDHash<ID>>, std::unordered_map<ID, IndexSet, IDHash<ID>>>;
    using Chunks = std::unordered_map<std::uint64_t, std::vector<std::uint64_t>>;

    /// Takes `pool`, or makes a pool of 4 threads when it is empty.
    explicit ParallelKMeans(std::shared_ptr<ThreadPool> pool);
    ~ParallelKMeans() override;

    /// Reads the keys at the cursor, each with the held value as default, then replaces the pool
    /// by a new one of `numWorkerThreads` threads. A thread count outside 1..256 is refused with a
    /// warning and the held count stays.
    void loadSettings(SettingsManager& settings);

    const Settings& settings() const noexcept { return settings_; }
    bool use2D() const noexcept { return use2D_; }
    const std::shared_ptr<ThreadPool>& pool() const noexcept { return pool_; }

    /// One label per point of `points`: 0 outside the usable points of `indices` (all points when
    /// null), the object's `id` when fewer than `minNumPoints` are usable, otherwise the group
    /// identifiers of the split search (serial up to `threshNumberPoints` usable points, on the pool
    /// above).
    template <class P>
    ytl::Slice<ID> clustering(const ytl::Slice<P>& points, std::uint64_t numClusters, const ID& id, float splitParam,
                              const std::shared_ptr<IndexSet>& indices) const;

    /// The search on the calling thread; re-seeds every group with one more seed after a split.
    template <class P>
    ytl::Slice<ID> serialClustering(const ytl::Slice<P>& points, std::uint64_t numClusters, const ID& id,
                                    float splitParam, const std::shared_ptr<IndexSet>& indices, bool searchSplit) const;

    /// The search with its assignment step spread over the pool; splits the most spread group in two.
    template <class P>
    ytl::Slice<ID> parallelClustering(const ytl::Slice<P>& points, std::uint64_t numClusters, const ID& id,
                                      float splitParam, const std::shared_ptr<IndexSet>& indices,
                                      bool searchSplit) const;

    /// One mean per seed (the first under `id` unless it is 0, every other under a fresh identifier);
    /// without seeds the centroid of `indices` (of every finite point when null) under `id`.
    template <class P>
    Means computeMeans(const ytl::Slice<P>& points, const IndexSet& seeds, const ID& id,
                       std::shared_ptr<IndexSet> indices) const;

    /// The assignment of one chunk: writes the nearest mean's label at every index of `chunk` and
    /// returns per label the statistics and the indices it received. Runs on a pool thread.
    template <class P>
    ChunkResult assignChunk(const ytl::Slice<P>& points, ytl::MutableSlice<ID>& labels, const Means& means,
                            const std::vector<std::uint64_t>& chunk) const;

    /// Replaces the most spread group (largest per-axis variance above `splitParam`) by two means
    /// seeded from two of its members; whether one was found.
    template <class P>
    bool isClusterSplitFound(const ytl::Slice<P>& points,
                             const std::unordered_map<ID, Eigen::Vector3f, IDHash<ID>>& variances, Means& means,
                             const std::unordered_map<ID, IndexSet, IDHash<ID>>& members, float splitParam,
                             std::mt19937& generator) const;

    /// Up to `count` distinct indices of `set`, drawn uniformly.
    IndexSet sampleSeeds(const IndexSet& set, std::uint64_t count, std::mt19937& generator) const;

    /// The indices dealt in random order over min(`numWorkerThreads`, size) chunks.
    template <class P>
    Chunks partitionIndices(const ytl::Slice<P>& points, const IndexSet& indices, std::mt19937& generator) const;

    /// The fraction of `indices` whose label changed; -1 without an index set.
    float membershipChangeRatio(const ytl::Slice<ID>& labels, const ytl::Slice<ID>& previous,
                                const std::shared_ptr<IndexSet>& indices) const;

    /// A uniform integer in [0, n - 1] by one multiply-shift draw with rejection; no draw for n <= 1.
    static std::uint64_t uniformDraw(std::uint64_t n, std::mt19937& generator);

private:
    /// The working memory of one search: flat columns per kept point and per group, and an arena for
    /// the small hashed tables whose enumeration order the search keeps. Lent to one call at a time
    /// and kept for the next, so a warm engine searches without asking the heap.
    struct Workspace;
    class Lease;

    template <class P>
    Eigen::Vector3f flat(const P& p) const {
        return Eigen::Vector3f(p.x, p.y, use2D_ ? 0.0f : p.z);
    }
    /// The label of the nearest mean (the first of equally near ones); 0 without means.
    static ID nearest(const Eigen::Vector3f& p, const Means& means);

    /// The searches over the kept points of the workspace, walked in its order (the serial search's
    /// sums follow that order; the pool-based search takes them in ascending order).
    template <class P>
    ytl::Slice<ID> serialSearch(Workspace& w, const ytl::Slice<P>& points, std::uint64_t numClusters, const ID& id,
                                float splitParam, bool searchSplit) const;
    template <class P>
    ytl::Slice<ID> parallelSearch(Workspace& w, const ytl::Slice<P>& points, std::uint64_t numClusters, const ID& id,
                                  float splitParam, bool searchSplit) const;
    template <class P>
    void gather(Workspace& w, const ytl::Slice<P>& points) const;

    Settings settings_;
    bool use2D_ = true;
    std::shared_ptr<ThreadPool> pool_;
    mutable std::mutex shelfMutex_;
    mutable std::vector<std::unique_ptr<Workspace>> shelf_;  // idle workspaces
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
