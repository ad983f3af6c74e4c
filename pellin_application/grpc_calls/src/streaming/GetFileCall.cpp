/*
 * Streams one file to a client, packing a folder into a temporary zip first where the requested
 * kind calls for it. The call advances in passes through sendServiceResponse: read the request,
 * add archive buffers, send file_info, then send one data chunk per pass until the file is
 * exhausted. Which stage comes next follows from the members zip_ and infoSent_, so they must
 * change in that order. Two resources outlive single passes, the temporary archive file and the
 * reservation of its name, and the destructor gives back whatever is still held.
 */
#include "streaming/GetFileCall.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

#include <pellin/rules_events/FileLoggers.h>
#include <pellin_application/grpc_server/GRPCServerFileMonitor.h>
#include <pellin_application/orchestration/PellinConstants.h>
#include <settings_manager/Utf8.h>

#include "streaming/DataBufferZip.h"
#include "streaming/TransferNames.h"

#include "CallPaths.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace streaming {

namespace fs = std::filesystem;
namespace constants = pellin_constants;

namespace {

// Serves as the status for low disk space before archiving and for a read error while sending too,
// not for failed archives alone.
constexpr int FAILED_ZIP = 10;
constexpr char USER_ACCESS_LOG[] = "user.access.log";
constexpr char USER_ACTIVITY_LOG_FILE[] = "userLogs/user.activity.log";

// Names are appended straight to this path, so it has to end with a separator.
std::string root() { return toUtf8(pellinServerRootPathLog()); }

/// A new empty file of its own in `folder` for the archive of `archiveName` ("" when none can be
/// made): mkstemp makes it exclusively, so that it never is a file a user keeps there (such as a
/// "<folder>.zip" of their own, which the archive's name would meet).
std::string newArchiveFile(const std::string& folder, const std::string& archiveName) {
    std::string path = folder + "." + archiveName + ".download-XXXXXX";
    // mkstemp overwrites the six X characters in place, which is why it gets the string's own
    // buffer. For the folder "/data/" and the archive name "a.zip" the result is
    // "/data/.a.zip.download-" plus six characters.
    const int descriptor = ::mkstemp(&path[0]);
    if (descriptor < 0) {
        return {};
    }
    ::close(descriptor);
    return path;
}

}  // namespace

GetFileCall::GetFileCall(GrpcAsyncServer* server, const APIPermission& permission, std::size_t chunkKiB,
                         FreeSpaceQuery freeSpace)
    : AsyncGrpcServerRequest(server, permission), chunkKiB_(chunkKiB), freeSpace_(std::move(freeSpace)) {}

// The writer and the reader close before the archive file is removed, and the name is released
// last, so the next download of the folder can reserve it only after this one has cleaned up.
GetFileCall::~GetFileCall() {
    zip_.reset();
    if (file_.is_open()) {
        file_.close();
    }
    removeArchive();
    releaseArchive();
}

std::unique_ptr<GrpcServerRequest> GetFileCall::newObject() {
    return std::make_unique<GetFileCall>(parent(), apiPermission(), chunkKiB_, freeSpace_);
}

void GetFileCall::sendServiceRequest() { service().RequestGetFile(&context(), &responder(), cq(), cq(), tagPointer()); }

// Removes the archive file but leaves the name's reservation to the destructor.
void GetFileCall::cancel() {
    if (file_.is_open()) {
        file_.close();
    }
    zip_.reset();
    removeArchive();
    GrpcServerRequest::cancel();
}

void GetFileCall::sendServiceResponse() {
    if (callStatus() == READ_READY) {
        getLogger().traceStream() << "Read()";
        responder().Read(&request(), tagPointer());
        return;
    }
    // An unfinished archive is stepped before anything else is looked at. For a recording with one
    // file of 2.5 MiB, the first pass sets up the archive and adds 1 MiB, the next two add 1 MiB
    // and 0.5 MiB, and the fourth opens the archive and sends file_info.
    if (zip_ && !zip_->finished()) {
        if (zip_->compress_one_buffer()) {
            setCallStatus(CONTINUE_PROCESS);
            return;
        }
        // No file_info has gone out at this point, as zip_ is dropped before it is sent; the call
        // ends with the status alone.
        done_ = true;
        setResultStatus(FAILED_ZIP, "Failed to create zip file for Yrec: " + requestedName_);
        finish(resultStatus());
        return;
    }
    if (!infoSent_) {
        if (!prepareFileTransfer()) {
            setWaitForStreamingWrite(true);
            setCallStatus(CONTINUE_PROCESS);
            return;
        }
        setCallStatus(CONTINUE_WRITE);
        setWaitForStreamingWrite(true);
        zip_.reset();  // the archive file stays until it is sent
        sendFileInfo();
        return;
    }
    sendChunk();
}

void GetFileCall::sendFileInfo() {
    // Moves the next pass on to the chunks. When preparation failed before a file was opened, the
    // size and the chunk count go out as 0.
    infoSent_ = true;
    protobuf::FileChunk info;
    auto& fileInfo = *info.mutable_file_info();
    fileInfo.set_file_type(request().file_info().file_type());
    fileInfo.set_file_name(reportedName_);
    fileInfo.set_file_size(fileSize_);
    fileInfo.set_chunk_count(chunkCount_);
    responder().Write(info, tagPointer());
}

void GetFileCall::sendChunk() {
    // The file is read straight into the chunk message, which stays between chunks: Write
    // serialises it at once, so its bytes' buffer is taken again by the next chunk instead of one
    // allocation and one more copy of a chunk each time.
    std::string& data = *chunk_.mutable_raw_data()->mutable_data();
    std::size_t read = 0;
    try {
        if (file_.is_open()) {
            // Back to full size each time, because the previous chunk may have been cut to the
            // bytes it held.
            data.resize(chunkBytes());
            file_.read(&data[0], static_cast<std::streamsize>(data.size()));
            read = static_cast<std::size_t>(file_.gcount());
            // Only badbit counts as an error: a short last read sets eofbit and failbit as well,
            // yet its bytes are valid and must be sent.
            if (file_.bad()) {
                throw std::runtime_error("Couldn't read file " + reportedName_);
            }
        }
    } catch (const std::exception& e) {
        file_.close();
        setResultStatus(FAILED_ZIP, e.what());
        getLogger().debugStream() << e.what();
        finish(resultStatus());
        return;
    }
    // The end shows as a read of no bytes, so a file of 2.5 MiB takes three chunks and a fourth
    // pass that finishes. An empty file ends here without a data chunk.
    done_ = read == 0;
    if (done_) {
        finish(grpc::Status::OK);
        file_.close();
        removeArchive();
        getLogger().traceStream() << "Finished writing";
        return;
    }
    data.resize(read);
    chunk_.mutable_raw_data()->set_chunk_index(nextIndex_++);
    getLogger().traceStream() << "next chunk_index:" << nextIndex_ << "; num_read_bytes:" << read / 1024;
    responder().Write(chunk_, tagPointer());
    getLogger().traceStream() << "Wrote chunk";
}

// Runs again once a stepwise archive is complete. The request is checked anew, but the zip_ that
// is already set keeps the folder from being archived a second time.
bool GetFileCall::prepareFileTransfer() {
    if (!request().has_file_info()) {
        setResultStatus(grpc::StatusCode::INVALID_ARGUMENT, "Couldn't find request file information");
        return true;
    }
    const int type = request().file_info().file_type();
    const bool recording = type == RECORDING_YREC_FILE_KIND;
    const bool archive = recording || type == USER_ACTIVITY_LOG_KIND || type == ZONE_VIOLATION_LOG_KIND;
    if (!archive && type != LOG_FILE_KIND && type != GENERAL_FILE_KIND) {
        setResultStatus(grpc::StatusCode::INVALID_ARGUMENT, "Unsupported file type");
        getLogger().debugStream() << "Unsupported file type";
        return true;
    }
    const std::string base = recording ? toUtf8(constants::DATASETS_FOLDER) : std::string();
    const TransferName checked = checkTransferName(request().file_info().file_name(), base);
    if (checked.status.code != 0) {
        setResultStatus(checked.status.code, checked.status.text);
        return true;
    }
    const std::string& name = checked.name;
    requestedName_ = name;
    getLogger().traceStream() << "Got GetFile request: " << name;
    if (type == LOG_FILE_KIND) {
        const std::string serverLog = toUtf8(constants::SERVER_LOG_FILE);
        std::error_code error;
        // An empty name, or one that is no regular file below the root, falls back to the server
        // log; the client is told the name of the file it really gets.
        const bool own = !name.empty() && fs::is_regular_file(root() + name, error);
        reportedName_ = own ? name : serverLog;
        return openFile(root() + reportedName_);
    }
    if (type == GENERAL_FILE_KIND) {
        if (name == USER_ACCESS_LOG || name == USER_ACTIVITY_LOG_FILE) {
            setResultStatus(grpc::StatusCode::INVALID_ARGUMENT,
                            "Unsupported request. Use USER_ACTIVITY_LOG for the API instead.");
            return false;
        }
        reportedName_ = name;
        return openFile(root() + name);
    }
    const std::string baseFolder = recording ? root() + base + "/" : root();
    if (!zip_) {
        // Looked up before a name is reserved or a file created; a single reserved entry refuses
        // the whole folder.
        const std::string reserved = reservedEntryOf(baseFolder + name, base.empty() ? name : base + "/" + name);
        if (!reserved.empty()) {
            setResultStatus(grpc::StatusCode::PERMISSION_DENIED, reservedNameText(name + "/" + reserved));
            return true;
        }
        if (!compressFolder(name, type, baseFolder)) {
            setResultStatus(FAILED_ZIP,
                            (recording ? "Failed to create zip file for YRec " : "Failed to create zip file for ") +
                                name);
            // True lets the caller send file_info for a recording despite the failure; for the two
            // log kinds false holds it back.
            return recording;
        }
    }
    if (!zip_->finished()) {
        return false;
    }
    return openFile(archivePath_);
}

bool GetFileCall::openFile(const std::string& path) {
    if (!pathExists(path)) {
        setResultStatus(grpc::StatusCode::NOT_FOUND, "File " + reportedName_ + " not found");
        getLogger().traceStream() << "File " << path << " not found";
        return true;
    }
    if (zip_) {
        // A zip's central directory is written at its end, so the archive must be closed before it
        // is opened for reading and its size is taken.
        zip_->zipFileClose();
    }
    file_.open(path, std::ios::binary);
    if (!file_) {
        setResultStatus(grpc::StatusCode::PERMISSION_DENIED,
                        "Couldn't open file " + reportedName_ + " due to " + std::strerror(errno));
        return true;
    }
    std::error_code error;
    fileSize_ = fs::file_size(path, error);
    const std::uint64_t chunk = chunkBytes();
    // Rounds up: at 1 MiB per chunk, 2.5 MiB gives 3, exactly 1 MiB gives 1 and an empty file 0.
    // The chunk size must be above 0.
    chunkCount_ = static_cast<std::uint32_t>((fileSize_ + chunk - 1) / chunk);
    return true;
}

bool GetFileCall::compressFolder(const std::string& name, int fileType, const std::string& base) {
    const std::string source = base + name + "/";
    const std::string archiveName = archiveNameOf(name);
    reportedName_ = archiveName;
    GRPCServerFileMonitor& monitor = GRPCServerFileMonitor::getInstance();
    const std::uint64_t owner = uid();
    // The archive's name stays reserved while it is built and sent, so that one folder is archived
    // for one download at a time.
    if (!monitor.tryLockFile(fileType, archiveName, owner)) {
        setResultStatus(grpc::StatusCode::PERMISSION_DENIED, monitor.getLastError());
        getLogger().traceStream() << monitor.getLastError();
        return false;
    }
    release_ = [fileType, archiveName, owner] {
        GRPCServerFileMonitor::getInstance().unlockFile(fileType, archiveName, owner);
    };
    const auto failed = [this] {
        zip_.reset();
        removeArchive();
        releaseArchive();
        return false;
    };
    archivePath_ = newArchiveFile(base, archiveName);
    if (archivePath_.empty()) {
        setResultStatus(grpc::StatusCode::INTERNAL, "Couldn't create the archive of " + name);
        return failed();
    }
    try {
        zip_ = std::make_unique<DataBufferZip>(archivePath_);
        std::uintmax_t total = 0;
        std::error_code error;
        for (fs::directory_iterator entry(source, error), end; !error && entry != end; entry.increment(error)) {
            std::error_code kindError;
            if (entry->is_regular_file(kindError)) {
                zip_->push_file_path(entry->path().string());
                total += entry->file_size(kindError);
            }
        }
        // Asks for twice the folder's unpacked size before any data is packed: files of 30 GB in
        // total need 60 GB free. Only files directly in the folder are counted and packed, not
        // those in subfolders.
        if (freeSpace_(root()) < 2 * total) {
            setResultStatus(FAILED_ZIP, LOW_DISK_SPACE);
            return failed();
        }
        // A recording gets just its first buffer here and the rest in later passes; a log folder
        // is packed to its end within this call.
        if (fileType == RECORDING_YREC_FILE_KIND) {
            zip_->compress_one_buffer();
        } else {
            while (!zip_->finished() && zip_->compress_one_buffer()) {
            }
            if (!zip_->finished()) {
                return failed();
            }
        }
        return true;
    } catch (const std::exception& e) {
        setResultStatus(grpc::StatusCode::INTERNAL, e.what());
        return failed();
    }
}

// Clearing release_ makes a second call do nothing, as when the destructor follows a failed setup.
void GetFileCall::releaseArchive() {
    if (release_) {
        release_();
        release_ = nullptr;
    }
}

// Clearing the path makes repeated calls harmless, since the end of sending, cancel, a failed
// setup and the destructor can each get here; an error in removing the file is ignored.
void GetFileCall::removeArchive() {
    if (!archivePath_.empty()) {
        std::error_code error;
        fs::remove(archivePath_, error);
        archivePath_.clear();
    }
}

}  // namespace streaming
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
