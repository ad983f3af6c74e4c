#pragma once

// The per-point stages of a K7 sensor pipeline, configured by the K7 pipeline settings: the
// distance filter, the per-ring range and intensity filter and the encoder angle correction.
//
// Threading: the filters are configured before packets flow and read by the thread that feeds the
// pipeline; changing them while a pipeline decodes is a race. The encoder parameters alone may be
// replaced from another thread at any time (replayed calibration arrives on the message board's
// publishing thread): they are read once per cloud under their own lock.
//
// The setters are virtual so that a configuration can be recorded by a test double.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include <logging_manager/LoggedComponent.h>

namespace varnello {
namespace modules {

/// Removes the returns nearer than the minimum or farther than the maximum distance (metres, both
/// bounds kept). A NaN range never passes. By default every finite range passes.
class DistanceFilter {
public:
    virtual ~DistanceFilter();
    virtual void setMinimumDistanceThreshold(float metres);
    virtual void setMaximumDistanceThreshold(float metres);

    float minimumDistance() const { return minimum_; }
    float maximumDistance() const { return maximum_; }
    bool passes(float range) const { return range >= minimum_ && range <= maximum_; }

private:
    float minimum_ = 0.0F;
    float maximum_ = std::numeric_limits<float>::max();
};

/// Per ring (row of the organised cloud): removes the returns nearer than the ring's minimum range
/// or weaker than its minimum intensity. Rings 0 to MAX_RINGS - 1 can be set (a setter throws
/// std::out_of_range beyond); rows that were never set, and rows past the table, pass.
class RingIntensityFilter {
public:
    static constexpr int MAX_RINGS = 256;

    virtual ~RingIntensityFilter();
    virtual void setRingFilterMinimumRangeThreshold(int ring, float metres);
    virtual void setRingFilterMinimumIntensityThreshold(int ring, std::uint8_t intensity);

    float minimumRange(int ring) const;
    std::uint8_t minimumIntensity(int ring) const;
    /// True when the row has a threshold other than 0 (the decoder skips the test otherwise).
    bool active() const { return active_; }
    bool passes(std::size_t row, float range, float intensity) const {
        return row >= minimumRange_.size() ||
               (range >= minimumRange_[row] && intensity >= static_cast<float>(minimumIntensity_[row]));
    }

private:
    static std::size_t checkedRing(int ring);
    void grow(std::size_t ring);

    std::vector<float> minimumRange_;
    std::vector<std::uint8_t> minimumIntensity_;
    bool active_ = false;
};

/// The correction of the horizontal angle for the encoder's eccentricity: a measured angle h
/// (radians) becomes h - amplitude * sin(h + phase). With amplitude 0 (the default) angles pass
/// unchanged. Replayed recordings bring the parameters of their sensor (setParams).
///
/// On-line calibration, which would estimate the parameters from the running sensor, is not
/// built: its settings are kept, angles keep being corrected with the last parameters, and
/// switching it on logs one info line saying so.
class EncoderAngleCalibration : public LoggedComponent {
public:
    struct Params {
        double amplitude = 0.0;
        double phase = 0.0;
    };

    EncoderAngleCalibration();
    ~EncoderAngleCalibration() override;

    virtual void setCalibrateEncoder(bool calibrate);
    virtual void setRequiredNumSamples(double samples);
    /// Seconds that an on-line calibration may take.
    virtual void setTimeout(std::int64_t seconds);
    virtual void setFrameRate(double framesPerSecond);
    /// Any thread.
    virtual void setParams(double amplitude, double phase);

    bool calibrateEncoder() const { return calibrate_; }
    double requiredNumSamples() const { return requiredSamples_; }
    std::int64_t timeout() const { return timeout_; }
    double frameRate() const { return frameRate_; }
    /// Any thread.
    Params params() const;

    /// The corrected angle under the given parameters.
    static float correct(float horizontalAngle, const Params& params) {
        const double h = static_cast<double>(horizontalAngle);
        return static_cast<float>(h - params.amplitude * std::sin(h + params.phase));
    }

private:
    bool calibrate_ = false;
    double requiredSamples_ = 100.0;
    std::int64_t timeout_ = 60;
    double frameRate_ = 10.0;
    mutable std::mutex mutex_;
    Params params_;
};

}  // namespace modules
}  // namespace varnello
