#pragma once

// What the security API reads from the server's settings: the realm of the digest challenge, the
// listen port and the TCP publisher ports.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <logging_manager/Logger.h>

namespace varnello {
class SettingsManager;
namespace http_utils {

struct SecuritySettings {
    /// "Settings.HttpSecurity.Realm": the realm of both login phases.
    std::string realm = "Pellin";
    /// "Settings.HttpSecurity.Port": 0 lets the system choose (tests).
    std::uint16_t port = 8080;
    /// The TCP publisher ports (17175, 17176 and each "TCPPublishers.Publisher.Port"), distinct;
    /// none when "TCPPublishers" is absent or unreadable.
    std::optional<std::vector<int>> tcpPorts;
};

/// Reads the record; a bad value keeps its default with a warning on the logger. Resets the
/// settings cursor to the root.
SecuritySettings readSecuritySettings(SettingsManager& settings, const Logger& logger);

}  // namespace http_utils
}  // namespace varnello
