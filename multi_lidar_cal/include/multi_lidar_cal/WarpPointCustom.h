#pragma once

// A rigid warp of six parameters (translation, then the vector part of a unit quaternion, as PCL's
// WarpPointRigid6D) in which any degree of freedom can be held at zero: a held translation stays
// 0, and a held rotation angle of the trial rotation's x-y-z Euler decomposition is dropped.
// Included only by the calibration library, its tests and benchmarks (PCL headers).

#include <pcl/point_types.h>
#include <pcl/registration/warp_point_rigid.h>

namespace pcl {
namespace registration {

template <typename PointSourceT, typename PointTargetT, typename Scalar = float>
class WarpPointCustom : public WarpPointRigid<PointSourceT, PointTargetT, Scalar> {
public:
    using VectorX = typename WarpPointRigid<PointSourceT, PointTargetT, Scalar>::VectorX;

    WarpPointCustom(bool translationX, bool translationY, bool translationZ, bool rotationX, bool rotationY,
                    bool rotationZ);
    ~WarpPointCustom() override;

    void setParam(const VectorX& p) override;

private:
    bool free_[6];
};

extern template class WarpPointCustom<PointNormal, PointNormal, float>;

}  // namespace registration
}  // namespace pcl
