/*
 * Reads the application's own settings, moving the cursor into a section only for the duration of
 * a call.
 */
#include <sensor_pipeline/ApplicationSettings.h>

#include <settings_manager/AsciiCase.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

namespace varnello {
namespace sensor_manager {

// A missing entry gives an empty string, which the caller takes as no file.
std::string readLoggingPropsFile(const SettingsManager& settings) {
    return settings.get<std::string>("LoggingPropsFile", std::string());
}

// Lower-cased for the caller's comparisons; a missing entry means "mostrecent".
std::string readInterpolationMethod(SettingsManager& settings) {
    const utils::SettingsPathManager sensors(settings, "Sensors");
    return asciiLowerCase(settings.get<std::string>("InterpolationMethod", std::string("mostrecent")));
}

// nullopt stands only for a missing section, not for an unknown type, which the caller rejects.
std::optional<std::string> readLocalizationType(SettingsManager& settings) {
    if (!settings.exists("Localization")) {
        return std::nullopt;
    }
    const utils::SettingsPathManager localization(settings, "Localization");
    return asciiLowerCase(settings.get<std::string>("type"));
}

std::string readINSName(const SettingsManager& settings) { return settings.get<std::string>("INSName"); }

}  // namespace sensor_manager
}  // namespace varnello
