#pragma once

#include <logging_manager/Logger.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace varnello::pellin::modules {

/// Logs a stage's dropped inputs at error level without flooding the log: the first failure at
/// once, later ones at most once per interval, each line with the number dropped since the last.
///
/// Threading: any thread; one mutex around the count and the time of the last line.
class ThrottledErrorLog {
public:
    explicit ThrottledErrorLog(std::chrono::steady_clock::duration interval = std::chrono::seconds(10))
        : interval_(interval) {}

    /// Counts one dropped input of `source` and logs "<what> of '<source>' failed: <error>" when due.
    void report(const Logger& logger, const std::string& what, const std::string& source, const std::string& error) {
        const auto now = std::chrono::steady_clock::now();
        std::uint64_t dropped = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++dropped_;
            total_ += 1;
            if (logged_ && now - last_ < interval_) {
                return;
            }
            logged_ = true;
            last_ = now;
            dropped = dropped_;
            dropped_ = 0;
        }
        logger.errorStream() << what << " of '" << source << "' failed and was dropped: " << error << " (" << dropped
                             << " dropped since the last report)";
    }

    /// Every input reported so far.
    std::uint64_t total() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return total_;
    }

private:
    const std::chrono::steady_clock::duration interval_;
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point last_{};
    std::uint64_t dropped_ = 0;
    std::uint64_t total_ = 0;
    bool logged_ = false;
};

}  // namespace varnello::pellin::modules
