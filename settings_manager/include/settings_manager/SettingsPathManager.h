#pragma once

#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

namespace varnello {

class SettingsManager;

namespace utils {

// Scope guard of the settings cursor: pushes when constructed and pops when destroyed, so that a
// module leaves its section on every way out of a scope.
class SettingsPathManager {
public:
    // A negative index (callers pass -1) pushes the dotted path; 0 or more pushes the index-th
    // child called path, and a non-null copyOut receives a copy of that child (see
    // SettingsManager::pathPush). When the push throws, nothing is pushed and nothing popped.
    SettingsPathManager(SettingsManager& manager, const std::string& path, int index = -1,
                        boost::property_tree::ptree* copyOut = nullptr);
    ~SettingsPathManager();

    SettingsPathManager(const SettingsPathManager&) = delete;
    SettingsPathManager& operator=(const SettingsPathManager&) = delete;

private:
    SettingsManager& manager_;
};

}  // namespace utils
}  // namespace varnello
