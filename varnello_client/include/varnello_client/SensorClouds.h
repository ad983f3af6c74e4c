#pragma once

// The three clouds that the sensor pipelines emit and the sensor parser hands on, defined once:
// every one is organised (rows: beams, columns: firings), struct-of-arrays, with the meta compound
// of dimensions, sensor id, sequence and time stamp (nanoseconds).
//
//   XYZK7ICloud  Cartesian, K7 polar (spin about +z) and intensity columns;
//   XYZJ9ICloud  Cartesian, J9 polar (spin about +y) and intensity columns;
//   XYZICloud    Cartesian and intensity columns.
//
// The polar and Cartesian columns of one cloud agree through ytl::polarK7ToCart or
// ytl::polarJ9ToCart; a point without a return is NaN in both.

#include <ytl/Cloud.h>
#include <ytl/PointTypes.h>

#include <varnello_client/CartToPolarK7Converter.h>

namespace varnello {
namespace modules {

using SensorCloudMeta = CartToPolarK7Converter::Meta;
using SensorCart = CartToPolarK7Converter::Cart;
using SensorPolarK7 = CartToPolarK7Converter::Polar;
using SensorPolarJ9 = ytl::Polar<float, ytl::POS_Y, ytl::POS_X, ytl::Default, 3>;
using SensorIntensity = CartToPolarK7Converter::Intensity;

using XYZK7ICloud = CartToPolarK7Converter::PolarCloud;
using XYZJ9ICloud = ytl::Cloud<SensorCloudMeta, ytl::SoA, SensorCart, SensorPolarJ9, SensorIntensity>;
using XYZICloud = CartToPolarK7Converter::CartCloud;

}  // namespace modules
}  // namespace varnello
