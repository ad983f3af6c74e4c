#pragma once
// The settings of a named device source (CAN or INS) and their reader.

#include <string>

namespace varnello {
class SettingsManager;
}

namespace varnello::localization::redesign {

/// The name and the lower-cased device type of a source; both empty when absent.
struct SourceSettings {
    std::string name;
    std::string type;
};

/// Reads "name" and "type" at the settings cursor.
SourceSettings readSourceSettings(const SettingsManager& settings);

}  // namespace varnello::localization::redesign
