#include <pellin/association/CandidateSearch.h>

#include <nanoflann.hpp>
#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace varnello::pellin::modules {

namespace {

// The positions of an index in one flat column, read by the radius tree through this adaptor.
struct IndexedPositions {
    std::vector<std::array<float, 3>> points;
    std::size_t kdtree_get_point_count() const { return points.size(); }
    float kdtree_get_pt(std::size_t i, std::size_t d) const { return points[i][d]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const {
        return false;
    }
};

using RadiusTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, IndexedPositions>,
                                                       IndexedPositions, 3, std::uint32_t>;

}  // namespace

// Radius searches run on a nanoflann tree: exact, on the calling thread, with the squared distance
// summed in float over x, y, z as PCL's tree sums it, and its hits ordered as PCL orders them
// (nearest first, equal distances by position number). The nearest-k search keeps PCL's tree,
// built on its first use, so that its choice among equally near positions stays as it was.
struct PositionIndex::Impl {
    IndexedPositions positions;
    std::vector<std::uint64_t> ids;
    std::unique_ptr<RadiusTree> radiusTree;
    std::once_flag nearestOnce;
    pcl::KdTreeFLANN<pcl::PointXYZ> nearestTree{true};  // sorted: nearest first

    const pcl::KdTreeFLANN<pcl::PointXYZ>& nearest() {
        std::call_once(nearestOnce, [this] {
            pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
            for (const auto& p : positions.points) {
                cloud->push_back(pcl::PointXYZ(p[0], p[1], p[2]));
            }
            cloud->width = static_cast<std::uint32_t>(cloud->size());
            cloud->height = 1;
            nearestTree.setInputCloud(cloud);
        });
        return nearestTree;
    }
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

// Takes a radius search's hits straight into the caller's buffer, as the tree finds them.
struct HitCollector {
    float squaredRadius;
    const std::vector<std::uint64_t>& ids;
    std::vector<PositionIndex::Hit>& hits;

    std::size_t size() const { return hits.size(); }
    bool full() const { return true; }
    float worstDist() const { return squaredRadius; }
    bool addPoint(float squared, std::uint32_t position) {
        if (squared < squaredRadius) {
            hits.push_back(PositionIndex::Hit{ids[position], squared});
        }
        return true;
    }
};

// Every coordinate a search uses: PCL's tree refuses (and ends the process on) a NaN or an infinity.
bool finite(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

}  // namespace

PositionIndex::PositionIndex() : impl_(std::make_shared<Impl>()) {}

bool PositionIndex::add(float x, float y, float z, std::uint64_t id) {
    if (!finite(x, y, z)) {
        return false;
    }
    impl_->positions.points.push_back({x, y, z});
    impl_->ids.push_back(id);
    return true;
}

std::size_t PositionIndex::size() const { return impl_->ids.size(); }

bool PositionIndex::build() {
    if (impl_->ids.empty()) {
        return false;
    }
    impl_->radiusTree =
        std::make_unique<RadiusTree>(3, impl_->positions, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    impl_->radiusTree->buildIndex();
    return true;
}

std::vector<PositionIndex::Hit> PositionIndex::radiusSearch(float x, float y, float z, double radius) const {
    if (!impl_->radiusTree || !finite(x, y, z) || !(radius > 0)) {
        return {};
    }
    const std::array<float, 3> query{x, y, z};
    std::vector<std::pair<std::uint32_t, float>> found;
    impl_->radiusTree->radiusSearch(query.data(), static_cast<float>(radius * radius), found,
                                    nanoflann::SearchParams(32, 0.0f, false));
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.second < b.second || (a.second == b.second && a.first < b.first);
    });
    std::vector<Hit> hits;
    hits.reserve(found.size());
    for (const auto& [i, squared] : found) {
        hits.push_back(Hit{impl_->ids[i], squared});
    }
    return hits;
}

void PositionIndex::radiusSearchUnordered(float x, float y, float z, double radius, std::vector<Hit>& hits) const {
    hits.clear();
    if (!impl_->radiusTree || !finite(x, y, z) || !(radius > 0)) {
        return;
    }
    const std::array<float, 3> query{x, y, z};
    HitCollector collector{static_cast<float>(radius * radius), impl_->ids, hits};
    impl_->radiusTree->radiusSearchCustomCallback(query.data(), collector, nanoflann::SearchParams(32, 0.0f, false));
}

std::vector<PositionIndex::Hit> PositionIndex::nearestKSearch(float x, float y, float z, std::size_t k) const {
    if (!impl_->radiusTree || !finite(x, y, z) || k == 0) {
        return {};
    }
    const int wanted = static_cast<int>(std::min<std::size_t>(k, impl_->ids.size()));
    pcl::Indices indices;
    std::vector<float> squaredDistances;
    impl_->nearest().nearestKSearch(pcl::PointXYZ(x, y, z), wanted, indices, squaredDistances);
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
