#pragma once

#include <zone_detector/Zone.h>

#include <logging_manager/testing/LogCapture.h>

#include <algorithm>
#include <string>
#include <vector>

namespace varnello {
namespace zone_test {

using filter::detection::FootprintPolygon;
using filter::detection::PointXY;

// A closed clockwise footprint of the axis-aligned box [x0, x1] x [y0, y1].
inline FootprintPolygon box(double x0, double y0, double x1, double y1) {
    FootprintPolygon p;
    p.outer() = {PointXY(x0, y0), PointXY(x0, y1), PointXY(x1, y1), PointXY(x1, y0), PointXY(x0, y0)};
    return p;
}

// True when some captured line at `level` contains `text`.
inline bool logged(const std::string& level, const std::string& text) {
    for (const CapturedLine& line : LogCapture::instance().captured()) {
        if (line.level == level && line.text.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Lets debug and trace lines through while a test runs.
class TraceLevel {
public:
    TraceLevel() : previous_(LoggingManager::getInstance().getDefaultLogLevel()) {
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::trace);
    }
    ~TraceLevel() { LoggingManager::getInstance().setDefaultLogLevel(previous_); }
    TraceLevel(const TraceLevel&) = delete;
    TraceLevel& operator=(const TraceLevel&) = delete;

private:
    LogLevel previous_;
};

}  // namespace zone_test
}  // namespace varnello
