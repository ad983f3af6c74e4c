/*
 * Packs queued files into one zip archive in steps of at most one buffer, where the open input
 * stream marks a file in progress and the queue's front names it, so a file leaves the queue only
 * after its last byte went to the writer.
 */
#include "streaming/DataBufferZip.h"

#include <filesystem>
#include <utility>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace streaming {

DataBufferZip::DataBufferZip(std::string zipPath)
    : zipPath_(std::move(zipPath)), zip_(std::make_unique<ZipWriter>(zipPath_)) {
    if (zip_->isOpen()) {
        buffer_.resize(BUFFER_SIZE);
    }
}

void DataBufferZip::push_file_path(const std::string& path) { files_.push_back(path); }

bool DataBufferZip::compress_one_buffer() {
    if (files_.empty() || !zip_->isOpen()) {
        return false;
    }
    if (!input_.is_open()) {
        input_.open(files_.front(), std::ios::binary);
        if (!input_ || !zip_->openEntry(std::filesystem::path(files_.front()).filename().string())) {
            input_.close();
            return false;
        }
    }
    input_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    const auto read = static_cast<std::size_t>(input_.gcount());
    if (read > 0 && !zip_->write(buffer_.data(), read)) {
        return false;
    }
    // The peek finds the file's end in the same step: a file of exactly 1 MiB takes one step
    // instead of two, one of 2.5 MiB takes three, and an empty file becomes an empty entry in one.
    if (input_.good() && input_.peek() != std::char_traits<char>::eof()) {
        return true;
    }
    files_.pop_front();
    input_.close();
    return zip_->closeEntry();
}

bool DataBufferZip::compress_all_buffers() {
    if (files_.empty()) {
        return false;
    }
    while (!files_.empty()) {
        if (!compress_one_buffer()) {
            return false;
        }
    }
    return true;
}

void DataBufferZip::zipFileClose() {
    if (input_.is_open()) {
        input_.close();
    }
    zip_->close();
}

}  // namespace streaming
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
