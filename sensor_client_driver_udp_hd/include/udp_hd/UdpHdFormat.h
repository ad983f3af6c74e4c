#pragma once

// The UDP HD packet formats, byte for byte.
//
// MSOP (data, port 2368): 12 blocks of 100 bytes (FF EE, azimuth u16 LE in hundredths of a degree,
// 32 channels of distance u16 LE and intensity u8), then year - 2000, month, day, hour, minute,
// second, sub-second nanoseconds (i32 LE), the return mode (0x39: dual return) and the model code;
// 1,212 bytes are used, bytes beyond are ignored.
// DIFOP (device, port 2369): signature A5 FF 00 5A, motor speed (u16 BE, rpm) at 8, own address at
// 10, target address at 14, MAC at 18, subnet mask at 36, temperature (u16 BE) at 80, a fault byte
// at 97 and the maker's mark at 159; 1,206 bytes are used.
// Configuration packet: the last DIFOP packet with bytes 0 to 7 = AA 00 FF 11 22 22 AA AA and the
// written settings in their DIFOP fields. Discovery request: 1,206 bytes, zero but bytes 0 to 7 =
// AA 00 FF 11 22 22 DD DD, byte 1204 = 0F and byte 1205 = F0.
//
// Plain functions over bytes; every reader is given a buffer at least as long as it reads.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

namespace varnello {
namespace client {
namespace udp_hd {

constexpr std::uint16_t MSOP_PORT = 2368;
constexpr std::uint16_t DIFOP_PORT = 2369;
constexpr std::uint16_t DISCOVERY_REPLY_PORT = 20542;

constexpr std::size_t MSOP_SIZE = 1212;
constexpr std::size_t BLOCKS = 12;
constexpr std::size_t BLOCK_SIZE = 100;
constexpr std::size_t CHANNELS = 32;
constexpr std::size_t POINTS = BLOCKS * CHANNELS;
constexpr std::size_t TIME_OFFSET = 1200;
constexpr std::size_t SUBSECOND_OFFSET = 1206;
constexpr std::size_t RETURN_MODE_OFFSET = 1210;
constexpr std::size_t MODEL_OFFSET = 1211;
constexpr std::uint8_t DUAL_RETURN = 0x39;

constexpr std::size_t DIFOP_SIZE = 1206;
constexpr std::array<std::uint8_t, 4> DIFOP_SIGNATURE = {0xA5, 0xFF, 0x00, 0x5A};
constexpr std::size_t MOTOR_SPEED_OFFSET = 8;
constexpr std::size_t OWN_ADDRESS_OFFSET = 10;
constexpr std::size_t TARGET_ADDRESS_OFFSET = 14;
constexpr std::size_t MAC_OFFSET = 18;
constexpr std::size_t MASK_OFFSET = 36;
constexpr std::size_t TEMPERATURE_OFFSET = 80;
constexpr std::size_t FAULT_OFFSET = 97;
constexpr std::size_t MAKER_MARK_OFFSET = 159;
/// The mark at DIFOP byte 159 of the devices of our own make.
constexpr std::uint8_t MAKER_MARK = 0x56;

constexpr std::array<std::uint8_t, 8> CONFIGURATION_HEADER = {0xAA, 0x00, 0xFF, 0x11, 0x22, 0x22, 0xAA, 0xAA};
constexpr std::array<std::uint8_t, 8> DISCOVERY_HEADER = {0xAA, 0x00, 0xFF, 0x11, 0x22, 0x22, 0xDD, 0xDD};

inline std::uint16_t u16le(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint16_t u16be(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::int32_t i32le(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                                     (std::uint32_t{p[3]} << 24));
}

/// True when every block of an MSOP packet (at least MSOP_SIZE bytes) starts with FF EE.
inline bool blockFlagsValid(const std::uint8_t* packet) {
    for (std::size_t b = 0; b < BLOCKS; ++b) {
        if (packet[b * BLOCK_SIZE] != 0xFF || packet[b * BLOCK_SIZE + 1] != 0xEE) {
            return false;
        }
    }
    return true;
}

inline bool difopSignatureValid(const std::uint8_t* packet) {
    for (std::size_t i = 0; i < DIFOP_SIGNATURE.size(); ++i) {
        if (packet[i] != DIFOP_SIGNATURE[i]) {
            return false;
        }
    }
    return true;
}

/// The packet time of an MSOP packet: its date and time read as local standard time (mktime with
/// the daylight-saving flag 0), in nanoseconds since the epoch, plus the sub-second field. mktime
/// takes a process-wide lock and reads the time zone, so the seconds are converted once per
/// distinct date and time and kept. One instance per thread.
class PacketTime {
public:
    std::int64_t operator()(const std::uint8_t* packet) {
        const std::uint8_t* t = packet + TIME_OFFSET;
        if (!known_ || !std::equal(t, t + 6, lastFields_.begin())) {
            std::tm broken{};
            broken.tm_year = 100 + t[0];
            broken.tm_mon = t[1] - 1;
            broken.tm_mday = t[2];
            broken.tm_hour = t[3];
            broken.tm_min = t[4];
            broken.tm_sec = t[5];
            broken.tm_isdst = 0;
            seconds_ = static_cast<std::int64_t>(std::mktime(&broken));
            std::copy(t, t + 6, lastFields_.begin());
            known_ = true;
        }
        return seconds_ * 1'000'000'000 + i32le(packet + SUBSECOND_OFFSET);
    }

private:
    bool known_ = false;
    std::array<std::uint8_t, 6> lastFields_{};
    std::int64_t seconds_ = 0;
};

/// The discovery request.
inline std::vector<std::uint8_t> discoveryRequest() {
    std::vector<std::uint8_t> request(DIFOP_SIZE, 0);
    std::copy(DISCOVERY_HEADER.begin(), DISCOVERY_HEADER.end(), request.begin());
    request[1204] = 0x0F;
    request[1205] = 0xF0;
    return request;
}

}  // namespace udp_hd
}  // namespace client
}  // namespace varnello
