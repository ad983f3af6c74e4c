/*
 * Keeps one minizip handle and one flag for an entry in progress. Data flows openEntry, then write
 * as often as needed, then closeEntry, and a second entry is refused until the first is closed.
 * Whatever path ends the archive, close finishes a still open entry first and then nulls the
 * handle, which makes a second close, including the destructor's, harmless.
 */
#include "streaming/ZipWriter.h"

#include <zip.h>

#include <limits>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace streaming {

namespace {
constexpr int COMPRESSION_LEVEL = 4;
}  // namespace

ZipWriter::ZipWriter(const std::string& path) : handle_(zipOpen64(path.c_str(), APPEND_STATUS_CREATE)) {}

ZipWriter::~ZipWriter() { close(); }

bool ZipWriter::openEntry(const std::string& name) {
    if (handle_ == nullptr || entryOpen_) {
        return false;
    }
    zip_fileinfo info{};
    entryOpen_ = zipOpenNewFileInZip64(handle_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                       COMPRESSION_LEVEL, 1) == ZIP_OK;
    return entryOpen_;
}

bool ZipWriter::write(const char* data, std::size_t size) {
    // The length is narrowed to unsigned for minizip, so a larger block is refused rather than cut
    // short.
    if (!entryOpen_ || size > std::numeric_limits<unsigned>::max()) {
        return false;
    }
    return zipWriteInFileInZip(handle_, data, static_cast<unsigned>(size)) == ZIP_OK;
}

bool ZipWriter::closeEntry() {
    if (!entryOpen_) {
        return false;
    }
    entryOpen_ = false;
    return zipCloseFileInZip(handle_) == ZIP_OK;
}

bool ZipWriter::close() {
    if (handle_ == nullptr) {
        return true;
    }
    if (entryOpen_) {
        closeEntry();
    }
    const bool closed = zipClose(handle_, nullptr) == ZIP_OK;
    handle_ = nullptr;
    return closed;
}

}  // namespace streaming
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
