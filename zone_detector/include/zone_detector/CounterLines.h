#pragma once

#include <zone_detector/CounterLine.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace varnello {

class SettingsManager;

namespace filter {
namespace detection {

// The server's counter lines by name, with an overall switch, stored under the root node
// "CounterLines". Any thread may call: the mutex guards the lines (never held across a settings
// store call), the switch is atomic. Callers that need several lines at once take `clone()`.
class CounterLines : public LoggedComponent {
public:
    CounterLines() = default;
    CounterLines(const CounterLines&) = delete;
    CounterLines& operator=(const CounterLines&) = delete;

    bool enabled() const { return enabled_.load(); }
    void setEnabled(bool enabled) { enabled_.store(enabled); }

    std::size_t size() const;
    bool find(const std::string& name) const;
    bool erase(const std::string& name);
    // Adds the line, or replaces the one of the same name and returns false.
    bool insert(const CounterLine& line);
    std::map<std::string, CounterLine> clone() const;

    // Replaces the lines with those of the settings. A line that cannot be read is skipped with an
    // error line and the others are loaded; never throws.
    void load(SettingsManager& settings);
    // Writes the node, and the whole settings document when `file` is not empty; logs and
    // rethrows any failure.
    void save(SettingsManager& settings, const std::string& file) const;

private:
    bool insert_(const CounterLine& line);
    void traceLine(const char* operation, bool found, const std::string& name) const;

    std::atomic<bool> enabled_{true};
    mutable std::mutex mutex_;
    std::map<std::string, CounterLine> lines_;
};

}  // namespace detection
}  // namespace filter
}  // namespace varnello
