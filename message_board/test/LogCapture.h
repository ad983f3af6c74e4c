#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <logging_manager/StreamerSink.h>

namespace varnello {
namespace testing {

/// Collects the lines that reach the logging manager while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    std::vector<std::string> lines() const;
    /// True when some line contains every one of the texts.
    bool contains(const std::vector<std::string>& texts) const;

private:
    struct Sink : StreamerSink {
        void sink(const std::string& time, const std::string& levelText, const std::string& text) override;
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Sink> sink_;
};

}  // namespace testing
}  // namespace varnello
