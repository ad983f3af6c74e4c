#pragma once

#include <cstdint>

#include <pcl/point_types.h>
#include <pcl/register_point_struct.h>

namespace varnello {
namespace modules {

// x, y, z (with PCL's fourth coordinate): the plain LiDAR point of the calibration library.
struct EIGEN_ALIGN16 PCL_PointXYZ {
    PCL_ADD_POINT4D;
    PCL_MAKE_ALIGNED_OPERATOR_NEW
};

// x, y, z (with PCL's fourth coordinate), intensity and the ring of the LiDAR.
struct EIGEN_ALIGN16 PCL_PointXYZIR {
    PCL_ADD_POINT4D;
    float intensity;
    std::uint16_t ring;
    PCL_MAKE_ALIGNED_OPERATOR_NEW
};

// Horizontal angle, vertical angle and range (with a fourth float left 0), intensity and ring.
struct EIGEN_ALIGN16 PCL_PointHVDIR {
    union EIGEN_ALIGN16 {
        float data[4];
        struct {
            float h;
            float v;
            float d;
        };
    };
    float intensity;
    std::uint16_t ring;
    PCL_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace modules
}  // namespace varnello

POINT_CLOUD_REGISTER_POINT_STRUCT(varnello::modules::PCL_PointXYZ, (float, x, x)(float, y, y)(float, z, z))
POINT_CLOUD_REGISTER_POINT_STRUCT(varnello::modules::PCL_PointXYZIR,
                                  (float, x, x)(float, y, y)(float, z, z)(float, intensity, intensity)(std::uint16_t,
                                                                                                       ring, ring))
POINT_CLOUD_REGISTER_POINT_STRUCT(varnello::modules::PCL_PointHVDIR,
                                  (float, h, h)(float, v, v)(float, d, d)(float, intensity, intensity)(std::uint16_t,
                                                                                                       ring, ring))
