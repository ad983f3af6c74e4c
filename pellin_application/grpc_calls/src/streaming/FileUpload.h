#pragma once

// One upload's file: the data goes to a temporary file beside the target, which replaces the
// target only once the upload is complete (commit), so that a cut or failed upload leaves no new
// target behind and an old one as it was. Before every chunk the volume's free space is asked: a
// chunk that would leave less than MIN_FREE_BYTES free ends the upload with 8 "Low disk space",
// so no client fills the volume the recorder writes to.
// Threading: one upload belongs to one call on one thread.
// Failure mode: each step answers a status (0 on success); the destructor removes an
// uncommitted temporary file.

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "streaming/TransferNames.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace streaming {

/// The free bytes of the volume of `folder`; what std::filesystem::space answers by default.
using FreeSpaceQuery = std::function<std::uintmax_t(const std::string& folder)>;
FreeSpaceQuery systemFreeSpace();

/// The least the volume keeps free (the recorder's minimum).
inline constexpr std::uintmax_t MIN_FREE_BYTES = 1000000000;
inline constexpr char LOW_DISK_SPACE[] = "Low disk space";

class FileUpload {
public:
    /// `suffix` makes the temporary file's name unique beside the target.
    FileUpload(std::string target, const std::string& suffix, FreeSpaceQuery freeSpace);
    ~FileUpload();
    FileUpload(const FileUpload&) = delete;
    FileUpload& operator=(const FileUpload&) = delete;

    /// Checks that an old target is a regular file (it stays until commit), makes the target's
    /// missing folders below the root and opens the temporary file.
    TransferStatus open(const std::string& name);
    /// Appends one chunk after the space check.
    TransferStatus write(const std::string& data);
    /// Closes the temporary file and renames it onto the target.
    TransferStatus commit();
    /// Closes and removes the temporary file (the target stays as it was).
    void abandon();

    bool isOpen() const { return out_.is_open(); }
    const std::string& temporaryPath() const { return temporary_; }

private:
    std::string target_;
    std::string temporary_;
    FreeSpaceQuery freeSpace_;
    std::ofstream out_;
    bool committed_ = false;
};

}  // namespace streaming
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
