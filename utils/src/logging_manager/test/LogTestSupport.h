#pragma once

// Helpers shared by the logging tests: temporary folders and a fixture that gives each test a
// clean main streamer holding a capture sink.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <logging_manager/testing/TempFolder.h>

inline std::string readFile(const std::string& path) {
    std::ifstream input(path);
    std::stringstream content;
    content << input.rdbuf();
    return content.str();
}

inline std::vector<std::string> readLines(const std::string& path) {
    std::ifstream input(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(input, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The part of a line after the time stamp, "[level] name: text".
inline std::string withoutTime(const std::string& line) {
    std::string::size_type open = line.find('[');
    return open == std::string::npos ? line : line.substr(open);
}

// Each test starts with the main streamer holding only a capture sink at trace and the default
// level at info, and leaves the manager that way for the next one.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager.setDefaultLogLevel(LogLevel::info);
        manager.clearSinks();
        manager.addSink(capture, LogLevel::trace);
    }
    void TearDown() override {
        manager.clearSinks();
        manager.setDefaultLogLevel(LogLevel::info);
    }

    LoggingManager& manager = LoggingManager::getInstance();
    std::shared_ptr<LogCapture> capture = std::make_shared<LogCapture>();
};
