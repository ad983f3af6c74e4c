#pragma once

// The settings keys the sensor application reads itself; every other section is read by the
// component it configures. Texts are returned lower-cased where they are compared without case.

#include <optional>
#include <string>

namespace varnello {

class SettingsManager;

namespace sensor_manager {

/// "LoggingPropsFile" at the root; empty by default.
std::string readLoggingPropsFile(const SettingsManager& settings);
/// "Sensors.InterpolationMethod", lower-cased; "mostrecent" by default.
std::string readInterpolationMethod(SettingsManager& settings);
/// "Localization.type", lower-cased; nothing without a "Localization" section. A section without
/// "type" throws the settings store's error for a missing key.
std::optional<std::string> readLocalizationType(SettingsManager& settings);
/// "INSName" at the cursor (the "INS" section of "Localization"); required, as above.
std::string readINSName(const SettingsManager& settings);

}  // namespace sensor_manager
}  // namespace varnello
