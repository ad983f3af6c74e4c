#pragma once

// The sensor state a SENSOR_STATE subscriber receives for one sensor's SNMP health record or for one
// PTZ camera's state report.

#include <string>

namespace ptz_camera {
class ControlInterface;
class PtzCameraState;
}  // namespace ptz_camera

namespace varnello {
namespace snmp {
class SNMPHostRawData;
}  // namespace snmp
namespace pellin {
namespace protobuf {
class SensorState;
}  // namespace protobuf

namespace grpc_server {

/// Fills `state` from the record: name, address and model; the connection; masking and weather
/// only when their detection is switched on (else UNKNOWN and UNDETERMINED); the model's values
/// only while the sensor answers (kind 1 K7, kind 2 J9, no values for any other kind).
void fillSnmpSensorState(const snmp::SNMPHostRawData& record, bool maskingEnabled, bool weatherAlertEnabled,
                         protobuf::SensorState& state);

/// Fills `state` from a camera's report: the configured name and address, the driver's model
/// name, CAMERA_PTZ, CONNECTED only for code 0, and the report's code, error text and detail text
/// in onvif_ptz. Reads the driver's configuration and device information by copy (their own lock),
/// never its last state, so it may run inside the camera's own report.
void fillCameraSensorState(ptz_camera::ControlInterface& camera, const ptz_camera::PtzCameraState& report,
                           protobuf::SensorState& state);

/// The debug line of a camera report: "GPRC ONVIF: " address "[" code "] --> " then "SUCCESS" for
/// code 0 without error text, else the error text.
std::string cameraReportText(const std::string& address, const ptz_camera::PtzCameraState& report);

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
