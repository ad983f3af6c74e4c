#pragma once

// A real raw data recorder in a fresh temporary folder, removed afterwards.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <data_recorder/RawDataRecorder.h>

namespace varnello {
namespace rules_test {

struct TemporaryRecorder {
    std::filesystem::path folder;
    std::shared_ptr<data_recorder::RawDataRecorder> recorder;

    TemporaryRecorder() {
        folder = std::filesystem::temp_directory_path() /
                 ("rules-recorder-" + std::to_string(::getpid()) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(folder);
        recorder = std::make_shared<data_recorder::RawDataRecorder>(
            data_recorder::UNCOMPRESSED, 0, folder.wstring(), false, data_recorder::RawDataRecorder::SEGMENT_ON_STOP);
    }
    ~TemporaryRecorder() {
        recorder.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

}  // namespace rules_test
}  // namespace varnello
