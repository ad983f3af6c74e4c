/*
 * Keeps the server's running state in an XML file, so that a later start can bring the pipeline
 * back to it. An update takes a record from the pipeline and writes it out, a read turns the file
 * into a report, and a restore feeds the file back into the pipeline. One mutex guards the file's
 * contents across these operations and removal. Updating and removing log their failures and carry
 * on, reading throws, and restoring answers with an outcome.
 */
#include <pellin_application/grpc_server/ServerState.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <pellin/rules_events/FileLoggers.h>
#include <pellin_application/orchestration/PellinConstants.h>
#include <settings_manager/ReplacingFile.h>
#include <settings_manager/Utf8.h>

#include "ServerStateTree.h"

namespace varnello {
namespace pellin {
namespace grpc_server {

namespace {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

// Mode 0644: the owner may write, everyone may read.
constexpr fs::perms STATE_FILE_PERMISSIONS =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// The file's text, at most one byte more than the largest that is read (so that size is refused).
std::string fileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        throw std::runtime_error("cannot open " + path);
    }
    std::string text(MAX_SERVER_STATE_FILE_BYTES + 1, '\0');
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    // Cut to what was really read; the buffer was sized for the largest case, and its unused zero
    // bytes would otherwise reach the parser.
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

// The link itself is examined, not its target, so a dangling symbolic link counts as existing. An
// error other than "not found" gives an unknown status, which counts as absent instead of
// throwing.
bool fileExists(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

std::string serverStateFilePath() {
    return toUtf8(pellinServerRootPathLog()) + toUtf8(pellin_constants::SERVER_STATE_FILE);
}

// The closing slash matters: recordingName strips this text as a prefix, so a replay path of this
// folder plus "run1" yields "run1" and not "/run1".
std::string recordingsFolder() {
    return toUtf8(pellinServerRootPathLog()) + toUtf8(pellin_constants::DATASETS_FOLDER) + "/";
}

ServerStateFile::ServerStateFile(std::string path) : LoggedComponent("GrpcServer"), path_(std::move(path)) {}

// The pipeline is queried while mutex_ is held. As std::mutex is not recursive, current() must not
// call back into this object on the same thread.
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
            // Blanks are kept (flags 0), and only the `state` element is replaced below, so other
            // top-level content of the file carries over. A file that does not parse throws here
            // and stays untouched, whereas restore would delete it.
            document = detail::parseStateDocument(fileText(path_), 0);
            // A document without `state` is no state file: it is left as it is.
            document.get_child("state") = detail::stateTree(pipeline->current());
        } else {
            document.add_child("state", detail::stateTree(pipeline->current()));
        }
        // A new file replaces the old one only once it is complete, so a crash never leaves a
        // truncated state behind.
        settings_files::ReplacingFile file(path_);
        // Both cases end as a warning and leave the target alone; the throw goes to the handler
        // below.
        if (!file.isOpen()) {
            if (!existed) {
                logger.warnStream() << "Failed to create Server State File: "
                                    << "Could not create server state file";
                return;
            }
            throw std::runtime_error("cannot open file " + path_);
        }
        detail::writeStateDocument(file.stream(), document);
        // The order counts, and the first failure stops the chain: the target is replaced only
        // after the permissions are set and the close has succeeded.
        if (!file.setPermissions(STATE_FILE_PERMISSIONS) || !file.close() || !file.replaceTarget()) {
            throw std::runtime_error("cannot write file " + path_);
        }
    } catch (const std::exception& error) {
        logger.warnStream() << "Error occured while updating server status file; What:" << error.what();
    }
}

// Throws std::runtime_error when there is no pipeline or no file can be made; parse errors and
// missing text elements also reach the caller as exceptions.
ServerStateReport ServerStateFile::read(ServerStatePipeline* pipeline) {
    if (pipeline == nullptr) {
        throw std::runtime_error("Server pipeline is not running");
    }
    if (!fileExists(path_)) {
        // Called before the lock is taken, because update locks mutex_ itself. It reports failure
        // only in the log, hence the second look at the file.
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
    // The ports come from the live pipeline, not from the numbers recorded in the file, which may
    // date from an earlier run.
    report.configureClientPort = pipeline->configurationClientPort();
    report.monitorClientPort = pipeline->monitorClientPort();
    return report;
}

// Failed means there is no pipeline or it refused the record; an absent, unusable or deliberately
// skipped file gives NothingRestored. The lock is held through initialize and start, so neither
// may call update, read or remove on this object from the same thread.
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
        // A record taken while the pipeline was not running has no settings file filled in, so a
        // server that was idle when its state was saved ends here.
        if (record.settingsFile.empty()) {
            logger.warnStream() << "Uninitialized settings file path, skip recovery";
            return RestoreOutcome::NothingRestored;
        }
        if (record.mode == 1) {
            logger.warnStream() << "Skipped recovery from Playback Mode";
            return RestoreOutcome::NothingRestored;
        }
        // A false return keeps the state file, while an exception from anywhere in this block,
        // initialize and start included, goes to the handler that deletes it.
        if (!pipeline->initialize(record)) {
            // The start fails, and so would every later one while this file stays (a recorded
            // settings file that is gone, say): the line says which file and the way out.
            logger.errorStream() << "Failed to initialize PipelineManager from the server state file " << path_
                                 << " (settings file " << record.settingsFile
                                 << "); removing the state file starts afresh";
            return RestoreOutcome::Failed;
        }
        if (record.isCapturing) {
            pipeline->start();
        }
        logger.debugStream() << "Restored from server state file";
        return RestoreOutcome::Restored;
    } catch (const std::exception& error) {
        logger.warnStream() << "Error occured while parsing server state file. What:" << error.what();
        // The unlocked variant, since this thread already holds mutex_ and calling remove() would
        // lock it again.
        removeLocked();
        return RestoreOutcome::NothingRestored;
    }
}

void ServerStateFile::remove() {
    std::lock_guard<std::mutex> lock(mutex_);
    removeLocked();
}

// The caller must hold mutex_. Failures are logged and not passed on, so a caller cannot tell
// whether the file is gone.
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
