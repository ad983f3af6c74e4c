/*
 * Registers a sink with the logging manager for the life of an object and lets a test read the
 * collected lines back; a mutex guards them, as lines may arrive on another thread.
 */
#include "LogCapture.h"

#include <algorithm>

#include <logging_manager/LoggingManager.h>

namespace varnello {
namespace testing {

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    LoggingManager::getInstance().addSink(sink_, LogLevel::trace);
}

LogCapture::~LogCapture() { LoggingManager::getInstance().clearSinks(); }

void LogCapture::Sink::sink(const std::string&, const std::string& levelText, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back("[" + levelText + "] " + text);
}

// Returns a copy made under the lock, so the caller can walk it while more lines arrive.
std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(sink_->mutex);
    return sink_->lines;
}

bool LogCapture::contains(const std::vector<std::string>& texts) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const std::string& line) {
        return std::all_of(texts.begin(), texts.end(),
                           [&](const std::string& text) { return line.find(text) != std::string::npos; });
    });
}

}  // namespace testing
}  // namespace varnello
