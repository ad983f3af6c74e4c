/*
 * Estimates a state, as mean and covariance at a time in nanoseconds, with an extended Kalman
 * filter whose models can be exchanged. A correction newer than the estimate first predicts up to
 * its own time, then updates. Predictions and applied measurements go into bounded histories, from
 * which a late measurement can be worked in by rewinding and replaying. Methods whose names end in
 * Private, together with correctSanitized and the history helpers, expect mutex_ to be held
 * already; it is not recursive, so they must not call public methods that lock it.
 */
#include <localization/StateEstimator.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <localization/BflConversions.h>
#include <localization/ModelPDF.h>
#include <localization/StampedGaussian.h>
#include <settings_manager/SettingsManager.h>

#include "KalmanStep.h"
#include "RecordedHistory.h"

namespace varnello::localization::redesign::estimation {
namespace {

// Hands the model back only when the filter can drive it: Impl::predict sets argument 0, the
// state, and argument 1, the input, and no others. Callers store the result only afterwards, so a
// refusal leaves the estimator unchanged.
std::unique_ptr<SystemModelPDF> checkedSystemModel(std::unique_ptr<SystemModelPDF> model, const Logger& logger) {
    if (!model) {
        throw std::invalid_argument("State estimator needs a system model");
    }
    const unsigned int arguments = model->NumConditionalArgumentsGet();
    if (arguments != 1 && arguments != 2) {
        std::string const text = "State estimator refuses a system model with " + std::to_string(arguments) +
                                 " conditional arguments; it takes 1 (state) or 2 (state and input)";
        logger.warnStream() << text;
        throw std::invalid_argument(text);
    }
    return model;
}

// The same test for the measurement side, where Impl::correct sets argument 0 alone.
std::unique_ptr<MeasurementModelPDF> checkedMeasurementModel(std::unique_ptr<MeasurementModelPDF> model,
                                                             const Logger& logger) {
    if (!model) {
        throw std::invalid_argument("State estimator needs a measurement model");
    }
    const unsigned int arguments = model->NumConditionalArgumentsGet();
    if (arguments != 1) {
        std::string const text = "State estimator refuses a measurement model with " + std::to_string(arguments) +
                                 " conditional arguments; it takes 1 (the state)";
        logger.warnStream() << text;
        throw std::invalid_argument(text);
    }
    return model;
}

void checkSystemDimension(const SystemModelPDF& model, unsigned int stateDimension) {
    if (model.DimensionGet() != stateDimension) {
        throw std::invalid_argument("State estimator: system model of dimension " +
                                    std::to_string(model.DimensionGet()) + " for a state of dimension " +
                                    std::to_string(stateDimension));
    }
}

// Negative values become 0 before the cast, as -1 would otherwise turn into the largest
// std::size_t. With 0, RecordedHistory::insert records nothing.
std::size_t historyBound(const StateEstimator::Settings& settings) {
    return static_cast<std::size_t>(std::max<std::int32_t>(settings.maxHistory, 0));
}

[[noreturn]] void measurementSizeMismatch(std::size_t size, unsigned int dimension) {
    throw std::invalid_argument("State estimator: measurement of dimension " + std::to_string(size) +
                                " for a measurement model of dimension " + std::to_string(dimension));
}

}  // namespace

// The filter runs the extended Kalman prediction and update of the library's
// filter on the estimator's own Gaussian, asking the models for their values
// exactly where the library's filter would (see predict and correct).
struct StateEstimator::Impl {
    Impl(const MatrixWrapper::ColumnVector& priorMean, const MatrixWrapper::SymmetricMatrix& priorCovariance,
         std::unique_ptr<SystemModelPDF> system, std::unique_ptr<MeasurementModelPDF> measurement)
        : mean(priorMean), covariance(priorCovariance), systemModel(std::move(system)),
          measurementModel(std::move(measurement)) {}

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    /// x := f(x, u), P := F·P·Fᵀ + Q, with f, F = ∂f/∂x and Q the model's,
    /// taken at the current mean (and input, for a model that has one).
    void predict(Nanoseconds step, const MatrixWrapper::ColumnVector* input);
    /// The update with measurement z of noise covariance R; the model gives
    /// H = ∂h/∂x, h and R at the predicted mean.
    void correct(const MatrixWrapper::ColumnVector& z, const MatrixWrapper::SymmetricMatrix& R);

    /// The current estimate (the posterior), started from the prior. Kept as
    /// bare mean and covariance: a Gaussian of the library would copy both
    /// on every read and write.
    MatrixWrapper::ColumnVector mean;
    MatrixWrapper::SymmetricMatrix covariance;
    std::unique_ptr<SystemModelPDF> systemModel;
    std::unique_ptr<MeasurementModelPDF> measurementModel;
    // The time the estimate holds for. Predictions advance it and a rewind sets it back;
    // Impl::correct leaves it alone.
    Nanoseconds timestamp = 0;
    // States as predicted, before a correction at the same time.
    detail::RecordedHistory stateHistory;
    detail::RecordedHistory measurementHistory;
    Settings currentSettings;
    /// The input of the last prediction that had one; models with an input
    /// are given it whenever the estimator predicts on its own.
    std::optional<MatrixWrapper::ColumnVector> lastInput;
    /// Scratch space of the corrections given as Eigen values, sized on first use.
    MatrixWrapper::ColumnVector measured;
    MatrixWrapper::SymmetricMatrix measuredCovariance;
};

StateEstimator::StateEstimator(BFL::Gaussian prior, std::unique_ptr<SystemModelPDF> systemModel,
                               std::unique_ptr<MeasurementModelPDF> measurementModel)
    : StateEstimator(std::move(prior), std::move(systemModel), std::move(measurementModel), Settings{}) {}

StateEstimator::StateEstimator(BFL::Gaussian prior, std::unique_ptr<SystemModelPDF> systemModel,
                               std::unique_ptr<MeasurementModelPDF> measurementModel, const Settings& settings) {
    auto system = checkedSystemModel(std::move(systemModel), getLogger());
    checkSystemDimension(*system, prior.DimensionGet());
    impl_ = std::make_unique<Impl>(prior.ExpectedValueGet(), prior.CovarianceGet(), std::move(system),
                                   checkedMeasurementModel(std::move(measurementModel), getLogger()));
    applySettings(settings);
}

StateEstimator::StateEstimator(BFL::Gaussian prior, std::unique_ptr<SystemModelPDF> systemModel,
                               std::unique_ptr<MeasurementModelPDF> measurementModel, const SettingsManager& settings)
    : StateEstimator(std::move(prior), std::move(systemModel), std::move(measurementModel), Settings{}) {
    loadSettings(settings);
}

// Clones the models, because filtering writes the time step, arguments and noise into them and two
// estimators must not share that. The histories and the scratch space start empty. Only other
// needs its lock, since no other thread can reach this object yet.
StateEstimator::StateEstimator(const StateEstimator& other) : LoggedComponent(other) {
    std::lock_guard<std::mutex> lock(other.mutex_);
    const Impl& source = *other.impl_;
    impl_ = std::make_unique<Impl>(source.mean, source.covariance, source.systemModel->clone_impl(),
                                   source.measurementModel->clone_impl());
    impl_->timestamp = source.timestamp;
    impl_->currentSettings = source.currentSettings;
    impl_->lastInput = source.lastInput;
}

// The parameter is a separate object, so copying can fail only before this estimator changes;
// after the swap it takes the old record with it.
StateEstimator& StateEstimator::operator=(StateEstimator other) {
    swap(*this, other);
    return *this;
}

// Reuses this estimator's storage when assignInPlace accepts, else replaces the record by a copy.
// Either way the histories end up empty, which is why self-assignment clears them too. That case
// comes first because the code below would lock one mutex twice.
void StateEstimator::assignFrom(const StateEstimator& other) {
    if (&other == this) {
        std::lock_guard<std::mutex> lock(mutex_);
        impl_->stateHistory.clear();
        impl_->measurementHistory.clear();
        return;
    }
    {
        // std::lock takes both without deadlock even if another thread assigns the other way
        // round; the guards adopt the locks to release them.
        std::lock(mutex_, other.mutex_);
        std::lock_guard<std::mutex> lock(mutex_, std::adopt_lock);
        std::lock_guard<std::mutex> lockOther(other.mutex_, std::adopt_lock);
        if (assignInPlace(*impl_, *other.impl_)) {
            return;
        }
    }
    // The copy locks other on its own; built before anything here changes.
    StateEstimator copy(other);
    std::lock_guard<std::mutex> lock(mutex_);
    // The old record passes to copy, which is declared before lock and so destroyed after the
    // mutex is released.
    std::swap(impl_, copy.impl_);
}

// Both mutexes must be held. All tests come before the first write, so false leaves target
// unchanged and the caller can fall back to a full copy. The input fits when source has none or
// when both have one of equal size.
bool StateEstimator::assignInPlace(Impl& target, const Impl& source) {
    const bool inputFits =
        !source.lastInput || (target.lastInput && target.lastInput->size() == source.lastInput->size());
    if (target.mean.size() != source.mean.size() || target.covariance.size1() != source.covariance.size1() ||
        !inputFits || !target.systemModel->assignableFrom(*source.systemModel) ||
        !target.measurementModel->assignableFrom(*source.measurementModel)) {
        return false;
    }
    bfl_storage::assign(target.mean, source.mean);
    bfl_storage::assignSameSize(target.covariance, source.covariance);
    target.systemModel->assign_impl(*source.systemModel);
    target.measurementModel->assign_impl(*source.measurementModel);
    target.timestamp = source.timestamp;
    target.currentSettings = source.currentSettings;
    if (source.lastInput) {
        bfl_storage::assign(*target.lastInput, *source.lastInput);
    } else {
        target.lastInput.reset();
    }
    target.stateHistory.clear();
    target.measurementHistory.clear();
    return true;
}

// Defined here, where Impl is complete, as destroying the std::unique_ptr to it requires.
StateEstimator::~StateEstimator() = default;

// The early return avoids locking one mutex twice. Only the records change hands; each object
// keeps its own mutex and LoggedComponent base.
void swap(StateEstimator& a, StateEstimator& b) {
    if (&a == &b) {
        return;
    }
    std::lock(a.mutex_, b.mutex_);
    std::lock_guard<std::mutex> lockA(a.mutex_, std::adopt_lock);
    std::lock_guard<std::mutex> lockB(b.mutex_, std::adopt_lock);
    // The records own the estimates and their models, so exchanging the
    // records keeps every estimate with its own models.
    std::swap(a.impl_, b.impl_);
}

void StateEstimator::predict(std::uint64_t step) {
    std::lock_guard<std::mutex> lock(mutex_);
    predictPrivate(step);
}

void StateEstimator::predict(std::uint64_t step, const MatrixWrapper::ColumnVector& input) {
    std::lock_guard<std::mutex> lock(mutex_);
    predictPrivate(step, input);
}

// Taken by value, so sanitizing the mean does not alter the caller's measurement.
void StateEstimator::correct(StampedGaussian measurement) {
    std::lock_guard<std::mutex> lock(mutex_);
    correctPrivate(measurement);
}

// Does the work of the other overload through the scratch members instead of a BFL::Gaussian.
// Sizes must match the measurement model exactly, otherwise it throws before anything is written.
void StateEstimator::correct(std::uint64_t timestamp, const Eigen::Ref<Eigen::VectorXd const>& mean,
                             const Eigen::Ref<Eigen::MatrixXd const>& covariance) {
    std::lock_guard<std::mutex> lock(mutex_);
    Impl& impl = *impl_;
    const unsigned int dimension = impl.measurementModel->DimensionGet();
    if (mean.size() != dimension || covariance.rows() != dimension || covariance.cols() != dimension) {
        measurementSizeMismatch(static_cast<std::size_t>(mean.size()), dimension);
    }
    if (impl.measured.size() != dimension) {
        impl.measured = MatrixWrapper::ColumnVector(static_cast<int>(dimension));
        impl.measuredCovariance = MatrixWrapper::SymmetricMatrix(static_cast<int>(dimension));
    }
    std::copy_n(mean.data(), dimension, bfl_storage::values(impl.measured));
    double* packed = bfl_storage::values(impl.measuredCovariance);
    // The packed form runs row by row through the lower triangle: (0,0), (1,0), (1,1) and so on.
    // Entries above the diagonal are not read.
    for (Eigen::Index i = 0; i < dimension; ++i) {
        for (Eigen::Index j = 0; j <= i; ++j, ++packed) {
            *packed = covariance(i, j);
        }
    }
    impl.measurementModel->sanitizeMeasurement(impl.measured);
    correctSanitized(timestamp, impl.measured, impl.measuredCovariance);
}

StampedGaussian StateEstimator::getState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return StampedGaussian(impl_->timestamp, BFL::Gaussian(impl_->mean, impl_->covariance));
}

// Mean, covariance and returned time belong together, since a single lock covers them. The
// caller's storage must have exactly the state's size; on a mismatch nothing is written.
std::uint64_t StateEstimator::copyState(Eigen::Ref<Eigen::VectorXd> mean,
                                        Eigen::Ref<Eigen::MatrixXd> covariance) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Impl& impl = *impl_;
    const auto n = static_cast<Eigen::Index>(impl.mean.size());
    if (mean.size() != n || covariance.rows() != n || covariance.cols() != n) {
        throw std::invalid_argument("State estimator: storage of " + std::to_string(mean.size()) +
                                    " values for a state of " + std::to_string(n));
    }
    std::copy_n(bfl_storage::values(impl.mean), n, mean.data());
    const double* packed = bfl_storage::values(impl.covariance);
    for (Eigen::Index i = 0; i < n; ++i) {
        for (Eigen::Index j = 0; j <= i; ++j, ++packed) {
            covariance(i, j) = *packed;
            covariance(j, i) = *packed;
        }
    }
    return impl.timestamp;
}

std::uint64_t StateEstimator::getTimestampNanoseconds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->timestamp;
}

// Relabels the estimate's time without predicting; mean, covariance and histories stay as they
// are.
void StateEstimator::setTimestampNanoseconds(const std::uint64_t& timestamp) {
    std::lock_guard<std::mutex> lock(mutex_);
    setTimestampNanosecondsPrivate(timestamp);
}

MatrixWrapper::SymmetricMatrix StateEstimator::getInnovationCovariance() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return getInnovationCovariancePrivate();
}

void StateEstimator::sanitizeMeasurement(StampedGaussian& measurement) {
    std::lock_guard<std::mutex> lock(mutex_);
    sanitizeMeasurementPrivate(measurement);
}

// The dimension is compared under the lock because that reads the current state. The old model
// stays if a check throws.
void StateEstimator::setSystemModel(std::unique_ptr<SystemModelPDF> systemModel) {
    auto model = checkedSystemModel(std::move(systemModel), getLogger());
    std::lock_guard<std::mutex> lock(mutex_);
    checkSystemDimension(*model, impl_->mean.size());
    impl_->systemModel = std::move(model);
}

void StateEstimator::setMeasurementModel(std::unique_ptr<MeasurementModelPDF> measurementModel) {
    auto model = checkedMeasurementModel(std::move(measurementModel), getLogger());
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded measurements belong to the old model; a replay would feed them to the new one.
    impl_->measurementHistory.clear();
    impl_->measurementModel = std::move(model);
}

StateEstimator::Settings StateEstimator::settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->currentSettings;
}

// Starts from the current settings, so absent keys or a refused tolerance keep their values.
// delayTolerance is read in seconds and kept in nanoseconds: 0.05 becomes 50000000.
void StateEstimator::loadSettings(const SettingsManager& settings) {
    SettingsManager reader(settings);
    Settings loaded = impl_->currentSettings;
    loaded.maxHistory = reader.get<int>("maxHistory", impl_->currentSettings.maxHistory);
    const double toleranceSeconds =
        reader.get<double>("delayTolerance", static_cast<double>(impl_->currentSettings.delayTolerance) * 1e-9);
    const double toleranceNanoseconds = toleranceSeconds * 1e9;
    // Negated so that NaN, for which the comparison is false, is refused like a negative value.
    if (!(toleranceNanoseconds >= 0.0) ||
        toleranceNanoseconds >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
        getLogger().warnStream() << "State estimator: invalid delayTolerance " << toleranceSeconds << " s, keeping "
                                 << impl_->currentSettings.delayTolerance << " ns";
    } else {
        loaded.delayTolerance = static_cast<std::uint64_t>(std::llround(toleranceNanoseconds));
    }
    applySettings(loaded);
}

// A negative maxHistory falls back to the default, while 0 is accepted and turns recording off.
// Existing histories are not trimmed here; the bound is handed to insert with each new entry.
void StateEstimator::applySettings(const Settings& settings) {
    Settings accepted = settings;
    if (accepted.maxHistory < 0) {
        getLogger().warnStream() << "State estimator: maxHistory " << accepted.maxHistory << " is negative, using "
                                 << Settings{}.maxHistory;
        accepted.maxHistory = Settings{}.maxHistory;
    }
    impl_->currentSettings = accepted;
}

void StateEstimator::Impl::predict(Nanoseconds step, const MatrixWrapper::ColumnVector* input) {
    // timeStep stays set after the call, and correctWithDelayedMeasurement takes it as the length
    // of its replay steps.
    systemModel->timeStep = step;
    systemModel->ConditionalArgumentSet(0, mean);
    if (input && systemModel->NumConditionalArgumentsGet() == 2) {
        systemModel->ConditionalArgumentSet(1, *input);
    }
    // The library's filter asks for the mean first, then the Jacobian, then
    // the noise, all at the same arguments.
    MatrixWrapper::ColumnVector const predicted = systemModel->ExpectedValueGet();
    MatrixWrapper::Matrix const F = systemModel->dfGet(0);
    if (predicted.size() != mean.size()) {
        throw std::invalid_argument("State estimator: the system model predicts " + std::to_string(predicted.size()) +
                                    " values for a state of " + std::to_string(mean.size()));
    }
    // The noise by reference: the models' CovarianceGet is final and returns it.
    // predictCovariance checks its sizes before it writes, so a failure leaves the estimate.
    detail::predictCovariance(covariance, F, systemModel->AdditiveNoiseSigmaGet());
    // Last, once the covariance step can no longer throw, so that mean and covariance change
    // together.
    bfl_storage::assign(mean, predicted);
}

void StateEstimator::Impl::correct(const MatrixWrapper::ColumnVector& z, const MatrixWrapper::SymmetricMatrix& R) {
    // R stays in the model after the update; getInnovationCovariance uses the noise the model
    // holds.
    measurementModel->AdditiveNoiseSigmaSet(R);
    measurementModel->ConditionalArgumentSet(0, mean);
    // The library's filter asks for the Jacobian first, then the mean.
    MatrixWrapper::Matrix const H = measurementModel->dfGet(0);
    MatrixWrapper::ColumnVector const expected = measurementModel->ExpectedValueGet();
    // In place: correctGaussian leaves its outputs unchanged when it throws.
    detail::correctGaussian(mean, covariance, H, z, expected, measurementModel->AdditiveNoiseSigmaGet());
}

// Falls back on lastInput. A model that needs an input before one was given throws here, with the
// estimate unchanged.
void StateEstimator::predictPrivate(std::uint64_t step) {
    Impl& impl = *impl_;
    if (impl.systemModel->NumConditionalArgumentsGet() == 2 && !impl.lastInput) {
        throw std::runtime_error(
            "State estimator cannot predict with a system model that takes an input before an input is given");
    }
    impl.predict(step, impl.lastInput ? &*impl.lastInput : nullptr);
    // The clock moves only after the prediction succeeded, and the record comes last because it is
    // filed under the new time.
    impl.timestamp += step;
    updateStateHistory();
}

void StateEstimator::predictPrivate(std::uint64_t step, const MatrixWrapper::ColumnVector& input) {
    Impl& impl = *impl_;
    // Stored even when the current model takes no input, so a model set later can use it.
    if (impl.lastInput) {
        bfl_storage::assign(*impl.lastInput, input);
    } else {
        impl.lastInput = input;
    }
    impl.predict(step, &input);
    impl.timestamp += step;
    updateStateHistory();
}

// The size tests cover the distribution, its mean and its covariance, since the filter combines
// them with matrices of the model's size. The sanitized mean is also written back into
// measurement.
void StateEstimator::correctPrivate(StampedGaussian& measurement) {
    Impl& impl = *impl_;
    const unsigned int dimension = impl.measurementModel->DimensionGet();
    MatrixWrapper::ColumnVector z = measurement.distribution.ExpectedValueGet();
    MatrixWrapper::SymmetricMatrix const R = measurement.distribution.CovarianceGet();
    if (measurement.distribution.DimensionGet() != dimension || z.size() != dimension || R.size1() != dimension) {
        measurementSizeMismatch(z.size(), dimension);
    }
    impl.measurementModel->sanitizeMeasurement(z);
    measurement.distribution.ExpectedValueSet(z);
    correctSanitized(measurement.timestamp, z, R);
}

// Expects z already sanitized and of the model's size. With the estimate at 1000 and a tolerance
// of 50, a measurement at 1030 causes a prediction by 30 first, one at 960 updates the estimate
// without moving the clock, and one at 940 is dropped.
void StateEstimator::correctSanitized(std::uint64_t timestamp, const MatrixWrapper::ColumnVector& z,
                                      const MatrixWrapper::SymmetricMatrix& R) {
    Impl& impl = *impl_;
    if (isMeasurementDelayed(timestamp)) {
        getLogger().debugStream() << "Delayed measurement ignored";
        return;
    }
    if (timestamp > impl.timestamp) {
        predictPrivate(timestamp - impl.timestamp);
    }
    impl.correct(z, R);
    // Recorded after the update, so a measurement whose update throws is not replayed later.
    updateMeasurementHistory(timestamp, z, R);
}

void StateEstimator::sanitizeMeasurementPrivate(StampedGaussian& measurement) {
    MatrixWrapper::ColumnVector mean = measurement.distribution.ExpectedValueGet();
    impl_->measurementModel->sanitizeMeasurement(mean);
    measurement.distribution.ExpectedValueSet(mean);
}

void StateEstimator::setTimestampNanosecondsPrivate(const std::uint64_t& timestamp) { impl_->timestamp = timestamp; }

// Gives H·P·Hᵀ + R for the current estimate, with R the noise the model holds now. Although const,
// it sets the model's argument, so even this read needs the lock.
MatrixWrapper::SymmetricMatrix StateEstimator::getInnovationCovariancePrivate() const {
    Impl& impl = *impl_;
    // Linearise at the current estimate, as the next measurement update will.
    impl.measurementModel->ConditionalArgumentSet(0, impl.mean);
    return detail::innovationCovariance(impl.measurementModel->dfGet(0), impl.covariance,
                                        impl.measurementModel->AdditiveNoiseSigmaGet());
}

// Called after a prediction and before an update, which makes each record a predicted state. A
// second prediction ending at the same time, as with a step of 0, leaves the first record in
// place.
void StateEstimator::updateStateHistory() {
    Impl& impl = *impl_;
    impl.stateHistory.insert(impl.timestamp, impl.mean, impl.covariance, historyBound(impl.currentSettings));
}

void StateEstimator::updateMeasurementHistory(std::uint64_t timestamp, const MatrixWrapper::ColumnVector& mean,
                                              const MatrixWrapper::SymmetricMatrix& covariance) {
    impl_->measurementHistory.insert(timestamp, mean, covariance, historyBound(impl_->currentSettings));
}

bool StateEstimator::isMeasurementDelayed(std::uint64_t timestamp) const {
    const Nanoseconds now = impl_->timestamp;
    // The first comparison guards the unsigned subtraction, which would wrap for a newer
    // measurement. A lag of exactly the tolerance still counts as in time.
    return timestamp < now && now - timestamp > impl_->currentSettings.delayTolerance;
}

std::pair<std::size_t, std::size_t> StateEstimator::historySizes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {impl_->stateHistory.size(), impl_->measurementHistory.size()};
}

// Rewinds to the newest recorded state not later than the measurement, files the measurement and
// replays up to the former time. With states at 10, 20 and 30, a measurement at 24 and a last step
// of 10, kept is 2, the filter restarts at 20, predicts to 30 and applies the measurement there.
void StateEstimator::correctWithDelayedMeasurement(const StampedGaussian& measurement) {
    getLogger().debugStream() << "State estimator performing delayed measurement correction";
    std::lock_guard<std::mutex> lock(mutex_);
    Impl& impl = *impl_;

    std::size_t const kept = impl.stateHistory.upperBound(measurement.timestamp);
    // No recorded state is old enough to rewind to, so nothing changes.
    if (kept == 0) {
        return;
    }
    const detail::Recorded& rewindPoint = impl.stateHistory[kept - 1];
    // Values and time are copied out before truncate, which may move records and leave the
    // reference on another one.
    rewindPoint.load(impl.mean, impl.covariance);
    const Nanoseconds rewindTime = rewindPoint.timestamp;
    // Later states are out of date, and insert would keep them in place of the replayed ones at
    // equal times.
    impl.stateHistory.truncate(kept);

    const Nanoseconds target = impl.timestamp;
    impl.timestamp = rewindTime;
    // Filed before the replay, which takes its measurements from the history alone. An entry
    // already at this time stays and the new one is dropped.
    updateMeasurementHistory(measurement.timestamp, measurement.distribution.ExpectedValueGet(),
                             measurement.distribution.CovarianceGet());

    // A recorded state is the prediction before any correction at its time,
    // so the measurements stamped at the rewind point itself come first; after
    // that each step takes those in (start, end], so none is applied twice.
    const auto measurementsIn = [&impl](Nanoseconds from, Nanoseconds to) {
        // A half-open range of positions whose stamps lie between the two times, both included:
        // among 20, 24 and 30, the span 21 to 30 gives 1 to 3.
        return std::make_pair(impl.measurementHistory.lowerBound(from), impl.measurementHistory.upperBound(to));
    };
    MatrixWrapper::ColumnVector z;
    MatrixWrapper::SymmetricMatrix R;
    const auto applyRange = [&impl, &z, &R](std::pair<std::size_t, std::size_t> range) {
        for (std::size_t i = range.first; i < range.second; ++i) {
            impl.measurementHistory[i].load(z, R);
            impl.correct(z, R);
        }
    };
    applyRange(measurementsIn(rewindTime, rewindTime));

    // Replay in steps no longer than the last prediction step; a last step of
    // zero would never advance, so then the replay goes to the target at once.
    const Nanoseconds replayStep = impl.systemModel->timeStep > 0 ? impl.systemModel->timeStep : target - rewindTime;
    while (impl.timestamp < target) {
        const Nanoseconds stepStart = impl.timestamp;
        // The last step is shortened so that the clock lands exactly on target: from 20 to 45 by
        // 10 it goes 30, 40, 45. Each step also records its predicted state anew.
        predictPrivate(std::min(target - stepStart, replayStep));
        // stepStart itself is excluded, as measurements at that time were applied already.
        applyRange(measurementsIn(stepStart + 1, impl.timestamp));
    }
}

}  // namespace varnello::localization::redesign::estimation
