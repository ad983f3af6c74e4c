#pragma once

// Helpers shared by the logging tests: a sink that records what reaches it, temporary folders,
// and a fixture that gives each test a clean main streamer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/StreamerSink.h>

// Records every message as the line a stream sink would write.
class CaptureSink : public StreamerSink {
public:
  void sink(const std::string& time, const std::string& levelText, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex);
    times.push_back(time);
    lines.push_back(time + " [" + levelText + "] " + text);
    messages.push_back("[" + levelText + "] " + text);
  }
  std::vector<std::string> getMessages() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages;
  }
  std::vector<std::string> getLines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  std::vector<std::string> getTimes() {
    std::lock_guard<std::mutex> lock(mutex);
    return times;
  }

private:
  std::mutex mutex;
  std::vector<std::string> times;
  std::vector<std::string> lines;
  std::vector<std::string> messages;
};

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
  std::shared_ptr<CaptureSink> capture = std::make_shared<CaptureSink>();
};
