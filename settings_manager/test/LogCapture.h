#pragma once

// Collects the log lines of the settings library for the tests: installed once as the only sink,
// with the library's loggers at trace, so every line is seen.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/StreamerSink.h>

namespace varnello {
namespace test {

struct LogLine {
  std::string level;
  std::string text;  // logger name, ": " and the message
};

class LogCapture : public StreamerSink {
public:
  // The capture sink; call before creating the stores whose lines a test reads.
  static LogCapture& instance() {
    static std::shared_ptr<LogCapture> capture = install();
    return *capture;
  }

  void sink(const std::string&, const std::string& levelText, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({levelText, text});
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

  std::vector<LogLine> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // The messages of one logger at one level, without the "name: " prefix.
  std::vector<std::string> messages(const std::string& level, const std::string& loggerName) const {
    std::vector<std::string> result;
    const std::string prefix = loggerName + ": ";
    for (const LogLine& line : lines()) {
      if (line.level == level && line.text.compare(0, prefix.size(), prefix) == 0) {
        result.push_back(line.text.substr(prefix.size()));
      }
    }
    return result;
  }

  bool contains(const std::string& level, const std::string& loggerName, const std::string& message) const {
    const auto all = messages(level, loggerName);
    return std::find(all.begin(), all.end(), message) != all.end();
  }

private:
  static std::shared_ptr<LogCapture> install() {
    auto capture = std::make_shared<LogCapture>();
    LoggingManager& manager = LoggingManager::getInstance();
    manager.addLogger("SettingsManager", LogLevel::trace);
    manager.addLogger("JsonValidator", LogLevel::trace);
    manager.clearSinks();
    manager.addSink(capture, LogLevel::trace);
    return capture;
  }

  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

}  // namespace test
}  // namespace varnello
