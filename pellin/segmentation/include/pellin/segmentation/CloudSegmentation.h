#pragma once
// The facade of the k-means split search that each object splitter holds: it
// owns the engine and a worker pool and labels one object's points by group.
//
// Threading: `segment` may run on several threads at once (it only reads the
// engine); `loadSettings` must not run while a `segment` call is in progress.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <logging_manager/LoggedComponent.h>
#include <pellin_types/IDHash.h>
#include <ytl/Slice.h>

class ThreadPool;

namespace varnello {
class SettingsManager;

namespace pellin {
namespace modules {

template <class ID>
class ParallelKMeans;

template <class ID>
class CloudSegmentation : public LoggedComponent {
public:
    using IndexSet = std::unordered_set<std::uint64_t>;
    /// Per group label a vector with one entry per point: the label at the group's points, 0 elsewhere.
    using Segments = std::unordered_map<ID, std::shared_ptr<std::vector<ID>>, IDHash<ID>>;

    /// Keeps `pool`, or makes one of 4 threads when it is empty; the engine starts on the same pool.
    explicit CloudSegmentation(std::shared_ptr<ThreadPool> pool);
    ~CloudSegmentation() override;

    /// Reads the engine's settings from the section "KMeans" below the cursor.
    virtual void loadSettings(SettingsManager& settings);

    /// The groups of the points at `indices` (every point when null).
    template <class P>
    Segments segment(const ytl::Slice<P>& points, std::uint64_t numClusters, const ID& id, float splitParam,
                     std::shared_ptr<IndexSet> indices) const;

    const ParallelKMeans<ID>& kmeans() const noexcept { return *kmeans_; }
    const std::shared_ptr<ThreadPool>& pool() const noexcept { return pool_; }

private:
    std::shared_ptr<ThreadPool> pool_;
    std::unique_ptr<ParallelKMeans<ID>> kmeans_;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
