#pragma once

// The SNMP health of the LiDARs, as plain phases: which LiDARs are polled, how one is registered
// with the poller, how an answer becomes the record the cache keeps, and the records handed to the
// sensor-state publishers beside the LiDAR descriptions.
//
// Threading: the phases keep no state; `pollSensorHealth` calls into the process-wide poller,
// whose callback runs on its poll thread.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <logging_manager/Logger.h>
#include <sensor_manager/LidarSettings.h>
#include <snmp/SNMPHost.h>

namespace varnello {
class SNMPManager;

namespace snmp {
class SNMPCache;
class SNMPHostRawData;
}  // namespace snmp

namespace pellin {
namespace modules {

/// The LiDARs that are polled: those not served by a driver plug-in, in order.
std::vector<LidarInfo> polledLidars(const std::vector<LidarInfo>& infos);

/// Drops the host's polling of that kind (periodic, or once with `oneShot`), polls it anew for the
/// 12 health identifiers with the community, and starts the poller when it is not running.
void pollSensorHealth(SNMPManager& poller, const std::string& host, const std::string& community,
                      const SNMPHost::Callback& callback, bool oneShot = false);

/// The record of one answer of the LiDAR, connected and not masked, with its name, address, port
/// and the model text; null (logged as `parseSNMPAnswer` logs) when the answer does not give the
/// model's values.
std::shared_ptr<snmp::SNMPHostRawData> healthRecordOf(const LidarInfo& lidar,
                                                      const std::map<std::string, std::string>& answer,
                                                      const std::string& model, const Logger& logger);

/// The cached record of each LiDAR's host, in the LiDARs' order; an empty pointer where the cache
/// has none.
std::vector<std::shared_ptr<snmp::SNMPHostRawData>> cachedRecordsOf(const std::vector<LidarInfo>& lidars,
                                                                    snmp::SNMPCache& cache);

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
