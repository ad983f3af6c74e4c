#include <multi_lidar_cal/RegisterScans.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <type_traits>

#include <pcl/common/io.h>
#include <pcl/common/transforms.h>
#include <pcl/features/normal_3d_omp.h>
#include <pcl/registration/icp_nl.h>
#include <pcl/registration/transformation_estimation_point_to_plane.h>
#include <pcl/search/kdtree.h>

#include <multi_lidar_cal/SparseGraphBasedNormals.h>
#include <multi_lidar_cal/WarpPointCustom.h>

namespace pcl {
namespace registration {

template <typename PointSourceT, typename PointTargetT, typename Scalar>
WarpPointCustom<PointSourceT, PointTargetT, Scalar>::WarpPointCustom(bool translationX, bool translationY,
                                                                     bool translationZ, bool rotationX, bool rotationY,
                                                                     bool rotationZ)
    : WarpPointRigid<PointSourceT, PointTargetT, Scalar>(6), free_{translationX, translationY, translationZ,
                                                                   rotationX,    rotationY,    rotationZ} {}

template <typename PointSourceT, typename PointTargetT, typename Scalar>
WarpPointCustom<PointSourceT, PointTargetT, Scalar>::~WarpPointCustom() = default;

template <typename PointSourceT, typename PointTargetT, typename Scalar>
void WarpPointCustom<PointSourceT, PointTargetT, Scalar>::setParam(const VectorX& p) {
    auto& transform = this->transform_matrix_;
    transform.setIdentity();
    for (int axis = 0; axis < 3; ++axis) {
        if (free_[axis]) {
            transform(axis, 3) = p[axis];
        }
    }
    Eigen::Quaternion<Scalar> q(std::sqrt(Scalar(1) - (p[3] * p[3] + p[4] * p[4] + p[5] * p[5])), p[3], p[4], p[5]);
    if (q.squaredNorm() > Scalar(0)) {
        q.normalize();
    }
    Eigen::Matrix<Scalar, 3, 1> angles = q.toRotationMatrix().eulerAngles(0, 1, 2);
    for (int axis = 0; axis < 3; ++axis) {
        if (!free_[3 + axis]) {
            angles[axis] = Scalar(0);
        }
    }
    using Axis = Eigen::AngleAxis<Scalar>;
    using Vector3 = Eigen::Matrix<Scalar, 3, 1>;
    transform.template topLeftCorner<3, 3>() =
        (Axis(angles[0], Vector3::UnitX()) * Axis(angles[1], Vector3::UnitY()) * Axis(angles[2], Vector3::UnitZ()))
            .toRotationMatrix();
}

template class WarpPointCustom<PointNormal, PointNormal, float>;

}  // namespace registration
}  // namespace pcl

namespace varnello {
namespace calibration {

namespace {

using NormalPointCloud = pcl::PointCloud<pcl::PointNormal>;

template <typename PointT>
bool hasFiniteCoordinates(const PointT& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The scan itself when every point is finite, else a new unorganised cloud of its finite points.
template <typename PointT>
typename pcl::PointCloud<PointT>::Ptr finitePointsOf(const typename pcl::PointCloud<PointT>::Ptr& scan) {
    if (std::all_of(scan->begin(), scan->end(), [](const PointT& p) { return hasFiniteCoordinates(p); })) {
        return scan;
    }
    auto finite = std::make_shared<pcl::PointCloud<PointT>>();
    for (const PointT& p : *scan) {
        if (hasFiniteCoordinates(p)) {
            finite->push_back(p);
        }
    }
    return finite;
}

// Keeps each point with probability ratio, seeded anew from the system's random source.
template <typename PointT>
typename pcl::PointCloud<PointT>::Ptr randomlySubsampled(const pcl::PointCloud<PointT>& cloud, double ratio) {
    std::random_device source;
    std::mt19937 generator(source());
    auto kept = std::make_shared<pcl::PointCloud<PointT>>();
    const double expected = std::floor(static_cast<double>(cloud.size()) * std::min(ratio, 1.0));
    kept->reserve(std::min(cloud.size(), static_cast<std::size_t>(expected)));
    constexpr double TWO_TO_32 = 4294967296.0;
    constexpr double TWO_TO_64 = TWO_TO_32 * TWO_TO_32;
    for (const PointT& p : cloud) {
        const double low = generator();
        const double high = generator();
        if (ratio >= (low + high * TWO_TO_32) / TWO_TO_64) {
            kept->push_back(p);
        }
    }
    return kept;
}

bool hasFiniteNormal(const pcl::PointNormal& p) {
    return std::isfinite(p.normal_x) && std::isfinite(p.normal_y) && std::isfinite(p.normal_z);
}

void dropNonFiniteNormals(NormalPointCloud& cloud) {
    cloud.erase(std::remove_if(cloud.begin(), cloud.end(), [](const auto& p) { return !hasFiniteNormal(p); }),
                cloud.end());
    cloud.width = static_cast<std::uint32_t>(cloud.size());
    cloud.height = 1;
}

}  // namespace

template <typename PointT>
RegisterScans<PointT>::RegisterScans() = default;

template <typename PointT>
RegisterScans<PointT>::~RegisterScans() = default;

template <typename PointT>
typename RegisterScans<PointT>::NormalCloudPtr
RegisterScans<PointT>::computeSparseGraphBasedNormals(const CloudPtr& cloud) {
    pcl::SparseGraphBasedNormals<PointT, pcl::PointNormal> estimator;
    estimator.setUseOutlierRejection(true);
    estimator.setAngleThreshold(0.5236f);
    estimator.setInputCloud(cloud);
    auto normals = std::make_shared<NormalCloud>();
    estimator.compute(*normals);
    pcl::copyPointCloud(*cloud, *normals);
    dropNonFiniteNormals(*normals);
    return normals;
}

template <typename PointT>
typename RegisterScans<PointT>::NormalCloudPtr RegisterScans<PointT>::computeNormals(const CloudPtr& cloud) const {
    if constexpr (std::is_same_v<PointT, pcl::PointNormal>) {
        return cloud;
    } else {
        if (cloud->height >= 3 && cloud->width >= 3) {
            return computeSparseGraphBasedNormals(cloud);
        }
        pcl::NormalEstimationOMP<PointT, pcl::PointNormal> estimation(4);
        estimation.setSearchMethod(std::make_shared<pcl::search::KdTree<PointT>>(true));
        estimation.setRadiusSearch(icp_parameters_.normalSearchRadius);
        estimation.setKSearch(icp_parameters_.normalKSearch);
        estimation.setInputCloud(cloud);
        auto normals = std::make_shared<NormalCloud>();
        estimation.compute(*normals);
        pcl::copyPointCloud(*cloud, *normals);
        dropNonFiniteNormals(*normals);
        return normals;
    }
}

template <typename PointT>
typename RegisterScans<PointT>::NormalCloudPtr RegisterScans<PointT>::prepared(const CloudPtr& scan) const {
    const CloudPtr finite = finitePointsOf<PointT>(scan);
    const double ratio = icp_parameters_.samplingRatio;
    const bool subsampling =
        std::fabs(1.0 - ratio) > static_cast<double>(static_cast<float>(std::numeric_limits<double>::epsilon()));
    if (!subsampling) {
        return computeNormals(finite);
    }
    // Unorganised scans are thinned before their normals, organised ones after (the graph needs
    // the whole grid).
    if (finite->height < 3 || finite->width < 3) {
        return computeNormals(randomlySubsampled(*finite, ratio));
    }
    return randomlySubsampled(*computeNormals(finite), ratio);
}

template <typename PointT>
bool RegisterScans<PointT>::align() {
    const double ratio = icp_parameters_.samplingRatio;
    if (!source_cloud_ || !target_cloud_ || !std::isfinite(ratio) || ratio < 0.0) {
        return false;
    }
    const NormalCloudPtr source = prepared(source_cloud_);
    const NormalCloudPtr target = prepared(target_cloud_);

    using Estimation =
        pcl::registration::TransformationEstimationPointToPlane<pcl::PointNormal, pcl::PointNormal, float>;
    using Warp = pcl::registration::WarpPointCustom<pcl::PointNormal, pcl::PointNormal, float>;
    const IcpParameters& p = icp_parameters_;
    auto estimation = std::make_shared<Estimation>();
    estimation->setWarpFunction(std::make_shared<Warp>(p.optimizeTranslationX, p.optimizeTranslationY,
                                                       p.optimizeTranslationZ, p.optimizeRotationX, p.optimizeRotationY,
                                                       p.optimizeRotationZ));
    pcl::IterativeClosestPointNonLinear<pcl::PointNormal, pcl::PointNormal, float> icp;
    icp.setTransformationEstimation(estimation);
    icp.setInputSource(source);
    icp.setInputTarget(target);
    icp.setTransformationEpsilon(p.transformationEpsilon);
    icp.setUseReciprocalCorrespondences(p.useReciprocalCorrespondences);
    icp.setMaximumIterations(p.maximumIterations);
    icp.setMaxCorrespondenceDistance(p.maxCorrespondenceDistance);
    NormalCloud discarded;
    icp.align(discarded, T_source_to_target_);
    if (!icp.hasConverged()) {
        return false;
    }
    T_source_to_target_ = icp.getFinalTransformation();
    fitness_score_ = icp.getFitnessScore(std::numeric_limits<double>::max());
    auto aligned = std::make_shared<Cloud>();
    pcl::transformPointCloud(*source_cloud_, *aligned, T_source_to_target_, true);
    aligned_cloud_ = aligned;
    return true;
}

template class RegisterScans<varnello::modules::PCL_PointXYZ>;
template class RegisterScans<varnello::modules::PCL_PointXYZIR>;
template class RegisterScans<pcl::PointNormal>;
template class RegisterScans<pcl::PointXYZ>;

}  // namespace calibration
}  // namespace varnello
