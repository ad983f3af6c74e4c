/*
 * Collects the angular interval configured for each ring of one named lidar. The readers move the
 * store's cursor down through nested path guards and look keys up relative to it, so each guard
 * must outlive the reads below it.
 */
#include <background_filter/SettingsReaders.h>

#include <memory>

#include <settings_manager/SettingsPathManager.h>

#include "SettingsChecks.h"

namespace varnello {

namespace {

constexpr float TWO_PI = 6.2831855f;

void readRings(SettingsManager& store, const Logger& logger, RingRanges& ranges) {
    utils::SettingsPathManager rings(store, "Rings", -1);
    const int count = store.getChildCount("Ring");
    for (int j = 0; j < count; ++j) {
        utils::SettingsPathManager ring(store, "Ring", j);
        // Logging does not end the load: the read of the id below has no default and throws when
        // the key is absent.
        if (!store.exists("id")) {
            logger.errorStream() << "LidarRegionOfInterest::load_settings: When a ring tag is included, at least "
                                    "the ring id has to be provided.";
        }
        const float max = store.get<float>("max", TWO_PI);
        const float min = store.get<float>("min", -TWO_PI);
        const std::uint16_t id = store.get<std::uint16_t>("id");
        // A later entry with the same id replaces the earlier one.
        ranges[id] = std::make_pair(min, max);
    }
}

void readLidars(SettingsManager& store, const std::string& lidarName, const Logger& logger, RingRanges& ranges) {
    if (!store.exists("Lidars")) {
        return;
    }
    utils::SettingsPathManager lidars(store, "Lidars", -1);
    const int count = store.getChildCount("Lidar");
    for (int i = 0; i < count; ++i) {
        utils::SettingsPathManager lidar(store, "Lidar", i);
        // The name is read for every lidar, so an entry without one fails the load even if another
        // lidar is wanted.
        if (store.get<std::string>("name") == lidarName && store.exists("Rings")) {
            readRings(store, logger, ranges);
        }
    }
}

}  // namespace

RingRanges readRingRanges(SettingsManager& store, const std::string& lidarName, const Logger& logger,
                          const std::string& section) {
    RingRanges ranges;
    std::unique_ptr<utils::SettingsPathManager> inSection;
    if (!section.empty()) {
        // Held by pointer so that the section is entered only when named, yet stays entered until
        // the function returns.
        inSection = std::make_unique<utils::SettingsPathManager>(store, section, -1);
    }
    readLidars(store, lidarName, logger, ranges);
    if (ranges.empty()) {
        logger.warnStream() << "LidarRegionOfInterest::load_settings: Created instance "
                            << "without corresponding settings.";
    }
    return ranges;
}

}  // namespace varnello
