/*
 * Turns a client's sequence of steps into the location's settings file. `step` stores and checks
 * the location first, then on SENT_ALL_DATA reads the template and uploaded files, runs them
 * through `SettingsFileProcessor` and writes the result. Errors inside the generation travel as
 * `Failure` and end in `fail`, which records the code, text and FAILED status that the call later
 * sends. Uploaded files are read under the file monitor's lock and removed after generation, a
 * refused location or a running pipeline.
 */
#include "config/AddSettingsSession.h"

#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

#include <boost/optional.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <core/ConvertIP.h>
#include <pellin/rules_events/FileLoggers.h>
#include <pellin/settings_conversion/SettingsFileProcessor.h>
#include <pellin_application/grpc_server/GRPCServerFileMonitor.h>
#include <pellin_application/orchestration/PellinConstants.h>
#include <pellin_application/orchestration/SettingsFileLock.h>
#include <settings_manager/DocumentReader.h>
#include <settings_manager/ReplacingFile.h>
#include <settings_manager/Utf8.h>

#include "CallPaths.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace config {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;
namespace pb = protobuf;
namespace constants = pellin_constants;
using Response = pb::AddSettingsResponse;

namespace {

// The statuses of the exchange's failures.
enum AddStatus : int {
    // The values are gRPC status codes, because `AddSettingsCall` casts the session's code
    // straight to `grpc::StatusCode`.
    LOCATION_INVALID = 3,
    PIPELINE_RUNNING = 9,
    TEMPLATE_FAILED = 10,
    CONVERSION_FAILED = 13,
    UPLOAD_HELD = 14,
};
constexpr char TEMPLATE_FAILURE[] = "Unable to parse settings template file:";
constexpr char MISSING_TEMPLATE[] = "Could not find path to template file";
constexpr const char* KINDS[] = {"general", "person", "vehicle"};

// An empty driver is a valid entry, so a model must be judged known by finding its key and not by
// testing the driver for emptiness.
const std::map<std::string, std::string>& sensorModelDrivers() {
    static const std::map<std::string, std::string> drivers = {
        {"K-Series (legacy)", ""}, {"Dovrin HD", "UDP_HD"}, {"Dovrin Dome", "UDP_HD"}, {"Dovrin LR", ""}};
    return drivers;
}

// Reading and deletion both build their paths here, so they address the same file for a given
// name.
std::string locationFile(const wchar_t* name) {
    return (fs::path(toUtf8(pellinServerRootPathLog())) / toUtf8(constants::LOCATION_FOLDER) / toUtf8(name)).string();
}

/// A failure of the conversion: the status and its text.
struct Failure {
    // The struct does not derive from `std::exception`, so the `runtime_error` handlers in
    // `readTazmel` and `readCalibration` let it pass. That way a held upload is reported with 14
    // and not rewritten as 13.
    int code;
    std::string text;
};

/// Reads one uploaded file while its name is held in the file monitor.
template <typename Read>
pt::ptree readUpload(int kind, const wchar_t* name, std::uint64_t owner, Read read) {
    const std::string stored = toUtf8(name);
    GRPCServerFileMonitor& monitor = GRPCServerFileMonitor::getInstance();
    // A name that is already held fails at once instead of waiting, and nothing needs unlocking on
    // this path.
    if (!monitor.tryLockFile(kind, stored, owner)) {
        throw Failure{UPLOAD_HELD, "File " + stored + " is occupied by another thread"};
    }
    pt::ptree tree;
    try {
        read(locationFile(name), tree);
    } catch (...) {
        // The name has to be released on the failing path too, or it would stay held under this
        // owner after the error; the exception then goes on to the caller's handlers.
        monitor.unlockFile(kind, stored, owner);
        throw;
    }
    monitor.unlockFile(kind, stored, owner);
    return tree;
}

pt::ptree readTazmel(std::uint64_t owner) {
    // `ini_parser_error` is itself a `runtime_error`, so its handler must come first, or a format
    // error would be reported with the general text.
    try {
        return readUpload(TAZMEL_SETTINGS_FILE_KIND, constants::TAZMEL_SETTINGS_TEMP_FILE, owner,
                          [](const std::string& file, pt::ptree& tree) {
                              // `read_ini` reports a file it can't open as a parser error as well,
                              // so without this test a missing upload would be answered as a badly
                              // formatted one.
                              if (!pathExists(file)) {
                                  throw std::runtime_error("Could not find tazmel settings file");
                              }
                              pt::ini_parser::read_ini(file, tree);
                          });
    } catch (const pt::ini_parser_error&) {
        throw Failure{CONVERSION_FAILED, "Unable to parse Tazmel settings file. Is it in the correct format?"};
    } catch (const std::runtime_error& e) {
        throw Failure{CONVERSION_FAILED, std::string("Unable to parse Tazmel settings file:") + e.what()};
    }
}

pt::ptree readCalibration(std::uint64_t owner, const Logger& logger) {
    try {
        return readUpload(CALIBRATION_FILE_KIND, constants::CALIBRATION_TEMP_FILE, owner,
                          [&logger](const std::string& file, pt::ptree& tree) {
                              if (!pathExists(file)) {
                                  // The full path goes to the log only; the text sent to the
                                  // client names just the file.
                                  logger.infoStream() << "Calibration file not found:" << file;
                                  throw std::runtime_error("Could not find calibration file " +
                                                           toUtf8(constants::CALIBRATION_TEMP_FILE));
                              }
                              settings_manager::readXmlFile(file, tree, pt::xml_parser::trim_whitespace);
                          });
    } catch (const pt::xml_parser_error&) {
        throw Failure{CONVERSION_FAILED, "Unable to parse calibration file. Is it in the correct format?"};
    } catch (const std::runtime_error& e) {
        throw Failure{CONVERSION_FAILED, std::string("Unable to parse calibration file:") + e.what()};
    }
}

/// Runs one conversion step; a missing settings path is named with `prefix`.
template <typename Step>
void convertStep(const char* prefix, Step step) {
    // `ptree_bad_path` must be caught before the general handler, since it is also a
    // `std::exception`. Other errors keep their own text without the prefix.
    try {
        step();
    } catch (const pt::ptree_bad_path& e) {
        throw Failure{CONVERSION_FAILED, std::string(prefix) + e.what()};
    } catch (const std::exception& e) {
        throw Failure{CONVERSION_FAILED, e.what()};
    }
}

/// Writes the location's settings file whole, 0660, under the settings-file lock; the location
/// folder is made first when missing (a new installation).
void writeLocationSettings(const pt::ptree& settings) {
    const std::string file = locationSettingsFile();
    try {
        const std::string folderError = makeFolderBelowRoot(fs::path(file).parent_path().string());
        if (!folderError.empty()) {
            throw std::runtime_error(folderError);
        }
        // The lock is held from the opening of the new file until the target is replaced, so other
        // holders of this mutex do not see the steps in between.
        const std::lock_guard<std::mutex> lock(settingsFileMutex());
        settings_files::ReplacingFile out(file);
        using fs::perms;
        // The permissions are set before any settings are written, and a failure to set them
        // counts as a failure to open.
        if (!out.isOpen() ||
            !out.setPermissions(perms::owner_read | perms::owner_write | perms::group_read | perms::group_write)) {
            throw std::runtime_error("cannot open file " + file);
        }
        pt::write_xml(out.stream(), settings, pt::xml_writer_make_settings<std::string>(' ', 4, "utf-8"));
        // A failed close skips `replaceTarget`, so a file that was not fully written does not take
        // the target's place. The exceptions thrown in this block are turned into a `Failure` with
        // 13 just below.
        if (!out.close() || !out.replaceTarget()) {
            throw std::runtime_error("cannot replace file " + file);
        }
    } catch (const pt::xml_parser_error& e) {
        throw Failure{CONVERSION_FAILED, std::string("Unable to write settings file for location:") + e.what()};
    } catch (const std::exception& e) {
        throw Failure{CONVERSION_FAILED, std::string("Unable to create settings file for location:") + e.what()};
    }
}

}  // namespace

// Leaves `driver` untouched for an unknown model. The return value is what tells the cases apart,
// as `Dovrin LR` is known and yields an empty driver.
bool sensorModelDriver(const std::string& model, std::string& driver) {
    const auto found = sensorModelDrivers().find(model);
    if (found == sensorModelDrivers().end()) {
        return false;
    }
    driver = found->second;
    return true;
}

// Returns an empty text when the location is acceptable. Only one message is reported, and the
// model check comes last and overwrites an earlier one: an empty sensor name together with an
// unknown model `X1` gives `Invalid Sensor Model: X1`.
std::string checkSingleSensorLocation(const pb::AddSettingsRequest::SingleSensorLocationInfo& location) {
    std::string text;
    if (location.settings_template_name().empty()) {
        text = "Empty settings template file name";
    } else if (location.sensor_name().empty()) {
        text = "Empty Sensor Name";
    } else {
        try {
            // The converted address is not used; the call is made for the exception it may throw,
            // whose text becomes the answer.
            ip_format::ConvertIP::makeIPAddressFromHost(location.sensor_host());
            if (!location.sensor_group_ip().empty()) {
                const auto group = ip_format::ConvertIP::makeIPAddressFromHost(location.sensor_group_ip());
                if (!group.is_v4() || (group.to_v4().to_uint() >> 28) != 0xEU) {
                    text = "Multicast IP is not a multicast address.";
                }
            }
        } catch (const std::exception& e) {
            text = e.what();
        }
    }
    std::string driver;
    if (!sensorModelDriver(location.sensor_model(), driver)) {
        text = "Invalid Sensor Model: " + location.sensor_model();
    }
    return text;
}

// Collects all failing rules instead of stopping at the first; an empty result means the location
// is acceptable. With keep_location_settings and Tazmel both set and no calibration file, two
// messages come back, and the text begins with a line break.
std::string checkMultiSensorLocation(const pb::AddSettingsRequest::MultiSensorLocationInfo& location) {
    std::string text;
    if (location.settings_template_name().empty() && !location.keep_location_settings()) {
        text = "Empty settings template file name";
    }
    // Every later check starts its message on a new line, even when the first one passed.
    const auto later = [&text](bool failing, const char* message) {
        if (failing) {
            text += std::string("\n") + message;
        }
    };
    later(location.lidars().empty() && location.calibration_file_available(),
          "At least one lidar is needed to create a new location");
    // Equal flags mean either both files or neither, and both cases are errors.
    // `generateSettingsFile` relies on this to have one source of sensor data.
    later(location.calibration_file_available() == location.tazmel_settings_available(),
          "At least one and only one can be true for both calibration_file_available_ and "
          "tazmel_settings_available_");
    later(location.tazmel_settings_available() && location.keep_location_settings(),
          "When keep_location_settings is true the tazmel_settings_available should be false");
    later(location.keep_location_settings() && !location.calibration_file_available(),
          "When keep_location_settings is true the calibration_file_available should be true");
    later(location.keep_camera_calibration() && !location.keep_location_settings(),
          "When keep_location_settings_ is false the keep_camera_calibration_ should be false");
    return text;
}

// Picks the kind whose word stands earliest in the template's name, whatever its place in `KINDS`.
// For `vehicle_person.xml`, `person` is found at 8 and then `vehicle` at 0, so the vehicle file is
// chosen; a name with none of the words gets the general one.
std::string algorithmTemplateFor(const std::string& templateName) {
    std::string kind = KINDS[0];
    std::size_t first = std::string::npos;
    for (const char* candidate : KINDS) {
        const std::size_t at = templateName.find(candidate);
        if (at != std::string::npos && (first == std::string::npos || at < first)) {
            first = at;
            kind = candidate;
        }
    }
    return toUtf8(constants::SETTINGS_TEMPLATES_FOLDER) + toUtf8(constants::CUSTOMER_ALGORITHM_SETTINGS_PREFIX) + kind +
           ".xml";
}

bool isTemplateFileName(const std::string& name) {
    // The size test must run before the comparison, as it keeps the subtraction from wrapping
    // below zero, and it refuses a bare `.xml`. Separators are refused so that the name denotes an
    // entry directly in the templates folder. The comparison is case-sensitive, so `.XML` does not
    // pass.
    const std::string extension = ".xml";
    return name.size() > extension.size() && name.find_first_of("/\\") == std::string::npos && name != ".." &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

AddSettingsSession::AddSettingsSession(std::function<bool()> pipelineRunning, std::uint64_t owner)
    : LoggedComponent("GrpcServer"), pipelineRunning_(std::move(pipelineRunning)), owner_(owner) {
    setLogger(getLogger().getSubLogger("AddSettingsCall"));
}

// Returns the status for the answer to this request. Once `finished_` is set, the call sends that
// answer and ends the stream instead of reading again, so a failure recorded by `fail` is not
// followed by another step.
AddSettingsSession::ServerStatus AddSettingsSession::step(const Request& request) {
    switch (request.client_status()) {
    case Request::SENT_LOCATION_INFO:
        if (!refusedWhileRunning()) {
            takeLocation(request);
        }
        break;
    case Request::PROCESSING:
        status_ = Response::READY;
        break;
    case Request::SENT_ALL_DATA:
        if (!refusedWhileRunning()) {
            generateSettingsFile();
            // The deletion comes before the status is chosen because it can fail too, and its
            // failure must turn the answer to FAILED.
            deleteTempFile();
            status_ = code_ == 0 ? Response::SUCCESS : Response::FAILED;
        }
        finished_ = true;
        break;
    case Request::FINISHED:
        // Ends the exchange without generating anything; the last status is repeated.
        finished_ = true;
        break;
    default:  // STARTED, CLIENT_FAILED and unknown values change nothing
        break;
    }
    return status_;
}

bool AddSettingsSession::refusedWhileRunning() {
    // Checked again when all data has come: a play started meanwhile would see its file replaced.
    if (!pipelineRunning_()) {
        return false;
    }
    fail(PIPELINE_RUNNING, "Server side pipeline is running.  Please stop play first.");
    // The uploads are dropped with the refusal, so the client has to send them again in a new
    // exchange.
    deleteTempFile();
    return true;
}

void AddSettingsSession::takeLocation(const Request& request) {
    isSingle_ = request.has_single_sensor_loc();
    std::string text;
    if (isSingle_) {
        single_ = request.single_sensor_loc();
        // The result can be ignored here, because `checkSingleSensorLocation` looks the model up
        // again and refuses an unknown one.
        sensorModelDriver(single_.sensor_model(), driver_);
        text = checkSingleSensorLocation(single_);
    } else {
        // A later location keeps the LiDAR names given before and adds its own.
        const auto earlier = multi_.lidars();
        multi_ = request.multi_sensor_loc();
        auto* lidars = multi_.mutable_lidars();
        lidars->Clear();
        lidars->MergeFrom(earlier);
        lidars->MergeFrom(request.multi_sensor_loc().lidars());
        text = checkMultiSensorLocation(multi_);
    }
    if (!text.empty()) {
        fail(LOCATION_INVALID, text);
        deleteTempFile();
        return;
    }
    status_ = Response::READY;
}

// Chooses the base settings, parses them, converts them for one or several sensors and writes the
// result. No exception derived from `std::exception` and no `Failure` gets out of the main block;
// the outcome is left in `code_`, which `step` reads afterwards.
void AddSettingsSession::generateSettingsFile() {
    const bool keepLocation = !isSingle_ && multi_.keep_location_settings();
    // Camera calibration can only be kept from existing location settings, so this flag is forced
    // to false without them.
    const bool keepCamera = keepLocation && multi_.keep_camera_calibration();
    try {
        std::string templatePath;
        std::string algorithm;
        if (keepLocation) {
            // The location's current file serves as the template here, and `algorithm` stays empty
            // because it is not used on this path.
            templatePath = locationSettingsFile();
            if (!pathExists(templatePath)) {
                throw Failure{TEMPLATE_FAILED, TEMPLATE_FAILURE + std::string(MISSING_TEMPLATE) + ":" + templatePath};
            }
        } else {
            const std::string& name = isSingle_ ? single_.settings_template_name() : multi_.settings_template_name();
            templatePath = toUtf8(constants::SETTINGS_TEMPLATES_FOLDER) + name;
            algorithm = algorithmTemplateFor(name);
            // The folder is tried as it stands first, then below the executable's root. Both paths
            // get the same prefix, so the algorithm file is taken from the same tree as the
            // template.
            if (isTemplateFileName(name) && !pathExists(templatePath)) {
                const std::string program = toUtf8(constants::pellinServerExecutableRootPath());
                templatePath = program + templatePath;
                algorithm = program + algorithm;
            }
            // Catches a refused name as well as a template found in neither place; a refused name
            // is not looked up on disk.
            if (!isTemplateFileName(name) || !pathExists(templatePath)) {
                throw Failure{TEMPLATE_FAILED, TEMPLATE_FAILURE + std::string(MISSING_TEMPLATE)};
            }
        }
        pt::ptree settings;
        try {
            settings_manager::readXmlFile(templatePath, settings, pt::xml_parser::trim_whitespace);
        } catch (const pt::xml_parser_error&) {
            throw Failure{TEMPLATE_FAILED, "Unable to parse settings template file. Is it in the correct format?"};
        }
        if (isSingle_) {
            // A single sensor has no uploaded files and keeps nothing, so both sources are absent
            // and both flags are false.
            SettingsFileProcessor processor(settings, boost::none, boost::none, false, false);
            try {
                processor.setCustomerAlgoSettings(algorithm);
                processor.convertFromSingleSensor(single_.sensor_name(), single_.sensor_host(),
                                                  single_.sensor_group_ip(), driver_);
            } catch (const pt::xml_parser_error& e) {
                throw Failure{TEMPLATE_FAILED, e.what()};
            } catch (const std::exception& e) {
                throw Failure{TEMPLATE_FAILED, std::string("Unable to parse template file:") + e.what()};
            }
            writeLocationSettings(processor.getOutputSettings());
        } else {
            boost::optional<pt::ptree> tazmel;
            boost::optional<pt::ptree> calibration;
            // For a location that passed its checks exactly one of these two is read, and the
            // empty optional later skips its conversion.
            if (multi_.tazmel_settings_available()) {
                tazmel = readTazmel(owner_);
            }
            if (multi_.calibration_file_available()) {
                calibration = readCalibration(owner_, getLogger());
            }
            SettingsFileProcessor processor(settings, tazmel, calibration, keepLocation, keepCamera);
            // Kept location settings retain their own algorithm values, so no template is applied
            // over them.
            if (!keepLocation) {
                try {
                    processor.setCustomerAlgoSettings(algorithm);
                } catch (const std::exception& e) {
                    throw Failure{CONVERSION_FAILED, std::string("Failed to set template file name:") + e.what()};
                }
            }
            const std::vector<std::string> lidars(multi_.lidars().begin(), multi_.lidars().end());
            // The list may be empty, as with Tazmel settings, where the checks do not ask for a
            // lidar; the processor's own list is then left alone.
            if (!lidars.empty()) {
                processor.setLidarsContainer(lidars);
            }
            if (!multi_.world_lidar_name().empty()) {
                processor.setWorldLidar(multi_.world_lidar_name());
            }
            if (tazmel) {
                convertStep("Unable to process input when converting Tazmel settings:",
                            [&] { processor.convertTazmelSettings(); });
            }
            if (calibration) {
                convertStep("Unable to process input when converting calibration data:",
                            [&] { processor.convertVistrelCalibrationSettings(); });
            }
            // Runs after either conversion and before the output is taken, and also with an empty
            // list.
            convertStep("", [&] { processor.updateExclusionZonesLidars(lidars); });
            writeLocationSettings(processor.getOutputSettings());
        }
        getLogger().traceStream() << "Created settings file for location";
    } catch (const Failure& failure) {
        fail(failure.code, failure.text);
    } catch (const std::exception& e) {
        // A step without a text of its own (the processor's construction, its LiDAR list).
        fail(CONVERSION_FAILED, e.what());
    }
}

// Tries both names whichever file was uploaded, and a missing file is no error. An exception is
// recorded as a failure with 13 and skips the remaining names.
void AddSettingsSession::deleteTempFile() {
    try {
        for (const wchar_t* name : {constants::TAZMEL_SETTINGS_TEMP_FILE, constants::CALIBRATION_TEMP_FILE}) {
            const std::string file = locationFile(name);
            if (fs::exists(file)) {
                fs::remove(file);
            }
        }
    } catch (const std::exception& e) {
        fail(CONVERSION_FAILED, e.what());
    }
}

// Records the failure but does not leave the caller, which has to return by itself. The latest
// failure wins: if the deletion after a refused location fails, the client gets 13 and that text
// instead of 3.
void AddSettingsSession::fail(int code, const std::string& text) {
    code_ = code;
    text_ = text;
    status_ = Response::FAILED;
    finished_ = true;
    getLogger().debugStream() << text;
}

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
