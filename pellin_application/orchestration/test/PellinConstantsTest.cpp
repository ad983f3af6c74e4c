/*
 * Checks the program's path constants on Linux: the executable's folder against what the kernel
 * reports for the running process, and the shared file and folder names for separators that would
 * not work there.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <pellin_application/orchestration/PellinConstants.h>
#include <settings_manager/Utf8.h>

namespace varnello {
namespace orchestration_test {
namespace {

namespace constants = pellin::pellin_constants;

TEST(PellinConstantsTest, TheProgramFolderIsThatOfTheRunningProgramWithItsSlash) {
    const std::string folder = toUtf8(constants::pellinServerExecutableRootPath());
    // The link is resolved to the real executable, so the expected folder holds no symbolic links.
    const auto program = std::filesystem::canonical("/proc/self/exe");
    // parent_path() drops the final slash, so it is put back: /opt/bin/test gives /opt/bin/.
    EXPECT_EQ(folder, program.parent_path().string() + "/");
    // Comparing addresses, not text, requires both calls to return a reference to the same object.
    EXPECT_EQ(&constants::pellinServerExecutableRootPath(), &constants::pellinServerExecutableRootPath());
    EXPECT_EQ(pellin::grpc_server::ptzCameraModelDataFilename(), folder + "settings/ptz_camera/ptz_camera_models.json");
}

TEST(PellinConstantsTest, TheSharedNamesHoldNoBackslash) {
    // The list is kept by hand: a new constant is checked only once it is added here.
    for (const wchar_t* name : {constants::CLIENT_ID_KEY, constants::DATASETS_FOLDER, constants::LOCATION_FOLDER,
                                constants::LOCATION_SETTINGS_FILE, constants::SIMPLIFIED_SETTINGS_FILE,
                                constants::SETTINGS_TEMPLATES_FOLDER, constants::PTZ_CAMERA_FOLDER,
                                constants::PTZ_CAMERA_MODELS_FILE, constants::CUSTOMER_ALGORITHM_SETTINGS_PREFIX,
                                constants::CALIBRATION_TEMP_FILE, constants::TAZMEL_SETTINGS_TEMP_FILE,
                                constants::SERVER_LOG_FILE, constants::SERVER_STATE_FILE, constants::ZIP_SUFFIX}) {
        // On Linux a backslash is an ordinary file name character, so it would not separate
        // folders.
        EXPECT_EQ(std::wstring(name).find(L'\\'), std::wstring::npos) << toUtf8(name);
    }
    EXPECT_EQ(std::string(constants::LOGGING_PROPERTIES_FILE), "pellin.server.logging.properties");
}

}  // namespace
}  // namespace orchestration_test
}  // namespace varnello
