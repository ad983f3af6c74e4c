#pragma once

// The snmpd configuration of a quiet K7 for the health tests: the sensor's twelve identifiers with
// the given temperature, a frame rate of 10400 (10.0 Hz), no error and zeros elsewhere; and the
// one of an agent that also answers a spun-up J9's identifiers, on several addresses at once.

#include <string>
#include <vector>

namespace varnello {
namespace orchestration_test {

namespace detail {
/// Listens on `addresses` (snmpd's agentaddress list); the K7's identifiers, then `j9`'s lines.
inline std::string agentConfig(const std::string& addresses, const std::string& community, const std::string& clients,
                               const std::string& temperature, const std::string& j9) {
    return "agentaddress " + addresses + "\n" + "rocommunity " + community + " " + clients + "\n" +
           "override .1.3.6.1.4.1.61873.1.10 octet_str \"" + temperature + "\"\n" +
           "override .1.3.6.1.4.1.61873.1.9 integer 1\n"
           "override .1.3.6.1.4.1.61873.1.7 octet_str \"10400\"\n"
           "override .1.3.6.1.4.1.61873.1.25 octet_str \"x\"\n"
           "override .1.3.6.1.4.1.61873.1.26 octet_str \"y\"\n"
           "override .1.3.6.1.4.1.61873.1.22 integer 0\n" +
           j9;
}

/// The J9's identifiers: temperature, frame rate, minimum and maximum range, start and stop angle.
inline std::string j9Identifiers(const std::string& temperature, const std::string& frameRate,
                                 const std::string& minRange, const std::string& maxRange, int startAngle,
                                 int stopAngle) {
    return "override .1.3.6.1.4.1.61873.2.0 octet_str \"" + temperature + "\"\n" +
           "override .1.3.6.1.4.1.61873.2.1 integer " + frameRate + "\n" +
           "override .1.3.6.1.4.1.61873.2.2 octet_str \"" + minRange + "\"\n" +
           "override .1.3.6.1.4.1.61873.2.3 octet_str \"" + maxRange + "\"\n" +
           "override .1.3.6.1.4.1.61873.2.4 integer " + std::to_string(startAngle) + "\n" +
           "override .1.3.6.1.4.1.61873.2.5 integer " + std::to_string(stopAngle) + "\n";
}
}  // namespace detail

/// Serves on udp:`address`:@PORT@ (the agent helper fills the port in) to `community` asked from
/// the `clients` network.
inline std::string k7AgentConfig(const std::string& address, const std::string& community, const std::string& clients,
                                 const std::string& temperature) {
    return detail::agentConfig("udp:" + address + ":@PORT@", community, clients, temperature,
                               detail::j9Identifiers("0", "0", "0", "0", 0, 0));
}

/// Serves on every one of `addresses` at the one port @PORT@ (the poller asks a single port): the
/// K7's identifiers as above at `k7Temperature`, and a spun-up J9's at 38.5 degrees, 10.0 Hz
/// (10400), 0.5 to 120 m and 10 to 350 degrees, so that each sensor reads its own from one agent.
inline std::string k7AndJ9AgentConfig(const std::vector<std::string>& addresses, const std::string& community,
                                      const std::string& clients, const std::string& k7Temperature) {
    std::string list;
    for (const std::string& address : addresses) {
        list += (list.empty() ? "udp:" : ",udp:") + address + ":@PORT@";
    }
    return detail::agentConfig(list, community, clients, k7Temperature,
                               detail::j9Identifiers("38.5", "10400", "0.5", "120", 10, 350));
}

}  // namespace orchestration_test
}  // namespace varnello
