/*
 * Builds the calls' paths by joining fixed folder names to the root folder, and creates folders
 * that a new installation lacks. Each path function asks for the root again, so nothing is cached
 * between calls.
 */
#include "CallPaths.h"

#include <filesystem>
#include <vector>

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

std::string makeFolderBelowRoot(const std::string& folder) {
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        return {};
    }
    const fs::perms modes = fs::status(root(), error).permissions();
    const bool rootModes = !error && modes != fs::perms::unknown;
    // The folders to make, outermost first: those from the root (or the first existing folder)
    // down to `folder`.
    fs::path target = fs::path(folder).lexically_normal();
    // A trailing separator leaves an empty last component: "a/b/" becomes "a/b" here, or the walk
    // up would list the same folder twice.
    if (!target.has_filename()) {
        target = target.parent_path();
    }
    std::vector<fs::path> missing;
    for (fs::path at = target; !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
        missing.insert(missing.begin(), at);
        // The top of a path is its own parent, so without this the loop would never end when even
        // that does not exist.
        if (at == at.parent_path()) {
            break;
        }
    }
    for (const fs::path& at : missing) {
        // create_directory also answers false for a folder made by someone else since the scan;
        // that counts as success.
        if (!fs::create_directory(at, error) && !fs::is_directory(at)) {
            return "cannot create folder " + at.string() + ": " + error.message();
        }
        if (rootModes) {
            // Set explicitly because the process umask can narrow the modes of a new folder; a
            // failure here does not stop the call.
            fs::permissions(at, modes, error);
        }
    }
    return fs::is_directory(folder, error) ? std::string() : "cannot create folder " + folder;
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
