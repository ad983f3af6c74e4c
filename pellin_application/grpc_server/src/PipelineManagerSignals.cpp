// The pipeline manager as the pipeline events of the publish/subscribe side.
//
// Threading: the sensor-state relays run on the threads that raise the records (the SNMP poller's)
// and the camera reports (a driver's reporting thread); they hold the relayed signal by a share, so
// an emission still running when this object goes finds it alive. Failure mode: a report without a
// camera is dropped.

#include <pellin_application/grpc_server/PipelineSignals.h>

#include <memory>
#include <mutex>
#include <tuple>

#include <camera_ptz/camera/ControlInterface.h>
#include <logging_manager/LoggingManager.h>
#include <pellin_application/grpc_server/SensorStateRelay.h>
#include <pellin_application/orchestration/PipelineManager.h>
#include <snmp/SNMPHostRawData.h>
#include <varnello/pellin/protobuf/sensor_state_list.pb.h>
#include <ytl/ScopedConnection.h>
#include <ytl/Signal.h>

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
    /// The SNMP records and the cameras' reports as sensor states, one connection per subscriber;
    /// the relays from the manager are made once, at the first subscriber.
    ytl::Connection connectSensorState(const std::function<void(const protobuf::SensorState&)>& slot) override {
        {
            const std::lock_guard<std::mutex> lock(relayMutex_);
            if (relays_.empty()) {
                connectRelays();
            }
        }
        return sensorStates_->connect(slot);
    }

private:
    using StateSignal = ytl::Signal<const protobuf::SensorState&>;

    void connectRelays() {
        // The manager outlives the server that holds these connections.
        modules::PipelineManager* manager = manager_.get();
        const std::shared_ptr<StateSignal> states = sensorStates_;
        relays_ +=
            manager_->connectSNMPSensorHealthUpdate([manager, states](modules::PipelineManager::SNMPRecord record) {
                if (!record) {
                    return;
                }
                protobuf::SensorState state;
                fillSnmpSensorState(*record, manager->getMaskingEnabled(), manager->getWeatherAlertEnabled(), state);
                (*states)(state);
            });
        const Logger logger = LoggingManager::getInstance().getLogger("GrpcServer");
        relays_ += manager_->connectCameraStateUpdate(
            [states, logger](const modules::PipelineManager::CameraStateReport& report) {
                ptz_camera::ControlInterface* camera = std::get<0>(report);
                if (camera == nullptr) {
                    return;
                }
                protobuf::SensorState state;
                fillCameraSensorState(*camera, std::get<1>(report), state);
                logger.debugStream() << cameraReportText(state.sensor_ip(), std::get<1>(report));
                (*states)(state);
            });
    }

    std::shared_ptr<modules::PipelineManager> manager_;
    std::shared_ptr<StateSignal> sensorStates_ = std::make_shared<StateSignal>();
    std::mutex relayMutex_;
    ytl::ScopedConnections relays_;  // after the signal: disconnected first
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
