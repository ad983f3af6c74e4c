#include <clock/TimestampMonitor.h>

#include <algorithm>

#include <settings_manager/SettingsManager.h>

namespace varnello::clock::modules {

namespace {

constexpr std::int64_t MS_PER_SECOND = 1000;

}  // namespace

TimestampMonitor::Settings readTimestampMonitorSettings(const SettingsManager& store,
                                                        const TimestampMonitor::Settings& current,
                                                        const Logger& logger) {
    TimestampMonitor::Settings read = current;
    // A period of a current record below 1 ms counts as 1 ms, so the division is safe.
    const std::int64_t currentMs = std::max<std::int64_t>(current.period.count(), 1);
    const int defaultFrequency = static_cast<int>(MS_PER_SECOND / currentMs);
    int frequency = store.get<int>("frequency", defaultFrequency);
    if (frequency <= 0) {
        logger.warnStream() << "Invalid timestamp monitor frequency of " << frequency
                            << " Hz. Using default frequency of " << defaultFrequency << " Hz instead";
        frequency = defaultFrequency;
    }
    if (frequency <= 0) {
        // A period above one second has no whole frequency: it stays as it is.
        return read;
    }
    // Frequencies above 1000 Hz would round to a 0 ms period (the monitor makes that 1 ms).
    read.period = std::chrono::milliseconds(MS_PER_SECOND / frequency);
    return read;
}

}  // namespace varnello::clock::modules
