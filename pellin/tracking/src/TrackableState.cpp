/*
 * Couples the plain state of a trackable with an optional Bayesian filter that does the
 * estimating. predict and correct step the filter and then copy its result back through
 * syncFromEstimator, so the inherited fields mirror the filter after each step. Measurements
 * travel the other way: measurementOf packs a state into the filter's 11 values. The filter is
 * held by shared pointer, so code that needs an independent one has to use clone or cloneInto.
 */
#include <pellin/tracking/TrackableState.h>

#include <cmath>
#include <stdexcept>

#include <Eigen/Cholesky>

#include <localization/BflConversions.h>
#include <pdf/gaussian.h>
#include <localization/StateEstimator.h>

namespace varnello::pellin {
namespace {

// The order of the values is position at 0 to 2, velocity at 3 to 5, acceleration at 6 to 8,
// heading at 9 and heading rate at 10. Packing, unpacking and the columns of a selection matrix
// all depend on it.
constexpr unsigned int DIMENSION = 11;
/// Variance of a value that was not measured (single precision, as stored).
const double NOT_MEASURED = static_cast<double>(1e12f);

using Vector = Eigen::Matrix<double, DIMENSION, 1>;
using Matrix = Eigen::Matrix<double, DIMENSION, DIMENSION>;

// Fills only the block on the diagonal, so different parts stay uncorrelated. An absent part keeps
// the mean of 0 and the huge variance set by measurementOf, which gives it next to no weight in a
// correction.
void putBlock(Vector& mean, Matrix& covariance, const boost::optional<Gaussian<float, 3>>& part, int first) {
    if (part) {
        mean.segment<3>(first) = part->mean.cast<double>();
        covariance.block<3, 3>(first, first) = part->covariance.cast<double>();
    }
}

void putScalar(Vector& mean, Matrix& covariance, const boost::optional<Gaussian<float, 1>>& part, int index) {
    if (part) {
        mean(index) = part->mean;
        covariance(index, index) = part->covariance;
    }
}

/// The 11-value measurement of a state (see makeMeasurement), on the stack.
void measurementOf(const core::State& state, Vector& mean, Matrix& covariance) {
    mean.setZero();
    covariance = Matrix::Identity() * NOT_MEASURED;
    putBlock(mean, covariance, state.position, 0);
    putBlock(mean, covariance, state.velocity, 3);
    putBlock(mean, covariance, state.acceleration, 6);
    putScalar(mean, covariance, state.heading, 9);
    putScalar(mean, covariance, state.headingRate, 10);
}

Gaussian<float, 3> takeBlock(const Vector& mean, const Matrix& covariance, int first) {
    return Gaussian<float, 3>{mean.segment<3>(first).cast<float>(), covariance.block<3, 3>(first, first).cast<float>()};
}

Eigen::MatrixXd toEigen(const MatrixWrapper::Matrix& m) {
    Eigen::MatrixXd result(m.rows(), m.columns());
    for (unsigned int i = 0; i < m.rows(); ++i) {
        for (unsigned int j = 0; j < m.columns(); ++j) {
            // The filter library's matrices count from 1, Eigen's from 0.
            result(i, j) = m(i + 1, j + 1);
        }
    }
    return result;
}

}  // namespace

// A state built this way has no filter yet; predict, correct and the timestamp methods throw until
// setEstimator supplies one.
TrackableState::TrackableState(const core::State& state) : core::State(state) {}

TrackableState::TrackableState(core::State&& state) : core::State(std::move(state)) {}

TrackableState::~TrackableState() = default;

TrackableState::StateEstimator& TrackableState::requireEstimator(const char* message) const {
    if (!estimator_) {
        throw std::runtime_error(message);
    }
    return *estimator_;
}

// Gives the copy a filter of its own, so stepping one does not move the other. The sync then sets
// the copy's kinematic fields from that filter, while dimensions come from the plain state.
TrackableState TrackableState::clone() const {
    TrackableState copy(static_cast<const core::State&>(*this));
    if (estimator_) {
        copy.estimator_ = std::make_shared<StateEstimator>(*estimator_);
        copy.syncFromEstimator();
    }
    return copy;
}

// Does the work of clone but reuses the target's filter object where possible, which saves an
// allocation per call.
void TrackableState::cloneInto(TrackableState& target) const {
    if (!estimator_) {
        target = *this;
        return;
    }
    // A filter another holder shares is theirs and never written over (nor is this one's own,
    // shared with target at least by this).
    if (target.estimator_ && target.estimator_.use_count() == 1) {
        target.estimator_->assignFrom(*estimator_);
    } else {
        target.estimator_ = std::make_shared<StateEstimator>(*estimator_);
    }
    // The cast limits the assignment to the plain state; assigning the whole object would replace
    // the filter just prepared for target. The sync has to follow, as this line overwrites the
    // fields it sets.
    static_cast<core::State&>(target) = static_cast<const core::State&>(*this);
    target.syncFromEstimator();
}

void TrackableState::predict(ytl::TimeStamp dt) {
    requireEstimator("Cannot predict state of trackable without an estimator").predict(dt);
    syncFromEstimator();
}

void TrackableState::predict(ytl::TimeStamp dt, const MatrixWrapper::ColumnVector& input) {
    requireEstimator("Cannot predict state of trackable without an estimator").predict(dt, input);
    syncFromEstimator();
}

// The measurement is taken by value because its heading is changed before use.
void TrackableState::correct(ytl::TimeStamp t, core::State measured) {
    StateEstimator& estimator = requireEstimator("Cannot correct state of trackable without an estimator");
    if (measured.heading && heading) {
        // Take the measured heading to the equivalent angle nearest the
        // current one, however many turns apart; at exactly half a turn it
        // stays as measured.
        const float twoPi = 6.28318530718f;
        // With a current heading of 0.1 and a measured one of 6.2 the difference is 6.1. No whole
        // turn is removed, but one turn less leaves only about -0.18, so the filter sees about
        // -0.08 and not a jump of nearly a full turn.
        const float difference = measured.heading->mean - heading->mean;
        // A difference that is not finite gives no shift, and the comparisons below then leave it
        // at zero.
        float shift = std::isfinite(difference) ? -twoPi * std::trunc(difference / twoPi) : 0.0f;
        if (std::abs(difference + shift) > std::abs(difference + shift + twoPi)) {
            shift += twoPi;
        } else if (std::abs(difference + shift) > std::abs(difference + shift - twoPi)) {
            shift -= twoPi;
        }
        measured.heading->mean += shift;
    }
    Vector mean;
    Matrix covariance;
    measurementOf(measured, mean, covariance);
    estimator.correct(t, mean, covariance);
    syncFromEstimator();
}

ytl::TimeStamp TrackableState::getTimestamp() const {
    return requireEstimator("Cannot get timestamp of the state of a trackable with an uninitialized estimator")
        .getTimestampNanoseconds();
}

void TrackableState::setTimestamp(ytl::TimeStamp t) {
    requireEstimator("Cannot set timestamp of the state of a trackable with an uninitialized estimator")
        .setTimestampNanoseconds(t);
}

// A new filter overwrites the kinematic fields at once, so its prior should already hold what the
// state knew. Passing null drops the filter and leaves the fields as they are.
void TrackableState::setEstimator(std::shared_ptr<StateEstimator> estimator) {
    estimator_ = std::move(estimator);
    if (estimator_) {
        syncFromEstimator();
    }
}

// Returns the squared distance, without a root: a single selected value that is off by 2 with a
// variance of 4 gives 1. The rows of selection pick or combine the 11 values. The spread comes
// from the filter's innovation covariance alone; the covariance stored in measured is not used.
double TrackableState::mahalanobisDistance(const core::State& measured, const MatrixWrapper::Matrix& selection) const {
    const StateEstimator& estimator =
        requireEstimator("Cannot compute the Mahalanobis distance of a trackable without an estimator");
    if (selection.columns() != DIMENSION) {
        throw std::invalid_argument("The selection of a Mahalanobis distance needs 11 columns");
    }
    MatrixWrapper::SymmetricMatrix const innovation = estimator.getInnovationCovariance();
    Eigen::MatrixXd const G = toEigen(selection);
    Eigen::MatrixXd const S = bflToEigenSymmetrixMatrix<double, DIMENSION>(innovation);
    Eigen::MatrixXd M = G * S * G.transpose();
    // Averaging with the transpose removes the asymmetry that rounding leaves in the product, and
    // eval finishes the sum before M is overwritten.
    M = (0.5 * (M + M.transpose())).eval();
    Vector measuredMean;
    Vector ownMean;
    Matrix unused;
    measurementOf(measured, measuredMean, unused);
    measurementOf(*this, ownMean, unused);
    // A part missing from measured counts as 0 here, so a selection that covers it compares this
    // state's own value with zero.
    Eigen::VectorXd const difference = measuredMean - ownMean;
    Eigen::VectorXd const r = G * difference;
    // Solve M·x = r rather than forming M⁻¹.
    Eigen::VectorXd const x = M.ldlt().solve(r);
    return r.dot(x);
}

BFL::Gaussian TrackableState::makeMeasurement(const core::State& state) const {
    Vector mean;
    Matrix covariance;
    measurementOf(state, mean, covariance);
    return BFL::Gaussian(eigenToBflVector<double, DIMENSION>(mean),
                         eigenToBflSymmetricMatrix<double, DIMENSION>(covariance));
}

// Afterwards all five kinematic parts are set, even those that were absent before. Values are
// narrowed to float and correlations between different parts are not carried over; the filter
// keeps them. Dimensions are not part of the filter and stay untouched.
void TrackableState::syncFromEstimator() {
    Vector mean;
    Matrix covariance;
    requireEstimator("Cannot take the state of a trackable from an uninitialized estimator")
        .copyState(mean, covariance);
    position = takeBlock(mean, covariance, 0);
    velocity = takeBlock(mean, covariance, 3);
    acceleration = takeBlock(mean, covariance, 6);
    heading = Gaussian<float, 1>{static_cast<float>(mean(9)), static_cast<float>(covariance(9, 9))};
    headingRate = Gaussian<float, 1>{static_cast<float>(mean(10)), static_cast<float>(covariance(10, 10))};
}

}  // namespace varnello::pellin
