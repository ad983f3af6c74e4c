#pragma once

// The pose of a moving LiDAR against a map built from its own scans: each scan is registered by
// ICP against the map (optionally cut to the box around the scan and thinned by a voxel grid),
// giving T data-to-map; registered scans are appended to the map, which is trimmed to its newest
// points once it passes a limit. Failures are a false result or an empty pointer and leave T
// data-to-map as it was: no scan or no map, a voxel leaf that is not a positive finite number.
// Threading: one thread per object; copies share their clouds. Included only by the calibration
// library, its tests and benchmarks (PCL headers).

#include <utility>

#include <Eigen/Core>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <core/Pose.h>
#include <multi_lidar_cal/RegisterScans.h>
#include <pcl_conversions/PointTypes.h>

namespace varnello {
namespace slam {

// The box a map is cut to around a scan already moved into the map frame: the bounds of its
// (finite, when it is not dense) points, lowered by a quarter of the extent, then raised by a
// quarter of the widened extent. Unbounded for a scan without a finite point.
template <typename PointT>
std::pair<Eigen::Vector3f, Eigen::Vector3f> mapCropBox(const pcl::PointCloud<PointT>& movedScan);

template <typename PointT>
class VisualPoseMeasurement {
public:
    using Cloud = pcl::PointCloud<PointT>;
    using CloudPtr = typename Cloud::Ptr;

    VisualPoseMeasurement();
    VisualPoseMeasurement(const VisualPoseMeasurement&) = default;
    VisualPoseMeasurement& operator=(const VisualPoseMeasurement&) = default;
    virtual ~VisualPoseMeasurement();

    // The scan becomes the current one; the first also starts the map (moved by T data-to-map)
    // unless a map was set.
    void addLidarData(const CloudPtr& scan);
    // Appends the current scan moved by T data-to-map to the map (trimming it past the limit) and
    // returns the moved scan; empty without a scan or a map.
    CloudPtr addDataToMap();
    // Registers the current scan against the map; true when it converged (T data-to-map updated).
    bool computePoseMeasurement();

    const CloudPtr& getMap() const { return registration_.getTargetCloud(); }
    void setMap(const CloudPtr& map) { registration_.setTargetCloud(map); }
    int getMapSize() const { return map_size_; }
    void setMapSize(int size) { map_size_ = size; }
    int getMaxMapSize() const { return max_map_size_; }
    void setMaxMapSize(int size) { max_map_size_ = size; }
    bool getEnableMapCropping() const { return enable_map_cropping_; }
    void setEnableMapCropping(bool enable) { enable_map_cropping_ = enable; }
    bool getEnableMapDownsampling() const { return enable_map_downsampling_; }
    void setEnableMapDownsampling(bool enable) { enable_map_downsampling_ = enable; }
    float getVoxelGridLeafSize() const { return voxel_grid_leaf_size_; }
    void setVoxelGridLeafSize(float metres) { voxel_grid_leaf_size_ = metres; }
    const Eigen::Matrix4f& getTDataToMap() const { return registration_.getTSourceToTarget(); }
    void setTDataToMap(const Eigen::Matrix4f& transform) { registration_.setTSourceToTarget(transform); }
    // Position and orientation of T data-to-map; the stamp is the scan's header stamp times 1000
    // (0 without a scan).
    Pose getPoseDataToMap() const;
    void setPoseDataToMap(const Pose& pose);
    const calibration::IcpParameters& getIcpParameters() const { return registration_.getIcpParameters(); }
    void setIcpParameters(const calibration::IcpParameters& parameters) { registration_.setIcpParameters(parameters); }

private:
    CloudPtr croppedMap(const CloudPtr& map) const;
    CloudPtr downsampled(const CloudPtr& map) const;

    int map_size_ = 100000;
    int max_map_size_ = 150000;
    calibration::RegisterScans<PointT> registration_;
    bool enable_map_downsampling_ = false;
    bool enable_map_cropping_ = false;
    float voxel_grid_leaf_size_ = 0.1f;
};

extern template class VisualPoseMeasurement<varnello::modules::PCL_PointXYZ>;
extern template class VisualPoseMeasurement<varnello::modules::PCL_PointXYZIR>;
extern template class VisualPoseMeasurement<pcl::PointNormal>;

}  // namespace slam
}  // namespace varnello
