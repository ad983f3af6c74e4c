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

// A fresh folder below the system's temporary folder, removed with its content at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnello-logging-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string file(const std::string& name) const { return (path / name).string(); }

    std::filesystem::path path;
};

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
