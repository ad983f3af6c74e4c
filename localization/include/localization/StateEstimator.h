#pragma once
// Extended Kalman filter over one process model and one measurement model.
// The filter library stays behind this interface: this header only names its
// types, so including it pulls in neither the library nor uBLAS.

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <Eigen/Core>

#include <logging_manager/LoggedComponent.h>

namespace BFL {
class Gaussian;
}
namespace MatrixWrapper {
class ColumnVector;
class SymmetricMatrix;
}  // namespace MatrixWrapper

namespace varnello {
class SettingsManager;
}

namespace varnello::localization::redesign::estimation {

class SystemModelPDF;
class MeasurementModelPDF;
struct StampedGaussian;

class StateEstimator : public LoggedComponent {
public:
    struct Settings {
        /// Most entries each history keeps; a negative value is refused.
        std::int32_t maxHistory = 500;
        /// How much older than the estimate a measurement may be, in nanoseconds.
        std::uint64_t delayTolerance = 5000000;
    };

    StateEstimator(BFL::Gaussian prior, std::unique_ptr<SystemModelPDF> systemModel,
                   std::unique_ptr<MeasurementModelPDF> measurementModel);
    StateEstimator(BFL::Gaussian prior, std::unique_ptr<SystemModelPDF> systemModel,
                   std::unique_ptr<MeasurementModelPDF> measurementModel, const Settings& settings);
    StateEstimator(BFL::Gaussian prior, std::unique_ptr<SystemModelPDF> systemModel,
                   std::unique_ptr<MeasurementModelPDF> measurementModel, const SettingsManager& settings);
    /// Starts from other's current posterior, with copies of its models and
    /// empty histories.
    StateEstimator(const StateEstimator& other);
    StateEstimator& operator=(StateEstimator other);
    /// Makes this estimator what a copy of other would be (other's posterior, time, settings and
    /// last input, its models' parameters, empty histories), written into this estimator's own
    /// models, storage and scratch space when their types and sizes match other's: then nothing is
    /// allocated. Otherwise it takes a full copy of other, strongly: a failed allocation leaves
    /// this estimator as it was. The logger stays this estimator's, as with assignment. Assigned
    /// from itself, it only empties its histories, as a copy would. Locks both estimators.
    void assignFrom(const StateEstimator& other);
    ~StateEstimator() override;

    /// Predicts by step nanoseconds. A model that takes an input gets the last
    /// input given to the other form.
    void predict(std::uint64_t step);
    void predict(std::uint64_t step, const MatrixWrapper::ColumnVector& input);
    void correct(StampedGaussian measurement);
    /// The same correction with the measurement given as its mean and
    /// covariance (the lower triangle is read), without building a Gaussian
    /// of the filter library: once the estimator's own scratch space exists,
    /// a correction allocates only what the models return. Throws
    /// std::invalid_argument, the estimate unchanged, on a size other than
    /// the measurement model's.
    void correct(std::uint64_t timestamp, const Eigen::Ref<Eigen::VectorXd const>& mean,
                 const Eigen::Ref<Eigen::MatrixXd const>& covariance);

    StampedGaussian getState() const;
    /// getState into the caller's storage: the posterior mean and covariance
    /// (both triangles); returns the estimator's time. Allocates nothing.
    /// Throws std::invalid_argument, the storage unchanged, on a size other
    /// than the state's.
    std::uint64_t copyState(Eigen::Ref<Eigen::VectorXd> mean, Eigen::Ref<Eigen::MatrixXd> covariance) const;
    std::uint64_t getTimestampNanoseconds() const;
    void setTimestampNanoseconds(const std::uint64_t& timestamp);
    /// H·P·Hᵀ + R at the current estimate.
    MatrixWrapper::SymmetricMatrix getInnovationCovariance() const;
    void sanitizeMeasurement(StampedGaussian& measurement);
    void setSystemModel(std::unique_ptr<SystemModelPDF> systemModel);
    void setMeasurementModel(std::unique_ptr<MeasurementModelPDF> measurementModel);
    Settings settings() const;

    friend void swap(StateEstimator& a, StateEstimator& b);

private:
    struct Impl;

    /// assignFrom without allocating, both locked; false, nothing changed, when a size or a model's
    /// type differs.
    static bool assignInPlace(Impl& target, const Impl& source);
    void loadSettings(const SettingsManager& settings);
    void applySettings(const Settings& settings);
    void correctPrivate(StampedGaussian& measurement);
    /// The correction with a sanitised measurement z of covariance R.
    void correctSanitized(std::uint64_t timestamp, const MatrixWrapper::ColumnVector& z,
                          const MatrixWrapper::SymmetricMatrix& R);
    void predictPrivate(std::uint64_t step);
    void predictPrivate(std::uint64_t step, const MatrixWrapper::ColumnVector& input);
    void sanitizeMeasurementPrivate(StampedGaussian& measurement);
    void setTimestampNanosecondsPrivate(const std::uint64_t& timestamp);
    MatrixWrapper::SymmetricMatrix getInnovationCovariancePrivate() const;
    void updateStateHistory();
    void updateMeasurementHistory(std::uint64_t timestamp, const MatrixWrapper::ColumnVector& mean,
                                  const MatrixWrapper::SymmetricMatrix& covariance);
    bool isMeasurementDelayed(std::uint64_t timestamp) const;
    /// Rewinds to the newest recorded state at or before the measurement and
    /// replays the recorded measurements from there.
    void correctWithDelayedMeasurement(const StampedGaussian& measurement);

    /// Entries in the state and the measurement history.
    std::pair<std::size_t, std::size_t> historySizes() const;

    /// Lets the unit tests reach the rewinding correction and the histories.
    friend class StateEstimatorTestAccess;

    mutable std::mutex mutex_;
    std::unique_ptr<Impl> impl_;
};

void swap(StateEstimator& a, StateEstimator& b);

}  // namespace varnello::localization::redesign::estimation
