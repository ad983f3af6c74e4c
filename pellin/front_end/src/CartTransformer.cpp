#include <pellin/front_end/CartTransformer.h>

#include <cstddef>
#include <utility>

namespace varnello::pellin::modules {

template <class F>
CartTransformer<F>::~CartTransformer() = default;

template <class F>
WorldCloud<F> CartTransformer<F>::transformCloud(ClassifiedCloud cloud) const {
    using Target = ytl::Cart<float, F>;
    const ytl::Slice<SensorCart>& sensor = cloud.template getSlice<SensorCart>();
    const std::size_t n = sensor.size();
    ytl::Slice<Target> target;
    target.reserve(n);
    const Eigen::Matrix4f m = matrix_;
    for (std::size_t i = 0; i < n; ++i) {
        const SensorCart& p = sensor[i];
        if (p.isInvalid()) {
            target.push_back(Target::createInvalid());
            continue;
        }
        const Eigen::Vector4f w = m * Eigen::Vector4f(p.x, p.y, p.z, 1.0f);
        target.push_back(Target(w.x(), w.y(), w.z()));
    }
    return WorldCloud<F>(std::move(cloud.getMeta()),
                         ytl::SoA<PointClassification, Target, SensorCart, K7Polar, PointIntensity>(
                             cloud.template getSlice<PointClassification>(), std::move(target), sensor,
                             cloud.template getSlice<K7Polar>(), cloud.template getSlice<PointIntensity>()));
}

// The input, which shares its columns with the output, is released before the emission, so that
// the output holds them alone and a later stage writes them in place (a by-value argument lives
// to the end of the full expression of its call).
template <class F>
void CartTransformer<F>::slot(ClassifiedCloud cloud) {
    WorldCloud<F> world = transformCloud(std::move(cloud));
    this->produce(std::move(world));
}

#define VARNELLO_CART_TRANSFORMER(F) template class CartTransformer<F>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_CART_TRANSFORMER)
#undef VARNELLO_CART_TRANSFORMER

}  // namespace varnello::pellin::modules
