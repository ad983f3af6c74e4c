/*
 * Keeps a point map and the latest scan as target and source of one registration object, and
 * measures the scan's pose by aligning them. The first scan founds the map; later scans join it
 * through addDataToMap, placed by the transform held at that moment. computePoseMeasurement can
 * align against a cropped and thinned copy of the map, and then puts the full map back as target.
 * Poses are set and read through the same data-to-map transform that places the scans.
 */
#include <multi_lidar_cal/VisualPoseMeasurement.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <pcl/common/transforms.h>
#include <pcl/filters/approximate_voxel_grid.h>
#include <pcl/filters/crop_box.h>

namespace varnello {
namespace slam {

namespace {

template <typename PointT>
typename pcl::PointCloud<PointT>::Ptr movedBy(const pcl::PointCloud<PointT>& cloud, const Eigen::Matrix4f& transform) {
    auto moved = std::make_shared<pcl::PointCloud<PointT>>();
    // Field copying is on, but transformPointCloud moves only the coordinates: normals of a
    // PointNormal cloud keep their old direction.
    pcl::transformPointCloud(cloud, *moved, transform, true);
    return moved;
}

// The newest points of a map that grew past its limit, in their order, as a new dense cloud.
template <typename PointT>
typename pcl::PointCloud<PointT>::Ptr newestPoints(const pcl::PointCloud<PointT>& map, int wanted) {
    // The clamp at zero comes before the cast, since a negative count would become a huge unsigned
    // one and keep the whole map. With 1200 points and 1000 wanted, the first 200 go.
    const std::size_t keep = std::min(map.size(), static_cast<std::size_t>(std::max(wanted, 0)));
    auto trimmed = std::make_shared<pcl::PointCloud<PointT>>();
    trimmed->points.assign(map.end() - static_cast<std::ptrdiff_t>(keep), map.end());
    trimmed->width = static_cast<std::uint32_t>(keep);
    trimmed->height = 1;
    trimmed->is_dense = true;
    return trimmed;
}

}  // namespace

// Bounding box of the points, widened on each side. If no point counts, high minus low overflows
// to minus infinity, so the box opens to infinity on each axis and crops nothing.
template <typename PointT>
std::pair<Eigen::Vector3f, Eigen::Vector3f> mapCropBox(const pcl::PointCloud<PointT>& movedScan) {
    const float largest = std::numeric_limits<float>::max();
    Eigen::Vector3f low = Eigen::Vector3f::Constant(largest);
    Eigen::Vector3f high = Eigen::Vector3f::Constant(-largest);
    for (const PointT& p : movedScan) {
        const Eigen::Vector3f q(p.x, p.y, p.z);
        if (!movedScan.is_dense && !q.allFinite()) {
            continue;
        }
        low = low.cwiseMin(q);
        high = high.cwiseMax(q);
    }
    for (int axis = 0; axis < 3; ++axis) {
        low[axis] -= 0.25f * std::fabs(high[axis] - low[axis]);
        high[axis] += 0.25f * std::fabs(high[axis] - low[axis]);
    }
    return {low, high};
}

template <typename PointT>
VisualPoseMeasurement<PointT>::VisualPoseMeasurement() = default;

template <typename PointT>
VisualPoseMeasurement<PointT>::~VisualPoseMeasurement() = default;

template <typename PointT>
void VisualPoseMeasurement<PointT>::addLidarData(const CloudPtr& scan) {
    // Even a null scan replaces the source; computePoseMeasurement and addDataToMap then refuse
    // until a scan arrives.
    registration_.setSourceCloud(scan);
    if (registration_.getTargetCloud() || !scan) {
        return;
    }
    // A pose set before the first scan decides where the map begins.
    registration_.setTargetCloud(movedBy(*scan, getTDataToMap()));
}

template <typename PointT>
typename VisualPoseMeasurement<PointT>::CloudPtr VisualPoseMeasurement<PointT>::addDataToMap() {
    const CloudPtr& scan = registration_.getSourceCloud();
    const CloudPtr map = registration_.getTargetCloud();
    if (!scan || !map) {
        return nullptr;
    }
    CloudPtr moved = movedBy(*scan, getTDataToMap());
    *map += *moved;
    // Two limits space out the trimming: with a maximum of 1200 and a map size of 1000, about 200
    // more points fit after each cut.
    if (static_cast<long long>(map->size()) > max_map_size_) {
        registration_.setTargetCloud(newestPoints(*map, map_size_));
    }
    return moved;
}

template <typename PointT>
typename VisualPoseMeasurement<PointT>::CloudPtr VisualPoseMeasurement<PointT>::croppedMap(const CloudPtr& map) const {
    // Dereferences the source unchecked; computePoseMeasurement tests it first.
    const auto [low, high] = mapCropBox(*movedBy(*registration_.getSourceCloud(), getTDataToMap()));
    pcl::CropBox<PointT> crop;
    crop.setMin(Eigen::Vector4f(low.x(), low.y(), low.z(), 1.0f));
    crop.setMax(Eigen::Vector4f(high.x(), high.y(), high.z(), 1.0f));
    crop.setInputCloud(map);
    auto cropped = std::make_shared<Cloud>();
    crop.filter(*cropped);
    return cropped;
}

template <typename PointT>
typename VisualPoseMeasurement<PointT>::CloudPtr VisualPoseMeasurement<PointT>::downsampled(const CloudPtr& map) const {
    pcl::ApproximateVoxelGrid<PointT> grid;
    grid.setLeafSize(voxel_grid_leaf_size_, voxel_grid_leaf_size_, voxel_grid_leaf_size_);
    // Averages the other fields per cell too, not just the coordinates.
    grid.setDownsampleAllData(true);
    grid.setInputCloud(map);
    auto thinned = std::make_shared<Cloud>();
    grid.filter(*thinned);
    return thinned;
}

template <typename PointT>
bool VisualPoseMeasurement<PointT>::computePoseMeasurement() {
    const CloudPtr fullMap = registration_.getTargetCloud();
    if (!registration_.getSourceCloud() || !fullMap) {
        return false;
    }
    // The grid divides by the leaf: only a positive finite one makes cells.
    if (enable_map_downsampling_ && !(std::isfinite(voxel_grid_leaf_size_) && voxel_grid_leaf_size_ > 0.0f)) {
        return false;
    }
    CloudPtr target = fullMap;
    if (enable_map_cropping_) {
        target = croppedMap(target);
    }
    if (enable_map_downsampling_) {
        target = downsampled(target);
    }
    // fullMap holds its own pointer, so the map survives the swap. It must be set back whether or
    // not align converged, because addDataToMap appends to whatever target is set.
    registration_.setTargetCloud(target);
    const bool converged = registration_.align();
    registration_.setTargetCloud(fullMap);
    return converged;
}

template <typename PointT>
Pose VisualPoseMeasurement<PointT>::getPoseDataToMap() const {
    const Eigen::Matrix4f& t = getTDataToMap();
    const Eigen::Quaternionf orientation(Eigen::Matrix3f(t.topLeftCorner<3, 3>()));
    const CloudPtr& scan = registration_.getSourceCloud();
    // PCL stamps count microseconds and the pose gets nanoseconds: 1500000 becomes 1500000000.
    // Without a scan the stamp is 0.
    const std::int64_t stamp = scan ? static_cast<std::int64_t>(scan->header.stamp) * 1000 : 0;
    return Pose(t.topRightCorner<3, 1>(), orientation, stamp);
}

template <typename PointT>
void VisualPoseMeasurement<PointT>::setPoseDataToMap(const Pose& pose) {
    setTDataToMap(poseToTransform(pose));
}

// The templates are defined in this source file, so other sources can link only the point types
// instantiated here. A new type needs a line in both groups.
template class VisualPoseMeasurement<varnello::modules::PCL_PointXYZ>;
template class VisualPoseMeasurement<varnello::modules::PCL_PointXYZIR>;
template class VisualPoseMeasurement<pcl::PointNormal>;
template std::pair<Eigen::Vector3f, Eigen::Vector3f>
mapCropBox(const pcl::PointCloud<varnello::modules::PCL_PointXYZ>&);
template std::pair<Eigen::Vector3f, Eigen::Vector3f>
mapCropBox(const pcl::PointCloud<varnello::modules::PCL_PointXYZIR>&);
template std::pair<Eigen::Vector3f, Eigen::Vector3f> mapCropBox(const pcl::PointCloud<pcl::PointNormal>&);

}  // namespace slam
}  // namespace varnello
