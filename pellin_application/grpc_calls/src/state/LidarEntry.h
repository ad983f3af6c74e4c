#pragma once

// A LiDAR's entry of GetSensorState, from the sensor's SNMP record (possibly none).

#include <memory>

namespace varnello {
namespace snmp {
class SNMPHostRawData;
}  // namespace snmp
namespace pellin {
namespace protobuf {
class SensorState;
}  // namespace protobuf
namespace grpc_server {
namespace state {

/// From a connected record its name, address, model, type and values; otherwise DISCONNECTED
/// alone; masking and weather as their detections are switched on.
void fillLidarEntry(const std::shared_ptr<snmp::SNMPHostRawData>& record, bool maskingEnabled, bool weatherAlertEnabled,
                    protobuf::SensorState& state);

}  // namespace state
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
