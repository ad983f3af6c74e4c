#pragma once

// The settings of the LiDARs' SNMP health polling.

#include <string>

#include <logging_manager/Logger.h>

namespace varnello {
class SettingsManager;

namespace pellin {
namespace modules {

struct SensorHealthSettings {
    /// The SNMP v2c community of the requests (key "SNMP.community").
    std::string community;
};

/// Reads the record below the settings root ("Settings"). An absent or empty community gives the built-in
/// default "tumbrawl", and a warning is logged whenever the default is what the sensors are asked
/// with. The value is read without the store's trace line: a community is a password.
SensorHealthSettings readSensorHealthSettings(const SettingsManager& settings, const Logger& logger);

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
