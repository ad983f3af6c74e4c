#pragma once

// The sensor state a SENSOR_STATE subscriber receives for one sensor's SNMP health record.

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

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
