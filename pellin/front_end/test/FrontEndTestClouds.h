/*
 * Builds the inputs that the front end's tests feed in and reads back the result: clouds from a
 * list of world points, square zones, and the excluded flag of each point. It also holds a guard
 * that raises the log level for a test's duration.
 */
#pragma once

// Small world clouds and zones for the front end's tests.

#include <pellin/front_end/FrontEndClouds.h>
#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <zone_detector/Polygon.h>
#include <zone_detector/Zone3d.h>

#include <ytl/ScopedConnection.h>

#include <boost/uuid/random_generator.hpp>

#include <limits>

#include <memory>
#include <string>
#include <vector>

namespace varnello::pellin::modules::testing {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

using World = frames::World;
using WorldPoint = ytl::Cart<float, World>;
using TestWorldCloud = WorldCloud<World>;

/// Lets debug records through while it lives.
struct DebugCapture {
    // Initialized before the constructor body raises the level, so the destructor can put the
    // earlier level back.
    LogLevel before = LoggingManager::getInstance().getDefaultLogLevel();
    ScopedLogCapture log;
    DebugCapture() { LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace); }
    ~DebugCapture() { LoggingManager::getInstance().setDefaultLogLevel(before); }
};

/// One row of points, each classified `cls`; sensor coordinates equal the world ones.
inline TestWorldCloud worldCloud(const std::string& sensor, const std::vector<WorldPoint>& points,
                                 PointClassification cls = PointClassification::foreground()) {
    ytl::SoA<PointClassification, WorldPoint, SensorCart, K7Polar, PointIntensity> layout;
    for (const WorldPoint& p : points) {
        layout.push_back(cls, p, SensorCart(p.x, p.y, p.z), ytl::toPolar<K7Polar>(SensorCart(p.x, p.y, p.z)),
                         PointIntensity(1.0f));
    }
    const std::size_t n = points.size();
    // The cloud is n points wide and one row high, so four points give 4 by 1. An empty list gives
    // 0 by 0, which keeps the dimensions in step with the number of points.
    return TestWorldCloud(
        CloudMeta(ytl::Dim<2, 0>(n, n > 0 ? 1 : 0), ytl::SensorID(sensor), ytl::Sequence(0), ytl::TimeStamp(1)),
        layout);
}

/// A square zone [lo, hi]² between heights 0 and 10.
inline std::shared_ptr<filter::detection::Zone3dPellin> squareZone(double lo, double hi, bool enabled = true,
                                                                   const std::vector<std::string>& sensors = {}) {
    using filter::detection::Point;
    auto footprint = std::make_shared<filter::detection::Polygon>(
        "zone", std::vector<Point>{Point(lo, lo), Point(lo, hi), Point(hi, hi), Point(hi, lo)});
    // Each call draws a new random identifier, so two zones with the same corners still count as
    // different zones. To get a duplicate, a test has to copy a zone.
    auto zone =
        std::make_shared<filter::detection::Zone3dPellin>(footprint, 0.0, 10.0, boost::uuids::random_generator()());
    zone->setEnabled(enabled);
    zone->setSpecificSensors(sensors);
    return zone;
}

/// Which points of a cloud carry the excluded flag.
inline std::vector<bool> excludedFlags(const TestWorldCloud& cloud) {
    std::vector<bool> flags;
    const auto& classes = cloud.getSlice<PointClassification>();
    for (std::size_t i = 0; i < classes.size(); ++i) {
        // Tests for an overlap, not equality, because an excluded point also keeps the class it
        // was built with.
        flags.push_back(classes[i].overlaps(PointClassification::excluded()));
    }
    return flags;
}

}  // namespace varnello::pellin::modules::testing
