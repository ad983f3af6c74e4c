#pragma once
// The vehicle signals that a CAN source decodes.

#include <cstdint>
#include <string>

#include <localization/Measurement.h>

namespace varnello::localization::redesign {

/// One decoded CAN record; every field not measured keeps its default with a false flag.
struct CANData {
    Measurement<std::uint64_t> timestamp;   // ns
    Measurement<std::string> frame{"INS"};  // the source's frame name
    Measurement<std::uint8_t> byteSignal0;  // unused by the system
    Measurement<std::uint8_t> byteSignal1;  // unused by the system
    Measurement<std::int32_t> signal0;      // unused by the system
    Measurement<std::int32_t> gear;         // 1 means reverse
    Measurement<std::int32_t> signal2;      // unused by the system
    Measurement<std::int32_t> signal3;      // unused by the system
    Measurement<float> speed;               // m/s, forward, not signed by the gear
    Measurement<std::int32_t> signal5;      // unused by the system
    Measurement<std::uint8_t> byteSignal2;  // unused by the system
    Measurement<std::uint8_t> byteSignal3;  // unused by the system
    Measurement<std::uint8_t> byteSignal4;  // unused by the system
    Measurement<std::int32_t> signal6;      // unused by the system
    Measurement<std::int32_t> signal7;      // unused by the system
    Measurement<std::int32_t> signal8;      // unused by the system
    Measurement<std::int32_t> signal9;      // unused by the system
    Measurement<std::int32_t> signal10;     // unused by the system
    Measurement<float> yawRate;             // rad/s about the vertical axis
    Measurement<std::int32_t> signal12;     // unused by the system
    Measurement<std::int32_t> signal13;     // unused by the system
};

/// The gear value that means reverse.
constexpr std::int32_t reverseGear = 1;

}  // namespace varnello::localization::redesign
