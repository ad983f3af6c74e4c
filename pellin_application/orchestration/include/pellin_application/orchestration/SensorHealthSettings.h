#pragma once

// The settings of the LiDARs' SNMP health polling.

#include <string>

namespace varnello {
class SettingsManager;

namespace pellin {
namespace modules {

struct SensorHealthSettings {
    /// The SNMP v2c community of the requests (key "SNMP.community").
    std::string community;
    /// True when the settings name no community, so the built-in default is used: the caller
    /// warns while it polls with it.
    bool builtInDefault = false;
};

/// Reads the record below the settings root. An absent or empty community, or one equal to the
/// built-in default "tumbrawl", gives that default. The value is read without the store's trace
/// line: a community is a password.
SensorHealthSettings readSensorHealthSettings(const SettingsManager& settings);

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
