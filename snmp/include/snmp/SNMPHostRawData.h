#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace varnello {
namespace snmp {

/// The latest health record of one sensor: its SNMP values (in the model-specific kinds below)
/// and its connection, masking and weather status. The three status flags are changed in place
/// by the cache and may be read at any time; the other fields are written before the record is
/// stored and only read afterwards.
class SNMPHostRawData {
public:
    SNMPHostRawData() = default;
    SNMPHostRawData(const SNMPHostRawData&) = delete;
    SNMPHostRawData& operator=(const SNMPHostRawData&) = delete;
    virtual ~SNMPHostRawData() = default;

    /// A readable summary of the values; empty for the base record.
    virtual std::string debugInfo();

    std::string sensorName;
    /// The address text as configured: the key of the record in the cache.
    std::string sensorIp;
    std::string sensorHost;
    /// 0 unspecified, 1 K7 sensor, 2 J9 sensor.
    std::int32_t sensorType = 0;
    std::atomic<bool> connected{false};
    std::atomic<bool> maskingDetected{false};
    std::atomic<bool> weatherCompromised{false};
    std::string sensorModel;
};

class SNMPHostRawData_K7 : public SNMPHostRawData {
public:
    SNMPHostRawData_K7() { sensorType = 1; }
    std::string debugInfo() override;

    double temperature = 0.0;
    double frameRate = 0.0;
    double horizontalFieldOfView = 0.0;
    std::int32_t nmeaStatus = 0;
    std::int32_t hfovStartAngle = 0;
    std::int32_t hfovStopAngle = 0;
    std::int32_t errorCode = 0;
};

class SNMPHostRawData_J9 : public SNMPHostRawData {
public:
    SNMPHostRawData_J9() { sensorType = 2; }
    std::string debugInfo() override;

    double temperature = 0.0;
    double frameRate = 0.0;
    double minRange = 0.0;
    double maxRange = 0.0;
    std::int32_t startAngle = 0;
    std::int32_t stopAngle = 0;
};

}  // namespace snmp
}  // namespace varnello
