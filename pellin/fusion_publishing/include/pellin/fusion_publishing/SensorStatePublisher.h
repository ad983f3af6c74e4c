#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pellin/fusion_publishing/TCPPublisher.h>
#include <sensor_manager/LidarManager.h>

namespace varnello {
namespace snmp {
class SNMPHostRawData;
}
namespace pellin {
namespace protobuf {
class SensorState;
class SensorStateList;
}  // namespace protobuf

/// The health of the configured LiDARs, in the state-list form (SensorStateList) or the
/// tazmel form (YStateArray), at most one `slot` message per second of the given time.
///
/// Threads: `slot` and `publishSensorStateListOverTCP` may come from different threads; the
/// publisher's mutex serialises them (and the publish calls under them).
class SensorStatePublisher : public TCPPublisher {
public:
    using Infos = std::vector<LidarManager::Info>;
    using Records = std::vector<std::shared_ptr<snmp::SNMPHostRawData>>;

    SensorStatePublisher(int port, PublishFormat format, MessageBoundaryFormat boundary, bool tazmelForm,
                         const std::string& name = "");

    /// `timestampNs`: nanoseconds since 1970. The two vectors run in parallel (a missing record is
    /// an empty pointer; extra entries of the longer vector are ignored).
    void slot(std::uint64_t timestampNs, const std::string& frameId, const Infos& infos, const Records& records,
              bool maskingDetectionEnabled, bool weatherAlertEnabled);
    /// A ready message of the health cache, sent unchanged (rate limit of the stream only).
    void publishSensorStateListOverTCP(const protobuf::SensorStateList& message);

protected:
    void slotSensorState(std::uint64_t now, const std::string& frameId, const Infos& infos, const Records& records,
                         bool maskingDetectionEnabled, bool weatherAlertEnabled);
    void slotSensorStateTazmelCompatible(std::uint64_t now, const Infos& infos, const Records& records);
    static void setSNMPFieldK7(protobuf::SensorState& state, const snmp::SNMPHostRawData& record);
    static void setSNMPFieldJ9(protobuf::SensorState& state, const snmp::SNMPHostRawData& record);

private:
    std::uint32_t sequence_ = 0;
    std::mutex mutex_;
    const bool tazmelForm_;
    std::uint64_t lastPublishMs_ = 0;
};

}  // namespace pellin
}  // namespace varnello
