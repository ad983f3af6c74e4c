#pragma once

// What the pipeline manager's tests share: a temporary folder, a settings file written from text,
// and bounded waits.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <pellin_application/orchestration/PipelineManager.h>
#include <logging_manager/testing/TempFolder.h>
#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pipeline_manager_test {

using pellin::modules::PipelineManager;

using TempFolder = ::TempFolder;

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
