/*
 * Builds vectors, matrices and Gaussians of the filter library for the tests and evaluates models
 * with them. Elements are addressed from one, and argument 0 of a model is the state while
 * argument 1 is the optional input. Both evaluating functions leave their arguments set on the
 * model they were given.
 */
#include "EstimationTestSupport.h"

#include <algorithm>
#include <cmath>

namespace varnello::localization::redesign::estimation::test {

MatrixWrapper::ColumnVector vectorOf(std::initializer_list<double> values) {
    MatrixWrapper::ColumnVector v(static_cast<int>(values.size()));
    unsigned int i = 1;
    for (double value : values) {
        v(i++) = value;
    }
    return v;
}

MatrixWrapper::ColumnVector zeros(unsigned int size) {
    MatrixWrapper::ColumnVector v(size);
    v = 0.0;
    return v;
}

MatrixWrapper::SymmetricMatrix diagonal(unsigned int size, double value) {
    MatrixWrapper::SymmetricMatrix m(size);
    // Assigning a scalar sets all elements, which clears the off-diagonal ones that the loop does
    // not touch.
    m = 0.0;
    for (unsigned int i = 1; i <= size; ++i) {
        m(i, i) = value;
    }
    return m;
}

BFL::Gaussian gaussianOf(const MatrixWrapper::ColumnVector& mean, const MatrixWrapper::SymmetricMatrix& covariance) {
    return BFL::Gaussian(mean, covariance);
}

MatrixWrapper::ColumnVector evaluate(SystemModelPDF& model, const MatrixWrapper::ColumnVector& state, Nanoseconds step,
                                     const MatrixWrapper::ColumnVector* input) {
    // The step and the state must be set before the mean is read, and the step stays on the model
    // for later calls.
    model.timeStep = step;
    model.ConditionalArgumentSet(0, state);
    if (input) {
        model.ConditionalArgumentSet(1, *input);
    }
    return model.ExpectedValueGet();
}

// Works on the general base type, which has no time step here. For a system model the caller sets
// the step beforehand, for example through evaluate().
double jacobianError(BFL::AnalyticConditionalGaussianAdditiveNoise& model, const MatrixWrapper::ColumnVector& state,
                     const MatrixWrapper::ColumnVector* input, double step) {
    if (input) {
        model.ConditionalArgumentSet(1, *input);
    }
    model.ConditionalArgumentSet(0, state);
    // Taken at the undisturbed state, before the loop replaces argument 0.
    MatrixWrapper::Matrix const analytic = model.dfGet(0);
    double worst = 0.0;
    for (unsigned int j = 1; j <= state.rows(); ++j) {
        MatrixWrapper::ColumnVector plus = state;
        MatrixWrapper::ColumnVector minus = state;
        plus(j) += step;
        minus(j) -= step;
        model.ConditionalArgumentSet(0, plus);
        MatrixWrapper::ColumnVector const high = model.ExpectedValueGet();
        model.ConditionalArgumentSet(0, minus);
        MatrixWrapper::ColumnVector const low = model.ExpectedValueGet();
        for (unsigned int i = 1; i <= high.rows(); ++i) {
            // Column j of the Jacobian is the change of the outputs per change of state element j.
            // The two points lie 2 * step apart, hence the divisor.
            const double numeric = (high(i) - low(i)) / (2.0 * step);
            worst = std::max(worst, std::abs(numeric - analytic(i, j)));
        }
    }
    // Puts the original state back, since the loop leaves the last disturbed one on the model.
    model.ConditionalArgumentSet(0, state);
    return worst;
}

}  // namespace varnello::localization::redesign::estimation::test
