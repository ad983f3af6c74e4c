#pragma once
// The raw INS and CAN messages that the sensor side hands to the sources.
//
// Every message is a byte vector: an 8-byte little-endian time stamp in
// nanoseconds, then the payload of the device type:
//
// - "korvan" (CAN): one classic SocketCAN frame of 16 bytes: the identifier as a
//   32-bit little-endian word (extended, remote and error frames are ignored),
//   the data length (0..8), three padding bytes, eight data bytes. Frames read:
//     0x101 speed and gear: bytes 0-1 unsigned little-endian speed in 0.01 m/s,
//           byte 2 the gear (1 reverse); data length at least 3.
//     0x102 yaw rate: bytes 0-1 signed little-endian in 0.0001 rad/s; data
//           length at least 2.
//   A record is complete once both have been seen; it carries the time stamp of
//   the message that completed it.
// - "nmea" (INS): ASCII sentences separated by CR LF, each "$" ... "*hh" with its
//   checksum checked: GGA (position; height above the ellipsoid = altitude plus
//   geoid separation), GST (standard deviations of latitude, longitude and
//   altitude in metres: the position covariance), RMC or VTG (speed and course
//   over ground: the ENU velocity) and HDT (true heading: the orientation about
//   the up axis). A message yields a record when at least one sentence decodes.
// - "simulated" (INS): eight little-endian doubles: latitude (deg), longitude
//   (deg), altitude (m), east, north and up velocity (m/s), yaw from east
//   counter-clockwise (rad) and the position variance (m², on every axis).
// - "oxts3000" and "vn200" (INS): accepted as types, but their binary formats are
//   not decoded: every message is rejected.
//
// Decoders check lengths and checksums before they read any field.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace varnello::localization::redesign {

using RawMessage = std::shared_ptr<const std::vector<std::uint8_t>>;

/// Bytes of the time stamp in front of every payload.
constexpr std::size_t rawStampSize = 8;

/// Little-endian reads; the caller has checked that `bytes + size` is inside the message.
inline std::uint64_t readLittle64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

inline std::uint32_t readLittle32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

inline std::uint16_t readLittle16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

}  // namespace varnello::localization::redesign
