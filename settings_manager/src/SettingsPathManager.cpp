/*
 * Holds a settings manager's cursor at a path for the length of a scope: the constructor pushes,
 * the destructor pops, and a negative index selects the dotted-path push, which ignores copyOut.
 */
#include <settings_manager/SettingsPathManager.h>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace utils {

SettingsPathManager::SettingsPathManager(SettingsManager& manager, const std::string& path, int index,
                                         boost::property_tree::ptree* copyOut)
    : manager_(manager) {
    if (index < 0) {
        manager_.pathPush(path);
    } else {
        manager_.pathPush(path, index, copyOut);
    }
}

SettingsPathManager::~SettingsPathManager() { manager_.pathPop(); }

}  // namespace utils
}  // namespace varnello
