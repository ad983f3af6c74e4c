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

// Adds the Cartesian form of every point to a J9 polar LiDAR cloud (the sensor spins about +y).
//
// slot produces exactly one Cartesian cloud per call, on the calling thread, before it returns.
// The output has the input's dimensions, sensor id, sequence, time stamp and point order, shares
// the input's polar and intensity columns and adds a new Cartesian column in front
// (ytl::polarJ9ToCart, the inverse of the J9 form of the polar conversion: a point with a NaN
// component gets NaN in all three). Exceptions of subscribers leave slot; a cloud whose columns
// differ in length fails with ytl::MismatchedSlices before anything is produced.
class PolarJ9ToCartConverter
    : public ytl::Producer<
          ytl::Cloud<ytl::Compound<ytl::Dim<2, 0>, ytl::SensorID, ytl::Sequence, ytl::TimeStamp>, ytl::SoA,
                     ytl::Cart<float, ytl::Default>, ytl::Polar<float, ytl::POS_Y, ytl::POS_X, ytl::Default, 3>,
                     ytl::Intensity<float>>> {
public:
    using Meta = ytl::Compound<ytl::Dim<2, 0>, ytl::SensorID, ytl::Sequence, ytl::TimeStamp>;
    using Cart = ytl::Cart<float, ytl::Default>;
    using Polar = ytl::Polar<float, ytl::POS_Y, ytl::POS_X, ytl::Default, 3>;
    using Intensity = ytl::Intensity<float>;
    using PolarCloud = ytl::Cloud<Meta, ytl::SoA, Polar, Intensity>;
    using CartCloud = ytl::Cloud<Meta, ytl::SoA, Cart, Polar, Intensity>;

    PolarJ9ToCartConverter() = default;
    ~PolarJ9ToCartConverter() override;

    void slot(PolarCloud cloud);

    using ytl::Producer<CartCloud>::connectionCount;
};

}  // namespace modules
}  // namespace varnello
