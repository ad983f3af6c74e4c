/*
 * Supplies the time text that Streamer passes to its sinks with each record, either a UTC stamp or
 * an empty text, and creates the strategy that belongs to a kind.
 */
#include <logging_manager/StreamerStrategy.h>

#include <ctime>

std::string StreamerStrategyLogger::formatTime() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    // The result is the length without the terminator, 19 for "2026-03-01 08:15:02".
    std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &utc);
    return std::string(text, length);
}

std::string StreamerStrategySyslog::formatTime() { return std::string(); }

std::unique_ptr<StreamerStrategy> makeStreamerStrategy(LogStrategy kind) {
    switch (kind) {
    case LogStrategy::syslog:
        return std::make_unique<StreamerStrategySyslog>();
    case LogStrategy::rolling:
        return std::make_unique<StreamerStrategyRolling>();
    default:
        return std::make_unique<StreamerStrategyLogger>();
    }
}
