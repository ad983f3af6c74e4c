/*
 * Converts each J9 polar cloud to Cartesian points and produces the result within the same slot()
 * call.
 */
#include <varnello_client/PolarJ9ToCartConverter.h>

#include <cstddef>
#include <utility>

namespace varnello {
namespace modules {

PolarJ9ToCartConverter::~PolarJ9ToCartConverter() = default;

void PolarJ9ToCartConverter::slot(PolarCloud cloud) {
    const std::size_t n = cloud.size();
    const ytl::Slice<Polar>& polar = cloud.getSlice<Polar>();
    ytl::Slice<Cart> cart;
    cart.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        cart.push_back(ytl::polarJ9ToCart<Cart>(polar[i]));
    }
    // The Cartesian column is new, while the polar and intensity columns go along unchanged, so
    // index i means the same point in all three.
    CartCloud out(std::move(cloud.getMeta()), ytl::SoA<Cart, Polar, Intensity>(std::move(cart), cloud.getSlice<Polar>(),
                                                                               cloud.getSlice<Intensity>()));
    produce(std::move(out));
}

}  // namespace modules
}  // namespace varnello
