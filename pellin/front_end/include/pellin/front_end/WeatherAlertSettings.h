#pragma once

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

/// The weather alert's settings ("StaticCloudPipeline"/"WeatherAlert").
struct WeatherAlertSettings {
    bool enabled = false;
    float searchRadius = 10.0f;        ///< m; only points closer to the origin in x-y are examined
    float neighboringRadius = 0.3f;    ///< m; a point without a neighbour this close is noise
    int movingAverageWindowSize = 10;  ///< evaluations averaged
    int noiseThreshold = 40;           ///< average noise count above which the sensor is compromised
    int updateInterval = 20;           ///< an evaluation runs on every n-th cloud of a sensor
};

/// Reads the keys of the section at the settings' cursor in their order, each present one
/// replacing its value in `settings` as it is read; a value that does not convert throws the
/// property tree's bad-data error and leaves the later keys as they were.
void readWeatherAlertSettings(SettingsManager& store, WeatherAlertSettings& settings);

}  // namespace varnello::pellin::modules
