/*
 * Turns a loop frequency in Hz into a whole number of milliseconds per pass, replacing values
 * outside 1 to 1000 with a warning instead of failing.
 */
#include <pellin/front_end/LoopTiming.h>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

namespace varnello::pellin::modules {

namespace {
constexpr int MAX_FREQUENCY = 1000;
}  // namespace

std::int64_t loopPeriodMs(int frequency, const Logger& logger) {
    if (frequency < 1) {
        logger.warnStream() << "Invalid frequency of " << frequency << " Hz. Using default frequency of "
                            << DEFAULT_LOOP_FREQUENCY << " Hz instead";
        frequency = DEFAULT_LOOP_FREQUENCY;
    } else if (frequency > MAX_FREQUENCY) {
        logger.warnStream() << "Invalid frequency of " << frequency << " Hz. Using frequency of " << MAX_FREQUENCY
                            << " Hz instead";
        frequency = MAX_FREQUENCY;
    }
    // Integer division drops the remainder: 30 Hz gives 33 ms, 400 Hz gives 2 ms. The cap at 1000
    // Hz keeps the result from reaching 0.
    return 1000 / frequency;
}

std::int64_t readLoopPeriodMs(SettingsManager& settings, const Logger& logger) {
    utils::SettingsPathManager section(settings, "TrackerPipeline");
    return loopPeriodMs(settings.get<int>("frequency", DEFAULT_LOOP_FREQUENCY), logger);
}

}  // namespace varnello::pellin::modules
