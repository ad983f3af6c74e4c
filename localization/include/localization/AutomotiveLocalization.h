#pragma once
// A moving vehicle localized by an extended Kalman filter over INS and CAN
// measurements.
//
// Threading: `slotCAN` runs on the CAN source's thread (one source), `slotINS`
// on each INS pipeline's thread; the published states arrive on the filter
// interface's signal thread and are emitted there. The measurement settings of
// every configured frame exist from construction; a frame met for the first
// time gets the defaults under a lock.
// Failure modes: bad settings throw from the constructor; records without a
// time stamp are skipped.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>

#include <clock/Clock.h>
#include <localization/CANData.h>
#include <localization/INSDataTransformer.h>
#include <localization/Localization.h>
#include <ytl/ScopedConnection.h>

namespace varnello {
class SettingsManager;
}

namespace varnello::localization::redesign::estimation {

class StateEstimatorInterface;

class AutomotiveLocalization : public Localization {
public:
    static constexpr std::size_t stateSize = 14;

    /// One measured quantity of one source; variances in the quantity's squared unit.
    struct MeasurementSettings {
        bool enabled = true;
        double minVariance = 0.0;
        double defaultVariance = 1e-6;
        double varianceScale = 1.0;

        void load(const SettingsManager& settings);
        /// A covariance entry of the source, scaled and bounded below.
        double scaled(double value) const;
    };

    struct CANSettings {
        static constexpr const char* TYPE_ID = "can";
        MeasurementSettings velocity;
        MeasurementSettings angularVelocity;

        void load(SettingsManager& settings);
    };

    struct INSSettings {
        static constexpr const char* TYPE_ID = "ins";
        MeasurementSettings position;
        MeasurementSettings velocity;
        MeasurementSettings acceleration;
        MeasurementSettings orientation;
        MeasurementSettings angularVelocity;

        void load(SettingsManager& settings);
    };

    struct Settings {
        bool use2D = false;
        int biasSampleLimit = 100;  // no key sets it
        std::array<double, stateSize> priorMean{0, 0, 0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 0, 0};
        std::array<double, stateSize> priorCovariance;
        std::array<double, stateSize> processNoise;
        std::map<std::string, INSSettings> ins;
        std::map<std::string, CANSettings> can;

        Settings();
        void load(SettingsManager& settings);
    };

    /// The 17 values of the automotive measurement model (0-based here) with their covariance; an
    /// entry not measured keeps a variance of 1e12.
    struct Measurement17 {
        Eigen::Matrix<double, 17, 1> mean;
        Eigen::Matrix<double, 17, 17> covariance;
        bool measured = false;

        Measurement17();
        void set(std::size_t entry, double value, double variance);
    };

    AutomotiveLocalization(SettingsManager& settings, std::shared_ptr<Clock> clock);
    ~AutomotiveLocalization() override;

    void slotCAN(const CANData& data) override;
    void slotINS(const ins::INSDataTransformer& transformer, const ins::PositionCartesian& position) override;
    void start() override;
    void stop() override;

    /// The measurement of one CAN record; updates the yaw-rate bias from standstill samples.
    Measurement17 measureCAN(const CANData& data, const CANSettings& s);
    /// The measurement of one INS record.
    static Measurement17 measureINS(const ins::INSDataTransformer& transformer, const ins::PositionCartesian& position,
                                    const INSSettings& s, bool use2D);
    CANSettings canSettings(const std::string& frame);
    INSSettings insSettings(const std::string& frame);

    const Settings& settings() const noexcept { return settings_; }
    double yawRateBias() const noexcept { return bias_; }
    std::size_t yawRateSamples() const noexcept { return samples_.size(); }
    /// Measurements handed to the filter so far.
    std::uint64_t enqueuedMeasurements() const noexcept { return enqueued_.load(); }

private:
    void enqueue(const Measurement17& measurement, std::uint64_t stamp);

    Settings settings_;
    std::mutex settingsMutex_;  // guards the insertion of frames met for the first time
    double bias_ = 0.0;
    std::vector<double> samples_;
    std::atomic<std::uint64_t> enqueued_{0};
    std::unique_ptr<StateEstimatorInterface> interface_;
    ytl::ScopedConnection interfaceConnection_;  // the estimates, into the pose and state signals
};

}  // namespace varnello::localization::redesign::estimation
