#pragma once

#include <ytl/Cloud.h>
#include <ytl/Compound.h>
#include <ytl/Dim.h>
#include <ytl/Identifiers.h>
#include <ytl/PointTypes.h>
#include <ytl/Producer.h>
#include <ytl/SoA.h>

namespace varnello {
namespace modules {

// Adds the polar form of every point to a Cartesian LiDAR cloud.
//
// slot produces exactly one polar cloud per call, on the calling thread, before it returns. The
// polar cloud has the input's dimensions, sensor id, sequence, time stamp and point order, shares
// the input's Cartesian and intensity columns and adds a new Polar column (ytl::toPolar: a point
// with a NaN coordinate gets NaN in all three). Exceptions of subscribers leave slot; a cloud
// whose columns differ in length fails with ytl::MismatchedSlices before anything is produced.
class CartToPolarK7Converter
    : public ytl::Producer<
          ytl::Cloud<ytl::Compound<ytl::Dim<2, 0>, ytl::SensorID, ytl::Sequence, ytl::TimeStamp>, ytl::SoA,
                     ytl::Cart<float, ytl::Default>, ytl::Polar<float, ytl::POS_Z, ytl::POS_X, ytl::Default, 3>,
                     ytl::Intensity<float>>> {
public:
    using Meta = ytl::Compound<ytl::Dim<2, 0>, ytl::SensorID, ytl::Sequence, ytl::TimeStamp>;
    using Cart = ytl::Cart<float, ytl::Default>;
    using Polar = ytl::Polar<float, ytl::POS_Z, ytl::POS_X, ytl::Default, 3>;
    using Intensity = ytl::Intensity<float>;
    using CartCloud = ytl::Cloud<Meta, ytl::SoA, Cart, Intensity>;
    using PolarCloud = ytl::Cloud<Meta, ytl::SoA, Cart, Polar, Intensity>;

    CartToPolarK7Converter() = default;
    ~CartToPolarK7Converter() override;

    void slot(CartCloud cloud);

    using ytl::Producer<PolarCloud>::connectionCount;
};

}  // namespace modules
}  // namespace varnello
