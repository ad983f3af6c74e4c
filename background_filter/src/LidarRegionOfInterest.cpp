/*
 * Loads one LiDAR's horizontal angle interval per ring from the settings and lists the intervals
 * in the debug log.
 */
#include <background_filter/LidarRegionOfInterest.h>

#include <sstream>

#include <background_filter/SettingsReaders.h>

namespace varnello {

void LidarRegionOfInterest::load_settings(const std::shared_ptr<SettingsManager>& settings, std::string name) {
    lidarName = std::move(name);
    // Replaces the whole map: a ring absent from the new settings loses its earlier interval.
    ringRanges = readRingRanges(*settings, lidarName, logger);
    std::ostringstream listing;
    listing << *this;
    logger.debugStream() << listing.str();
}

std::ostream& operator<<(std::ostream& out, const LidarRegionOfInterest& region) {
    out << "LidarRegionOfInterest: " << region.lidarName << std::endl;
    // The map is unordered, so rings may be listed in any order.
    for (const auto& entry : region.ringRanges) {
        out << "\t\tring: " << entry.first << "  range: <" << entry.second.first << ", " << entry.second.second << ">"
            << std::endl;
    }
    return out;
}

}  // namespace varnello
