/*
 * Finds a point's display colour by looking up its ring number in a table owned by the mapper. A
 * caller takes a built-in table from a static getter, or brings its own, and hands it to the
 * constructor. From then on the lookup reads only that copy; the cloud held by the base class
 * plays no part in it.
 */
#include <pcl_conversions/ColorMappers.h>

#include <utility>

namespace varnello {
namespace modules {

// Instantiates all members of the base template for this point type in this source file.
template class PointColorMapper<PCL_PointXYZIR>;

// The tables are filled during static initialisation. A static initialiser in another source file
// must not call the getters, as the order between files is not fixed.
const RingColorMapper::ColorMap RingColorMapper::default_color_map_ = {
    {0, {255, 0, 0}},   {1, {255, 128, 0}}, {2, {255, 255, 0}}, {3, {64, 255, 0}},
    {4, {0, 255, 255}}, {5, {0, 128, 255}}, {6, {128, 0, 255}}, {7, {255, 0, 255}},
};

const RingColorMapper::ColorMap RingColorMapper::daylight_default_color_map_ = {
    {0, {255, 69, 0}},  {1, {255, 165, 0}},  {2, {255, 215, 0}},  {3, {50, 205, 50}},
    {4, {0, 139, 139}}, {5, {30, 144, 255}}, {6, {186, 85, 211}}, {7, {255, 0, 255}},
};

// The keys run from 0 to 31 without a gap; a ring left out would simply go uncoloured.
const RingColorMapper::ColorMap RingColorMapper::udp_sensor_default_color_map_ = {
    {0, {255, 0, 0}},    {1, {255, 32, 0}},   {2, {255, 64, 0}},   {3, {255, 96, 0}},   {4, {255, 128, 0}},
    {5, {255, 159, 0}},  {6, {255, 191, 0}},  {7, {255, 223, 0}},  {8, {255, 255, 0}},  {9, {191, 255, 0}},
    {10, {128, 255, 0}}, {11, {64, 255, 0}},  {12, {32, 255, 64}}, {13, {0, 255, 128}}, {14, {0, 255, 191}},
    {15, {0, 255, 255}}, {16, {0, 223, 255}}, {17, {0, 191, 255}}, {18, {0, 159, 255}}, {19, {0, 128, 255}},
    {20, {0, 96, 255}},  {21, {0, 64, 255}},  {22, {0, 32, 255}},  {23, {0, 0, 255}},   {24, {32, 0, 255}},
    {25, {64, 0, 255}},  {26, {96, 0, 255}},  {27, {128, 0, 255}}, {28, {159, 0, 255}}, {29, {191, 0, 255}},
    {30, {223, 0, 255}}, {31, {255, 0, 255}},
};

// Rings 8, 11 and 15 have the same colour here as in the table above.
const RingColorMapper::ColorMap RingColorMapper::udp_sensor_daylight_default_color_map_ = {
    {0, {128, 0, 0}},    {1, {153, 76, 0}},   {2, {179, 102, 0}},   {3, {204, 128, 0}},  {4, {230, 153, 0}},
    {5, {255, 178, 0}},  {6, {255, 214, 51}}, {7, {255, 224, 102}}, {8, {255, 255, 0}},  {9, {178, 204, 0}},
    {10, {128, 178, 0}}, {11, {64, 255, 0}},  {12, {51, 204, 102}}, {13, {0, 178, 128}}, {14, {0, 163, 163}},
    {15, {0, 255, 255}}, {16, {0, 178, 230}}, {17, {0, 153, 204}},  {18, {0, 127, 178}}, {19, {0, 102, 153}},
    {20, {0, 76, 128}},  {21, {0, 51, 102}},  {22, {0, 25, 76}},    {23, {0, 0, 128}},   {24, {51, 0, 153}},
    {25, {76, 0, 178}},  {26, {102, 0, 204}}, {27, {128, 0, 230}},  {28, {153, 0, 255}}, {29, {178, 0, 255}},
    {30, {204, 0, 255}}, {31, {230, 0, 255}},
};

// The table is copied, so later changes to the caller's map have no effect on this mapper.
RingColorMapper::RingColorMapper(CloudConstPtr cloud, const ColorMap& colorMap_)
    : PointColorMapper<PCL_PointXYZIR>(std::move(cloud)), colorMap(colorMap_) {}

RingColorMapper::~RingColorMapper() = default;

void RingColorMapper::getColorsFromPoint(const PCL_PointXYZIR& point, std::array<unsigned char, 3>& rgb) {
    // find is used because operator[] would insert a black entry for an unknown ring. Since rgb is
    // then left untouched, the caller must preset it. With the default table, ring 5 gives (0,
    // 128, 255) and ring 12 changes nothing.
    const auto it = colorMap.find(point.ring);
    if (it != colorMap.end()) {
        rgb = it->second;
    }
}

RingColorMapper::ColorMap RingColorMapper::getDefaultColorMap() { return default_color_map_; }
RingColorMapper::ColorMap RingColorMapper::getDaylightDefaultColorMap() { return daylight_default_color_map_; }
RingColorMapper::ColorMap RingColorMapper::getUdpSensorDefaultColorMap() { return udp_sensor_default_color_map_; }
RingColorMapper::ColorMap RingColorMapper::getUdpSensorDaylightDefaultColorMap() {
    return udp_sensor_daylight_default_color_map_;
}

}  // namespace modules
}  // namespace varnello
