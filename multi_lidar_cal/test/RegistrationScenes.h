#pragma once

// An organised scan of a room corner (a floor and two walls) for the registration tests, and the
// rigid transform the tests move it by.

#include <cmath>

#include <Eigen/Geometry>
#include <pcl/common/transforms.h>

#include "CalibrationClouds.h"

namespace varnello::calibration::test {

constexpr int SCENE_ROWS = 24;
constexpr int SCENE_COLUMNS = 60;

inline Eigen::Vector3f cornerPoint(int r, int c) {
    const float along = 1.0f + 0.1f * c;
    const float across = 0.15f * (r % 8);
    if (r < 8) {
        return {along, -1.0f + across, 0.0f};
    }
    if (r < 16) {
        return {7.0f, -3.0f + 0.1f * c, 0.2f + across};
    }
    return {along, 3.0f, 0.2f + across};
}

inline Eigen::Vector3f cornerNormal(int r) {
    if (r < 8) {
        return Eigen::Vector3f::UnitZ();
    }
    return r < 16 ? Eigen::Vector3f(-1, 0, 0) : Eigen::Vector3f(0, -1, 0);
}

template <typename PointT>
typename pcl::PointCloud<PointT>::Ptr cornerScan() {
    auto scan = organisedGrid<PointT>(SCENE_ROWS, SCENE_COLUMNS, cornerPoint);
    if constexpr (std::is_same_v<PointT, pcl::PointNormal>) {
        for (int r = 0; r < SCENE_ROWS; ++r) {
            for (int c = 0; c < SCENE_COLUMNS; ++c) {
                PointT& p = (*scan)[static_cast<std::size_t>(r) * SCENE_COLUMNS + c];
                p.getNormalVector3fMap() = cornerNormal(r);
            }
        }
    }
    scan->is_dense = true;
    return scan;
}

// A few degrees about each axis and a few centimetres along each.
inline Eigen::Matrix4f knownMotion() {
    Eigen::Affine3f motion =
        Eigen::Translation3f(0.10f, -0.05f, 0.08f) * Eigen::AngleAxisf(0.035f, Eigen::Vector3f::UnitZ()) *
        Eigen::AngleAxisf(0.015f, Eigen::Vector3f::UnitY()) * Eigen::AngleAxisf(0.02f, Eigen::Vector3f::UnitX());
    return motion.matrix();
}

template <typename PointT>
typename pcl::PointCloud<PointT>::Ptr moved(const pcl::PointCloud<PointT>& cloud, const Eigen::Matrix4f& motion) {
    auto result = std::make_shared<pcl::PointCloud<PointT>>();
    pcl::transformPointCloud(cloud, *result, motion, true);
    return result;
}

// Translation difference and rotation angle (radians) between two rigid transforms.
inline std::pair<float, float> transformError(const Eigen::Matrix4f& a, const Eigen::Matrix4f& b) {
    const Eigen::Matrix3f r = a.topLeftCorner<3, 3>().transpose() * b.topLeftCorner<3, 3>();
    const float angle = std::acos(std::clamp((r.trace() - 1.0f) / 2.0f, -1.0f, 1.0f));
    return {(a.topRightCorner<3, 1>() - b.topRightCorner<3, 1>()).norm(), angle};
}

}  // namespace varnello::calibration::test
