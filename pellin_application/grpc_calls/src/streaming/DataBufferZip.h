#pragma once

// One folder's zip archive built step by step: each step adds at most one buffer (1 MiB) of one
// file, so that a recording of many gigabytes never blocks the streaming family's loop for long.
// Files are entries named by their file name alone.
// Threading: one archive per call, on the streaming family's loop.
// Failure mode: a step answers false when a file cannot be read or minizip fails; the archive
// file is left for its owner to remove.

#include <cstddef>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "streaming/ZipWriter.h"

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace streaming {

class DataBufferZip {
public:
    static constexpr std::size_t BUFFER_SIZE = 0x100000;

    explicit DataBufferZip(std::string zipPath);

    void push_file_path(const std::string& path);
    /// Adds one buffer of the first file left (opening it, closing its entry at its end).
    bool compress_one_buffer();
    /// Steps until no file is left; false on a failed step or when none was left at the start.
    bool compress_all_buffers();
    bool finished() const { return files_.empty(); }
    /// Closes the file being added and the archive.
    void zipFileClose();
    const std::string& zipFilePath() const { return zipPath_; }

private:
    std::string zipPath_;
    std::deque<std::string> files_;
    std::unique_ptr<ZipWriter> zip_;
    std::ifstream input_;
    std::vector<char> buffer_;
};

}  // namespace streaming
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
