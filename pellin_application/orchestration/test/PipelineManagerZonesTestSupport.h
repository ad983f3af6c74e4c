#pragma once

// What the zone tests share: square footprints and the text of a call's failure.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <zone_detector/Polygon.h>

namespace varnello {
namespace orchestration_test {

/// The square [low, high]² of the ground plane.
inline std::shared_ptr<filter::detection::Zone> squareFootprint(double low, double high) {
    using filter::detection::Point;
    return std::make_shared<filter::detection::Polygon>(
        "square", std::vector<Point>{Point(low, low), Point(low, high), Point(high, high), Point(high, low)});
}

/// The text of the exception the call throws, "no failure" when it returns.
template <class Call>
std::string failureOf(Call call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

}  // namespace orchestration_test
}  // namespace varnello
