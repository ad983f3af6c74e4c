// The pipeline manager as the pipeline events of the publish/subscribe side.

#include <pellin_application/grpc_server/PipelineSignals.h>

#include <memory>

#include <pellin_application/grpc_server/SensorStateRelay.h>
#include <pellin_application/orchestration/PipelineManager.h>
#include <snmp/SNMPHostRawData.h>
#include <varnello/pellin/protobuf/sensor_state_list.pb.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

namespace {

class PipelineManagerSignals : public PipelineSignals {
public:
    explicit PipelineManagerSignals(std::shared_ptr<modules::PipelineManager> manager) : manager_(std::move(manager)) {}

    ytl::Connection connectSensorSpunUp(const AddressSlot& slot) override {
        return manager_->connectSensorSpunUp(slot);
    }
    ytl::Connection connectSensorConnection(const std::function<void(const std::string&, bool)>& slot) override {
        return manager_->connectSensorConnectionChange(slot);
    }
    ytl::Connection connectSensorAuthenticationFailed(
        const std::function<void(const std::string&, const std::string&)>& slot) override {
        return manager_->connectSensorAuthenticationFailed(slot);
    }
    ytl::Connection connectOutOfDiskSpace(const NoticeSlot& slot) override {
        return manager_->connectOutOfDiskSpace(slot);
    }
    ytl::Connection connectRecordingStarted(const NoticeSlot& slot) override {
        return manager_->connectStartLogging(slot);
    }
    ytl::Connection connectRecordingStopped(const NoticeSlot& slot) override {
        return manager_->connectStopLogging(slot);
    }
    ytl::Connection connectReplayComplete(const NoticeSlot& slot) override { return manager_->connectComplete(slot); }
    ytl::Connection connectCameraConfigUpdated(const NoticeSlot& slot) override {
        return manager_->connectCameraConfigUpdate(slot);
    }
    ytl::Connection connectSensorHealth(const std::function<void(const protobuf::SensorStateList&)>& slot) override {
        return manager_->connectSensorHealthUpdate(slot);
    }
    ytl::Connection connectSensorState(const std::function<void(const protobuf::SensorState&)>& slot) override {
        // The manager outlives the server that holds these connections.
        modules::PipelineManager* manager = manager_.get();
        return manager_->connectSNMPSensorHealthUpdate([manager, slot](modules::PipelineManager::SNMPRecord record) {
            if (!record) {
                return;
            }
            protobuf::SensorState state;
            fillSnmpSensorState(*record, manager->getMaskingEnabled(), manager->getWeatherAlertEnabled(), state);
            slot(state);
        });
    }

private:
    std::shared_ptr<modules::PipelineManager> manager_;
};

}  // namespace

std::shared_ptr<PipelineSignals> pipelineManagerSignals(std::shared_ptr<modules::PipelineManager> manager) {
    if (!manager) {
        return nullptr;
    }
    return std::make_shared<PipelineManagerSignals>(std::move(manager));
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
