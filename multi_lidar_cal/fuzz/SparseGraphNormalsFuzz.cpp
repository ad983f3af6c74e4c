// The graph-based normal estimator on any small grid: the first two bytes give width and height
// (1 to 16 each), then three floats give the search radius, the maximum link distance and the
// angle threshold, one byte switches the outlier rejection, and the rest are x, y, z floats (NaN,
// infinities and huge values included; missing ones are 0). No crash, and the output is empty
// (refused) or has one point per input point with unit or NaN normals where it wrote any.

#include <cmath>
#include <cstring>

#include <pcl/console/print.h>

#include <fuzz/FuzzSupport.h>
#include <multi_lidar_cal/SparseGraphBasedNormals.h>

namespace {

float nextFloat(const std::uint8_t*& data, std::size_t& size) {
    float value = 0.0f;
    if (size >= sizeof(float)) {
        std::memcpy(&value, data, sizeof(float));
        data += sizeof(float);
        size -= sizeof(float);
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The refusals' console lines would only slow the run down.
    pcl::console::setVerbosityLevel(pcl::console::L_ALWAYS);
    if (size < 3) {
        return 0;
    }
    const std::uint32_t width = 1u + data[0] % 16u;
    const std::uint32_t height = 1u + data[1] % 16u;
    const bool rejection = (data[2] & 1u) != 0;
    data += 3;
    size -= 3;
    const float radius = nextFloat(data, size);
    const float link = nextFloat(data, size);
    const float threshold = nextFloat(data, size);
    auto cloud = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
    cloud->resize(static_cast<std::size_t>(width) * height);
    cloud->width = width;
    cloud->height = height;
    for (pcl::PointXYZ& point : cloud->points) {
        point.x = nextFloat(data, size);
        point.y = nextFloat(data, size);
        point.z = nextFloat(data, size);
    }
    pcl::SparseGraphBasedNormals<pcl::PointXYZ, pcl::PointNormal> estimator;
    estimator.setInputCloud(cloud);
    estimator.setRadiusSearch(radius);
    estimator.setMaxLinkDistance(link);
    estimator.setAngleThreshold(threshold);
    estimator.setUseOutlierRejection(rejection);
    pcl::PointCloud<pcl::PointNormal> output;
    estimator.compute(output);
    fuzz::check(output.empty() || output.size() == cloud->size(), "one output point per input point");
    fuzz::check(!output.empty() || height == 1, "an organised grid is accepted");
    for (const pcl::PointNormal& point : output) {
        const float length = std::sqrt(point.normal_x * point.normal_x + point.normal_y * point.normal_y +
                                       point.normal_z * point.normal_z);
        fuzz::check(std::isnan(length) || length == 0.0f || std::fabs(length - 1.0f) < 1e-3f,
                    "a written normal is a unit vector or NaN");
    }
    return 0;
}
