#pragma once
// The state of one tracked object: a core::State that mirrors the posterior
// of the object's Kalman filter. Copies share the filter; clone gives a copy
// its own.

#include <memory>

#include <core/State.h>
#include <ytl/Identifiers.h>

namespace BFL {
class Gaussian;
}
namespace MatrixWrapper {
class ColumnVector;
class Matrix;
}  // namespace MatrixWrapper
namespace varnello::localization::redesign::estimation {
class StateEstimator;
}

namespace varnello::pellin {

class TrackableState : public core::State {
public:
    using StateEstimator = localization::redesign::estimation::StateEstimator;

    TrackableState() = default;
    TrackableState(const core::State& state);  // NOLINT(google-explicit-constructor)
    TrackableState(core::State&& state);       // NOLINT(google-explicit-constructor)
    TrackableState(const TrackableState&) = default;
    TrackableState(TrackableState&&) = default;
    TrackableState& operator=(const TrackableState&) = default;
    TrackableState& operator=(TrackableState&&) = default;
    ~TrackableState();

    /// A copy with a filter of its own (a measured state stays without one).
    TrackableState clone() const;
    /// Makes target such a copy, writing into target's filter when target alone holds it (the
    /// filter's own assignment, which reuses its storage), a new filter otherwise.
    void cloneInto(TrackableState& target) const;

    /// Advances the filter by dt nanoseconds and takes over its posterior.
    void predict(ytl::TimeStamp dt);
    /// The same with the system model's input (the platform's BFLVehicleState).
    void predict(ytl::TimeStamp dt, const MatrixWrapper::ColumnVector& input);
    /// Corrects the filter with a measured state at time t; the measured
    /// heading is taken to within pi of the current one.
    void correct(ytl::TimeStamp t, core::State measured);

    ytl::TimeStamp getTimestamp() const;
    void setTimestamp(ytl::TimeStamp t);
    void setEstimator(std::shared_ptr<StateEstimator> estimator);

    /// rᵀ·M⁻¹·r with r = G·(z − this) and M = G·S·Gᵀ, S the filter's
    /// innovation covariance; G selects k of the 11 state values.
    double mahalanobisDistance(const core::State& measured, const MatrixWrapper::Matrix& selection) const;
    /// The 11-value measurement of a state; what it does not carry counts as
    /// not measured (variance 1e12).
    BFL::Gaussian makeMeasurement(const core::State& state) const;
    /// Copies the filter's posterior into the core::State.
    void syncFromEstimator();

private:
    StateEstimator& requireEstimator(const char* message) const;

    std::shared_ptr<StateEstimator> estimator_;
};

}  // namespace varnello::pellin
