#pragma once

// Registers a source scan to a target scan by point-to-plane ICP (Levenberg-Marquardt, any degree
// of freedom held fixed through the parameters) and yields the transform that carries source
// points into the target frame, the remaining mean squared distance and the moved source.
// Before the ICP both scans lose their non-finite points, are optionally thinned at random, and
// get normals (graph-based on organised scans of at least 3 x 3, a k-d tree otherwise; a
// pcl::PointNormal scan keeps its own). Failures are a false result: a missing scan, a sampling
// ratio that is negative or not finite, PCL's own refusals (reported on its console) or no
// convergence; the results of the last converged run then stay. Reaching the iteration limit
// counts as converged.
// Threading: one thread per object; copies share their clouds. Included only by the calibration
// library, its tests and benchmarks (PCL headers).

#include <Eigen/Core>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <multi_lidar_cal/IcpParameters.h>
#include <pcl_conversions/PointTypes.h>

namespace varnello {
namespace calibration {

template <typename PointT>
class RegisterScans {
public:
    using Cloud = pcl::PointCloud<PointT>;
    using CloudPtr = typename Cloud::Ptr;
    using NormalCloud = pcl::PointCloud<pcl::PointNormal>;
    using NormalCloudPtr = NormalCloud::Ptr;

    RegisterScans();
    RegisterScans(const RegisterScans&) = default;
    RegisterScans& operator=(const RegisterScans&) = default;
    virtual ~RegisterScans();

    // The clouds are stored, not copied.
    void setSourceCloud(const CloudPtr& cloud) { source_cloud_ = cloud; }
    void setTargetCloud(const CloudPtr& cloud) { target_cloud_ = cloud; }
    void setTSourceToTarget(const Eigen::Matrix4f& transform) { T_source_to_target_ = transform; }
    void setIcpParameters(const IcpParameters& parameters) { icp_parameters_ = parameters; }

    const CloudPtr& getSourceCloud() const { return source_cloud_; }
    const CloudPtr& getTargetCloud() const { return target_cloud_; }
    const CloudPtr& getAlignedCloud() const { return aligned_cloud_; }
    const Eigen::Matrix4f& getTSourceToTarget() const { return T_source_to_target_; }
    const IcpParameters& getIcpParameters() const { return icp_parameters_; }
    double getFitnessScore() const { return fitness_score_; }

    // One registration from the current guess; true when it converged.
    bool align();

    // Graph-based normals (outlier rejection at 30 degrees) with the scan's own fields copied in;
    // points without a finite normal are dropped and the result is unorganised.
    static NormalCloudPtr computeSparseGraphBasedNormals(const CloudPtr& cloud);

private:
    NormalCloudPtr computeNormals(const CloudPtr& cloud) const;
    NormalCloudPtr prepared(const CloudPtr& scan) const;

    CloudPtr source_cloud_;
    CloudPtr target_cloud_;
    CloudPtr aligned_cloud_;
    Eigen::Matrix4f T_source_to_target_ = Eigen::Matrix4f::Identity();
    IcpParameters icp_parameters_;
    double fitness_score_ = -1.0;
};

extern template class RegisterScans<varnello::modules::PCL_PointXYZ>;
extern template class RegisterScans<varnello::modules::PCL_PointXYZIR>;
extern template class RegisterScans<pcl::PointNormal>;
extern template class RegisterScans<pcl::PointXYZ>;

}  // namespace calibration
}  // namespace varnello
