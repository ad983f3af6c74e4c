#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>

#include <logging_manager/LoggedComponent.h>

namespace varnello {

class SettingsManager;

// For one LiDAR, a set of its rings with one interval of the horizontal angle each (radians, both
// ends included). The probabilistic background filter keeps one: missing returns inside it never
// count as free space.
//
// Threading: none of its own; loaded once, then only read. Failures: load_settings throws the
// settings library's missing-key or bad-value error for a "Lidar" entry without "name" or a
// "Ring" entry without a valid "id"; the settings cursor is back where it was in every case.
class LidarRegionOfInterest : public LoggedComponent {
public:
    LidarRegionOfInterest() = default;
    // The rings of a LiDAR as readRingRanges (background_filter/SettingsReaders.h) gives them.
    LidarRegionOfInterest(std::string lidarName, std::unordered_map<std::uint16_t, std::pair<float, float>> rings)
        : ringRanges(std::move(rings)), lidarName(std::move(lidarName)) {}

    // Reads, below the current node, "Lidars.Lidar" entries whose "name" is lidarName and their
    // "Rings.Ring" entries (id, min default -2π, max default 2π); a later entry of a ring replaces
    // the earlier interval. A wrapper of readRingRanges.
    void load_settings(const std::shared_ptr<SettingsManager>& settings, std::string lidarName);

    bool contains(std::uint16_t ring) const { return ringRanges.count(ring) != 0; }
    // The angle is compared as given, not reduced to one turn; a NaN angle is never inside.
    bool contains(std::uint16_t ring, float angle) const {
        const auto it = ringRanges.find(ring);
        return it != ringRanges.end() && it->second.first <= angle && angle <= it->second.second;
    }

    friend std::ostream& operator<<(std::ostream& out, const LidarRegionOfInterest& region);

private:
    std::unordered_map<std::uint16_t, std::pair<float, float>> ringRanges;
    std::string lidarName;
};

}  // namespace varnello
