#pragma once

#include <array>
#include <cstdint>

namespace varnello {
namespace http_utils {

/// The 32-byte session token of the security API, a copyable value held in memory only.
struct PellinSecurityToken {
    std::array<std::uint8_t, 32> bytes{};
    bool operator==(const PellinSecurityToken& other) const { return bytes == other.bytes; }
};

}  // namespace http_utils
}  // namespace varnello
