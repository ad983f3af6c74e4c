#pragma once

#include <string>

namespace varnello {

class SettingsManager;

namespace utils {

// Scope guard of the settings cursor: pushes when constructed and pops when destroyed, so that a
// module leaves its section on every way out of a scope.
class SettingsPathManager {
public:
    // A negative index (callers pass -1) pushes the dotted path; 0 or more pushes the index-th
    // child called path.
    SettingsPathManager(SettingsManager& manager, const std::string& path, int index);
    ~SettingsPathManager();

    SettingsPathManager(const SettingsPathManager&) = delete;
    SettingsPathManager& operator=(const SettingsPathManager&) = delete;

private:
    SettingsManager& manager_;
};

}  // namespace utils
}  // namespace varnello
