#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace varnello {
namespace messaging {

/// The session security token: 32 bytes, held in memory only.
using SecurityToken = std::array<std::uint8_t, 32>;
/// Empty while no session token is set; nothing may encrypt with an empty token.
using OptionalSecurityToken = std::optional<SecurityToken>;

}  // namespace messaging
}  // namespace varnello
