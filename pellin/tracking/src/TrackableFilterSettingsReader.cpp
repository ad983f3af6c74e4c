/*
 * Reads the filter's limits onto a copy of the current settings, passing each current value as the
 * default.
 */
#include <pellin/tracking/TrackableFilter.h>

#include <settings_manager/SettingsManager.h>

#include <cmath>

namespace varnello::pellin::modules {

namespace {

// T is deduced from the field, so the default handed to get has the field's own type.
template <class T>
void read(SettingsManager& settings, const char* key, T& field) {
    field = settings.get(key, field);
}

}  // namespace

TrackableFilterSettings readTrackableFilterSettings(SettingsManager& settings, const TrackableFilterSettings& current) {
    TrackableFilterSettings s = current;
    read(settings, "enable", s.enable);
    read(settings, "use2D", s.use2D);
    read(settings, "mustBeClassified", s.mustBeClassified);
    read(settings, "minMeasCount", s.minMeasCount);
    read(settings, "maxMissedMeasCount", s.maxMissedMeasCount);
    read(settings, "minClusterPoints", s.minClusterPoints);
    read(settings, "minSize", s.minSize);
    read(settings, "maxSize", s.maxSize);
    read(settings, "maxArea", s.maxArea);
    read(settings, "minSpeed", s.minSpeed);
    read(settings, "maxSpeed", s.maxSpeed);
    // The setting is a standard deviation but the field holds a variance, hence the root for the
    // default and the square on the way back: 0.5 is stored as 0.25. The square also drops a minus
    // sign.
    const float stdDev = settings.get("maxPositionStdDev", std::sqrt(s.maxPositionVariance));
    s.maxPositionVariance = stdDev * stdDev;
    read(settings, "useMovementThresholdFilter", s.useMovementThresholdFilter);
    read(settings, "minMovementThreshold", s.minMovementThreshold);
    return s;
}

}  // namespace varnello::pellin::modules
