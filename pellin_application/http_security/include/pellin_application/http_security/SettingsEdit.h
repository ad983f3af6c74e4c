#pragma once

// The payload of EditGlobalSettings, read and checked as a whole before anything changes.
// Plain function: any thread; bad input gives none, nothing throws.

#include <optional>
#include <string>

namespace varnello {
namespace http_utils {

struct SettingsEdit {
    std::optional<bool> expiryEnabled;
    /// Days a password stays valid: 1 to 36,500.
    std::optional<int> expiry;
    std::optional<bool> secureTcp;
};

/// A JSON object with the members "expiryEnabled" and "secureTcp" ("true" or "false") and "expiry"
/// (whole days), at the top or under "settings"; other members are ignored. None for text that is
/// no such object or a member out of range.
std::optional<SettingsEdit> parseSettingsEdit(const std::string& json);

}  // namespace http_utils
}  // namespace varnello
