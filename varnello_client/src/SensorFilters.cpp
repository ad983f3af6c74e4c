/*
 * Holds the settings of the point filters and of the encoder angle correction. Ring thresholds
 * live in two vectors that grow together as rings are set, and a ring beyond their end reads as
 * zero. The encoder parameters sit behind a mutex, as they may be updated while clouds are being
 * built.
 */
#include <varnello_client/SensorFilters.h>

#include <stdexcept>
#include <string>

namespace varnello {
namespace modules {

DistanceFilter::~DistanceFilter() = default;

void DistanceFilter::setMinimumDistanceThreshold(float metres) { minimum_ = metres; }

void DistanceFilter::setMaximumDistanceThreshold(float metres) { maximum_ = metres; }

RingIntensityFilter::~RingIntensityFilter() = default;

std::size_t RingIntensityFilter::checkedRing(int ring) {
    // Checked while still signed: a negative ring cast to size_t would become a huge index.
    if (ring < 0 || ring >= MAX_RINGS) {
        throw std::out_of_range("Ring " + std::to_string(ring) + " is outside the ring filter's 0 to " +
                                std::to_string(MAX_RINGS - 1));
    }
    return static_cast<std::size_t>(ring);
}

void RingIntensityFilter::grow(std::size_t ring) {
    if (ring >= minimumRange_.size()) {
        // Setting ring 5 on an empty filter makes six entries, with rings 0 to 4 at zero. Both
        // vectors must keep the same length, because only the first one's size is tested.
        minimumRange_.resize(ring + 1, 0.0F);
        minimumIntensity_.resize(ring + 1, 0);
    }
}

void RingIntensityFilter::setRingFilterMinimumRangeThreshold(int ring, float metres) {
    const std::size_t index = checkedRing(ring);
    grow(index);
    minimumRange_[index] = metres;
    // Latches: one non-zero threshold turns the filter on, and a later zero does not turn it off.
    active_ = active_ || metres != 0.0F;
}

void RingIntensityFilter::setRingFilterMinimumIntensityThreshold(int ring, std::uint8_t intensity) {
    const std::size_t index = checkedRing(ring);
    grow(index);
    minimumIntensity_[index] = intensity;
    active_ = active_ || intensity != 0;
}

float RingIntensityFilter::minimumRange(int ring) const {
    const std::size_t index = checkedRing(ring);
    return index < minimumRange_.size() ? minimumRange_[index] : 0.0F;
}

std::uint8_t RingIntensityFilter::minimumIntensity(int ring) const {
    const std::size_t index = checkedRing(ring);
    return index < minimumIntensity_.size() ? minimumIntensity_[index] : 0;
}

EncoderAngleCalibration::EncoderAngleCalibration() : LoggedComponent("EncoderAngleCalibration") {}

EncoderAngleCalibration::~EncoderAngleCalibration() = default;

void EncoderAngleCalibration::setCalibrateEncoder(bool calibrate) {
    // Logs only on the change from off to on, so repeated calls with true do not repeat the
    // message.
    if (calibrate && !calibrate_) {
        logger.infoStream() << "On-line encoder calibration is not available; angles are corrected with the last "
                               "encoder parameters";
    }
    calibrate_ = calibrate;
}

void EncoderAngleCalibration::setRequiredNumSamples(double samples) { requiredSamples_ = samples; }

void EncoderAngleCalibration::setTimeout(std::int64_t seconds) { timeout_ = seconds; }

void EncoderAngleCalibration::setFrameRate(double framesPerSecond) { frameRate_ = framesPerSecond; }

void EncoderAngleCalibration::setParams(double amplitude, double phase) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Amplitude and phase are replaced under one lock, so params() cannot return a new amplitude
    // with an old phase.
    params_ = Params{amplitude, phase};
}

EncoderAngleCalibration::Params EncoderAngleCalibration::params() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return params_;
}

}  // namespace modules
}  // namespace varnello
