/*
 * Feeds CAN and INS records to an extended Kalman filter and publishes its estimates as poses and
 * vehicle states. The constructor reads the settings, builds the 14-value prior, the process noise
 * and both models, and hands the estimator to an interface that runs it on threads of its own.
 * Each sensor slot drops records without a valid stamp, looks up the settings of the record's
 * frame, fills a 17-entry measurement and queues it. Entries that a sensor does not supply keep a
 * huge variance, so one measurement model serves both sensors. Estimates come back through a slot
 * on the interface's signal thread. That thread starts only with start, though measurements may be
 * queued earlier.
 */
#include <localization/AutomotiveLocalization.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include <core/Pose.h>
#include <localization/AutomotiveModels.h>
#include <localization/BflConversions.h>
#include <localization/StampedGaussian.h>
#include <localization/StateEstimator.h>
#include <localization/StateEstimatorInterface.h>
#include <settings_manager/AsciiCase.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

namespace varnello::localization::redesign::estimation {

namespace {

// A variance this large gives an entry practically no weight: with a state variance of 0.001 the
// gain is about 0.001 / 1e12 = 1e-15, so the placeholder mean beside it does not move the
// estimate.
constexpr double unmeasured = 1e12;
// Layout that the fixed indices below rely on: 0-2 position, 3 forward speed, 4-7 quaternion w, x,
// y, z, 8-10 angular velocity, 11-13 ENU velocity, 14-16 acceleration.
constexpr std::size_t measurementSize = 17;

// The order is that of the state entries: key i fills entry i of the prior and of the process
// noise. Reordering the keys would silently load values into other entries and break the indices
// in planarZero.
const char* const stateKeys[AutomotiveLocalization::stateSize] = {
    "positionX",     "positionY",        "positionZ",        "velocityX",       "velocityZ",
    "accelerationX", "accelerationZ",    "quaternionW",      "quaternionX",     "quaternionY",
    "quaternionZ",   "angularVelocityX", "angularVelocityY", "angularVelocityZ"};

// State entries (0-based) that stay zero in the plane.
constexpr std::size_t planarZero[] = {2, 4, 6, 8, 9, 11, 12};

// Overwrites values key by key. A missing section or key leaves the entry as it was, so the caller
// must fill in defaults first.
void readState(SettingsManager& settings, const char* section,
               std::array<double, AutomotiveLocalization::stateSize>& values) {
    if (!settings.exists(section)) {
        return;
    }
    // Moves the settings cursor into the section for this scope only; callers go on reading
    // sibling sections afterwards. The index -1 is passed for sections that are not numbered.
    utils::SettingsPathManager guard(settings, section, -1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = settings.get<double>(stateKeys[i], values[i]);
    }
}

template <class Quantity>
void readQuantity(SettingsManager& settings, const char* name, Quantity& quantity) {
    // An absent section keeps the quantity's present settings, including whether it is enabled.
    if (settings.exists(name)) {
        utils::SettingsPathManager guard(settings, name, -1);
        quantity.load(settings);
    }
}

}  // namespace

// Starts with nothing measured: zero means, no cross terms and the huge variance on every diagonal
// entry.
AutomotiveLocalization::Measurement17::Measurement17()
    : mean(Eigen::Matrix<double, measurementSize, 1>::Zero()),
      covariance(Eigen::Matrix<double, measurementSize, measurementSize>::Identity() * unmeasured) {
    // Makes the placeholder orientation the identity (1, 0, 0, 0), as an all-zero quaternion would
    // not be a rotation.
    mean(4) = 1.0;  // quaternion w
}

// Sets one entry with its variance and leaves its cross covariances alone. It also raises the flag
// without which enqueue discards the measurement.
void AutomotiveLocalization::Measurement17::set(std::size_t entry, double value, double variance) {
    mean(entry) = value;
    covariance(entry, entry) = variance;
    measured = true;
}

// The current values serve as the fallbacks, so a file needs to name only what it changes.
void AutomotiveLocalization::MeasurementSettings::load(const SettingsManager& settings) {
    enabled = settings.get<bool>("enabled", enabled);
    minVariance = settings.get<double>("minVariance", minVariance);
    defaultVariance = settings.get<double>("defaultVariance", defaultVariance);
    varianceScale = settings.get<double>("varianceScale", varianceScale);
}

// Scales a reported variance but never lets it fall below the floor. With a scale of 2 and a
// minimum of 0.01, 0.5 becomes 1.0 while 0.003 becomes 0.006 and is raised to 0.01.
double AutomotiveLocalization::MeasurementSettings::scaled(double value) const {
    return std::max(value * varianceScale, minVariance);
}

void AutomotiveLocalization::CANSettings::load(SettingsManager& settings) {
    readQuantity(settings, "Velocity", velocity);
    readQuantity(settings, "AngularVelocity", angularVelocity);
}

void AutomotiveLocalization::INSSettings::load(SettingsManager& settings) {
    readQuantity(settings, "Position", position);
    readQuantity(settings, "Velocity", velocity);
    readQuantity(settings, "Acceleration", acceleration);
    readQuantity(settings, "Orientation", orientation);
    readQuantity(settings, "AngularVelocity", angularVelocity);
}

// Baseline variances for every state entry; load replaces only those that the file names.
AutomotiveLocalization::Settings::Settings() {
    priorCovariance.fill(0.001);
    processNoise.fill(1e-6);
}

void AutomotiveLocalization::Settings::load(SettingsManager& settings) {
    use2D = settings.get<bool>("use2D", use2D);
    if (settings.exists("Prior")) {
        utils::SettingsPathManager prior(settings, "Prior", -1);
        readState(settings, "Mean", priorMean);
        readState(settings, "Covariance", priorCovariance);
    }
    if (settings.exists("ProcessNoise")) {
        utils::SettingsPathManager noise(settings, "ProcessNoise", -1);
        readState(settings, "Covariance", processNoise);
    }
    const int count = settings.getChildCount("Measurement");
    // The sensor lists are rebuilt from the file on each load, whereas the values above keep their
    // old setting when a key is absent.
    ins.clear();
    can.clear();
    for (int i = 0; i < count; ++i) {
        utils::SettingsPathManager child(settings, "Measurement", i);
        // The type is compared in lower case, so its spelling in the file may use capitals.
        std::string const type = asciiLowerCase(settings.get<std::string>("type"));
        std::string const frame = settings.get<std::string>("frame");
        if (type == INSSettings::TYPE_ID) {
            // emplace refuses a frame that is already present, which turns a duplicate into an
            // error instead of a silent overwrite. INS and CAN have separate maps, so one of each
            // may share a frame.
            if (!ins.emplace(frame, INSSettings()).second) {
                throw std::runtime_error("Cannot have multiple INS measurements from the same coordinate frame.");
            }
            ins[frame].load(settings);
        } else if (type == CANSettings::TYPE_ID) {
            if (!can.emplace(frame, CANSettings()).second) {
                throw std::runtime_error("Cannot have multiple CAN measurements from the same coordinate frame.");
            }
            can[frame].load(settings);
        } else {
            throw std::runtime_error("Invalid measurement of type " + type + " specified in settings file");
        }
    }
}

AutomotiveLocalization::AutomotiveLocalization(SettingsManager& settings, std::shared_ptr<Clock> clock) {
    settings_.load(settings);
    Eigen::Matrix<double, stateSize, 1> mean;
    Eigen::Matrix<double, stateSize, stateSize> prior = Eigen::Matrix<double, stateSize, stateSize>::Zero();
    Eigen::Matrix<double, stateSize, stateSize> noise = Eigen::Matrix<double, stateSize, stateSize>::Zero();
    // The settings hold variances only, so both matrices are diagonal and the state entries start
    // uncorrelated.
    for (std::size_t i = 0; i < stateSize; ++i) {
        mean(i) = settings_.priorMean[i];
        prior(i, i) = settings_.priorCovariance[i];
        noise(i, i) = settings_.processNoise[i];
    }
    if (settings_.use2D) {
        // Pins the out-of-plane entries at zero: the prior is almost certain and no process noise
        // loosens it. The prior variance is tiny rather than zero so that the covariance stays
        // positive definite.
        for (std::size_t i : planarZero) {
            mean(i) = 0.0;
            prior(i, i) = 1e-12;
            noise(i, i) = 0.0;
        }
    }
    MatrixWrapper::ColumnVector priorMean = eigenToBflVector<double, stateSize>(mean);
    // Must follow the planar step, because clearing quaternion x and y shortens the quaternion:
    // (0.5, 0.5, 0.5, 0.5) would be left as (0.5, 0, 0, 0.5), of length 0.707.
    normalizeQuaternionPart(priorMean);
    BFL::Gaussian const priorGaussian(priorMean, eigenToBflSymmetricMatrix<double, stateSize>(prior));
    BFL::Gaussian const noiseGaussian(eigenToBflVector<double, stateSize>(Eigen::Matrix<double, stateSize, 1>::Zero()),
                                      eigenToBflSymmetricMatrix<double, stateSize>(noise));
    auto system = std::make_unique<AutomotiveSystemModelPDF>(noiseGaussian);
    auto measurement = std::make_unique<AutomotiveMeasurementModelPDF>();
    std::unique_ptr<StateEstimator> estimator;
    if (settings.exists("StateEstimator")) {
        // The estimator reads its keys relative to the cursor, so the cursor must stand in this
        // section while it is constructed.
        utils::SettingsPathManager section(settings, "StateEstimator", -1);
        estimator =
            std::make_unique<StateEstimator>(priorGaussian, std::move(system), std::move(measurement), settings);
    } else {
        estimator = std::make_unique<StateEstimator>(priorGaussian, std::move(system), std::move(measurement));
    }
    if (settings.exists("StateEstimatorInterface")) {
        utils::SettingsPathManager section(settings, "StateEstimatorInterface", -1);
        interface_ = std::make_unique<StateEstimatorInterface>(std::move(estimator), clock, settings);
    } else {
        interface_ = std::make_unique<StateEstimatorInterface>(std::move(estimator), clock);
    }
    // The slot captures this and runs on the interface's signal thread, so subscribers are called
    // there too. For each state the pose goes out before the vehicle state.
    interfaceConnection_ = interface_->connect([this](StampedGaussian state) {
        poseSignal(stateToPose(state));
        stateSignal(stateToVehicleState(state));
    });
}

// Destroys the interface before any other member goes, because its slot still uses the two signals
// of this object.
AutomotiveLocalization::~AutomotiveLocalization() { interface_.reset(); }

void AutomotiveLocalization::start() { interface_->start(); }
void AutomotiveLocalization::stop() { interface_->stop(); }

// Returns a copy, so the caller works without the lock. Looking up an unlisted frame inserts
// default settings for it, which is why even this read needs the mutex.
AutomotiveLocalization::CANSettings AutomotiveLocalization::canSettings(const std::string& frame) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return settings_.can[frame];
}

AutomotiveLocalization::INSSettings AutomotiveLocalization::insSettings(const std::string& frame) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return settings_.ins[frame];
}

void AutomotiveLocalization::enqueue(const Measurement17& m, std::uint64_t stamp) {
    // A record whose quantities are all disabled or invalid carries no information and is not
    // queued.
    if (!m.measured) {
        return;
    }
    BFL::Gaussian const gaussian(eigenToBflVector<double, measurementSize>(m.mean),
                                 eigenToBflSymmetricMatrix<double, measurementSize>(m.covariance));
    interface_->enqueueMeasurement(std::make_shared<StampedGaussian>(stamp, gaussian));
    // Counts measurements handed over, not those applied: only the newest waits in the interface,
    // so an older one may be displaced.
    ++enqueued_;
}

void AutomotiveLocalization::slotCAN(const CANData& data) {
    // A record without a stamp would be placed decades away from the filter's time.
    if (!data.timestamp.valid) {
        return;
    }
    enqueue(measureCAN(data, canSettings(data.frame.value)), data.timestamp.value);
}

AutomotiveLocalization::Measurement17 AutomotiveLocalization::measureCAN(const CANData& data, const CANSettings& s) {
    Measurement17 m;
    if (data.speed.valid && s.velocity.enabled) {
        const double forward = data.speed.value;
        const bool reverse = data.gear.valid && data.gear.value == reverseGear;
        // The sign comes from the gear: 5 m/s in reverse is entered as -5. Without a valid gear
        // the platform is taken to drive forward. The variance comes from the settings.
        m.set(3, reverse ? -forward : forward, s.velocity.defaultVariance);
    }
    if (data.yawRate.valid && s.angularVelocity.enabled) {
        // A negative limit is raised to 0 before the cast, which would otherwise turn it into a
        // huge unsigned number. With 0 no bias is learned.
        std::size_t const limit = static_cast<std::size_t>(std::max(settings_.biasSampleLimit, 0));
        // Only the samples below the limit ever count, so the store stops growing there.
        if (data.speed.valid && std::fabs(data.speed.value) < 0.001f && samples_.size() < limit) {
            // At standstill the true yaw rate is zero, so whatever the sensor reads is its offset.
            samples_.push_back(data.yawRate.value);
        }
        // The mean is updated only while the store is below the limit, then the bias stays fixed.
        // With a limit of 3 and readings 0.01, 0.03 and 0.05, it becomes 0.01, then 0.02, and
        // remains 0.02 once the third is stored.
        if (!samples_.empty() && samples_.size() < limit) {
            bias_ = std::accumulate(samples_.begin(), samples_.end(), 0.0) / static_cast<double>(samples_.size());
        }
        m.set(10, data.yawRate.value - bias_, s.angularVelocity.defaultVariance);
    }
    return m;
}

namespace {

// Takes the valid (and allowed) components of a vector record into entries first..first+2.
template <class Record>
void takeVector(const Record& record, std::size_t first, bool withXY, bool withZ,
                const AutomotiveLocalization::MeasurementSettings& s, Eigen::Matrix<double, 17, 1>& mean,
                Eigen::Matrix<double, 17, 17>& covariance, bool& measured) {
    // A component counts only if the caller allows it and the record marks it valid; the same
    // flags later select the covariance terms.
    const bool taken[3] = {withXY && record.x.valid, withXY && record.y.valid, withZ && record.z.valid};
    const double values[3] = {record.x.value, record.y.value, record.z.value};
    for (std::size_t i = 0; i < 3; ++i) {
        if (taken[i]) {
            mean(first + i) = values[i];
            // Stands as the variance when the record brings no covariance of its own.
            covariance(first + i, first + i) = s.defaultVariance;
            measured = true;
        }
    }
    if (record.covariance.valid) {
        for (std::size_t j = 0; j < 3; ++j) {
            for (std::size_t k = 0; k < 3; ++k) {
                // Copies a term only when both of its components were taken. If z is missing, just
                // the x-y block is written and z keeps its huge variance without any correlation.
                if (taken[j] && taken[k]) {
                    covariance(first + j, first + k) = s.scaled(record.covariance.value(j, k));
                }
            }
        }
    }
}

}  // namespace

void AutomotiveLocalization::slotINS(const ins::INSDataTransformer& transformer,
                                     const ins::PositionCartesian& position) {
    const INSData& data = transformer.getINSData();
    if (!data.timestamp.valid) {
        return;
    }
    // The frame named in the record selects which quantities are used and how their variances are
    // treated.
    enqueue(measureINS(transformer, position, insSettings(data.frame.value), settings_.use2D), data.timestamp.value);
}

AutomotiveLocalization::Measurement17 AutomotiveLocalization::measureINS(const ins::INSDataTransformer& transformer,
                                                                         const ins::PositionCartesian& position,
                                                                         const INSSettings& s, bool planar) {
    Measurement17 m;
    if (s.position.enabled) {
        m.mean(0) = position.x.value;
        m.mean(1) = position.y.value;
        m.mean(2) = position.z.value;
        // Takes the whole block, so correlations between the axes reach the filter as well.
        m.covariance.block<3, 3>(0, 0) = position.covariance.value;
        for (std::size_t i = 0; i < 3; ++i) {
            m.covariance(i, i) = s.position.scaled(m.covariance(i, i));
        }
        if (planar) {
            // The height stays in the mean but loses its weight, so it cannot pull the state out
            // of the plane.
            m.covariance(2, 2) = unmeasured;
        }
        m.measured = true;
    }
    if (s.velocity.enabled) {
        // This is velocity over ground in east, north and up, kept apart from the forward speed in
        // entry 3 that CAN fills. In the plane the up component is left out.
        takeVector(transformer.getVelocityENU(), 11, true, !planar, s.velocity, m.mean, m.covariance, m.measured);
    }
    if (s.acceleration.enabled) {
        takeVector(transformer.getLinearAcceleration(), 14, true, !planar, s.acceleration, m.mean, m.covariance,
                   m.measured);
    }
    if (s.orientation.enabled) {
        ins::OrientationENU const orientation = transformer.getOrientationENU();
        if (orientation.orientation.valid) {
            Eigen::Quaterniond q = orientation.orientation.value;
            if (planar) {
                // Keeps the yaw and drops pitch and roll, leaving a rotation about the up axis
                // only: a yaw of 90 degrees gives about (0.707, 0, 0, 0.707).
                Eigen::Vector3f ypr = quaternionToRotationIntrinsicYPR(q.cast<float>());
                ypr(1) = 0.0f;
                ypr(2) = 0.0f;
                q = rotationIntrinsicYPRToQuaternion(ypr).cast<double>();
            }
            const double values[4] = {q.w(), q.x(), q.y(), q.z()};
            // In the plane the reported covariance is used for w and z only. The loop below still
            // enters x and y, as zeros with the default variance, which holds the orientation
            // upright.
            const bool taken[4] = {true, !planar, !planar, true};
            for (std::size_t i = 0; i < 4; ++i) {
                m.mean(4 + i) = values[i];
                m.covariance(4 + i, 4 + i) = s.orientation.defaultVariance;
            }
            if (orientation.covariance.valid) {
                for (std::size_t j = 0; j < 4; ++j) {
                    for (std::size_t k = 0; k < 4; ++k) {
                        if (taken[j] && taken[k]) {
                            m.covariance(4 + j, 4 + k) = s.orientation.scaled(orientation.covariance.value(j, k));
                        }
                    }
                }
            }
            m.measured = true;
        }
    }
    if (s.angularVelocity.enabled) {
        ins::AngularRate const rate = transformer.getAngularRate();
        // The flags are the reverse of those for velocity: in the plane only the rate about z
        // remains. It lands in entry 10, the one that the CAN yaw rate uses.
        takeVector(rate, 8, !planar, true, s.angularVelocity, m.mean, m.covariance, m.measured);
    }
    return m;
}

}  // namespace varnello::localization::redesign::estimation
