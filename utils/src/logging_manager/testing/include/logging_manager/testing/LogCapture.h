#pragma once

// Test support: sinks that record the lines reaching the logging manager (or any streamer), so
// that a test can look for what was logged.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/StreamerSink.h>

// One line as it reached a sink.
struct CapturedLine {
    std::string time;
    std::string level;  // "trace", "debug", "info", "warn", "error"
    std::string text;   // logger name, ": " and the message

    // "[level] text", the line a stream sink writes after the time stamp.
    std::string message() const { return "[" + level + "] " + text; }
};

// Records every line that reaches it until stopped; lines may arrive from any thread.
class LogCapture : public StreamerSink {
public:
    // The capture of the whole test program, added to the logging manager at trace on first use.
    static LogCapture& instance() {
        static const std::shared_ptr<LogCapture> capture = [] {
            auto sink = std::make_shared<LogCapture>();
            LoggingManager::getInstance().addSink(sink, LogLevel::trace);
            return sink;
        }();
        return *capture;
    }

    void sink(const std::string& time, const std::string& levelText, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (recording_) {
            lines_.push_back({time, levelText, text});
        }
    }

    // Records nothing more; a streamer that still holds the sink finds it quiet.
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        recording_ = false;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

    std::vector<CapturedLine> captured() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    // Every line as "[level] name: message".
    std::vector<std::string> messages() const {
        return collect([](const CapturedLine& line) { return line.message(); });
    }

    // Every line as a stream sink writes it: "time [level] name: message".
    std::vector<std::string> lines() const {
        return collect([](const CapturedLine& line) { return line.time + " " + line.message(); });
    }

    std::vector<std::string> times() const {
        return collect([](const CapturedLine& line) { return line.time; });
    }

    // The messages of one logger at one level, without the "name: " prefix.
    std::vector<std::string> messagesOf(const std::string& level, const std::string& loggerName) const {
        std::vector<std::string> result;
        const std::string prefix = loggerName + ": ";
        for (const CapturedLine& line : captured()) {
            if (line.level == level && line.text.compare(0, prefix.size(), prefix) == 0) {
                result.push_back(line.text.substr(prefix.size()));
            }
        }
        return result;
    }

    // True when that logger wrote exactly that message at that level.
    bool contains(const std::string& level, const std::string& loggerName, const std::string& message) const {
        const std::vector<std::string> all = messagesOf(level, loggerName);
        return std::find(all.begin(), all.end(), message) != all.end();
    }

    // How many lines contain the part in their "[level] name: message".
    std::size_t count(const std::string& part) const {
        const std::vector<std::string> all = messages();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

    bool contains(const std::string& part) const { return count(part) > 0; }

    // True when one line contains every one of the parts in its "[level] name: message".
    bool containsAll(const std::vector<std::string>& parts) const {
        const std::vector<std::string> all = messages();
        return std::any_of(all.begin(), all.end(), [&](const std::string& line) {
            return std::all_of(parts.begin(), parts.end(),
                               [&](const std::string& part) { return line.find(part) != std::string::npos; });
        });
    }

private:
    template <typename Format>
    std::vector<std::string> collect(Format format) const {
        std::vector<std::string> result;
        for (const CapturedLine& line : captured()) {
            result.push_back(format(line));
        }
        return result;
    }

    mutable std::mutex mutex_;
    bool recording_ = true;
    std::vector<CapturedLine> lines_;
};

// Records the lines logged through the logging manager while it lives: its sink is added at trace
// on construction and stops recording when the capture goes (the manager keeps the quiet sink).
class ScopedLogCapture {
public:
    ScopedLogCapture() : sink_(std::make_shared<LogCapture>()) {
        LoggingManager::getInstance().addSink(sink_, LogLevel::trace);
    }
    ~ScopedLogCapture() { sink_->stop(); }
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    std::vector<std::string> messages() const { return sink_->messages(); }
    std::size_t count(const std::string& part) const { return sink_->count(part); }
    bool contains(const std::string& part) const { return sink_->contains(part); }
    bool containsAll(const std::vector<std::string>& parts) const { return sink_->containsAll(parts); }

private:
    std::shared_ptr<LogCapture> sink_;
};
