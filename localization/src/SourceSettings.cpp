/*
 * Reads a source's name and type, both defaulting to an empty string, with the type lowercased so
 * that callers can compare it exactly.
 */
#include <localization/SourceSettings.h>

#include <settings_manager/AsciiCase.h>
#include <settings_manager/SettingsManager.h>

namespace varnello::localization::redesign {

SourceSettings readSourceSettings(const SettingsManager& settings) {
    SourceSettings read;
    read.name = settings.get<std::string>("name", "");
    read.type = asciiLowerCase(settings.get<std::string>("type", ""));
    return read;
}

}  // namespace varnello::localization::redesign
