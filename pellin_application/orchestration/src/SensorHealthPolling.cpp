/*
 * Links the configured lidars to the SNMP poller and turns its answers into health records. One
 * function selects the lidars to poll, another registers a host with the OIDs the parser knows,
 * and a third parses an answer and adds the lidar's identity to it. The functions keep no state of
 * their own: poller and cache belong to the caller.
 */
#include <pellin_application/orchestration/SensorHealthPolling.h>

#include <pellin_application/orchestration/SNMPAnswerParsing.h>
#include <settings_manager/Utf8.h>
#include <snmp/SNMPCache.h>
#include <snmp/SNMPHostRawData.h>
#include <snmp/SNMPManager.h>

namespace varnello {
namespace pellin {
namespace modules {

// Selects the lidars whose driver string is empty and returns copies of them in their original
// order.
std::vector<LidarInfo> polledLidars(const std::vector<LidarInfo>& infos) {
    std::vector<LidarInfo> polled;
    for (const LidarInfo& info : infos) {
        if (info.driver.empty()) {
            polled.push_back(info);
        }
    }
    return polled;
}

void pollSensorHealth(SNMPManager& poller, const std::string& host, const std::string& community,
                      const SNMPHost::Callback& callback, bool oneShot) {
    // Deleted before it is added, so that a repeated call for the same host replaces its entry;
    // both calls get the same oneShot value.
    poller.deleteHost(host, oneShot);
    poller.addHost(host, community, callback, snmpRequestOids(), oneShot);
    // Started only after the host is in place; later hosts join the poller while it runs.
    if (!poller.isRunning()) {
        poller.start();
    }
}

std::shared_ptr<snmp::SNMPHostRawData> healthRecordOf(const LidarInfo& lidar,
                                                      const std::map<std::string, std::string>& answer,
                                                      const std::string& model, const Logger& logger) {
    const std::string name = toUtf8(lidar.name, InvalidCharacters::Replace);
    std::shared_ptr<snmp::SNMPHostRawData> record =
        parseSNMPAnswer(name, lidar.host, lidar.sensorType.load(), answer, logger);
    if (!record) {
        return nullptr;
    }
    // A parsed answer is itself the sign of a connection; a failed parse has already returned null
    // above.
    record->connected = true;
    record->maskingDetected = false;
    record->sensorName = name;
    record->sensorIp = lidar.host;
    record->sensorHost = lidar.port;
    record->sensorModel = model;
    return record;
}

std::vector<std::shared_ptr<snmp::SNMPHostRawData>> cachedRecordsOf(const std::vector<LidarInfo>& lidars,
                                                                    snmp::SNMPCache& cache) {
    std::vector<std::shared_ptr<snmp::SNMPHostRawData>> records;
    records.reserve(lidars.size());
    for (const LidarInfo& lidar : lidars) {
        // Nothing is filtered out, so record i belongs to lidar i.
        records.push_back(cache.get(lidar.host));
    }
    return records;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
