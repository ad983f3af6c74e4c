#pragma once
// Bases of every process and measurement model the state estimator runs.
// This header pulls in the filter library (and uBLAS): include it only where
// models are built or evaluated, never from widely used headers.

#include <cstdint>
#include <memory>
#include <string>

#include <pdf/analyticconditionalgaussian_additivenoise.h>
#include <pdf/gaussian.h>

namespace varnello::localization::redesign::estimation {

class StateEstimator;

/// Nanoseconds, as every time stamp and time step of the estimator.
using Nanoseconds = std::uint64_t;

/// Process model: f(state [, input]) plus additive Gaussian noise.
class SystemModelPDF : public BFL::AnalyticConditionalGaussianAdditiveNoise {
public:
    static constexpr Nanoseconds DEFAULT_TIME_STEP = 20000000;

    /// numConditionalArguments is 1 (state) or 2 (state and input); any other
    /// count throws std::invalid_argument.
    SystemModelPDF(const BFL::Gaussian& additiveNoise, int numConditionalArguments);
    ~SystemModelPDF() override;

    MatrixWrapper::ColumnVector ExpectedValueGet() const override = 0;
    MatrixWrapper::Matrix dfGet(unsigned int i) const override = 0;
    /// The library's, writing an argument of unchanged length in place.
    void ConditionalArgumentSet(unsigned int index, const MatrixWrapper::ColumnVector& argument) final;
    /// The additive noise covariance, as the library's; final, so that the
    /// estimator may read AdditiveNoiseSigmaGet (a reference) instead.
    MatrixWrapper::SymmetricMatrix CovarianceGet() const final;

    /// Copy of the noise the model was built with.
    BFL::Gaussian additiveNoise;
    /// Prediction step; the estimator sets it before every prediction.
    Nanoseconds timeStep = DEFAULT_TIME_STEP;

protected:
    friend class StateEstimator;
    virtual std::unique_ptr<SystemModelPDF> clone_impl() const = 0;
    /// Whether assign_impl may write other over this model in place: both of one type, every noise
    /// of the same size.
    bool assignableFrom(const SystemModelPDF& other) const;
    /// Makes this model a copy of other, assignableFrom it, in place: nothing is allocated but for
    /// a conditional argument (an input, set before every evaluation) of another size. The base
    /// copies all it holds, which is every parameter of the models built here; a model with values
    /// of its own overrides, copies them (without failing) and calls the base.
    virtual void assign_impl(const SystemModelPDF& other);
};

/// Measurement model: h(state) plus additive Gaussian noise whose covariance
/// the estimator sets to each measurement's covariance.
class MeasurementModelPDF : public BFL::AnalyticConditionalGaussianAdditiveNoise {
public:
    /// Noise mean and covariance start at zero, so the noise is defined
    /// before the first measurement sets it.
    MeasurementModelPDF(int dimension, int numConditionalArguments);
    ~MeasurementModelPDF() override;

    MatrixWrapper::ColumnVector ExpectedValueGet() const override = 0;
    MatrixWrapper::Matrix dfGet(unsigned int i) const override = 0;
    /// As the system model's.
    void ConditionalArgumentSet(unsigned int index, const MatrixWrapper::ColumnVector& argument) final;
    MatrixWrapper::SymmetricMatrix CovarianceGet() const final;

    /// Rewrites a measured vector into the form the model expects; by
    /// default it is left as it is.
    virtual void sanitizeMeasurement(MatrixWrapper::ColumnVector& measurement) const;

protected:
    friend class StateEstimator;
    virtual std::unique_ptr<MeasurementModelPDF> clone_impl() const = 0;
    /// As the system model's.
    bool assignableFrom(const MeasurementModelPDF& other) const;
    virtual void assign_impl(const MeasurementModelPDF& other);
};

/// Text of the error every model raises for a Jacobian other than the state's.
std::string jacobianOnlyForStateText(const char* className);

}  // namespace varnello::localization::redesign::estimation
