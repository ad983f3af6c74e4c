#include <localization/SourceSettings.h>

#include <cctype>

#include <settings_manager/SettingsManager.h>

namespace varnello::localization::redesign {

SourceSettings readSourceSettings(const SettingsManager& settings) {
    SourceSettings read;
    read.name = settings.get<std::string>("name", "");
    read.type = settings.get<std::string>("type", "");
    for (char& c : read.type) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return read;
}

}  // namespace varnello::localization::redesign
