/*
 * Computes a weighted distance between a cluster and a trackable from their proximity, overlap,
 * measured position, footprint size and point-shape histogram. Terms with a negligible weight are
 * skipped, and the others are combined into a weighted mean whose root is returned. Histograms are
 * costly, so their descriptors can be cached by identifier in two maps, each guarded by its own
 * shared mutex. Those entries hold only while an identifier stands for the same points, so
 * clearCaches must run before the points change.
 */
#include <pellin/association/MahalanobisEstimator.h>

#include <pcl/features/gasd.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <wrappers/matrix/matrix_wrapper.h>

#include <boost/thread/locks.hpp>

#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace varnello::pellin::modules::framed {

namespace {

constexpr double activeWeight = 0.001;

// The magnitude is tested, so a negative weight is active too. An inactive weight skips its term
// but still enters the total that normalises the mean.
bool active(double weight) { return std::fabs(weight) > activeWeight; }

// Selects the x and y positions of the 11-value tracking state.
const MatrixWrapper::Matrix& positionSelection() {
    static const MatrixWrapper::Matrix selection = [] {
        MatrixWrapper::Matrix h(2, 11);
        h = 0.0;
        // This wrapper counts rows and columns from 1, so these are the first two diagonal cells
        // of the 2 by 11 matrix.
        h(1, 1) = 1.0;
        h(2, 2) = 1.0;
        return h;
    }();
    return selection;
}

template <class Element>
Element describe(pcl::PointCloud<pcl::PointXYZ>::Ptr cloud, bool withHistogram) {
    Element element;
    element.pointCount = cloud->size();
    cloud->width = static_cast<std::uint32_t>(cloud->size());
    cloud->height = 1;
    // The point count is already set, so a caller can tell an empty cloud apart. In both cases the
    // descriptor stays null, which histogramTerm checks before use.
    if (!withHistogram || cloud->empty()) {
        return element;
    }
    pcl::GASDEstimation<pcl::PointXYZ, pcl::GASDSignature512> gasd;
    gasd.setInputCloud(cloud);
    gasd.setViewDirection(Eigen::Vector3f(0.0f, 0.0f, 1.0f));
    // A half grid size of 4 gives 8 cells along each axis, and 8 * 8 * 8 cells with one bin each
    // fill the 512 values of the signature. These settings must change together with the signature
    // type.
    gasd.setShapeHalfGridSize(4);
    gasd.setShapeHistsSize(1);
    gasd.setShapeHistsInterpMethod(pcl::INTERP_TRILINEAR);
    pcl::PointCloud<pcl::GASDSignature512> signature;
    gasd.compute(signature);
    if (!signature.empty()) {
        const float* bins = signature.front().histogram;
        // The bins are copied, because the signature cloud is gone when this function returns.
        element.descriptor = std::make_shared<const std::vector<float>>(bins, bins + 512);
    }
    return element;
}

template <class P>
void keepFinite(pcl::PointCloud<pcl::PointXYZ>& cloud, const P& p) {
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) {
        cloud.push_back(pcl::PointXYZ(p.x, p.y, p.z));
    }
}

}  // namespace

template <class F>
void MahalanobisEstimator<F>::loadSettings(SettingsManager& settings) {
    settings_ = readMahalanobisSettings(settings, settings_, logger);
}

template <class F>
double MahalanobisEstimator<F>::distance(const TrackableState& clusterState, const TrackableState& trackableState,
                                         const typename Types::Cluster& cluster,
                                         const typename Types::TrackablePoints& trackable, ytl::ClusterID clusterId,
                                         TrackableID trackableId, bool fullDistance,
                                         const Classification& classification) const {
    const Settings& s = settings_;
    const bool vehicleLike = fullDistance && classification.isNot(Classification::person);
    double proximity = 0;
    if (active(s.proximityWeight)) {
        double base = 0;
        if (vehicleLike) {
            base = clusterState.distance(trackableState);
        } else {
            const Eigen::Vector2f difference = clusterState.centroid2D() - trackableState.centroid2D();
            base = difference.norm();
        }
        const double r = s.maxAssociationRadius;
        // With a base of 1 and a radius of 2 this gives 1 / (4 / 12) = 3.
        proximity = base * base / (r * r / 12.0);
    }
    double overlap = 0;
    if (active(s.overlapWeight)) {
        overlap = 1.0 - clusterState.overlap(trackableState) / (1.0 / 12.0);
    }
    double measurement = 0;
    if (active(s.measurementWeight)) {
        measurement = trackableState.mahalanobisDistance(clusterState, positionSelection());
    }
    double size = 0;
    // If either side lacks dimensions the term stays 0, so the pair is treated as equal in size.
    // For person sizes from 0.5 to 1 the span is 0.75; areas of 0.6 and 0.3 then give 0.09 /
    // (0.5625 / 12) = 1.92.
    if (active(s.sizeWeight) && trackableState.dimensions && clusterState.dimensions) {
        const float span = vehicleLike ? s.maxVehicleSize * s.maxVehicleSize - s.minVehicleSize * s.minVehicleSize
                                       : s.maxPersonSize * s.maxPersonSize - s.minPersonSize * s.minPersonSize;
        const float trackableArea = trackableState.dimensions->length * trackableState.dimensions->width;
        const float clusterArea = clusterState.dimensions->length * clusterState.dimensions->width;
        const double difference = trackableArea - clusterArea;
        size = difference * difference / (static_cast<double>(span) * span / 12.0);
    }
    const double histogram =
        active(s.histogramWeight) ? histogramTerm(cluster, trackable, clusterId, trackableId) : 0.0;

    const double total =
        s.overlapWeight + s.proximityWeight + s.measurementWeight + s.sizeWeight + s.pointWeight + s.histogramWeight;
    LogStream trace = logger.traceStream();
    trace << "Proximity mahalanobis: " << proximity << ", Overlap mahalanobis: " << overlap
          << ", Measurement mahalanobis: " << std::sqrt(measurement) << ", Size mahalanobis: " << std::sqrt(size)
          << ", Histogram mahalanobis: " << std::sqrt(histogram) << ", Point mahalanobis: " << 0 << ", ";
    // Tested before the divisions by the total. Weights are signed, so 0.5 and -0.5 cancel out and
    // end up here as well.
    if (std::fabs(total) < 0.01) {
        logger.errorStream() << "Mahalanobis Estimator: all weights can't be nearly zero";
        return 0.0;
    }
    // Proximity and overlap are squared here, while the other three terms enter as they are. With
    // equal weights on proximity 3 and size 1.92 alone, the mean is 0.5 * 9 + 0.5 * 1.92 = 5.46
    // and the result about 2.34.
    const double mean = s.overlapWeight / total * overlap * overlap +
                        s.proximityWeight / total * proximity * proximity + s.measurementWeight / total * measurement +
                        s.sizeWeight / total * size + s.histogramWeight / total * histogram;
    const double result = std::sqrt(std::fabs(mean));
    trace << "Mahalanobis distance: " << result;
    return result;
}

// Lookup and store lock separately, so two threads may build the same descriptor at once. The
// later store replaces the earlier one, and the shared pointer keeps each thread's own element
// alive.
template <class F>
double MahalanobisEstimator<F>::histogramTerm(const typename Types::Cluster& cluster,
                                              const typename Types::TrackablePoints& trackable,
                                              ytl::ClusterID clusterId, TrackableID trackableId) const {
    const bool cached = settings_.useDistancesCache;
    ElementPtr clusterElement;
    if (cached) {
        if (auto found = findCachedDescriptor(clusterId)) {
            clusterElement = found->second;
        }
    }
    if (!clusterElement) {
        clusterElement = std::make_shared<const CachedElement>(clusterDescriptor(cluster, true));
        if (cached) {
            cacheDescriptor(clusterId, clusterElement);
        }
    }
    ElementPtr trackableElement;
    if (cached) {
        if (auto found = findCachedDescriptor(trackableId)) {
            trackableElement = found->second;
        }
    }
    if (!trackableElement) {
        trackableElement = std::make_shared<const CachedElement>(trackableDescriptor(trackable, true));
        if (cached) {
            cacheDescriptor(trackableId, trackableElement);
        }
    }
    // Without a descriptor on both sides the shapes cannot be compared, and the term adds nothing
    // to the mean.
    if (clusterElement->pointCount == 0 || trackableElement->pointCount == 0 || !clusterElement->descriptor ||
        !trackableElement->descriptor) {
        return 0.0;
    }
    const std::vector<float>& c = *clusterElement->descriptor;
    const std::vector<float>& t = *trackableElement->descriptor;
    double sum = 0;
    // Sums the squared differences bin by bin. Bins (2, 0) and (1, 1) with a normalizer of 4 would
    // give 2 / 4 = 0.5.
    for (std::size_t i = 0; i < c.size() && i < t.size(); ++i) {
        const double difference = c[i] - t[i];
        sum += difference * difference;
    }
    return sum / settings_.histogramNormalizer;
}

template <class F>
void MahalanobisEstimator<F>::clearCaches() {
    {
        // The inner scope releases this lock before the next is taken. The two mutexes are never
        // held together here, so no locking order has to be kept.
        std::unique_lock<boost::shared_mutex> lock(clusterMutex_);
        clusterCache_.clear();
    }
    std::unique_lock<boost::shared_mutex> lock(trackableMutex_);
    trackableCache_.clear();
}

template <class F>
typename MahalanobisEstimator<F>::CachedElement
MahalanobisEstimator<F>::clusterDescriptor(const typename Types::Cluster& cluster, bool withHistogram) {
    pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
    cloud->reserve(cluster.size());
    for (const auto& member : cluster) {
        // Points with a NaN or infinite coordinate are left out, so the point count covers finite
        // points only and can be 0 for a cluster that has members.
        keepFinite(*cloud, static_cast<const typename Types::FramePoint&>(member));
    }
    return describe<CachedElement>(cloud, withHistogram);
}

template <class F>
typename MahalanobisEstimator<F>::CachedElement
MahalanobisEstimator<F>::trackableDescriptor(const typename Types::TrackablePoints& trackable, bool withHistogram) {
    pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
    const auto& points = trackable.template getSlice<typename Types::FramePoint>();
    cloud->reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        keepFinite(*cloud, points[i]);
    }
    return describe<CachedElement>(cloud, withHistogram);
}

template <class F>
std::optional<std::pair<ytl::ClusterID, typename MahalanobisEstimator<F>::ElementPtr>>
MahalanobisEstimator<F>::findCachedDescriptor(ytl::ClusterID id) const {
    std::shared_lock<boost::shared_mutex> lock(clusterMutex_);
    const auto found = clusterCache_.find(id);
    if (found == clusterCache_.end()) {
        return std::nullopt;
    }
    // The entry is copied while the shared lock is held, so no iterator into the map escapes.
    // Readers can run side by side, but a store waits for them.
    return *found;
}

template <class F>
std::optional<std::pair<TrackableID, typename MahalanobisEstimator<F>::ElementPtr>>
MahalanobisEstimator<F>::findCachedDescriptor(TrackableID id) const {
    std::shared_lock<boost::shared_mutex> lock(trackableMutex_);
    const auto found = trackableCache_.find(id);
    if (found == trackableCache_.end()) {
        return std::nullopt;
    }
    return *found;
}

template <class F>
void MahalanobisEstimator<F>::cacheDescriptor(ytl::ClusterID id, ElementPtr element) const {
    std::unique_lock<boost::shared_mutex> lock(clusterMutex_);
    clusterCache_[id] = std::move(element);
}

template <class F>
void MahalanobisEstimator<F>::cacheDescriptor(TrackableID id, ElementPtr element) const {
    std::unique_lock<boost::shared_mutex> lock(trackableMutex_);
    trackableCache_[id] = std::move(element);
}

template class MahalanobisEstimator<frames::World>;
template class MahalanobisEstimator<frames::Vehicle>;

}  // namespace varnello::pellin::modules::framed
