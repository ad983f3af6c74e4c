#include <localization/Localization.h>

namespace varnello::localization::redesign::estimation {

Localization::~Localization() = default;

void Localization::slotCAN(CANData const&) {}

void Localization::slotINS(ins::INSDataTransformer const&, ins::PositionCartesian const&) {}

ytl::Connection Localization::connectPose(std::function<void(Pose)> const& slot) { return poseSignal.connect(slot); }

ytl::Connection Localization::connectState(std::function<void(VehicleState)> const& slot) {
    return stateSignal.connect(slot);
}

}  // namespace varnello::localization::redesign::estimation
