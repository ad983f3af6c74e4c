/*
 * Reads the tuning values of a sensor pipeline from the settings and later applies them to a
 * pipeline object. Each read names the member's present value as its default, so a missing key
 * leaves that value as it was. configure changes nothing in this object and can therefore be used
 * on several pipelines.
 */
#include <sensor_manager/SensorPipelineK7Settings.h>

#include <logging_manager/LoggingManager.h>
#include <settings_manager/SettingsManager.h>
#include <varnello_client/SensorPipeline.h>

namespace varnello {
namespace modules {

SensorPipelineK7Settings::SensorPipelineK7Settings(const SettingsManager& settings) {
    minimumDistance_ = settings.get<float>("DistanceFilter.min", minimumDistance_);
    maximumDistance_ = settings.get<float>("DistanceFilter.max", maximumDistance_);
    for (int ring = 0; ring < RINGS; ++ring) {
        const std::string number = std::to_string(ring);
        const std::size_t index = static_cast<std::size_t>(ring);
        // The ring number is appended to the key: ring 0 reads RingFilter.Range0 and
        // RingFilter.Intensity0, and the last ring read is RINGS - 1.
        ringMinimumRange_[index] = settings.get<float>("RingFilter.Range" + number, ringMinimumRange_[index]);
        ringMinimumIntensity_[index] =
            settings.get<std::uint16_t>("RingFilter.Intensity" + number, ringMinimumIntensity_[index]);
    }
    calibrateEncoder_ = settings.get<bool>("EncoderCorrection.calibrateEncoder", calibrateEncoder_);
    requiredSamples_ = settings.get<std::int32_t>("EncoderCorrection.requiredSamples", requiredSamples_);
    timeout_ = settings.get<std::int32_t>("EncoderCorrection.timeout", timeout_);
    frameRate_ = settings.get<std::int32_t>("EncoderCorrection.frameRate", frameRate_);
    amplitude_ = settings.get<float>("EncoderCorrection.amplitude", amplitude_);
    phase_ = settings.get<float>("EncoderCorrection.phase", phase_);
    sensorName_ = settings.get<std::string>("name", sensorName_);
    // Presence is tracked apart from the value, since any number might be a meant selection.
    // Without the key and without setReturnSelection, configure leaves the pipeline's own
    // selection alone.
    if (settings.exists("returnSelection")) {
        returnSelection_ = settings.get<std::int32_t>("returnSelection");
        returnSelectionGiven_ = true;
    }
}

void SensorPipelineK7Settings::setReturnSelection(int selection) {
    // Replaces a selection from the settings; it takes effect at the next configure, not on
    // pipelines configured before.
    returnSelection_ = selection;
    returnSelectionGiven_ = true;
}

void SensorPipelineK7Settings::configure(SensorPipelineK7& pipeline) const {
    EncoderAngleCalibration& calibration = pipeline.encoderAngleCalibration();
    calibration.setCalibrateEncoder(calibrateEncoder_);
    // Sample count, timeout and frame rate matter while the encoder is being calibrated. Otherwise
    // the amplitude and phase from the settings are applied as fixed correction parameters.
    if (calibrateEncoder_) {
        calibration.setRequiredNumSamples(static_cast<double>(requiredSamples_));
        calibration.setTimeout(static_cast<std::int64_t>(timeout_));
        calibration.setFrameRate(static_cast<double>(frameRate_));
    } else {
        calibration.setParams(static_cast<double>(amplitude_), static_cast<double>(phase_));
    }
    pipeline.setSensorId(sensorName_);
    // These limits are not read from the settings by the constructor; the members' own values are
    // passed on.
    pipeline.setCloudSizeLimits(minimumCloudSize_, maximumCloudSize_);
    if (returnSelectionGiven_) {
        pipeline.setReturnSelection(returnSelection_);
    }
    DistanceFilter& distance = pipeline.distanceFilter();
    distance.setMaximumDistanceThreshold(maximumDistance_);
    distance.setMinimumDistanceThreshold(minimumDistance_);
    RingIntensityFilter& rings = pipeline.ringIntensityFilter();
    for (int ring = 0; ring < RINGS; ++ring) {
        const std::size_t index = static_cast<std::size_t>(ring);
        rings.setRingFilterMinimumRangeThreshold(ring, ringMinimumRange_[index]);
        const std::uint16_t intensity = ringMinimumIntensity_[index];
        // The setting is read as 16 bits but the filter is given 8. A value of 300 is applied as
        // 44 and 256 as 0, which is why the warning names the applied number.
        if (intensity > 255) {
            LoggingManager::getInstance().getLogger("SensorPipelineK7Settings").warnStream()
                << "Ring " << ring << " minimum intensity " << intensity << " of '" << sensorName_
                << "' is above 255; its low 8 bits (" << (intensity & 0xFF) << ") are applied";
        }
        rings.setRingFilterMinimumIntensityThreshold(ring, static_cast<std::uint8_t>(intensity & 0xFF));
    }
}

}  // namespace modules
}  // namespace varnello
