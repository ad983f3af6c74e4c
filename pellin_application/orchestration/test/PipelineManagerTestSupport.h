#pragma once

// What the pipeline manager's tests share: a temporary folder, a settings file written from text,
// and bounded waits.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <pellin_application/orchestration/PipelineManager.h>
#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pipeline_manager_test {

using pellin::modules::PipelineManager;

/// A folder of its own under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("pipeline_manager_test_" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    /// Writes the text into the file and returns its path.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream out(path_ / name);
        out << text;
        return file(name);
    }

private:
    std::filesystem::path path_;
};

/// Polls the condition every 10 ms until it holds or the limit passes; the last answer.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::unique_ptr<PipelineManager> makeManager() {
    return std::make_unique<PipelineManager>(std::make_shared<SettingsManager>());
}

}  // namespace pipeline_manager_test
}  // namespace varnello
