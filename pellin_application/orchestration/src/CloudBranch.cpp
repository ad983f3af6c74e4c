/*
 * Prepares a LiDAR's included cloud for the flatbuffers clients. removeNaNPoints copies four of
 * its columns without the invalid points and leaves the input untouched; toMessageCloud wraps a
 * world-frame cloud in the message type. Neither function keeps state.
 */
#include <pellin_application/orchestration/CloudBranch.h>

#include <cstddef>

namespace varnello {
namespace pellin {
namespace modules {

ClassifiedCloud removeNaNPoints(const WorldCloud<frames::World>& included) {
    const ytl::Slice<PointClassification>& classes = included.getSlice<PointClassification>();
    const ytl::Slice<SensorCart>& sensor = included.getSlice<SensorCart>();
    const ytl::Slice<K7Polar>& polar = included.getSlice<K7Polar>();
    const ytl::Slice<PointIntensity>& intensity = included.getSlice<PointIntensity>();
    const std::size_t n = sensor.size();
    std::size_t kept = 0;
    // Counting first lets each output column be reserved once at its final size. The test must
    // stay the same as in the copying loop, because `kept` also becomes the row length of the
    // result.
    for (std::size_t i = 0; i < n; ++i) {
        kept += sensor[i].isInvalid() ? 0 : 1;
    }
    ytl::Slice<PointClassification> outClasses;
    ytl::Slice<SensorCart> outSensor;
    ytl::Slice<K7Polar> outPolar;
    ytl::Slice<PointIntensity> outIntensity;
    outClasses.reserve(kept);
    outSensor.reserve(kept);
    outPolar.reserve(kept);
    outIntensity.reserve(kept);
    // The sensor column alone decides for all four, so an index means the same point in each
    // output column. The other columns are read with its size and must be as long.
    for (std::size_t i = 0; i < n; ++i) {
        if (sensor[i].isInvalid()) {
            continue;
        }
        outClasses.push_back(classes[i]);
        outSensor.push_back(sensor[i]);
        outPolar.push_back(polar[i]);
        outIntensity.push_back(intensity[i]);
    }
    const CloudMeta& meta = included.getMeta();
    // Dropping points breaks a grid layout, so the result is laid out as kept by 1: 5 points with
    // 2 invalid become 3 by 1.
    CloudMeta row(ytl::Dim<2, 0>(kept, 1), static_cast<const ytl::SensorID&>(meta),
                  static_cast<const ytl::Sequence&>(meta), static_cast<const ytl::TimeStamp&>(meta));
    return ClassifiedCloud(
        std::move(row), ytl::SoA<PointClassification, SensorCart, K7Polar, PointIntensity>(
                            std::move(outClasses), std::move(outSensor), std::move(outPolar), std::move(outIntensity)));
}

flatbuf::CloudXYZI<frames::World> toMessageCloud(const WorldCloud<frames::World>& world) {
    return flatbuf::CloudXYZI<frames::World>(world);
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
