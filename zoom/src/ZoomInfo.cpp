/*
 * Checks zoom settings against fixed limits, both ends included, and throws at the first value
 * that fails.
 */
#include <zoom/ZoomInfo.h>

#include <sstream>
#include <stdexcept>

namespace varnello {
namespace zoom {

void checkZoomValue(float value, float lo, float hi, const char* what, const char* suffix) {
    // Written so that NaN fails too.
    if (!(lo <= value && value <= hi)) {
        std::ostringstream text;
        // Three significant digits are enough to print limits such as 26.5 and 11.6 in full.
        text.precision(3);
        text << " " << what << " must be between " << lo << " and " << hi << suffix;
        throw std::invalid_argument(text.str());
    }
}

void checkZoomInfo(const ZoomInfo& zoom) {
    checkZoomValue(zoom.centerAngle, -53.0F, 53.0F, "Center angle", " degrees");
    checkZoomValue(zoom.fovAngle, 1.0F, 26.5F, "FOV", " degrees");
    checkZoomValue(zoom.fineStep, 1.0F, 10.0F, "Fine step");
    checkZoomValue(zoom.coarseStep, 1.0F, 10.0F, "Coarse step");
    checkZoomValue(zoom.frameRate, 1.0F, 60.0F, "Frame rate");
    // The step is at least 1 by now, so the division is defined. Rate 30 with step 3 gives 10 and
    // passes; step 2 gives 15 and throws.
    checkZoomValue(zoom.frameRate / static_cast<float>(zoom.coarseStep), 1.0F, 11.6F,
                   "Frame rate to coarse step ratio");
}

}  // namespace zoom
}  // namespace varnello
