#include <localization/ModelPDF.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <localization/BflConversions.h>

namespace varnello::localization::redesign::estimation {
namespace {

int checkedArgumentCount(int numConditionalArguments, const char* what) {
    if (numConditionalArguments < 1 || numConditionalArguments > 2) {
        throw std::invalid_argument(std::string(what) + " takes 1 or 2 conditional arguments, not " +
                                    std::to_string(numConditionalArguments));
    }
    return numConditionalArguments;
}

/// The library's conditional argument setter without its vector assignment,
/// which copies through a temporary, when the argument keeps its length.
/// The library keeps the arguments to itself but hands out references to
/// them; the model owns them and is not const here, so writing through the
/// reference is sound.
template <class Model>
void setArgument(Model& model, unsigned int index, const MatrixWrapper::ColumnVector& argument) {
    if (index >= model.NumConditionalArgumentsGet()) {
        throw std::invalid_argument("A model has no conditional argument " + std::to_string(index));
    }
    auto& stored = const_cast<MatrixWrapper::ColumnVector&>(model.ConditionalArgumentGet(index));
    if (stored.size() != argument.size()) {
        model.BFL::AnalyticConditionalGaussianAdditiveNoise::ConditionalArgumentSet(index, argument);
        return;
    }
    std::copy_n(bfl_storage::values(argument), argument.size(), bfl_storage::values(stored));
}

/// Whether the two models are of one type with every noise of one size, so that one can be written
/// over the other in place. The conditional arguments do not count: they are the model's inputs,
/// set before every evaluation, and one left at another size is resized.
bool sameShape(const BFL::AnalyticConditionalGaussianAdditiveNoise& a,
               const BFL::AnalyticConditionalGaussianAdditiveNoise& b) {
    return typeid(a) == typeid(b) && a.DimensionGet() == b.DimensionGet() &&
           a.NumConditionalArgumentsGet() == b.NumConditionalArgumentsGet() &&
           a.AdditiveNoiseMuGet().size() == b.AdditiveNoiseMuGet().size() &&
           a.AdditiveNoiseSigmaGet().size1() == b.AdditiveNoiseSigmaGet().size1();
}

/// The conditional arguments of from written over those of to: in place where the sizes agree (see
/// setArgument), through the library's setter, which allocates, where they do not.
template <class Model>
void copyArguments(Model& to, const Model& from) {
    for (unsigned int i = 0; i < from.NumConditionalArgumentsGet(); ++i) {
        setArgument(to, i, from.ConditionalArgumentGet(i));
    }
}

/// mean and covariance := from's, of the same sizes, written in place.
void copyNoise(MatrixWrapper::ColumnVector& mean, MatrixWrapper::SymmetricMatrix& covariance,
               const MatrixWrapper::ColumnVector& fromMean, const MatrixWrapper::SymmetricMatrix& fromCovariance) {
    bfl_storage::assign(mean, fromMean);
    bfl_storage::assignSameSize(covariance, fromCovariance);
}

int checkedDimension(int dimension) {
    if (dimension < 0) {
        throw std::invalid_argument("A model dimension cannot be negative: " + std::to_string(dimension));
    }
    return dimension;
}

}  // namespace

SystemModelPDF::SystemModelPDF(const BFL::Gaussian& noise, int numConditionalArguments)
    : BFL::AnalyticConditionalGaussianAdditiveNoise(static_cast<int>(noise.DimensionGet()),
                                                    checkedArgumentCount(numConditionalArguments, "SystemModelPDF")),
      additiveNoise(noise) {
    AdditiveNoiseMuSet(noise.ExpectedValueGet());
    AdditiveNoiseSigmaSet(noise.CovarianceGet());
}

SystemModelPDF::~SystemModelPDF() = default;

void SystemModelPDF::ConditionalArgumentSet(unsigned int index, const MatrixWrapper::ColumnVector& argument) {
    setArgument(*this, index, argument);
}

MatrixWrapper::SymmetricMatrix SystemModelPDF::CovarianceGet() const { return AdditiveNoiseSigmaGet(); }

bool SystemModelPDF::assignableFrom(const SystemModelPDF& other) const {
    return sameShape(*this, other) && additiveNoise.DimensionGet() == other.additiveNoise.DimensionGet();
}

void SystemModelPDF::assign_impl(const SystemModelPDF& other) {
    copyArguments(*this, other);
    copyNoise(_additiveNoise_Mu, _additiveNoise_Sigma, other._additiveNoise_Mu, other._additiveNoise_Sigma);
    // The library's Gaussian hands its values out only as copies: the one place that allocates.
    additiveNoise.ExpectedValueSet(other.additiveNoise.ExpectedValueGet());
    additiveNoise.CovarianceSet(other.additiveNoise.CovarianceGet());
    timeStep = other.timeStep;
}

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

void MeasurementModelPDF::ConditionalArgumentSet(unsigned int index, const MatrixWrapper::ColumnVector& argument) {
    setArgument(*this, index, argument);
}

MatrixWrapper::SymmetricMatrix MeasurementModelPDF::CovarianceGet() const { return AdditiveNoiseSigmaGet(); }

bool MeasurementModelPDF::assignableFrom(const MeasurementModelPDF& other) const { return sameShape(*this, other); }

void MeasurementModelPDF::assign_impl(const MeasurementModelPDF& other) {
    copyArguments(*this, other);
    copyNoise(_additiveNoise_Mu, _additiveNoise_Sigma, other._additiveNoise_Mu, other._additiveNoise_Sigma);
}

void MeasurementModelPDF::sanitizeMeasurement(MatrixWrapper::ColumnVector&) const {}

std::string jacobianOnlyForStateText(const char* className) {
    return std::string("Jacobian of ") + className + " only defined with respect to the state vector.";
}

}  // namespace varnello::localization::redesign::estimation
