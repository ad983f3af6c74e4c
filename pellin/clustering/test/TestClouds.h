#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include <pellin/clustering/ClusterTypes.h>
#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

#include <string>

namespace varnello {
namespace clustering_test {

using Types = modules::ClusterTypes<frames::World>;
using InputCloud = Types::InputCloud;
using LabelledCloud = Types::LabelledCloud;
using FramePoint = Types::FramePoint;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

struct TestPoint {
    float x;
    float y;
    float z;
    float range = 1.0f;
    float intensity = 0.0f;
    float horizontal = 0.0f;
    float vertical = 0.0f;
};

// An organised cloud of rows x columns points, row-major, with the frame position also copied into
// the sensor column.
inline InputCloud makeCloud(const std::vector<TestPoint>& points, std::size_t rows, std::size_t columns,
                            const char* sensor = "lidar", std::uint64_t sequence = 7, std::uint64_t stamp = 1234) {
    ytl::SoA<FramePoint, Types::SensorPoint, modules::PolarPoint, Types::Intensity> layout;
    for (const TestPoint& p : points) {
        layout.push_back(FramePoint(p.x, p.y, p.z), Types::SensorPoint(p.x, p.y, p.z),
                         modules::PolarPoint(p.range, p.horizontal, p.vertical), Types::Intensity(p.intensity));
    }
    return InputCloud(modules::CloudHeader(ytl::Dim<2, 0>(columns, rows), ytl::SensorID(sensor),
                                           ytl::Sequence(sequence), ytl::TimeStamp(stamp)),
                      layout);
}

// An unorganised cloud (one row) of positions.
inline InputCloud makeRow(const std::vector<TestPoint>& points) { return makeCloud(points, 1, points.size()); }

template <class Cloud>
std::vector<std::uint32_t> labelsOf(const Cloud& cloud) {
    std::vector<std::uint32_t> labels;
    const auto& column = cloud.template getSlice<ytl::ClusterID>();
    for (std::size_t i = 0; i < column.size(); ++i) {
        labels.push_back(column[i].value);
    }
    return labels;
}

// A settings store whose current section holds the given keys.
inline SettingsManager settingsOf(const boost::property_tree::ptree& section) {
    boost::property_tree::ptree root;
    root.put_child(SettingsManager::DEFAULT_ROOT, section);
    return SettingsManager(root);
}

// A cluster holding all the given positions.
inline Types::Cluster makeCluster(const std::vector<TestPoint>& points) {
    ytl::SoA<ytl::ClusterID, FramePoint, Types::SensorPoint, Types::Intensity> layout;
    for (const TestPoint& p : points) {
        layout.push_back(ytl::ClusterID(1), FramePoint(p.x, p.y, p.z), Types::SensorPoint(), Types::Intensity());
    }
    Types::IDCloud cloud(
        modules::CloudHeader(ytl::Dim<2, 0>(points.size(), 1), ytl::SensorID("s"), ytl::Sequence(1), ytl::TimeStamp(2)),
        layout);
    Types::ClusteredCloud clustered(cloud);
    return (*clustered.begin()).second;
}

// The current value of the process-wide identifier counter.
inline std::uint32_t counterValue() { return ytl::detail::clusterIdCounter.load(); }
inline void setCounter(std::uint32_t value) { ytl::detail::clusterIdCounter.store(value); }

// Labels relative to a base: 0 stays 0, others become label - base + 1.
inline std::vector<std::uint32_t> relative(const std::vector<std::uint32_t>& labels, std::uint32_t base) {
    std::vector<std::uint32_t> result;
    for (std::uint32_t l : labels) {
        result.push_back(l == 0 ? 0 : l - base + 1);
    }
    return result;
}

// Collects the log lines of the process while it lives.
using LogCapture = ScopedLogCapture;

}  // namespace clustering_test
}  // namespace varnello
