#include <settings_manager/SettingsPathManager.h>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace utils {

SettingsPathManager::SettingsPathManager(SettingsManager& manager, const std::string& path, int index)
    : manager_(manager) {
    if (index < 0) {
        manager_.pathPush(path);
    } else {
        manager_.pathPush(path, index, nullptr);
    }
}

SettingsPathManager::~SettingsPathManager() { manager_.pathPop(); }

}  // namespace utils
}  // namespace varnello
