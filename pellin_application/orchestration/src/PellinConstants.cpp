/*
 * Finds the running program's folder through Linux's /proc/self/exe and builds the path of the PTZ
 * camera model file from it. Both strings are computed at first use and then kept for the life of
 * the process.
 */
#include <pellin_application/orchestration/PellinConstants.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <settings_manager/Utf8.h>

namespace varnello {
namespace pellin {
namespace pellin_constants {

namespace {

std::wstring programFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) {
        throw std::runtime_error("boost::dll::program_location() failed");
    }
    // parent_path ends without a slash, and callers append names directly: /opt/app/server gives
    // /opt/app/.
    return fromUtf8(program.parent_path().string() + "/");
}

}  // namespace

const std::wstring& pellinServerExecutableRootPath() {
    // If programFolder throws, the static stays uninitialised and the next call tries again.
    static const std::wstring folder = programFolder();
    return folder;
}

}  // namespace pellin_constants

namespace grpc_server {

const std::string& ptzCameraModelDataFilename() {
    static const std::string file =
        toUtf8(pellin_constants::pellinServerExecutableRootPath() + pellin_constants::SETTINGS_TEMPLATES_FOLDER +
               pellin_constants::PTZ_CAMERA_FOLDER + pellin_constants::PTZ_CAMERA_MODELS_FILE);
    return file;
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
