#pragma once

// Colouring of PCL clouds for display: a mapper answers, point by point, with an RGB colour.

#include <array>
#include <map>
#include <utility>

#include <pcl/point_cloud.h>

#include <pcl_conversions/PointTypes.h>

namespace varnello {
namespace modules {

template <class PointT>
class PointColorMapper {
public:
    using CloudConstPtr = typename pcl::PointCloud<PointT>::ConstPtr;

    explicit PointColorMapper(CloudConstPtr cloud) : inputCloud(std::move(cloud)) {}
    PointColorMapper(const PointColorMapper&) = default;
    PointColorMapper& operator=(const PointColorMapper&) = default;
    virtual ~PointColorMapper() = default;

    // Writes the point's colour into rgb; leaves it as it was when the mapper has none for it.
    virtual void getColorsFromPoint(const PointT& point, std::array<unsigned char, 3>& rgb) = 0;
    virtual void setInputCloud(CloudConstPtr cloud) { inputCloud = std::move(cloud); }
    virtual bool hasColorMapper() = 0;

protected:
    CloudConstPtr inputCloud;
};

// Colours a point by its LiDAR ring from a table of ring colours. The four built-in tables serve
// 8-ring and 32-ring LiDARs, each in a normal and a daylight variant; they are constants built
// once, and every getter returns a copy.
class RingColorMapper : public PointColorMapper<PCL_PointXYZIR> {
public:
    using ColorMap = std::map<int, std::array<unsigned char, 3>>;

    RingColorMapper(CloudConstPtr cloud, const ColorMap& colorMap);
    RingColorMapper(const RingColorMapper&) = default;
    RingColorMapper& operator=(const RingColorMapper&) = default;
    ~RingColorMapper() override;

    void getColorsFromPoint(const PCL_PointXYZIR& point, std::array<unsigned char, 3>& rgb) override;
    bool hasColorMapper() override { return true; }

    static ColorMap getDefaultColorMap();
    static ColorMap getDaylightDefaultColorMap();
    static ColorMap getUdpSensorDefaultColorMap();
    static ColorMap getUdpSensorDaylightDefaultColorMap();

private:
    static const ColorMap default_color_map_;
    static const ColorMap daylight_default_color_map_;
    static const ColorMap udp_sensor_default_color_map_;
    static const ColorMap udp_sensor_daylight_default_color_map_;

    ColorMap colorMap;
};

}  // namespace modules
}  // namespace varnello
