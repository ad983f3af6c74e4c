#pragma once

// The background filters' settings: each record is read by one free reader (in its own source file,
// the only units of this library that see the settings store), which checks every value; a refused
// value keeps the current one with a warning naming it. The filters' loadSettings are thin wrappers,
// and the models and their tests take the records.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include <background_filter/ProbabilisticBackgroundModel.h>
#include <background_filter/RadialBackgroundModel.h>

class Logger;

namespace varnello {

class SettingsManager;

/// Per ring, one interval of the horizontal angle (radians, both ends included).
using RingRanges = std::unordered_map<std::uint16_t, std::pair<float, float>>;

/// The "BackgroundFilter" keys of the probabilistic filter, relative to the store's current node,
/// each defaulting to its value in `current`. Logs an error for each former key that is no longer
/// read (fadeOutTime, backgroundToForegroundRatio).
ProbabilisticFilterSettings readProbabilisticFilterSettings(const SettingsManager& store,
                                                            const ProbabilisticFilterSettings& current,
                                                            const Logger& logger);

/// The "BackgroundFilter" keys of the radial filter: numAngularBins and distanceBinLength default to
/// their values in `current`, resetInterval to 0 (so a store without it switches resets off).
RadialFilterSettings readRadialFilterSettings(const SettingsManager& store, const RadialFilterSettings& current,
                                              const Logger& logger);

/// The rings of lidarName below the current node (or below `section` when it is not empty):
/// "Lidars.Lidar" entries whose "name" is lidarName and their "Rings.Ring" entries (id, min default
/// -2π, max default 2π); a later entry of a ring replaces the earlier interval. Throws the settings
/// library's error for a "Lidar" without "name" or a "Ring" without a valid "id"; the store's cursor
/// is back where it was in every case.
RingRanges readRingRanges(SettingsManager& store, const std::string& lidarName, const Logger& logger,
                          const std::string& section = std::string());

}  // namespace varnello
