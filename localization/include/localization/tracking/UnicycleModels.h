#pragma once
// Unicycle models (speed along the heading, turning at the heading rate) over the 11-value tracking state
// (x, y, z, vx, vy, vz, ax, ay, az, heading, heading rate).

#include <localization/ModelPDF.h>
#include <localization/tracking/IdentityMeasurementModel.h>

namespace varnello::localization::redesign::estimation::tracking {

/// Tracking in a fixed frame.
class UnicycleSystemModelPDF : public SystemModelPDF {
public:
    explicit UnicycleSystemModelPDF(const BFL::Gaussian& additiveNoise);
    MatrixWrapper::ColumnVector ExpectedValueGet() const override;
    MatrixWrapper::Matrix dfGet(unsigned int i) const override;

protected:
    std::unique_ptr<SystemModelPDF> clone_impl() const override;
};

/// Tracking in the frame of a moving platform; the input is the platform's
/// 14-value state, of which the forward speed (4) and yaw rate (14) are used.
class UnicycleSystemModelMobilePDF : public SystemModelPDF {
public:
    explicit UnicycleSystemModelMobilePDF(const BFL::Gaussian& additiveNoise);
    MatrixWrapper::ColumnVector ExpectedValueGet() const override;
    MatrixWrapper::Matrix dfGet(unsigned int i) const override;

protected:
    std::unique_ptr<SystemModelPDF> clone_impl() const override;
};

/// Observes the whole state.
class UnicycleMeasurementModelPDF : public IdentityMeasurementModelPDF {
public:
    UnicycleMeasurementModelPDF();

protected:
    std::unique_ptr<MeasurementModelPDF> clone_impl() const override;
};

}  // namespace varnello::localization::redesign::estimation::tracking
