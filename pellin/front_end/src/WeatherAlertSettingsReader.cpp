/*
 * Overwrites the weather alert settings with those values that the store holds and leaves the
 * other fields as the caller set them, so a partial section is enough.
 */
#include <pellin/front_end/WeatherAlertSettings.h>

#include <settings_manager/SettingsManager.h>

#include <string>

namespace varnello::pellin::modules {

namespace {
template <class T>
void readPresent(SettingsManager& store, const std::string& key, T& value) {
    if (store.exists(key)) {
        value = store.get<T>(key);
    }
}
}  // namespace

// The keys carry no section name, so the caller must have entered the section first.
void readWeatherAlertSettings(SettingsManager& store, WeatherAlertSettings& settings) {
    readPresent(store, "enabled", settings.enabled);
    readPresent(store, "searchRadius", settings.searchRadius);
    readPresent(store, "neighboringRadius", settings.neighboringRadius);
    readPresent(store, "movingAverageWindowSize", settings.movingAverageWindowSize);
    readPresent(store, "noiseThreshold", settings.noiseThreshold);
    readPresent(store, "updateInterval", settings.updateInterval);
}

}  // namespace varnello::pellin::modules
