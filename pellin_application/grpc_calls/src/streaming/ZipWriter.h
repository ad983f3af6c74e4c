#pragma once

// A zip archive written entry by entry with minizip: a new archive (an old one at the path is
// replaced), deflate level 4, zip64 entries (recordings pass 4 GiB). minizip stays in the source.
// Threading: one writer per archive, one thread at a time.
// Failure mode: every operation answers false when minizip fails; the destructor closes.

#include <cstddef>
#include <string>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace streaming {

class ZipWriter {
public:
    explicit ZipWriter(const std::string& path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    bool isOpen() const { return handle_ != nullptr; }
    bool openEntry(const std::string& name);
    bool write(const char* data, std::size_t size);
    bool closeEntry();
    /// Writes the central directory and closes the archive; later calls do nothing.
    bool close();

private:
    void* handle_ = nullptr;
    bool entryOpen_ = false;
};

}  // namespace streaming
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
