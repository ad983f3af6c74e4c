#include <background_filter/LidarRegionOfInterest.h>

#include <sstream>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

namespace varnello {

namespace {
constexpr float TWO_PI = 6.2831855f;
}

void LidarRegionOfInterest::load_settings(const std::shared_ptr<SettingsManager>& settings, std::string name) {
    lidarName = std::move(name);
    SettingsManager& store = *settings;
    if (store.exists("Lidars")) {
        utils::SettingsPathManager lidars(store, "Lidars", -1);
        const int count = store.getChildCount("Lidar");
        for (int i = 0; i < count; ++i) {
            utils::SettingsPathManager lidar(store, "Lidar", i);
            if (store.get<std::string>("name") == lidarName && store.exists("Rings")) {
                loadRings(store);
            }
        }
    }
    if (ringRanges.empty()) {
        logger.warnStream() << "LidarRegionOfInterest::load_settings: Created instance "
                            << "without corresponding settings.";
    }
    std::ostringstream listing;
    listing << *this;
    logger.debugStream() << listing.str();
}

void LidarRegionOfInterest::loadRings(SettingsManager& store) {
    utils::SettingsPathManager rings(store, "Rings", -1);
    const int count = store.getChildCount("Ring");
    for (int j = 0; j < count; ++j) {
        utils::SettingsPathManager ring(store, "Ring", j);
        if (!store.exists("id")) {
            logger.errorStream() << "LidarRegionOfInterest::load_settings: When a ring tag is included, at least "
                                    "the ring id has to be provided.";
        }
        const float max = store.get<float>("max", TWO_PI);
        const float min = store.get<float>("min", -TWO_PI);
        const std::uint16_t id = store.get<std::uint16_t>("id");
        ringRanges[id] = std::make_pair(min, max);
    }
}

std::ostream& operator<<(std::ostream& out, const LidarRegionOfInterest& region) {
    out << "LidarRegionOfInterest: " << region.lidarName << std::endl;
    for (const auto& entry : region.ringRanges) {
        out << "\t\tring: " << entry.first << "  range: <" << entry.second.first << ", " << entry.second.second << ">"
            << std::endl;
    }
    return out;
}

}  // namespace varnello
