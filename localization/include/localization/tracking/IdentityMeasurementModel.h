#pragma once
// The measurement model of the 11-value tracking state that every tracking
// model shares: the whole state is observed as it is (H = I).

#include <localization/ModelPDF.h>

namespace varnello::localization::redesign::estimation::tracking {

/// Observes the whole 11-value state. The concrete models only add their name
/// (used in the error texts) and their copy.
class IdentityMeasurementModelPDF : public MeasurementModelPDF {
public:
    MatrixWrapper::ColumnVector ExpectedValueGet() const override;
    MatrixWrapper::Matrix dfGet(unsigned int i) const override;

protected:
    /// className must outlive the model (callers pass a literal).
    explicit IdentityMeasurementModelPDF(const char* className);
    void assign_impl(const MeasurementModelPDF& other) override;

private:
    const char* className_;
};

}  // namespace varnello::localization::redesign::estimation::tracking
