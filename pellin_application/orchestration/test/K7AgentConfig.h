#pragma once

// The snmpd configuration of a quiet K7 for the health tests: the sensor's twelve identifiers with
// the given temperature, a frame rate of 10400 (10.0 Hz), no error and zeros elsewhere.

#include <string>

namespace varnello {
namespace orchestration_test {

/// Serves on udp:`address`:@PORT@ (the agent helper fills the port in) to `community` asked from
/// the `clients` network.
inline std::string k7AgentConfig(const std::string& address, const std::string& community, const std::string& clients,
                                 const std::string& temperature) {
    return "agentaddress udp:" + address + ":@PORT@\n" + "rocommunity " + community + " " + clients + "\n" +
           "override .1.3.6.1.4.1.61873.1.10 octet_str \"" + temperature + "\"\n" +
           "override .1.3.6.1.4.1.61873.1.9 integer 1\n"
           "override .1.3.6.1.4.1.61873.1.7 octet_str \"10400\"\n"
           "override .1.3.6.1.4.1.61873.1.25 octet_str \"x\"\n"
           "override .1.3.6.1.4.1.61873.1.26 octet_str \"y\"\n"
           "override .1.3.6.1.4.1.61873.1.22 integer 0\n"
           "override .1.3.6.1.4.1.61873.2.0 octet_str \"0\"\n"
           "override .1.3.6.1.4.1.61873.2.1 integer 0\n"
           "override .1.3.6.1.4.1.61873.2.2 octet_str \"0\"\n"
           "override .1.3.6.1.4.1.61873.2.3 octet_str \"0\"\n"
           "override .1.3.6.1.4.1.61873.2.4 integer 0\n"
           "override .1.3.6.1.4.1.61873.2.5 integer 0\n";
}

}  // namespace orchestration_test
}  // namespace varnello
