// PCL's own point types: their k-d trees, organised neighbours and normal estimation are the
// instances compiled in PCL's libraries. The ICP is compiled here for every point type.
#include "RegisterScansImpl.h"

#include "PointToPlaneIcp.h"
#include <multi_lidar_cal/WarpPointCustom.h>

namespace pcl {
namespace registration {

// The base class is told of six parameters even when some are held, so the parameter vector keeps
// one layout. The order of the flags is the one setParam indexes: 0 to 2 for translation, 3 to 5
// for rotation.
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
    // The matrix still holds the previous trial, so this reset is what puts a held translation at
    // 0.
    transform.setIdentity();
    for (int axis = 0; axis < 3; ++axis) {
        if (free_[axis]) {
            transform(axis, 3) = p[axis];
        }
    }
    // w follows from the unit length, so the vector part must be no longer than 1. With p[3] = 0.6
    // and p[4] = p[5] = 0, w is 0.8, a turn of about 73.7 degrees about x; with the x rotation
    // held, the result is the identity.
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
    // The angles are recombined in the order in which they were taken, so with all three free the
    // trial rotation comes back, up to rounding.
    transform.template topLeftCorner<3, 3>() =
        (Axis(angles[0], Vector3::UnitX()) * Axis(angles[1], Vector3::UnitY()) * Axis(angles[2], Vector3::UnitZ()))
            .toRotationMatrix();
}

template class WarpPointCustom<PointNormal, PointNormal, float>;

}  // namespace registration
}  // namespace pcl

// The instances that PointToPlaneIcp.h declares.
template class pcl::Registration<pcl::PointNormal, pcl::PointNormal, float>;
// An extern declaration in the header without its definition here would leave the units that use
// it with unresolved symbols.
template class pcl::IterativeClosestPoint<pcl::PointNormal, pcl::PointNormal, float>;
template class pcl::IterativeClosestPointNonLinear<pcl::PointNormal, pcl::PointNormal, float>;
template class pcl::registration::CorrespondenceEstimationBase<pcl::PointNormal, pcl::PointNormal, float>;
template class pcl::registration::CorrespondenceEstimation<pcl::PointNormal, pcl::PointNormal, float>;
template class pcl::registration::DefaultConvergenceCriteria<float>;
template class pcl::registration::TransformationEstimationSVD<pcl::PointNormal, pcl::PointNormal, float>;
template class pcl::registration::TransformationEstimationLM<pcl::PointNormal, pcl::PointNormal, float>;
template class pcl::registration::TransformationEstimationPointToPlane<pcl::PointNormal, pcl::PointNormal, float>;

namespace varnello {
namespace calibration {
namespace register_scans_detail {

namespace {

bool hasFiniteNormal(const pcl::PointNormal& p) {
    return std::isfinite(p.normal_x) && std::isfinite(p.normal_y) && std::isfinite(p.normal_z);
}

}  // namespace

void dropNonFiniteNormals(NormalPointCloud& cloud) {
    // The remaining points keep their order, and the cloud ends as a single row even if nothing is
    // dropped: a 5 by 4 grid with 3 bad normals becomes 17 by 1.
    cloud.erase(std::remove_if(cloud.begin(), cloud.end(), [](const auto& p) { return !hasFiniteNormal(p); }),
                cloud.end());
    cloud.width = static_cast<std::uint32_t>(cloud.size());
    cloud.height = 1;
}

bool alignPointToPlane(const NormalPointCloud::Ptr& source, const NormalPointCloud::Ptr& target, const IcpParameters& p,
                       Eigen::Matrix4f& transform, double& fitnessScore) {
    using Estimation =
        pcl::registration::TransformationEstimationPointToPlane<pcl::PointNormal, pcl::PointNormal, float>;
    using Warp = pcl::registration::WarpPointCustom<pcl::PointNormal, pcl::PointNormal, float>;
    auto estimation = std::make_shared<Estimation>();
    // The warp shapes the step that each iteration estimates, and ICP multiplies these steps onto
    // the guess. A held translation is therefore 0 in each step, while an offset already in the
    // guess is not reset to 0.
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
    // PCL needs a cloud to write the moved source to. RegisterScans makes its aligned cloud from
    // the full scan instead, not from this thinned normal cloud.
    NormalPointCloud discarded;
    icp.align(discarded, transform);
    // By PCL's default, running out of iterations also counts as convergence; finding too few
    // correspondences does not.
    if (!icp.hasConverged()) {
        return false;
    }
    transform = icp.getFinalTransformation();
    // The score is the mean squared distance to the nearest target point. With this range it
    // includes source points that the correspondence limit kept out of the fit.
    fitnessScore = icp.getFitnessScore(std::numeric_limits<double>::max());
    return true;
}

}  // namespace register_scans_detail

template class RegisterScans<pcl::PointNormal>;
template class RegisterScans<pcl::PointXYZ>;

}  // namespace calibration
}  // namespace varnello
