#include "CallPaths.h"

#include <filesystem>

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

bool pathExists(const std::string& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::string locationSettingsFile() {
    return toUtf8((root() / pellin_constants::LOCATION_FOLDER / pellin_constants::LOCATION_SETTINGS_FILE).wstring());
}

std::string datasetsFolder() { return toUtf8((root() / pellin_constants::DATASETS_FOLDER).wstring()); }

std::string recordingFolder(const std::string& name) { return (fs::path(datasetsFolder()) / name).string(); }

std::string recordingSettingsFile(const std::string& folder) {
    return (fs::path(folder) / toUtf8(pellin_constants::LOCATION_SETTINGS_FILE)).string();
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
