#pragma once

#include <cstdint>
#include <string>

namespace varnello {
namespace zoom {

/// The zoom settings of one sensor. A plain value; angles in degrees, rate in frames per second.
struct ZoomInfo {
    std::string mode = "Objects";
    bool enableAdaptiveZoom = false;
    float centerAngle = 0.0F;     // -53 to 53
    float fovAngle = 10.0F;       // 1 to 26.5
    std::uint8_t fineStep = 1;    // 1 to 10
    std::uint8_t coarseStep = 3;  // 1 to 10
    float frameRate = 10.0F;      // 1 to 60, and 1 to 11.6 times the coarse step
};

/// Throws std::invalid_argument naming the first value out of its range (NaN is out of every
/// range). checkZoomValue checks one: " <what> must be between <lo> and <hi><suffix>".
void checkZoomValue(float value, float lo, float hi, const char* what, const char* suffix = "");
void checkZoomInfo(const ZoomInfo& zoom);

}  // namespace zoom
}  // namespace varnello
