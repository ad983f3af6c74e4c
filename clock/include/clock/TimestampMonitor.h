#pragma once

#include <clock/Clock.h>

#include <logging_manager/LoggedComponent.h>
#include <ytl/Producer.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>

namespace varnello {
class SettingsManager;
}

namespace varnello::clock::modules {

// Gives subscribers a time beat: a background task emits the clock's duration since its reference
// time (nanoseconds) at a set frequency, measured and paced on the clock itself.
class TimestampMonitor : public ytl::Producer<std::uint64_t>, public LoggedComponent {
public:
    struct Settings {
        // Emission period in whole milliseconds.
        std::chrono::milliseconds period{50};
    };

    // Limit set on the clock while stop waits for the loop to end its pending wait.
    static constexpr Clock::Duration STOP_BLOCK_LIMIT = std::chrono::milliseconds(50);

    explicit TimestampMonitor(std::shared_ptr<Clock> clock);
    // Stops the loop; an exception that ended it is logged, never thrown.
    ~TimestampMonitor() override;

    // readTimestampMonitorSettings, then the record; refused while running. The period is never
    // below 1 ms, however high the frequency.
    void loadSettings(SettingsManager& settings);
    // Refused while running; a period below 1 ms becomes 1 ms.
    void loadSettings(const Settings& settings);
    const Settings& settings() const;

    void start();
    // Ends the loop and waits for it; rethrows an exception that ended the loop.
    void stop();

private:
    void loop();

    std::shared_ptr<Clock> clock_;
    Settings settings_;
    std::atomic<bool> running_{false};
    std::future<void> task_;
};

// Reads the key "frequency" (Hz) of the store's current section into a whole millisecond period;
// missing, it keeps the current period. A frequency of 0 or less is refused with a warning and the
// frequency of the current period is used (a current period above one second then stays).
TimestampMonitor::Settings readTimestampMonitorSettings(const SettingsManager& store,
                                                        const TimestampMonitor::Settings& current,
                                                        const Logger& logger);

}  // namespace varnello::clock::modules
