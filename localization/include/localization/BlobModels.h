#pragma once
// Constant-velocity models over a 6-value state (x, y, z, vx, vy, vz) with a
// position measurement (x, y, z).

#include <localization/ModelPDF.h>

namespace varnello::localization::redesign::estimation {

class BlobSystemModelPDF : public SystemModelPDF {
public:
    explicit BlobSystemModelPDF(const BFL::Gaussian& additiveNoise);
    MatrixWrapper::ColumnVector ExpectedValueGet() const override;
    MatrixWrapper::Matrix dfGet(unsigned int i) const override;

protected:
    std::unique_ptr<SystemModelPDF> clone_impl() const override;
};

class BlobMeasurementModelPDF : public MeasurementModelPDF {
public:
    BlobMeasurementModelPDF();
    MatrixWrapper::ColumnVector ExpectedValueGet() const override;
    MatrixWrapper::Matrix dfGet(unsigned int i) const override;

protected:
    std::unique_ptr<MeasurementModelPDF> clone_impl() const override;
};

}  // namespace varnello::localization::redesign::estimation
