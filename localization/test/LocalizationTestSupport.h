/*
 * Builds the input that the tests feed in and turns exceptions into text they can compare. A raw
 * message starts with an eight-byte little-endian time stamp from stamped(), followed by a CAN
 * frame, text or doubles, and raw() freezes the bytes in a shared constant vector. The functions
 * are inline or templates, so several test sources can include them without clashing definitions.
 */
#pragma once
// Raw messages, settings and INS records shared by the localization tests.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include <localization/INSData.h>
#include <localization/RawMessage.h>
#include <settings_manager/SettingsManager.h>

namespace varnello::localization::redesign::testing {

inline SettingsManager settingsOf(const boost::property_tree::ptree& section) {
    boost::property_tree::ptree root;
    // The section goes under the manager's default root, so callers write paths relative to it.
    root.put_child(SettingsManager::DEFAULT_ROOT, section);
    return SettingsManager(root);
}

inline SettingsManager sourceSettings(const std::string& name, const std::string& type) {
    boost::property_tree::ptree tree;
    tree.put("name", name);
    tree.put("type", type);
    return settingsOf(tree);
}

// Writes the lowest byte first whatever the host order: 0x0123 with size 4 becomes 23 01 00 00.
// size must not exceed 8, as shifting a 64-bit value by 64 or more is undefined.
inline void appendLittle(std::vector<std::uint8_t>& bytes, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

inline RawMessage raw(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

inline std::vector<std::uint8_t> stamped(std::uint64_t stamp) {
    std::vector<std::uint8_t> bytes;
    appendLittle(bytes, stamp, 8);
    return bytes;
}

/// A classic CAN frame after its time stamp.
inline RawMessage canFrame(std::uint64_t stamp, std::uint32_t id, std::vector<std::uint8_t> data) {
    std::vector<std::uint8_t> bytes = stamped(stamp);
    appendLittle(bytes, id, 4);
    // The length is taken before the data is padded, so a short payload stays recognisable
    // although the message has its full 8 + 4 + 1 + 3 + 8 = 24 bytes.
    bytes.push_back(static_cast<std::uint8_t>(data.size()));
    bytes.insert(bytes.end(), 3, 0);
    data.resize(8, 0);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return raw(bytes);
}

/// A sentence with its checksum.
inline std::string sentence(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) {
        sum ^= static_cast<unsigned char>(c);
    }
    // Holds '*', two hex digits and the terminator; an XOR of bytes stays below 256, so two digits
    // suffice. For the body AB, 0x41 ^ 0x42 = 0x03 gives $AB*03.
    char tail[4];
    std::snprintf(tail, sizeof(tail), "*%02X", sum);
    return "$" + body + tail;
}

inline RawMessage text(std::uint64_t stamp, const std::string& content) {
    std::vector<std::uint8_t> bytes = stamped(stamp);
    bytes.insert(bytes.end(), content.begin(), content.end());
    return raw(bytes);
}

inline RawMessage simulated(std::uint64_t stamp, const std::vector<double>& values) {
    std::vector<std::uint8_t> bytes = stamped(stamp);
    for (double v : values) {
        std::uint64_t word = 0;
        // Copies the bit pattern of the double without breaking the aliasing rules.
        std::memcpy(&word, &v, sizeof word);
        appendLittle(bytes, word, 8);
    }
    return raw(bytes);
}

/// The text of what `f` throws; "no exception" when it returns.
template <class F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

/// A record at a geographic position, valid with its covariance.
inline INSData recordAt(double latitude, double longitude, double altitude, std::uint64_t stamp = 1) {
    INSData data;
    data.timestamp.set(stamp);
    data.position.latitude.set(latitude);
    data.position.longitude.set(longitude);
    data.position.altitude.set(altitude);
    // A variance of 0.01 is a standard deviation of 0.1 on each axis. Velocity and orientation
    // keep their unmeasured defaults.
    data.position.covariance.set(Eigen::Matrix3d::Identity() * 0.01);
    return data;
}

}  // namespace varnello::localization::redesign::testing
