#pragma once

// The log capture of the settings tests: the program's capture installed once as the only sink,
// with the library's loggers at trace, so every line is seen.

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>

namespace varnello {
namespace test {

// Call before creating the stores whose lines a test reads.
inline LogCapture& settingsLog() {
    static LogCapture& capture = []() -> LogCapture& {
        LoggingManager& manager = LoggingManager::getInstance();
        manager.addLogger("SettingsManager", LogLevel::trace);
        manager.addLogger("JsonValidator", LogLevel::trace);
        manager.clearSinks();
        return LogCapture::instance();
    }();
    return capture;
}

}  // namespace test
}  // namespace varnello
