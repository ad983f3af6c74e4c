#pragma once

// Synthetic organised scans for the calibration tests: a grid of rows and columns whose points
// come from a function of (row, column), NaN where it says so.

#include <cmath>
#include <functional>
#include <limits>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

namespace varnello::calibration::test {

template <typename PointT = pcl::PointXYZ>
typename pcl::PointCloud<PointT>::Ptr organisedGrid(int rows, int columns,
                                                    const std::function<Eigen::Vector3f(int, int)>& at) {
    auto cloud = std::make_shared<pcl::PointCloud<PointT>>();
    cloud->width = static_cast<std::uint32_t>(columns);
    cloud->height = static_cast<std::uint32_t>(rows);
    cloud->resize(static_cast<std::size_t>(rows) * columns);
    cloud->width = static_cast<std::uint32_t>(columns);
    cloud->height = static_cast<std::uint32_t>(rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const Eigen::Vector3f p = at(r, c);
            PointT& point = (*cloud)[static_cast<std::size_t>(r) * columns + c];
            point.x = p.x();
            point.y = p.y();
            point.z = p.z();
        }
    }
    cloud->is_dense = false;
    return cloud;
}

inline Eigen::Vector3f nanPoint() { return Eigen::Vector3f::Constant(std::numeric_limits<float>::quiet_NaN()); }

}  // namespace varnello::calibration::test
