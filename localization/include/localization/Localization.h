#pragma once
// Base of the localizations: they take CAN and INS records and emit the
// platform's pose and vehicle state.

#include <functional>

#include <core/Pose.h>
#include <logging_manager/LoggedComponent.h>
#include <ytl/Signal.h>

#include <localization/VehicleState.h>

namespace varnello::localization::redesign {
struct CANData;
namespace ins {
class INSDataTransformer;
struct PositionCartesian;
}  // namespace ins
}  // namespace varnello::localization::redesign

namespace varnello::localization::redesign::estimation {

class Localization : public LoggedComponent {
public:
    ~Localization() override;

    /// By default a record is ignored.
    virtual void slotCAN(const CANData& data);
    virtual void slotINS(const ins::INSDataTransformer& transformer, const ins::PositionCartesian& position);
    virtual void start() = 0;
    virtual void stop() = 0;

    ytl::Connection connectPose(const std::function<void(Pose)>& slot);
    ytl::Connection connectState(const std::function<void(VehicleState)>& slot);

protected:
    ytl::Signal<Pose> poseSignal;
    ytl::Signal<VehicleState> stateSignal;
};

}  // namespace varnello::localization::redesign::estimation
