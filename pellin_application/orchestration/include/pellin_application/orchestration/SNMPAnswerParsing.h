#pragma once

// The health values of one SNMP answer of a LiDAR: which identifiers are polled, and how the
// answer (identifier text to value text, as the poller hands it over) becomes the health record
// of the sensor's model.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <logging_manager/Logger.h>
#include <snmp/SNMPHostRawData.h>

namespace varnello {
namespace pellin {
namespace modules {

/// The community of the SNMP v2c requests unless the settings name another.
extern const char* const DEFAULT_SNMP_COMMUNITY;

/// The 12 identifiers polled from every LiDAR, numeric with a leading dot: the K7 list, then J9.
const std::vector<std::string>& snmpRequestOids();

/**
 * The health record of an answer of the sensor `name` at `host` of the given sensor type: 0 (not
 * yet known) and 1 read as K7, 2 as J9; any other type is not parsed. Every value the model needs
 * must read: a value text in one surrounding pair of double quotes (as the poller hands octet
 * strings over) is read inside them; numbers are read as std::stod and std::stoi read them (a
 * leading number suffices). The frame rate is divided by 1040; a J9 frame rate of 0 fails.
 *
 * Returns the record (model values and type only; name, address and flags are the caller's to
 * fill), or null when the answer does not give the model's values. Logs at trace each value
 * answered "No Such Object available on this agent at this OID" and each number out of range, and
 * at debug why the answer was dropped. Pure apart from the log: any thread.
 */
std::shared_ptr<snmp::SNMPHostRawData> parseSNMPAnswer(const std::string& name, const std::string& host,
                                                       std::int32_t sensorType,
                                                       const std::map<std::string, std::string>& answer,
                                                       const Logger& logger);

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
