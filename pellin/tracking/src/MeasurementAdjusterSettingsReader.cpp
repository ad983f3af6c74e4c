/*
 * Builds the adjuster's settings on a copy of the current ones, so the caller's values stay
 * untouched until it assigns the result.
 */
#include <pellin/tracking/TrackableMeasurementAdjuster.h>

#include <logging_manager/LoggingManager.h>
#include <settings_manager/SettingsManager.h>

namespace varnello::pellin::modules {

MeasurementAdjusterSettings readMeasurementAdjusterSettings(SettingsManager& settings,
                                                            const MeasurementAdjusterSettings& current) {
    MeasurementAdjusterSettings s = current;
    s.enable = settings.get("enable", s.enable);
    s.velocityThreshold = settings.get("velocityThreshold", s.velocityThreshold);
    // The size goes into a local first, because a value such as 0 must not reach the averaging
    // windows that are built from it.
    const int size = settings.get("windowSize", s.windowSize);
    if (size < 1) {
        LoggingManager::getInstance().getLogger("MeasurementAdjuster").warnStream()
            << "MeasurementAdjuster windowSize " << size << " must be at least 1; keeping " << s.windowSize;
    } else {
        s.windowSize = size;
    }
    return s;
}

}  // namespace varnello::pellin::modules
