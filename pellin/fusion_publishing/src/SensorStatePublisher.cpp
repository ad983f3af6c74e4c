/*
 * Turns lidar descriptions and their SNMP records into protobuf status messages and passes them to
 * the TCP publisher base class. The main entry, slot, holds mutex_, applies a one-second gate and
 * then builds one of two message layouts, chosen at construction by tazmelForm_. Both layouts pair
 * infos and records by index and take their number from sequence_. A ready-made list can also be
 * sent through publishSensorStateListOverTCP, which takes the same lock but bypasses the gate and
 * the counter.
 */
#include <pellin/fusion_publishing/SensorStatePublisher.h>

#include <algorithm>

#include <core/ConvertIP.h>
#include <settings_manager/Utf8.h>
#include <snmp/SNMPHostRawData.h>
#include <varnello/pellin/protobuf/sensor_state_list.pb.h>
#include <varnello/tazmel/protobuf/YStates.pb.h>

namespace varnello {
namespace pellin {

namespace {

namespace tazmel = varnello::tazmel::protobuf;

// Only the standard layout compares sensorType with these values; the Tazmel layout decides by the
// record's C++ class alone.
constexpr std::int32_t MODEL_K7 = 1;
constexpr std::int32_t MODEL_J9 = 2;

/// The error code as sent: its low 8 bits, or a negative code unchanged (unavailable).
std::int32_t sentErrorCode(std::int32_t code) { return code < 0 ? code : code & 0xFF; }

// Protobuf string fields must hold valid UTF-8, so invalid characters are replaced rather than
// passed through.
std::string nameOf(const LidarManager::Info& info) { return toUtf8(info.name, InvalidCharacters::Replace); }

bool isAddress(const std::string& text) { return ip_format::ConvertIP::isIPAddress(text); }

}  // namespace

SensorStatePublisher::SensorStatePublisher(int port, PublishFormat format, MessageBoundaryFormat boundary,
                                           bool tazmelForm, const std::string& name)
    : TCPPublisher(port, format, boundary, name), tazmelForm_(tazmelForm) {}

void SensorStatePublisher::slot(std::uint64_t timestampNs, const std::string& frameId, const Infos& infos,
                                const Records& records, bool maskingDetectionEnabled, bool weatherAlertEnabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t now = timestampNs / MILLI_TO_NANO_FACTOR;
    // At most one message per second; a clock that went back counts as a new second.
    if (now >= lastPublishMs_ && now - lastPublishMs_ < 1000) {
        return;
    }
    // This test comes before the state update, so calls made without a client neither use a
    // sequence number nor restart the one-second wait.
    if (!clientConnected() || publisherFormat() == INVALID) {
        return;
    }
    ++sequence_;
    lastPublishMs_ = now;
    if (tazmelForm_) {
        slotSensorStateTazmelCompatible(now, infos, records);
    } else {
        slotSensorState(now, frameId, infos, records, maskingDetectionEnabled, weatherAlertEnabled);
    }
}

void SensorStatePublisher::publishSensorStateListOverTCP(const protobuf::SensorStateList& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (publisherFormat() != INVALID) {
        publishProtobuf(message);
    }
}

// The unchecked downcast is valid only for a K7 record; slotSensorState proves the class with
// dynamic_cast before it calls this.
void SensorStatePublisher::setSNMPFieldK7(protobuf::SensorState& state, const snmp::SNMPHostRawData& record) {
    const auto& k7 = static_cast<const snmp::SNMPHostRawData_K7&>(record);
    protobuf::SensorState::SNMP_K7& out = *state.mutable_snmp_k7();
    out.set_temperature(k7.temperature);
    out.set_frame_rate(k7.frameRate);
    out.set_nmea_status(k7.nmeaStatus);
    out.set_error_code(sentErrorCode(k7.errorCode));
}

// Has the same precondition as setSNMPFieldK7, here for J9 records.
void SensorStatePublisher::setSNMPFieldJ9(protobuf::SensorState& state, const snmp::SNMPHostRawData& record) {
    const auto& j9 = static_cast<const snmp::SNMPHostRawData_J9&>(record);
    protobuf::SensorState::SNMP_J9& out = *state.mutable_snmp_j9();
    out.set_temperature(j9.temperature);
    out.set_frame_rate(j9.frameRate);
    out.set_min_range(j9.minRange);
    out.set_max_range(j9.maxRange);
    out.set_start_angle(j9.startAngle);
    out.set_stop_angle(j9.stopAngle);
}

void SensorStatePublisher::slotSensorState(std::uint64_t now, const std::string& frameId, const Infos& infos,
                                           const Records& records, bool maskingDetectionEnabled,
                                           bool weatherAlertEnabled) {
    protobuf::SensorStateList message;
    message.set_timestamp(now);
    message.set_sequence(sequence_);
    message.set_frame_id(frameId);
    // Entries without a partner in the other list are left out: 5 infos and 3 records give 3
    // states.
    const std::size_t count = std::min(infos.size(), records.size());
    for (std::size_t i = 0; i < count; ++i) {
        protobuf::SensorState& state = *message.add_sensor_state_list();
        state.set_sensor_name(nameOf(infos[i]));
        // A host given as a name leaves the IP field unset; the host field carries the text either
        // way.
        if (isAddress(infos[i].host)) {
            state.set_sensor_ip(infos[i].host);
        }
        state.set_sensor_host(infos[i].host);
        const snmp::SNMPHostRawData* record = records[i].get();
        // Set before the null test so that an entry with no record is still reported as
        // disconnected, though without masking or weather status.
        state.set_connection(protobuf::SensorState::DISCONNECTED);
        if (record == nullptr) {
            continue;
        }
        if (record->connected) {
            state.set_connection(protobuf::SensorState::CONNECTED);
            // Number and class must both agree, which keeps the static_cast in the setter valid.
            // On a mismatch the sensor is still reported as connected but gets no type and no SNMP
            // values.
            if (record->sensorType == MODEL_K7 && dynamic_cast<const snmp::SNMPHostRawData_K7*>(record) != nullptr) {
                state.set_sensor_type(protobuf::SensorState::LIDAR_PHYSICAL_K7);
                setSNMPFieldK7(state, *record);
            } else if (record->sensorType == MODEL_J9 &&
                       dynamic_cast<const snmp::SNMPHostRawData_J9*>(record) != nullptr) {
                state.set_sensor_type(protobuf::SensorState::LIDAR_PHYSICAL_J9);
                setSNMPFieldJ9(state, *record);
            }
        }
        // The masking and weather statuses are filled for a disconnected record as well, from its
        // stored flags; a disabled feature leaves its field untouched.
        if (maskingDetectionEnabled) {
            state.set_masking_status(record->maskingDetected ? protobuf::SensorState::DETECTED
                                                             : protobuf::SensorState::NOT_DETECTED);
        }
        if (weatherAlertEnabled) {
            state.set_weather_status(record->weatherCompromised ? protobuf::SensorState::COMPROMISED
                                                                : protobuf::SensorState::NOT_COMPROMISED);
        }
    }
    publishProtobuf(message);
}

void SensorStatePublisher::slotSensorStateTazmelCompatible(std::uint64_t now, const Infos& infos,
                                                           const Records& records) {
    tazmel::YStateArray message;
    tazmel::Header& header = *message.mutable_header();
    header.set_frame_id("varnello");
    header.set_timestamp(now);
    header.set_sequence(sequence_);
    const std::size_t count = std::min(infos.size(), records.size());
    for (std::size_t i = 0; i < count; ++i) {
        tazmel::YSensorState& state = *message.add_sensor_states();
        state.set_name(nameOf(infos[i]));
        if (isAddress(infos[i].host)) {
            state.set_ip(infos[i].host);
        }
        state.set_host(infos[i].host);
        const snmp::SNMPHostRawData* record = records[i].get();
        // Unlike in the standard layout, a null record and a disconnected one are treated alike:
        // both become Missing and carry no SNMP values.
        if (record == nullptr || !record->connected) {
            state.set_state(tazmel::YSensorState::Missing);
            continue;
        }
        state.set_state(tazmel::YSensorState::Connected);
        // The submessage is created before the class is known, so a connected record of another
        // class is sent with an empty values block.
        tazmel::YSensorState::SensorSNMPValues& values = *state.mutable_snmp_values();
        if (const auto* k7 = dynamic_cast<const snmp::SNMPHostRawData_K7*>(record)) {
            values.set_temperature(static_cast<float>(k7->temperature));
            values.set_frame_rate(static_cast<float>(k7->frameRate));
            values.set_nmea_status(static_cast<std::uint32_t>(k7->nmeaStatus));
            // The code is sent as an unsigned number, so a negative one is reported through the
            // flag instead. Code -1 sets the flag, while 421 (0x1A5) is sent as 165 (0xA5).
            if (k7->errorCode < 0) {
                values.set_errorcode_unavailable(true);
            } else {
                values.set_error_code(static_cast<std::uint32_t>(sentErrorCode(k7->errorCode)));
            }
        } else if (const auto* j9 = dynamic_cast<const snmp::SNMPHostRawData_J9*>(record)) {
            values.set_temperature(static_cast<float>(j9->temperature));
            values.set_frame_rate(static_cast<float>(j9->frameRate));
            // The J9 branch copies neither value, so the flags keep a receiver from reading a
            // default as a measurement.
            values.set_nmeastatus_unavailable(true);
            values.set_errorcode_unavailable(true);
        }
    }
    publishProtobuf(message);
}

}  // namespace pellin
}  // namespace varnello
