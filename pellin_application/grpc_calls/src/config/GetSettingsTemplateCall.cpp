/*
 * Picks one folder and lists the template files in it. The call hands the program folder to
 * templateFolder and the folder that comes back to templateNames. An empty string means that no
 * folder was found and ends the call with an error, while a folder without matching files gives an
 * empty list and a normal answer.
 */
#include "config/GetSettingsTemplateCall.h"

#include <filesystem>

#include <pellin_application/orchestration/PellinConstants.h>
#include <settings_manager/Utf8.h>

#include "CallPaths.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace config {

namespace fs = std::filesystem;

std::string templateFolder(const std::string& programFolder) {
    const std::string folder = toUtf8(pellin_constants::SETTINGS_TEMPLATES_FOLDER);
    if (pathExists(folder)) {
        return folder;
    }
    // Joined without a separator, so programFolder has to end in one: "/opt/app/" gives
    // "/opt/app/settings/", but "/opt/app" would give "/opt/appsettings/".
    const std::string alternative = programFolder + folder;
    return pathExists(alternative) ? alternative : std::string();
}

std::vector<std::string> templateNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overloads a folder that can't be opened yields no names, and an error
    // midway keeps those found so far.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code kindError;
        // A file named just ".xml" has an empty extension and is skipped.
        if (entry->is_regular_file(kindError) && entry->path().extension() == ".xml") {
            names.push_back(entry->path().filename().string());
        }
    }
    return names;
}

void GetSettingsTemplateCall::respond() {
    const std::string programFolder = toUtf8(pellin_constants::pellinServerExecutableRootPath());
    const std::string folder = templateFolder(programFolder);
    if (folder.empty()) {
        setResultStatus(grpc::StatusCode::NOT_FOUND, "Path " + programFolder +
                                                         toUtf8(pellin_constants::SETTINGS_TEMPLATES_FOLDER) +
                                                         " doesn't exists");
        return;
    }
    for (const std::string& name : templateNames(folder)) {
        response().add_settings_template(name);
    }
}

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
