#include <pellin/association/CandidateSearch.h>

#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace varnello::pellin::modules {

struct PositionIndex::Impl {
    pcl::PointCloud<pcl::PointXYZ>::Ptr cloud{new pcl::PointCloud<pcl::PointXYZ>};
    std::vector<std::uint64_t> ids;
    pcl::KdTreeFLANN<pcl::PointXYZ> tree{true};  // sorted: nearest first
    bool built = false;
};

namespace {

std::vector<PositionIndex::Hit> hitsOf(const std::vector<std::uint64_t>& ids, const pcl::Indices& indices,
                                       const std::vector<float>& squaredDistances) {
    std::vector<PositionIndex::Hit> hits;
    hits.reserve(indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        hits.push_back(PositionIndex::Hit{ids[static_cast<std::size_t>(indices[i])], squaredDistances[i]});
    }
    return hits;
}

// Every coordinate a search uses: the tree refuses (and ends the process on) a NaN or an infinity.
bool finite(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

}  // namespace

PositionIndex::PositionIndex() : impl_(std::make_shared<Impl>()) {}

bool PositionIndex::add(float x, float y, float z, std::uint64_t id) {
    if (!finite(x, y, z)) {
        return false;
    }
    impl_->cloud->push_back(pcl::PointXYZ(x, y, z));
    impl_->ids.push_back(id);
    return true;
}

std::size_t PositionIndex::size() const { return impl_->ids.size(); }

bool PositionIndex::build() {
    if (impl_->ids.empty()) {
        return false;
    }
    impl_->cloud->width = static_cast<std::uint32_t>(impl_->cloud->size());
    impl_->cloud->height = 1;
    impl_->tree.setInputCloud(impl_->cloud);
    impl_->built = true;
    return true;
}

std::vector<PositionIndex::Hit> PositionIndex::radiusSearch(float x, float y, float z, double radius) const {
    if (!impl_->built || !finite(x, y, z) || !(radius > 0)) {
        return {};
    }
    pcl::Indices indices;
    std::vector<float> squaredDistances;
    impl_->tree.radiusSearch(pcl::PointXYZ(x, y, z), radius, indices, squaredDistances);
    return hitsOf(impl_->ids, indices, squaredDistances);
}

std::vector<PositionIndex::Hit> PositionIndex::nearestKSearch(float x, float y, float z, std::size_t k) const {
    if (!impl_->built || !finite(x, y, z) || k == 0) {
        return {};
    }
    const int wanted = static_cast<int>(std::min<std::size_t>(k, impl_->ids.size()));
    pcl::Indices indices;
    std::vector<float> squaredDistances;
    impl_->tree.nearestKSearch(pcl::PointXYZ(x, y, z), wanted, indices, squaredDistances);
    return hitsOf(impl_->ids, indices, squaredDistances);
}

std::optional<CandidateSet> candidatesBelowCost(const std::vector<PositionIndex::Hit>& hits, double bound) {
    CandidateSet set;
    for (const auto& hit : hits) {
        if (hit.squaredDistance < bound) {
            set.insert(Candidate{hit.id, hit.squaredDistance});
        }
    }
    if (set.empty()) {
        return std::nullopt;
    }
    return set;
}

std::optional<double> findCachedDistance(const DistancesCache& cache, ytl::ClusterID cluster, TrackableID trackable) {
    std::shared_lock<boost::shared_mutex> lock(cache.mutex);
    const auto found = cache.costs.find({cluster, trackable});
    if (found == cache.costs.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool cacheDistance(DistancesCache& cache, ytl::ClusterID cluster, TrackableID trackable, double cost) {
    std::unique_lock<boost::shared_mutex> lock(cache.mutex);
    const auto [entry, inserted] = cache.costs.insert_or_assign({cluster, trackable}, cost);
    (void)entry;
    return !inserted;
}

}  // namespace varnello::pellin::modules
