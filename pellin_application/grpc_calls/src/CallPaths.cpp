#include "CallPaths.h"

#include <filesystem>
#include <stdexcept>

#include <pellin/rules_events/FileLoggers.h>
#include <pellin_application/orchestration/PellinConstants.h>
#include <settings_manager/Utf8.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

namespace fs = std::filesystem;

namespace {
fs::path root() { return fs::path(pellinServerRootPathLog()); }
}  // namespace

std::string locationSettingsFile() {
    return toUtf8((root() / pellin_constants::LOCATION_FOLDER / pellin_constants::LOCATION_SETTINGS_FILE).wstring());
}

std::string datasetsFolder() { return toUtf8((root() / pellin_constants::DATASETS_FOLDER).wstring()); }

std::string recordingFolder(const std::string& name) { return (fs::path(datasetsFolder()) / name).string(); }

std::string recordingSettingsFile(const std::string& folder) {
    return (fs::path(folder) / toUtf8(pellin_constants::LOCATION_SETTINGS_FILE)).string();
}

bool isSafeRelativeName(const std::string& name) {
    const fs::path path(name);
    if (name.empty() || path.is_absolute() || path.has_root_path()) {
        return false;
    }
    for (const fs::path& part : path) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

std::string resolveRecordPath(const std::string& path, const std::string& datasets) {
    if (fs::path(path).is_absolute()) {
        return path;
    }
    if (!isSafeRelativeName(path)) {
        throw std::runtime_error("Invalid record path: " + path);
    }
    return (fs::path(datasets) / path).string();
}

std::string shortenRecordPath(const std::string& path, const std::string& datasets) {
    if (path.compare(0, datasets.size(), datasets) != 0) {
        return path;
    }
    if (path.size() == datasets.size()) {
        return std::string();
    }
    const std::string prefix = datasets + "/";
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
