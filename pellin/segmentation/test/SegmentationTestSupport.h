/*
 * Builds fixed inputs for segmentation tests and captures their log output. Points start as plain
 * vectors, which become either the slice that a search takes or the track rows and cluster maps
 * that carry headers, states and classifications. Slices and joined vectors keep the order of the
 * points, so an index into the vector also names the point in the slice and in an index set. The
 * builders use no random numbers and share no state; only the trace capture touches something
 * global, the logging manager's default level.
 */
#pragma once
// Point sets, settings and log helpers shared by the segmentation tests.

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>
#include <pellin/clustering/ClusterMap.h>
#include <ytl/Frames.h>
#include <ytl/PointTypes.h>
#include <ytl/Slice.h>

namespace varnello {
namespace segmentation_test {

using WorldPoint = ytl::Cart<float, frames::World>;
using IndexSet = std::unordered_set<std::uint64_t>;

// The section is hung below the default root, so tests write bare keys such as "numWorkerThreads"
// without a prefix.
inline SettingsManager settingsOf(const boost::property_tree::ptree& section) {
    boost::property_tree::ptree root;
    root.put_child(SettingsManager::DEFAULT_ROOT, section);
    return SettingsManager(root);
}

inline float nan() { return std::numeric_limits<float>::quiet_NaN(); }

inline ytl::Slice<WorldPoint> sliceOf(const std::vector<WorldPoint>& points) {
    ytl::Slice<WorldPoint> slice;
    for (const WorldPoint& p : points) {
        slice.push_back(p);
    }
    return slice;
}

// `count` points on a slightly irregular grid (pitch `step`) around (cx, cy); z varies too, which 2-D search ignores.
inline std::vector<WorldPoint> blob(float cx, float cy, std::size_t count, float step = 0.05f) {
    std::vector<WorldPoint> points;
    // The smallest square side that holds all points: 10 points give side 4, so rows of 4, 4 and
    // 2. A count of 0 gives side 0, but then the loop with its modulo and division never runs.
    const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(count))));
    for (std::size_t i = 0; i < count; ++i) {
        // A small irregular offset keeps points off exact ties between two means.
        const float dx = static_cast<float>(i % side) * step + 0.0007f * static_cast<float>((i * 7) % 5);
        // The grid grows from (cx, cy) towards larger x and y. With 10 points and the default
        // step, i = 5 is column 1, row 1: dx = 0.05 + 0 and dy = 0.05 + 0.0033.
        const float dy = static_cast<float>(i / side) * step + 0.0011f * static_cast<float>((i * 3) % 4);
        points.emplace_back(cx + dx, cy + dy, static_cast<float>(i % 7));
    }
    return points;
}

// The first vector is taken by value, so the caller's own stays as it was. The points of b start
// at index a.size(), which tests can use to tell the two groups apart.
inline std::vector<WorldPoint> joined(std::vector<WorldPoint> a, const std::vector<WorldPoint>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::shared_ptr<IndexSet> allIndices(std::size_t count) {
    auto set = std::make_shared<IndexSet>();
    for (std::size_t i = 0; i < count; ++i) {
        set->insert(i);
    }
    return set;
}

// Trace records reach the shared capture while it lives; the previous default level comes back after.
class TraceCapture {
public:
    // The capture member already exists when this body raises the level, and the destructor body
    // lowers it before that member goes. Captures that overlap must end in reverse order, or the
    // wrong level is left behind.
    TraceCapture() : before_(LoggingManager::getInstance().getDefaultLogLevel()) {
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
    }
    ~TraceCapture() { LoggingManager::getInstance().setDefaultLogLevel(before_); }
    // A copy would put the level back a second time, at the end of its own life.
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::size_t count(const std::string& fragment) const { return capture_.count(fragment); }
    bool contains(const std::string& fragment) const { return capture_.contains(fragment); }

private:
    // Declared first because the old level is read in the initialiser list, before the body
    // overwrites it.
    LogLevel before_;
    ScopedLogCapture capture_;
};

using Types = modules::ClusterTypes<frames::World>;
using ClusterMap = modules::ClusterMap<frames::World>;
using TrackMap = modules::TrackableMap<frames::World>;
using TrackPoints = modules::TrackablePoints<frames::World>;
using TrackRow =
    ytl::Compound<ytl::TimeStamp, TrackPoints, pellin::MeasCount, modules::MeasuredState, pellin::Classification>;
using ClusterRow = ytl::Compound<modules::MeasuredState, Types::Cluster, pellin::Classification>;

// Sensor coordinates repeat the world ones, as if the sensor stood at the world origin without
// rotation.
inline TrackPoints trackPoints(const std::vector<WorldPoint>& points) {
    TrackPoints result;
    for (const WorldPoint& p : points) {
        result.push_back(p, Types::SensorPoint(p.x, p.y, p.z), Types::Intensity(1.0f));
    }
    return result;
}

inline core::State stateAt(float x, float y) {
    // Each Gaussian is built whole: Eigen leaves a default-constructed matrix uninitialised, and
    // copying one into the optional would copy undefined values.
    core::State state;
    state.position = Gaussian<float, 3>{Eigen::Vector3f(x, y, 0.0f), Eigen::Matrix3f::Identity()};
    state.velocity = Gaussian<float, 3>{Eigen::Vector3f(1.0f, 0.0f, 0.0f), Eigen::Matrix3f::Identity()};
    return state;
}

// The state stays at the origin wherever the points lie, so a test must not expect it to match
// their centre.
inline TrackRow trackRow(const std::vector<WorldPoint>& points,
                         pellin::Classification classification = pellin::Classification::unknown) {
    return TrackRow(ytl::TimeStamp(11), trackPoints(points), pellin::MeasCount(7),
                    modules::MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID("row")), stateAt(0, 0)),
                    classification);
}

// Holds a header but no rows; the test inserts those itself. The default stamp equals the one
// clusterMap gives its map.
inline TrackMap trackMap(const char* sensor, std::uint64_t stamp = 500) {
    return TrackMap(modules::MapHeader(ytl::TimeStamp(stamp), ytl::SensorID(sensor)));
}

// The clusters of one cloud: each group of points becomes the cluster of the given identifier.
inline ClusterMap clusterMap(const std::vector<std::pair<std::uint32_t, std::vector<WorldPoint>>>& groups,
                             const char* sensor = "multi") {
    ytl::SoA<ytl::ClusterID, WorldPoint, Types::SensorPoint, Types::Intensity> layout;
    for (const auto& group : groups) {
        for (const WorldPoint& p : group.second) {
            layout.push_back(ytl::ClusterID(group.first), p, Types::SensorPoint(p.x, p.y, p.z), Types::Intensity());
        }
    }
    // The cloud is one row high and as wide as the points of all groups together: groups of 2 and
    // 3 points give 5 by 1.
    std::size_t const size = layout.size();
    Types::IDCloud cloud(
        modules::CloudHeader(ytl::Dim<2, 0>(size, 1), ytl::SensorID(sensor), ytl::Sequence(3), ytl::TimeStamp(40)),
        layout);
    // Grouping by identifier happens here, from the identifier column filled above, and each
    // resulting entry becomes one map row under that identifier.
    Types::ClusteredCloud clustered(cloud);
    ClusterMap map(modules::MapHeader(ytl::TimeStamp(500), ytl::SensorID(sensor)));
    for (const auto& entry : clustered) {
        map.insert(entry.first, ClusterRow(modules::MeasuredState(ytl::Compound<ytl::SensorID>(ytl::SensorID(sensor)),
                                                                  stateAt(0, 0)),
                                           entry.second, pellin::Classification::unknown));
    }
    return map;
}

}  // namespace segmentation_test
}  // namespace varnello
