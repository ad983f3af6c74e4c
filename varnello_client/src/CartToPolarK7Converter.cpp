/*
 * Adds a polar slice, computed point by point, to each Cartesian cloud and passes it on with its
 * Cartesian values and intensities.
 */
#include <varnello_client/CartToPolarK7Converter.h>

#include <cstddef>
#include <utility>

namespace varnello {
namespace modules {

CartToPolarK7Converter::~CartToPolarK7Converter() = default;

void CartToPolarK7Converter::slot(CartCloud cloud) {
    const std::size_t n = cloud.size();
    const ytl::Slice<Cart>& cart = cloud.getSlice<Cart>();
    ytl::Slice<Polar> polar;
    polar.reserve(n);
    // Same length and order as cart, because index i has to mean the same point in each slice.
    for (std::size_t i = 0; i < n; ++i) {
        polar.push_back(ytl::toPolar<Polar>(cart[i]));
    }
    PolarCloud out(
        std::move(cloud.getMeta()),
        ytl::SoA<Cart, Polar, Intensity>(cloud.getSlice<Cart>(), std::move(polar), cloud.getSlice<Intensity>()));
    produce(std::move(out));
}

}  // namespace modules
}  // namespace varnello
