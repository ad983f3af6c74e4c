#pragma once
// Vehicle motion and measurement models of the automotive localization
// (14-value state, 17-value measurement; see AutomotiveModelFunctions.h).

#include <localization/ModelPDF.h>

namespace varnello::localization::redesign::estimation {

class AutomotiveSystemModelPDF : public SystemModelPDF {
public:
    explicit AutomotiveSystemModelPDF(const BFL::Gaussian& additiveNoise);
    MatrixWrapper::ColumnVector ExpectedValueGet() const override;
    MatrixWrapper::Matrix dfGet(unsigned int i) const override;

protected:
    std::unique_ptr<SystemModelPDF> clone_impl() const override;
};

class AutomotiveMeasurementModelPDF : public MeasurementModelPDF {
public:
    AutomotiveMeasurementModelPDF();
    MatrixWrapper::ColumnVector ExpectedValueGet() const override;
    MatrixWrapper::Matrix dfGet(unsigned int i) const override;
    /// Brings the measured quaternion (5-8) into the hemisphere of the
    /// state's quaternion (8-11).
    void sanitizeMeasurement(MatrixWrapper::ColumnVector& measurement) const override;

protected:
    std::unique_ptr<MeasurementModelPDF> clone_impl() const override;
};

/// Divides entries 8-11 by their norm; throws std::runtime_error (leaving the
/// vector unchanged) when the norm is below 0.001.
void normalizeQuaternionPart(MatrixWrapper::ColumnVector& vector);
/// 17 x 17, 1e12 on the diagonal: nothing measured.
MatrixWrapper::SymmetricMatrix getInfiniteCovariance();
/// 17 zeros but the quaternion w (entry 5), which is 1.
MatrixWrapper::ColumnVector getZeroMeasurement();

}  // namespace varnello::localization::redesign::estimation
