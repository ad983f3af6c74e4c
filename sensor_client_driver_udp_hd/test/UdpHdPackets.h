/*
 * Builds raw packets for the parser tests as plain byte vectors. A test fills a fields struct or
 * keeps its defaults, has msop or difop lay it out at fixed offsets, may patch single distances or
 * bytes afterwards, and wraps the result with shared to hand it to a parser. The two formats
 * differ in byte order: msop writes its numbers low byte first, difop high byte first.
 */
#pragma once

// Test packets of the UDP HD formats, written field by field from the format's tables.

#include <array>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace udp_hd_test {

struct MsopFields {
    std::array<std::uint16_t, 12> blockAzimuth{};  // raw, hundredths of a degree
    std::uint16_t distance = 2500;                 // raw, every channel unless overridden
    std::uint8_t intensity = 7;
    std::uint8_t returnMode = 0x37;
    std::uint8_t model = 71;
    std::array<std::uint8_t, 6> time = {24, 3, 5, 10, 20, 30};
    std::int32_t subsecond = 0;
};

// Low byte first: 2500 (0x09C4) is stored as C4 09. The vector must already reach at + 1, as
// nothing grows it.
inline void putU16le(std::vector<std::uint8_t>& p, std::size_t at, std::uint16_t v) {
    p[at] = static_cast<std::uint8_t>(v & 0xFF);
    p[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Twelve blocks of 100 bytes (two flag bytes, two of azimuth, 32 channels of three bytes) are
// followed by a 12-byte tail from 1200, giving 1212 in total.
inline std::vector<std::uint8_t> msop(const MsopFields& f) {
    std::vector<std::uint8_t> p(1212, 0);
    for (std::size_t b = 0; b < 12; ++b) {
        p[b * 100] = 0xFF;
        p[b * 100 + 1] = 0xEE;
        putU16le(p, b * 100 + 2, f.blockAzimuth[b]);
        for (std::size_t c = 0; c < 32; ++c) {
            putU16le(p, b * 100 + 4 + 3 * c, f.distance);
            p[b * 100 + 6 + 3 * c] = f.intensity;
        }
    }
    for (std::size_t i = 0; i < 6; ++i) {
        p[1200 + i] = f.time[i];
    }
    // Made unsigned so that shifting a negative value is well defined; -1 becomes four FF bytes.
    const auto sub = static_cast<std::uint32_t>(f.subsecond);
    for (std::size_t i = 0; i < 4; ++i) {
        p[1206 + i] = static_cast<std::uint8_t>(sub >> (8 * i));
    }
    p[1210] = f.returnMode;
    p[1211] = f.model;
    return p;
}

/// Sets the distance of one channel of one block.
inline void setDistance(std::vector<std::uint8_t>& p, std::size_t block, std::size_t channel, std::uint16_t raw) {
    // Leaves the channel's intensity byte alone. Block must be below 12 and channel below 32,
    // otherwise the write hits other fields.
    putU16le(p, block * 100 + 4 + 3 * channel, raw);
}

/// Block azimuths rising by step from first (raw values, wrapping at 36000).
inline std::array<std::uint16_t, 12> rising(std::uint32_t first, std::uint32_t step) {
    std::array<std::uint16_t, 12> a{};
    for (std::size_t b = 0; b < 12; ++b) {
        // Summed in 32 bits and reduced before narrowing, so nothing is cut off: from 35900 by 20,
        // block 5 is 0.
        a[b] = static_cast<std::uint16_t>((first + step * b) % 36000);
    }
    return a;
}

inline std::shared_ptr<const std::vector<std::uint8_t>> shared(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

}  // namespace udp_hd_test

namespace udp_hd_test {

struct DifopFields {
    std::uint16_t motorSpeed = 600;
    std::array<std::uint8_t, 4> own = {192, 168, 1, 200};
    std::array<std::uint8_t, 4> target = {192, 168, 1, 102};
    std::array<std::uint8_t, 6> mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::array<std::uint8_t, 4> mask = {255, 255, 255, 0};
    std::uint16_t temperature = 2211;
    std::uint8_t fault = 0;
    std::uint8_t makerMark = 0x56;
};

// The size must be at least 160, because byte 159 is written whatever the size; only the filler
// loop adapts to shorter packets. Bytes from 1206 on stay zero.
inline std::vector<std::uint8_t> difop(const DifopFields& f, std::size_t size = 1206) {
    std::vector<std::uint8_t> p(size, 0);
    p[0] = 0xA5;
    p[1] = 0xFF;
    p[2] = 0x00;
    p[3] = 0x5A;
    // High byte first, unlike msop: 600 (0x0258) is stored as 02 58.
    p[8] = static_cast<std::uint8_t>(f.motorSpeed >> 8);
    p[9] = static_cast<std::uint8_t>(f.motorSpeed & 0xFF);
    std::copy(f.own.begin(), f.own.end(), p.begin() + 10);
    std::copy(f.target.begin(), f.target.end(), p.begin() + 14);
    std::copy(f.mac.begin(), f.mac.end(), p.begin() + 18);
    std::copy(f.mask.begin(), f.mask.end(), p.begin() + 36);
    p[80] = static_cast<std::uint8_t>(f.temperature >> 8);
    p[81] = static_cast<std::uint8_t>(f.temperature & 0xFF);
    p[97] = f.fault;
    p[159] = f.makerMark;
    for (std::size_t i = 200; i < 1206 && i < size; ++i) {
        // The cast keeps the low eight bits: i = 200 gives 1400, stored as 120.
        p[i] = static_cast<std::uint8_t>(i * 7);  // bytes this system does not read, kept by a configuration
    }
    return p;
}

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Reads two digits per byte and ignores an odd last character; a pair that does not start with a
// hex digit can make std::stoi throw.
inline std::vector<std::uint8_t> unhex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace udp_hd_test
