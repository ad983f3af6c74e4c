/*
 * The CAN and INS slots here ignore their input, while the two connect methods attach listeners to
 * the pose and state signals and return the connection to the caller.
 */
#include <localization/Localization.h>

namespace varnello::localization::redesign::estimation {

Localization::~Localization() = default;

void Localization::slotCAN(const CANData&) {}

void Localization::slotINS(const ins::INSDataTransformer&, const ins::PositionCartesian&) {}

ytl::Connection Localization::connectPose(const std::function<void(Pose)>& slot) { return poseSignal.connect(slot); }

ytl::Connection Localization::connectState(const std::function<void(VehicleState)>& slot) {
    return stateSignal.connect(slot);
}

}  // namespace varnello::localization::redesign::estimation
