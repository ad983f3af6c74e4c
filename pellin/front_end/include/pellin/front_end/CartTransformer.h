#pragma once

#include <pellin/front_end/FrontEndClouds.h>
#include <ytl/Producer.h>

#include <Eigen/Core>

namespace varnello::pellin::modules {

/// Adds the target-frame position of every point of a classified cloud: the 4x4 transform applied
/// to (x, y, z, 1), or NaN in all three where any sensor coordinate is NaN. The other columns are
/// shared with the input, not copied.
///
/// Threading: slot runs on the caller's thread and emits before it returns. setTransform is not
/// locked: the owner sets it before clouds arrive. Failure: exceptions of subscribers leave slot.
template <class F>
class CartTransformer : public ytl::Producer<WorldCloud<F>> {
public:
    CartTransformer() = default;
    ~CartTransformer() override;

    void setTransform(const Eigen::Matrix4f& matrix) { matrix_ = matrix; }
    const Eigen::Matrix4f& transform() const { return matrix_; }

    void slot(ClassifiedCloud cloud);

    /// The world cloud of a classified cloud (the work of slot without the emission).
    WorldCloud<F> transformCloud(ClassifiedCloud cloud) const;

    using ytl::Producer<WorldCloud<F>>::connectionCount;

private:
    Eigen::Matrix4f matrix_ = Eigen::Matrix4f::Identity();
};

#define VARNELLO_CART_TRANSFORMER(F) extern template class CartTransformer<F>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_CART_TRANSFORMER)
#undef VARNELLO_CART_TRANSFORMER

}  // namespace varnello::pellin::modules
