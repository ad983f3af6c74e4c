#pragma once

// A PTZ camera's entry of GetSensorState, from its driver.

namespace ptz_camera {
class ControlInterface;
}  // namespace ptz_camera

namespace varnello {
namespace pellin {
namespace protobuf {
class SensorState;
}  // namespace protobuf
namespace grpc_server {
namespace state {

/// The configured name and address, the driver's model name, CAMERA_PTZ, CONNECTED, and the
/// driver's last state (code, error text, detail text) in onvif_ptz. Runs under the PTZ
/// processor's lock, which guards the camera set: it reads the driver only.
void fillCameraEntry(ptz_camera::ControlInterface& camera, protobuf::SensorState& state);

}  // namespace state
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
