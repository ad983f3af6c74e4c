#pragma once
// The vehicle state as the filter library's 14-value vector: the state of the
// automotive model and the input of the tracking models on a moving platform.

#include <wrappers/matrix/vector_wrapper.h>

#include <localization/VehicleState.h>

namespace varnello::localization::redesign::estimation {

class BFLVehicleState : public MatrixWrapper::ColumnVector {
public:
    /// Absent parts are zero, an absent orientation the identity (1, 0, 0, 0).
    explicit BFLVehicleState(const VehicleState& state);
};

}  // namespace varnello::localization::redesign::estimation
