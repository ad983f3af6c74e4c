/*
 * Passes a LiDAR's packets to a log function and settles the sensor's recorded type on the first
 * one. The type comes first, then the recorded flag, the first-packet function and the log call.
 * Because the flag is set after the type check, a packet that fails the check is not logged and
 * the next one is checked afresh.
 */
#include "RecordingSlot.h"

#include <data_recorder/RecordingTypes.h>
#include <varnello_client/ClientErrors.h>
#include <varnello_client/PacketHeader.h>

namespace varnello {
namespace sensor_manager {

namespace {

// The recorder's type for the packet-type byte; InvalidPacketError for an unknown one.
data_recorder::ESensorType recordedTypeOf(std::uint8_t byte) {
    if (byte == 0 || byte == 4) {
        return data_recorder::SENSOR_TYPE_1;
    }
    if (byte == 1) {
        return data_recorder::SENSOR_TYPE_2;
    }
    throw client::InvalidPacketError();
}

}  // namespace

RecordingSlot::RecordingSlot(Logger logger, std::string sensorName, Log log, FirstPacket firstPacket)
    : logger_(std::move(logger)), sensorName_(std::move(sensorName)), log_(std::move(log)),
      firstPacket_(std::move(firstPacket)) {}

void RecordingSlot::operator()(LidarInfo& info, const client::Packet& packet) {
    if (!packet) {
        return;
    }
    if (!info.sensorTypeRecorded) {
        // A type set beforehand, such as 10 for a sensor with a driver, skips the header check, so
        // such packets may be shorter than a header.
        if (info.sensorType == 0) {
            // Byte 19 exists only in packets of a whole header; anything else has no type.
            if (packet->size() < client::PacketHeader::kSize) {
                throw client::InvalidPacketError();
            }
            info.sensorType = recordedTypeOf((*packet)[client::PacketHeader::kTypeOffset]);
        }
        info.sensorTypeRecorded = true;
        firstPacket_();
    }
    const bool logged = log_(reinterpret_cast<const char*>(packet->data()), packet->size());
    // exchange returns the former value: the results false, false, true, false write an error line
    // at the first and the fourth.
    if (!logged && !failing_.exchange(true)) {
        logger_.errorStream() << "LogFileWriter: Error logging to file (" << sensorName_ << "); packets keep flowing";
    } else if (logged) {
        failing_ = false;
    }
}

}  // namespace sensor_manager
}  // namespace varnello
