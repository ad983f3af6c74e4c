#pragma once

// The recording of one LiDAR's packets, apart from the manager so that it can be measured and
// tested without sensors.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <logging_manager/Logger.h>
#include <sensor_manager/LidarSettings.h>
#include <varnello_client/IO_Client.h>

namespace varnello {
namespace sensor_manager {

/// Hands each packet of one sensor to a log function. The first packet of a sensor without a set
/// type gives it its type (packet byte 19: 0 or 4 type 1, 1 type 2); the first-packet function
/// runs once the type is known, before that packet is logged.
///
/// Threads: one delivery thread calls the slot; the sensor's type fields are atomic, read by other
/// threads. Failures: a first packet shorter than a header, or of an unknown type byte, throws
/// client::InvalidPacketError and leaves the type unrecorded; a false from the log function is
/// logged once per stretch of failures and never stops the packets.
class RecordingSlot {
public:
    using Log = std::function<bool(const char* data, std::size_t size)>;
    using FirstPacket = std::function<void()>;

    RecordingSlot(Logger logger, std::string sensorName, Log log, FirstPacket firstPacket);

    void operator()(LidarInfo& info, const client::Packet& packet);

private:
    Logger logger_;
    std::string sensorName_;
    Log log_;
    FirstPacket firstPacket_;
    std::atomic<bool> failing_{false};
};

}  // namespace sensor_manager
}  // namespace varnello
