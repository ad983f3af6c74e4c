#pragma once

// The file and folder names that the server's parts share, and the program folder with the paths
// below it. The server's root folder (the recordings, location and state files lie below it) is
// the one known-folder layer of the rules library.

#include <string>

namespace varnello {
namespace pellin {
namespace pellin_constants {

/// Metadata key of the client identifier of a gRPC call.
inline constexpr wchar_t CLIENT_ID_KEY[] = L"client_id";
/// Folder of the recordings under the root folder.
inline constexpr wchar_t DATASETS_FOLDER[] = L"datasets";
/// Folder of the location settings under the root folder, and their file name in it.
inline constexpr wchar_t LOCATION_FOLDER[] = L"location";
inline constexpr wchar_t LOCATION_SETTINGS_FILE[] = L"settings.xml";
inline constexpr wchar_t SIMPLIFIED_SETTINGS_FILE[] = L"simplified_settings.json";
/// Folder of the settings templates under the program folder, of the camera data under it, and
/// the camera models' file name.
inline constexpr wchar_t SETTINGS_TEMPLATES_FOLDER[] = L"settings/";
inline constexpr wchar_t PTZ_CAMERA_FOLDER[] = L"ptz_camera/";
inline constexpr wchar_t PTZ_CAMERA_MODELS_FILE[] = L"ptz_camera_models.json";
/// Name prefix of the customer algorithm settings written when a location is added.
inline constexpr wchar_t CUSTOMER_ALGORITHM_SETTINGS_PREFIX[] = L"internal/dovrin_customer_algorithm_settings_";
/// Temporary files of the settings and file-transfer calls.
inline constexpr wchar_t CALIBRATION_TEMP_FILE[] = L"pellin.calib.temp.xml";
inline constexpr wchar_t TAZMEL_SETTINGS_TEMP_FILE[] = L"pellin.tzsettings.temp.ini";
/// The server's own files under the root folder.
inline constexpr wchar_t SERVER_LOG_FILE[] = L"pellin.server.log";
inline constexpr wchar_t SERVER_STATE_FILE[] = L"pellin.server.status.xml";
inline constexpr char LOGGING_PROPERTIES_FILE[] = "pellin.server.logging.properties";
/// The vaults below the root folder, each with its key file (the vault's path + ".key"), and the
/// PTZ camera library's password key in the root folder: no file transfer reaches them.
inline constexpr wchar_t USER_CREDENTIAL_VAULT_FILE[] = L"license/secure.vault";
inline constexpr wchar_t SENSOR_VAULT_FILE[] = L"location/sensor_secure.vault";
inline constexpr wchar_t VAULT_KEY_SUFFIX[] = L".key";
inline constexpr char PTZ_CAMERA_KEY_FILE[] = "ptz_camera.key";
/// Suffix of the zipped copies of the file transfers.
inline constexpr wchar_t ZIP_SUFFIX[] = L".zip";

/// The folder of the running program (that of /proc/self/exe) followed by "/", found on the first
/// call and kept. Any thread. Throws std::runtime_error when the program's location cannot be read.
const std::wstring& pellinServerExecutableRootPath();

}  // namespace pellin_constants

namespace grpc_server {

/// The camera models' file: the program folder, "settings/", "ptz_camera/" and
/// "ptz_camera_models.json" (UTF-8), found on the first call and kept. Any thread.
const std::string& ptzCameraModelDataFilename();

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
