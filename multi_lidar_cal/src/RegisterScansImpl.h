#pragma once

// The bodies of RegisterScans, instantiated by two units: RegisterScans.cpp for PCL's own point
// types, whose k-d trees and normal estimation come compiled from PCL's libraries, and
// RegisterScansSystemPoints.cpp for the system's point types, which must compile PCL's template
// bodies themselves (PCL_NO_PRECOMPILE). The point-to-plane ICP runs on normal clouds only and is
// compiled once, in RegisterScans.cpp.

#include <multi_lidar_cal/RegisterScans.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <type_traits>

#include <pcl/common/io.h>
#include <pcl/common/transforms.h>
#include <pcl/features/normal_3d_omp.h>
#include <pcl/search/kdtree.h>

#include <multi_lidar_cal/SparseGraphBasedNormals.h>

namespace varnello {
namespace calibration {

namespace register_scans_detail {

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

// Removes the points whose normal is not finite; the cloud becomes unorganised.
void dropNonFiniteNormals(NormalPointCloud& cloud);

// Runs the point-to-plane ICP (with the degrees of freedom that the parameters leave free) of the
// source normal cloud onto the target one, from the guess. On convergence, writes the final
// transform and the fitness score and returns true; otherwise leaves both as they are.
bool alignPointToPlane(const NormalPointCloud::Ptr& source, const NormalPointCloud::Ptr& target,
                       const IcpParameters& parameters, Eigen::Matrix4f& transform, double& fitnessScore);

}  // namespace register_scans_detail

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
    register_scans_detail::dropNonFiniteNormals(*normals);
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
        register_scans_detail::dropNonFiniteNormals(*normals);
        return normals;
    }
}

template <typename PointT>
typename RegisterScans<PointT>::NormalCloudPtr RegisterScans<PointT>::prepared(const CloudPtr& scan) const {
    const CloudPtr finite = register_scans_detail::finitePointsOf<PointT>(scan);
    const double ratio = icp_parameters_.samplingRatio;
    const bool subsampling =
        std::fabs(1.0 - ratio) > static_cast<double>(static_cast<float>(std::numeric_limits<double>::epsilon()));
    if (!subsampling) {
        return computeNormals(finite);
    }
    // Unorganised scans are thinned before their normals, organised ones after (the graph needs
    // the whole grid).
    if (finite->height < 3 || finite->width < 3) {
        return computeNormals(register_scans_detail::randomlySubsampled(*finite, ratio));
    }
    return register_scans_detail::randomlySubsampled(*computeNormals(finite), ratio);
}

template <typename PointT>
bool RegisterScans<PointT>::align() {
    const double ratio = icp_parameters_.samplingRatio;
    if (!source_cloud_ || !target_cloud_ || !std::isfinite(ratio) || ratio < 0.0) {
        return false;
    }
    const NormalCloudPtr source = prepared(source_cloud_);
    const NormalCloudPtr target = prepared(target_cloud_);

    if (!register_scans_detail::alignPointToPlane(source, target, icp_parameters_, T_source_to_target_,
                                                  fitness_score_)) {
        return false;
    }
    auto aligned = std::make_shared<Cloud>();
    pcl::transformPointCloud(*source_cloud_, *aligned, T_source_to_target_, true);
    aligned_cloud_ = aligned;
    return true;
}

}  // namespace calibration
}  // namespace varnello
