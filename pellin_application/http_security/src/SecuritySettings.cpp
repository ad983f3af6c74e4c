/*
 * Reads the port, the realm and the TCP publisher ports from the application settings into one
 * record. Entries that are missing or unusable leave the record's defaults in place, so a bad
 * value does not stop the start. The TCP ports are read first, and that step also sets the
 * settings root from which the HttpSecurity section is then taken.
 */
#include <pellin_application/http_security/SecuritySettings.h>

#include <algorithm>
#include <exception>

#include <logging_manager/Logger.h>
#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace http_utils {

namespace {

std::optional<std::vector<int>> readTcpPorts(SettingsManager& settings, const Logger& logger) {
    try {
        settings.pathSetRoot(SettingsManager::DEFAULT_ROOT);
        const auto publishers = settings.getChildOptional("TCPPublishers");
        if (!publishers) {
            return std::nullopt;
        }
        // Two ports are always in the list. Publishers on 17176 and 18000 give 17175, 17176 and
        // 18000.
        std::vector<int> ports = {17175, 17176};
        for (const auto& [name, publisher] : *publishers) {
            if (name == "Publisher") {
                // A publisher without a numeric port throws, which discards the whole list and not
                // just that entry.
                ports.push_back(publisher.get<int>("Port"));
            }
        }
        std::sort(ports.begin(), ports.end());
        // unique removes only neighbouring duplicates, hence the sort before it.
        ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
        return ports;
    } catch (const std::exception& error) {
        logger.warnStream() << "could not read TCP ports from settings due to '" << error.what() << "', defaulting...";
    } catch (...) {
        logger.warnStream() << "could not read TCP ports from settings, defaulting...";
    }
    return std::nullopt;
}

}  // namespace

SecuritySettings readSecuritySettings(SettingsManager& settings, const Logger& logger) {
    SecuritySettings record;
    record.tcpPorts = readTcpPorts(settings, logger);
    const auto section = settings.getChildOptional("HttpSecurity");
    if (!section) {
        return record;
    }
    const std::string realm = section->get("Realm", record.realm);
    // The realm stands in a quoted challenge parameter.
    if (realm.empty() || realm.find_first_of("\"\\\r\n") != std::string::npos) {
        logger.warnStream() << "HttpSecurity.Realm must be a plain text; keeping " << record.realm;
    } else {
        record.realm = realm;
    }
    const auto port = section->get_optional<int>("Port");
    // The range is tested before the cast, which would turn 65536 into 0.
    if (port && *port >= 0 && *port <= 65535) {
        record.port = static_cast<std::uint16_t>(*port);
    } else if (section->get_child_optional("Port")) {
        logger.warnStream() << "HttpSecurity.Port must be 0 to 65535; keeping " << record.port;
    }
    return record;
}

}  // namespace http_utils
}  // namespace varnello
