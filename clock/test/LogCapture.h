#pragma once

#include <logging_manager/LoggingManager.h>
#include <logging_manager/StreamerSink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Collects the lines written through the logging manager, so that tests can look for a text.
class LogCapture : public StreamerSink {
public:
    // The one capture of the test program, added to the manager on first use.
    static LogCapture& instance()
    {
        static const std::shared_ptr<LogCapture> capture = [] {
            auto sink = std::make_shared<LogCapture>();
            LoggingManager::getInstance().addSink(sink, LogLevel::trace);
            return sink;
        }();
        return *capture;
    }

    void sink(const std::string&, const std::string& levelText, const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(levelText + " " + text);
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

    // How many captured lines contain the text.
    std::size_t count(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
