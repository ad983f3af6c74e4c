/*
 * Answers the server state and sensor state calls. The sensor call requires a running pipeline in
 * live mode, then adds entries to the response list from the cameras and from the cached SNMP
 * records of the LiDARs. Each kind has a fill function that starts from a shared helper and then
 * adjusts the result, so the order of steps inside them matters.
 */
#include "state/StateCalls.h"

#include "state/SensorEntries.h"

#include <exception>

#include <camera_ptz/camera/ControlInterface.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>
#include <pellin_application/grpc_server/SensorStateRelay.h>
#include <pellin_application/orchestration/PipelineManager.h>
#include <snmp/SNMPHostRawData.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace state {

namespace pb = protobuf;

void GetServerStateCall::respond() {
    try {
        // A throw while the state is gathered becomes an INTERNAL status and does not leave the
        // call.
        response() = parent()->getServerState();
    } catch (const std::exception& e) {
        setResultStatus(grpc::StatusCode::INTERNAL,
                        std::string("Error occured while parsing server state file. What:") + e.what());
    }
}

void fillLidarEntry(const std::shared_ptr<snmp::SNMPHostRawData>& record, bool maskingEnabled, bool weatherAlertEnabled,
                    pb::SensorState& state) {
    if (record) {
        fillSnmpSensorState(*record, maskingEnabled, weatherAlertEnabled, state);
        // Runs after the fill, which may have set these fields; a sensor that is not connected is
        // reported without its identity, while its other values stay.
        if (!record->connected.load()) {
            state.clear_sensor_name();
            state.clear_sensor_ip();
            state.clear_sensor_model();
        }
        return;
    }
    state.set_connection(pb::SensorState::DISCONNECTED);
    // Without a record there is nothing to evaluate, so a detection that is switched on reports
    // its negative result and one that is switched off reports that the state is not known.
    state.set_masking_status(maskingEnabled ? pb::SensorState::NOT_DETECTED : pb::SensorState::UNKNOWN);
    state.set_weather_status(weatherAlertEnabled ? pb::SensorState::NOT_COMPROMISED : pb::SensorState::UNDETERMINED);
}

void fillCameraEntry(ptz_camera::ControlInterface& camera, pb::SensorState& state) {
    // The helper runs first because the connection it may set is overridden below.
    fillCameraSensorState(camera, camera.lastError(), state);
    // Listed cameras count as connected whatever their last report said; the report is beside it.
    state.set_connection(pb::SensorState::CONNECTED);
}

void GetSensorStateCall::respond() {
    modules::PipelineManager* manager = pipelineManager().get();
    // The null test must come first, as the two checks after it use the manager. All three
    // refusals share one code and differ only in their text.
    if (manager == nullptr) {
        setResultStatus(grpc::StatusCode::FAILED_PRECONDITION, "Uninitialized PipelineManager");
        return;
    }
    if (!manager->isRunning()) {
        setResultStatus(grpc::StatusCode::FAILED_PRECONDITION, "PipelineManager isn't running on server side");
        return;
    }
    if (manager->getMode() != modules::PipelineManager::PipelineMode::LIVE) {
        setResultStatus(grpc::StatusCode::FAILED_PRECONDITION, "PipelineManager isn't in LIVE mode");
        return;
    }
    auto& states = *response().mutable_sensor_state_list();
    // Captures nothing and works only on the list it is handed, since it is called back from
    // inside the manager.
    const modules::PipelineManager::CameraStateAdder addCamera = [](ptz_camera::ControlInterface& camera,
                                                                    modules::PipelineManager::SensorStates& list) {
        fillCameraEntry(camera, *list.Add());
    };
    const auto addLidar = [&](const std::shared_ptr<snmp::SNMPHostRawData>& record) {
        fillLidarEntry(record, manager->getMaskingEnabled(), manager->getWeatherAlertEnabled(), *states.Add());
    };
    if (request().sensor_ip_list_size() > 0) {
        for (const std::string& address : request().sensor_ip_list()) {
            // Cameras are asked first, and the SNMP cache is consulted only when none took the
            // address. An unknown address still produces an entry, the disconnected one, which
            // holds no address. An address listed twice is handled twice.
            if (!manager->addCameraState(address, states, addCamera)) {
                addLidar(manager->getSNMPCache(address));
            }
        }
        return;
    }
    for (const auto& record : manager->getAllSNMPCache()) {
        addLidar(record);
    }
    // Without requested addresses the LiDAR entries come first and the camera entries follow. The
    // result is ignored, as there is no LiDAR to fall back to here.
    manager->addCameraState("", states, addCamera);
}

}  // namespace state
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
