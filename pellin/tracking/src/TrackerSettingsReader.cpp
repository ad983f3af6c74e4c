/*
 * Builds tracker settings by overlaying values from the settings manager on the ones the caller
 * already holds, so each lookup carries the current value as its fallback and the updated result
 * is handed back by value.
 */
#include <pellin/tracking/Tracker.h>

#include <settings_manager/SettingsManager.h>

#include <string>

namespace varnello::pellin::modules {

namespace {

// T is deduced from the field, so the field's declared type also sets the type of the fallback
// passed to get.
template <class T>
void read(SettingsManager& settings, const std::string& key, T& field) {
    field = settings.get(key, field);
}

// Prefix "initVariancePos" reads initVariancePosX, Y and Z into elements 0, 1 and 2; the array
// reference rejects any other length at compile time.
void readAxes(SettingsManager& settings, const std::string& prefix, float (&fields)[3]) {
    read(settings, prefix + "X", fields[0]);
    read(settings, prefix + "Y", fields[1]);
    read(settings, prefix + "Z", fields[2]);
}

}  // namespace

TrackerSettings readTrackerSettings(SettingsManager& settings, const TrackerSettings& current, const Logger& logger) {
    // Working on a copy leaves the caller's current settings unchanged.
    TrackerSettings s = current;
    read(settings, "maxTrackableHistorySize", s.maxTrackableHistorySize);
    read(settings, "missedCountReset", s.missedCountReset);
    readAxes(settings, "initVariancePos", s.initVariancePos);
    readAxes(settings, "initVarianceVel", s.initVarianceVel);
    readAxes(settings, "initVarianceAcc", s.initVarianceAcc);
    read(settings, "initVarianceHeading", s.initVarianceHeading);
    read(settings, "initVarianceHeadingRate", s.initVarianceHeadingRate);
    readAxes(settings, "processNoiseVariancePos", s.processNoiseVariancePos);
    readAxes(settings, "processNoiseVarianceVel", s.processNoiseVarianceVel);
    readAxes(settings, "processNoiseVarianceAcc", s.processNoiseVarianceAcc);
    read(settings, "processNoiseVarianceHeading", s.processNoiseVarianceHeading);
    read(settings, "processNoiseVarianceHeadingRate", s.processNoiseVarianceHeadingRate);
    read(settings, "AOIHeadingAdjuster.enabled", s.aoiHeadingAdjusterEnabled);
    read(settings, "AOIHeadingAdjuster.minSpeedVehicleHeading", s.minSpeedVehicleHeading);
    // Checked after the reads, so a 0 carried over from current also warns; the value is still
    // returned as 0.
    if (s.missedCountReset == 0) {
        logger.warnStream() << "Tracker missedCountReset 0: the missed count is never reset";
    }
    return s;
}

bool readClutterDetectionEnabled(SettingsManager& settings, bool current) {
    return settings.get("AOIBasedClutterDetection.enabled", current);
}

}  // namespace varnello::pellin::modules
