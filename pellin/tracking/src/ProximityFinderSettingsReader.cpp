/*
 * Reads the proximity finder's settings onto a copy of the current ones, each current value
 * serving as the default, and takes the values as they come, with no range check.
 */
#include <pellin/tracking/TrackableProximityFinder.h>

#include <settings_manager/SettingsManager.h>

namespace varnello::pellin::modules {

ProximityFinderSettings readProximityFinderSettings(SettingsManager& settings, const ProximityFinderSettings& current) {
    ProximityFinderSettings s = current;
    s.maxDistance = settings.get("maxDistance", s.maxDistance);
    s.frameInterval = settings.get("frameInterval", s.frameInterval);
    s.disableProximityFinderForPeople =
        settings.get("disableProximityFinderForPeople", s.disableProximityFinderForPeople);
    return s;
}

}  // namespace varnello::pellin::modules
