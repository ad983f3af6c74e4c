#include <localization/ModelPDF.h>

#include <stdexcept>
#include <string>

namespace varnello::localization::redesign::estimation {
namespace {

int checkedArgumentCount(int numConditionalArguments, char const* what) {
    if (numConditionalArguments < 1 || numConditionalArguments > 2) {
        throw std::invalid_argument(std::string(what) + " takes 1 or 2 conditional arguments, not " +
                                    std::to_string(numConditionalArguments));
    }
    return numConditionalArguments;
}

int checkedDimension(int dimension) {
    if (dimension < 0) {
        throw std::invalid_argument("A model dimension cannot be negative: " + std::to_string(dimension));
    }
    return dimension;
}

}  // namespace

SystemModelPDF::SystemModelPDF(BFL::Gaussian const& noise, int numConditionalArguments)
    : BFL::AnalyticConditionalGaussianAdditiveNoise(static_cast<int>(noise.DimensionGet()),
                                                    checkedArgumentCount(numConditionalArguments, "SystemModelPDF")),
      additiveNoise(noise) {
    AdditiveNoiseMuSet(noise.ExpectedValueGet());
    AdditiveNoiseSigmaSet(noise.CovarianceGet());
}

SystemModelPDF::~SystemModelPDF() = default;

MeasurementModelPDF::MeasurementModelPDF(int dimension, int numConditionalArguments)
    : BFL::AnalyticConditionalGaussianAdditiveNoise(
          checkedDimension(dimension), checkedArgumentCount(numConditionalArguments, "MeasurementModelPDF")) {
    MatrixWrapper::ColumnVector mean(dimension);
    mean = 0.0;
    MatrixWrapper::SymmetricMatrix covariance(dimension);
    covariance = 0.0;
    AdditiveNoiseMuSet(mean);
    AdditiveNoiseSigmaSet(covariance);
}

MeasurementModelPDF::~MeasurementModelPDF() = default;

void MeasurementModelPDF::sanitizeMeasurement(MatrixWrapper::ColumnVector&) const {}

std::string jacobianOnlyForStateText(char const* className) {
    return std::string("Jacobian of ") + className + " only defined with respect to the state vector.";
}

}  // namespace varnello::localization::redesign::estimation
