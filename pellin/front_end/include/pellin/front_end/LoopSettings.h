#pragma once

#include <logging_manager/Logger.h>

#include <cstdint>

namespace varnello {
class SettingsManager;
}

namespace varnello::pellin::modules {

/// The tracker frequency without settings, in hertz.
constexpr int DEFAULT_LOOP_FREQUENCY = 10;
/// The highest loop frequency, in hertz: above it a whole-millisecond period would be 0.
constexpr int MAX_LOOP_FREQUENCY = 1000;

/// The settings of a fixed-rate loop (the combine and merge loops, the regulators of the tracking
/// chains): "TrackerPipeline"/"frequency", in whole hertz, always within 1 to 1,000.
struct LoopSettings {
    int frequency = DEFAULT_LOOP_FREQUENCY;

    /// The period in whole milliseconds (3 Hz gives 333).
    std::int64_t periodMs() const { return 1000 / frequency; }
    /// The period in whole nanoseconds (3 Hz gives 333,333,333).
    std::int64_t periodNs() const { return 1000000000LL / frequency; }
};

/// How a reader words what it replaces. The loops' wording: a text that is no integer counts as
/// 10 Hz without a word; below 1 Hz "Invalid frequency of f Hz. Using default frequency of 10 Hz
/// instead". The single LiDAR's tracking chain: a text that is no integer is warned "Invalid
/// frequency value in settings. Using default frequency of 10 Hz instead."; below 1 Hz "Invalid
/// tracker pipeline frequency of f Hz. Using default frequency of 10 Hz instead". Both warn above
/// 1,000 Hz "Invalid frequency of f Hz. Using frequency of 1000 Hz instead" and take 1,000.
enum class FrequencyWording { loop, trackerChain };

/// Reads "TrackerPipeline"/"frequency" below the settings' current path (the section is entered
/// and left; a missing key is 10 Hz), warns on logger as wording says and returns the record with
/// the frequency in bounds. The cursor is back where it was on return, also when a read throws.
LoopSettings readLoopSettings(SettingsManager& settings, const Logger& logger,
                              FrequencyWording wording = FrequencyWording::loop);

}  // namespace varnello::pellin::modules
