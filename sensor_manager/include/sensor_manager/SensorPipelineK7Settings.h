#pragma once

// The per-LiDAR settings of the K7 point pipeline, read from one "Lidar" element (the settings
// store's current path) at construction and applied with configure. Keys, relative to the element:
//   DistanceFilter.min / .max                     metres, 0.5 and 500.0
//   RingFilter.Range<r> / RingFilter.Intensity<r>  ring r = 0..7: minimum range (metres) and
//                                                  minimum intensity, 0 each
//   EncoderCorrection.calibrateEncoder             false
//   EncoderCorrection.requiredSamples / .timeout (seconds) / .frameRate (Hz)   100, 60, 10
//   EncoderCorrection.amplitude / .phase           radians, 0 and 0
//   name                                           the sensor id, "Lidar"
//   returnSelection                                applied only when present
// A value that does not convert keeps its default, except returnSelection, whose conversion error
// leaves the constructor. The cloud size limits are fixed: 400 to 88000 points. A plain value
// object: any thread, once built.

#include <array>
#include <cstdint>
#include <string>

namespace varnello {

class SettingsManager;

namespace modules {

class SensorPipelineK7;

class SensorPipelineK7Settings {
public:
    static constexpr int RINGS = 8;
    static constexpr int MINIMUM_CLOUD_SIZE = 400;
    static constexpr int MAXIMUM_CLOUD_SIZE = 88000;

    explicit SensorPipelineK7Settings(const SettingsManager& settings);

    /// Applies the settings to the pipeline: the encoder correction (the on-line calibration's
    /// settings when it is on, else amplitude and phase), the sensor id, the size limits, the return
    /// selection when given, the distance filter (maximum, then minimum), then per ring the minimum
    /// range and the low 8 bits of the minimum intensity (a value above 255 is warned about).
    void configure(SensorPipelineK7& pipeline) const;

    int getReturnSelection() const { return returnSelection_; }
    /// Stores the value and marks it as given, so that the next configure applies it.
    void setReturnSelection(int selection);

    float minimumDistance() const { return minimumDistance_; }
    float maximumDistance() const { return maximumDistance_; }
    const std::string& sensorName() const { return sensorName_; }

private:
    float minimumDistance_ = 0.5F;
    float maximumDistance_ = 500.0F;
    std::array<float, RINGS> ringMinimumRange_{};
    std::array<std::uint16_t, RINGS> ringMinimumIntensity_{};
    bool calibrateEncoder_ = false;
    std::int32_t requiredSamples_ = 100;
    std::int32_t timeout_ = 60;
    std::int32_t frameRate_ = 10;
    float amplitude_ = 0.0F;
    float phase_ = 0.0F;
    std::string sensorName_ = "Lidar";
    std::int32_t minimumCloudSize_ = MINIMUM_CLOUD_SIZE;
    std::int32_t maximumCloudSize_ = MAXIMUM_CLOUD_SIZE;
    std::int32_t returnSelection_ = 0;
    bool returnSelectionGiven_ = false;
};

}  // namespace modules
}  // namespace varnello
