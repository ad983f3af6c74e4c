#pragma once

#include <core/Pose.h>

#include <string>
#include <vector>

namespace varnello {

class SettingsManager;

/// One link of the frame graph as the settings store keeps it: an entry "Transform" below
/// "Transforms" with "fromFrameName", "toFrameName" (UTF-8) and the pose's keys.
struct TransformLinkSettings {
    std::wstring from;
    std::wstring to;
    Pose pose;  ///< carries coordinates of `from` into `to`
};

/// Every link below "Transforms" at the cursor, in their order; the cursor does not move (the
/// store is read through a copy). An entry with a missing or unreadable key throws the store's
/// error, so a caller keeps what it had.
std::vector<TransformLinkSettings> readTransformLinks(const SettingsManager& settings);

/// Writes the links below "Transforms" at the cursor, entry i into the i-th "Transform" (`clear`
/// first deletes "Transforms"); entries beyond those written are removed, so links of an earlier,
/// larger graph do not outlive it in the store.
void writeTransformLinks(SettingsManager& settings, const std::vector<TransformLinkSettings>& links, bool clear);

}  // namespace varnello
