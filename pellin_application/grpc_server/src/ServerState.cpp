#include <pellin_application/grpc_server/ServerState.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <pellin/rules_events/FileLoggers.h>
#include <pellin_application/orchestration/PellinConstants.h>
#include <settings_manager/ReplacingFile.h>
#include <settings_manager/Utf8.h>

namespace varnello {
namespace pellin {
namespace grpc_server {

namespace {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

constexpr fs::perms STATE_FILE_PERMISSIONS =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

std::string floatText(float value) {
    std::ostringstream text;
    text << std::setprecision(9) << value;
    return text.str();
}

const char* boolText(bool value) { return value ? "true" : "false"; }

pt::ptree stateTree(const ServerStateRecord& record) {
    pt::ptree state;
    state.put("mode", record.mode);
    state.put("settings_file", record.settingsFile);
    state.put("replay_path", record.replayPath);
    state.put("record_path", record.recordPath);
    state.put("start_time", floatText(record.startTime));
    state.put("replay_factor", floatText(record.replayFactor));
    state.put("start_paused", boolText(record.startPaused));
    state.put("compression_level", record.compressionLevel);
    state.put("track_csv_file", record.trackCsvFile);
    state.put("output_trackable_points", boolText(record.outputTrackablePoints));
    state.put("version", record.version);
    state.put("is_capturing", boolText(record.isCapturing));
    state.put("is_paused", boolText(record.isPaused));
    state.put("configuration_client_port_number", record.configurationClientPort);
    state.put("monitor_client_port_number", record.monitorClientPort);
    return state;
}

void writeDocument(std::ostream& out, const pt::ptree& document) {
    pt::write_xml(out, document, pt::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
}

// "true"/"false" and "1"/"0"; anything else is the default.
bool boolValue(const pt::ptree& document, const char* path, bool fallback) {
    const boost::optional<std::string> text = document.get_optional<std::string>(path);
    if (!text) {
        return fallback;
    }
    if (*text == "true" || *text == "1") {
        return true;
    }
    if (*text == "false" || *text == "0") {
        return false;
    }
    return fallback;
}

// The document of a text, whitespace trimmed; parse errors as the property tree raises them.
pt::ptree parseDocument(const std::string& text, int flags) {
    if (text.size() > MAX_SERVER_STATE_FILE_BYTES) {
        throw std::runtime_error("the server state file is larger than " +
                                 std::to_string(MAX_SERVER_STATE_FILE_BYTES) + " bytes");
    }
    std::istringstream input(text);
    pt::ptree document;
    pt::read_xml(input, document, flags);
    return document;
}

// The file's text, at most one byte more than the largest that is read (so that size is refused).
std::string fileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        throw std::runtime_error("cannot open " + path);
    }
    std::string text(MAX_SERVER_STATE_FILE_BYTES + 1, '\0');
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

bool fileExists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

std::string serverStateFilePath() {
    return toUtf8(pellinServerRootPathLog()) + toUtf8(pellin_constants::SERVER_STATE_FILE);
}

std::string recordingsFolder() {
    return toUtf8(pellinServerRootPathLog()) + toUtf8(pellin_constants::DATASETS_FOLDER) + "/";
}

std::string recordingName(int mode, const std::string& replayPath, const std::string& recordings) {
    if (mode != 1 || replayPath.size() <= recordings.size() || replayPath.compare(0, recordings.size(), recordings) != 0) {
        return std::string();
    }
    return replayPath.substr(recordings.size());
}

std::string formatServerState(const ServerStateRecord& record) {
    pt::ptree document;
    document.add_child("state", stateTree(record));
    std::ostringstream text;
    writeDocument(text, document);
    return text.str();
}

ServerStateRecord parseServerState(const std::string& text) {
    const pt::ptree document = parseDocument(text, pt::xml_parser::trim_whitespace);
    ServerStateRecord record;
    record.mode = document.get<int>("state.mode");
    record.settingsFile = document.get<std::string>("state.settings_file");
    record.replayPath = document.get<std::string>("state.replay_path");
    record.recordPath = document.get<std::string>("state.record_path");
    record.startTime = document.get<float>("state.start_time", 0.0f);
    record.replayFactor = document.get<float>("state.replay_factor", 1.0f);
    record.startPaused = boolValue(document, "state.start_paused", false);
    record.compressionLevel = document.get<int>("state.compression_level", 0);
    record.trackCsvFile = document.get<std::string>("state.track_csv_file");
    record.outputTrackablePoints = boolValue(document, "state.output_trackable_points", false);
    record.isCapturing = boolValue(document, "state.is_capturing", false);
    return record;
}

ServerStateReport parseServerStateReport(const std::string& text, const std::string& recordings) {
    pt::ptree document;
    try {
        document = parseDocument(text, pt::xml_parser::trim_whitespace);
    } catch (const pt::xml_parser_error& error) {
        throw std::runtime_error(error.what());
    }
    ServerStateReport report;
    report.mode = document.get<int>("state.mode", 0);
    report.isCapturing = boolValue(document, "state.is_capturing", false);
    report.isPaused = boolValue(document, "state.is_paused", false);
    report.settingsFile = document.get<std::string>("state.settings_file");
    report.yrecName = recordingName(report.mode, document.get<std::string>("state.replay_path"), recordings);
    return report;
}

ServerStateFile::ServerStateFile(std::string path) : LoggedComponent("GrpcServer"), path_(std::move(path)) {}

void ServerStateFile::update(ServerStatePipeline* pipeline) {
    if (pipeline == nullptr) {
        logger.warnStream() << "Failed to update server state file since the pipeline "
                            << "hasn't initialized";
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const bool existed = fileExists(path_);
    try {
        pt::ptree document;
        if (existed) {
            document = parseDocument(fileText(path_), 0);
            // A document without `state` is no state file: it is left as it is.
            document.get_child("state") = stateTree(pipeline->current());
        } else {
            document.add_child("state", stateTree(pipeline->current()));
        }
        // A new file replaces the old one only once it is complete, so a crash never leaves a
        // truncated state behind.
        settings_files::ReplacingFile file(path_);
        if (!file.isOpen()) {
            if (!existed) {
                logger.warnStream() << "Failed to create Server State File: "
                                    << "Could not create server state file";
                return;
            }
            throw std::runtime_error("cannot open file " + path_);
        }
        writeDocument(file.stream(), document);
        if (!file.setPermissions(STATE_FILE_PERMISSIONS) || !file.close() || !file.replaceTarget()) {
            throw std::runtime_error("cannot write file " + path_);
        }
    } catch (const std::exception& error) {
        logger.warnStream() << "Error occured while updating server status file; What:" << error.what();
    }
}

ServerStateReport ServerStateFile::read(ServerStatePipeline* pipeline) {
    if (pipeline == nullptr) {
        throw std::runtime_error("Server pipeline is not running");
    }
    if (!fileExists(path_)) {
        update(pipeline);
        if (!fileExists(path_)) {
            throw std::runtime_error("Server State File cannot be created at " + path_);
        }
    }
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        text = fileText(path_);
    }
    ServerStateReport report = parseServerStateReport(text, recordingsFolder());
    report.configureClientPort = pipeline->configurationClientPort();
    report.monitorClientPort = pipeline->monitorClientPort();
    return report;
}

RestoreOutcome ServerStateFile::restore(ServerStatePipeline* pipeline) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pipeline == nullptr) {
        logger.debugStream() << "Failed to restore server state from file: "
                             << "PipelineManager hasn't initialized";
        return RestoreOutcome::Failed;
    }
    if (!fileExists(path_)) {
        logger.debugStream() << "Server state file doesn't exists";
        return RestoreOutcome::NothingRestored;
    }
    try {
        const ServerStateRecord record = parseServerState(fileText(path_));
        if (record.settingsFile.empty()) {
            logger.warnStream() << "Uninitialized settings file path, skip recovery";
            return RestoreOutcome::NothingRestored;
        }
        if (record.mode == 1) {
            logger.warnStream() << "Skipped recovery from Playback Mode";
            return RestoreOutcome::NothingRestored;
        }
        if (!pipeline->initialize(record)) {
            logger.warnStream() << "Failed to initialize PipelineManager";
            return RestoreOutcome::Failed;
        }
        if (record.isCapturing) {
            pipeline->start();
        }
        logger.debugStream() << "Restored from server state file";
        return RestoreOutcome::Restored;
    } catch (const std::exception& error) {
        logger.warnStream() << "Error occured while parsing server state file. What:" << error.what();
        removeLocked();
        return RestoreOutcome::NothingRestored;
    }
}

void ServerStateFile::remove() {
    std::lock_guard<std::mutex> lock(mutex_);
    removeLocked();
}

void ServerStateFile::removeLocked() {
    try {
        if (fileExists(path_) && !fs::remove(path_)) {
            throw std::runtime_error("Failed to remove Server State File:" + path_);
        }
    } catch (const std::exception& error) {
        logger.warnStream() << error.what();
    }
}

}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
