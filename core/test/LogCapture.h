/*
 * Collects log lines in memory so that a test can search them. A private sink registered with the
 * logging manager stores each line as "[level] text" while it is active, and the queries work on a
 * copy taken under the sink's mutex. The destructor only switches the sink off, because the
 * manager shares ownership of it and may still call it.
 */
#pragma once

#include <logging_manager/LoggingManager.h>
#include <logging_manager/StreamerSink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varnello {
namespace test {

// Records the log lines written while it lives (the manager keeps the sink, which then goes quiet).
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>())
    {
        LoggingManager::getInstance().addSink(sink_, LogLevel::trace);
    }
    ~LogCapture() { sink_->stop(); }

    std::vector<std::string> lines() const { return sink_->lines(); }

    bool contains(const std::string& part) const
    {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&part](const std::string& line) { return line.find(part) != std::string::npos; });
    }

private:
    class Sink : public StreamerSink {
    public:
        void sink(const std::string&, const std::string& level, const std::string& text) override
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (active_) {
                lines_.push_back("[" + level + "] " + text);
            }
        }
        void stop()
        {
            // Sharing the lock with sink() means that no line can be appended once this call has
            // returned.
            std::lock_guard<std::mutex> lock(mutex_);
            active_ = false;
        }
        std::vector<std::string> lines() const
        {
            std::lock_guard<std::mutex> lock(mutex_);
            return lines_;
        }

    private:
        mutable std::mutex mutex_;
        bool active_ = true;
        std::vector<std::string> lines_;
    };

    std::shared_ptr<Sink> sink_;
};

} // namespace test
} // namespace varnello
