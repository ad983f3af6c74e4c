#pragma once

// The entries of GetSensorState: a LiDAR's from the sensor's SNMP record (possibly none), a PTZ
// camera's from its driver.

#include <memory>

#include <pellin_application/grpc_server/SensorStateRelay.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace state {

/// From a connected record its name, address, model, type and values; otherwise DISCONNECTED
/// alone; masking and weather as their detections are switched on.
void fillLidarEntry(const std::shared_ptr<snmp::SNMPHostRawData>& record, bool maskingEnabled, bool weatherAlertEnabled,
                    protobuf::SensorState& state);

/// The configured name and address, the driver's model name, CAMERA_PTZ, CONNECTED, and the
/// driver's last state (code, error text, detail text) in onvif_ptz. Runs under the PTZ
/// processor's lock, which guards the camera set: it reads the driver only.
void fillCameraEntry(ptz_camera::ControlInterface& camera, protobuf::SensorState& state);

}  // namespace state
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
