/*
 * Writes uploaded chunks to a hidden file next to the target and swaps it in by a rename. The
 * steps run as open, any number of writes, then commit, and each returns a status that stays empty
 * on success. Only a successful commit sets the flag that keeps the destructor from cleaning up.
 */
#include "streaming/FileUpload.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "CallPaths.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace streaming {

namespace fs = std::filesystem;

FreeSpaceQuery systemFreeSpace() {
    return [](const std::string& folder) -> std::uintmax_t {
        std::error_code error;
        const fs::space_info space = fs::space(folder, error);
        // An unknown free space counts as none: the upload stops instead of filling the volume.
        return error ? 0 : space.available;
    };
}

FileUpload::FileUpload(std::string target, const std::string& suffix, FreeSpaceQuery freeSpace)
    : target_(std::move(target)), freeSpace_(std::move(freeSpace)) {
    const fs::path path(target_);
    temporary_ = (path.parent_path() / ("." + path.filename().string() + ".upload-" + suffix)).string();
}

FileUpload::~FileUpload() {
    if (!committed_) {
        abandon();
    }
}

TransferStatus FileUpload::open(const std::string& name) {
    std::error_code error;
    // symlink_status looks at the link itself, so a symbolic link is refused even when it leads to
    // a regular file; a missing target passes.
    const fs::file_status status = fs::symlink_status(target_, error);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        return {transfer_status::INVALID_ARGUMENT, "Invalid file path: not file "};
    }
    // The old target stays until the rename of commit replaces it: a refused chunk, a full volume
    // or a cut stream leaves it as it was.
    const std::string folderError = makeFolderBelowRoot(fs::path(temporary_).parent_path().string());
    if (!folderError.empty()) {
        return {transfer_status::PERMISSION_DENIED, "Couldn't create or open file " + name + ": " + folderError};
    }
    out_.open(temporary_, std::ios::binary | std::ios::trunc);
    if (!out_) {
        return {transfer_status::PERMISSION_DENIED, "Couldn't create or open file " + name};
    }
    return {};
}

TransferStatus FileUpload::write(const std::string& data) {
    const std::uintmax_t available = freeSpace_(fs::path(temporary_).parent_path().string());
    // The first comparison keeps the unsigned subtraction from wrapping. With 1,000,500,000 bytes
    // free, a chunk of 500,000 bytes still passes and one of 500,001 is refused.
    if (available < MIN_FREE_BYTES || available - MIN_FREE_BYTES < data.size()) {
        return {transfer_status::RESOURCE_EXHAUSTED, LOW_DISK_SPACE};
    }
    out_.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out_) {
        return {transfer_status::INTERNAL, "Couldn't write file chunk"};
    }
    return {};
}

TransferStatus FileUpload::commit() {
    out_.close();
    std::error_code error;
    // Closing flushes the buffered bytes, so a late write error shows in the stream only now; the
    // rename runs only if there was none, and an incomplete file cannot replace the target.
    if (!out_ || (fs::rename(temporary_, target_, error), error)) {
        abandon();
        return {transfer_status::INTERNAL, "Couldn't complete file " + fs::path(target_).filename().string()};
    }
    committed_ = true;
    return {};
}

void FileUpload::abandon() {
    if (out_.is_open()) {
        out_.close();
    }
    std::error_code error;
    fs::remove(temporary_, error);
}

}  // namespace streaming
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
