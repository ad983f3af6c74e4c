/*
 * Overlays stored settings on a given set of updater values, so that an absent key leaves its
 * value as it was.
 */
#include <pellin/fusion_publishing/TrackableDimensionsUpdater.h>

#include <settings_manager/SettingsManager.h>

namespace varnello::pellin::modules {

DimensionsUpdaterSettings readDimensionsUpdaterSettings(SettingsManager& settings,
                                                        const DimensionsUpdaterSettings& current) {
    // Starting from a copy means a field without a key below keeps the caller's value, not the
    // struct's default.
    DimensionsUpdaterSettings read = current;
    read.sensitivity = settings.get<float>("sensitivity", current.sensitivity);
    read.shrinkingVehicleSensitivity =
        settings.get<float>("shrinkingVehicleSensitivity", current.shrinkingVehicleSensitivity);
    read.maxPersonSize = settings.get<float>("maxPersonSize", current.maxPersonSize);
    return read;
}

}  // namespace varnello::pellin::modules
