/*
 * Turns one device's latest readings into the protobuf sensor state that subscribers receive, and
 * a camera report into a line of log text. Two separate paths fill the same message type: one
 * reads an SNMP record whose flags are atomics, the other a camera's configuration plus its last
 * report. Text fields pass through validUtf8 on the way in, while numbers are copied as they are.
 * Both only set fields on the state they are handed, so the caller should pass a fresh one.
 */
#include <pellin_application/grpc_server/SensorStateRelay.h>

#include <camera_ptz/camera/ControlInterface.h>
#include <message_board/JsonText.h>
#include <snmp/SNMPHostRawData.h>
#include <varnello/pellin/protobuf/sensor_state_list.pb.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

namespace pb = protobuf;

// Names, models and messages come from settings files and from the devices' own answers: a byte
// that is not UTF-8 would make every subscriber's protobuf refuse the state and end its stream.
using json::validUtf8;

// The identity, connection and two alert fields are filled for every record; the type and the
// model's values follow only for a connected sensor of a known kind. A disabled feature reports
// UNKNOWN or UNDETERMINED whatever the record's flag holds, so a leftover detection is not shown
// once the feature is off.
void fillSnmpSensorState(const snmp::SNMPHostRawData& record, bool maskingEnabled, bool weatherAlertEnabled,
                         pb::SensorState& state) {
    state.set_sensor_name(validUtf8(record.sensorName));
    state.set_sensor_ip(validUtf8(record.sensorIp));
    state.set_sensor_model(validUtf8(record.sensorModel));
    // Loaded once, so that the connection field and the early return below agree even if another
    // thread changes the flag in between.
    const bool answers = record.connected.load();
    state.set_connection(answers ? pb::SensorState::CONNECTED : pb::SensorState::DISCONNECTED);
    state.set_masking_status(!maskingEnabled                 ? pb::SensorState::UNKNOWN
                             : record.maskingDetected.load() ? pb::SensorState::DETECTED
                                                             : pb::SensorState::NOT_DETECTED);
    state.set_weather_status(!weatherAlertEnabled               ? pb::SensorState::UNDETERMINED
                             : record.weatherCompromised.load() ? pb::SensorState::COMPROMISED
                                                                : pb::SensorState::NOT_COMPROMISED);
    if (!answers) {
        return;
    }
    // Both the record's class and its sensorType must match. If they disagree, neither branch
    // runs, and the type and values keep their defaults.
    if (const auto* k7 = dynamic_cast<const snmp::SNMPHostRawData_K7*>(&record);
        k7 != nullptr && record.sensorType == 1) {
        state.set_sensor_type(pb::SensorState::LIDAR_PHYSICAL_K7);
        pb::SensorState::SNMP_K7& values = *state.mutable_snmp_k7();
        values.set_temperature(k7->temperature);
        values.set_frame_rate(k7->frameRate);
        values.set_nmea_status(k7->nmeaStatus);
        values.set_error_code(k7->errorCode);
    } else if (const auto* j9 = dynamic_cast<const snmp::SNMPHostRawData_J9*>(&record);
               j9 != nullptr && record.sensorType == 2) {
        state.set_sensor_type(pb::SensorState::LIDAR_PHYSICAL_J9);
        pb::SensorState::SNMP_J9& values = *state.mutable_snmp_j9();
        values.set_temperature(j9->temperature);
        values.set_frame_rate(j9->frameRate);
        values.set_min_range(j9->minRange);
        values.set_max_range(j9->maxRange);
        values.set_start_angle(j9->startAngle);
        values.set_stop_angle(j9->stopAngle);
    }
}

void fillCameraSensorState(ptz_camera::ControlInterface& camera, const ptz_camera::PtzCameraState& report,
                           pb::SensorState& state) {
    // Name and address are taken from one copy, so they belong to the same configuration even if
    // it is changed meanwhile.
    const ptz_camera::CameraConfig config = camera.configCopy();
    state.set_sensor_name(validUtf8(config.name));
    state.set_sensor_ip(validUtf8(config.ip));
    state.set_sensor_model(validUtf8(camera.cameraModelName()));
    state.set_sensor_type(pb::SensorState::CAMERA_PTZ);
    state.set_connection(report.code == 0 ? pb::SensorState::CONNECTED : pb::SensorState::DISCONNECTED);
    pb::SensorState::ONVIF_PTZ& values = *state.mutable_onvif_ptz();
    values.set_state(report.code);
    values.set_message(validUtf8(report.message));
    values.set_json_cam_model_data(validUtf8(report.details));
}

// SUCCESS needs both a zero code and an empty message. Code 0 with message "busy" for "cam" ends
// in "cam[0] --> busy", although fillCameraSensorState counts the same report as connected.
std::string cameraReportText(const std::string& address, const ptz_camera::PtzCameraState& report) {
    const bool success = report.code == 0 && report.message.empty();
    return "GPRC ONVIF: " + address + "[" + std::to_string(report.code) + "] --> " +
           (success ? std::string("SUCCESS") : report.message);
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
