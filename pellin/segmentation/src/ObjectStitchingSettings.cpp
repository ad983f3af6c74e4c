#include <pellin/segmentation/ObjectStitching.h>

#include <limits>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

// An unsigned key through the property tree's typed read: text that does not parse completely, or
// that lies beyond 64 bits, gives the fallback. A negative text, which the stream read would wrap
// ("-1" to 2^64 - 1), gives the fallback too.
std::uint64_t readUnsigned(const boost::property_tree::ptree& rules, const char* key, std::uint64_t fallback) {
    const boost::optional<std::uint64_t> value = rules.get_optional<std::uint64_t>(key);
    if (!value) {
        return fallback;
    }
    const std::string text = rules.get<std::string>(key);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '-' && *value != 0) {
        return fallback;
    }
    return *value;
}

}  // namespace

std::uint64_t secondsToNanoseconds(std::uint64_t seconds, std::uint64_t perSecond) {
    if (perSecond != 0 && seconds > std::numeric_limits<std::uint64_t>::max() / perSecond) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return seconds * perSecond;
}

ObjectStitchingParams readObjectStitchingParams(const SettingsManager& settings) {
    ObjectStitchingParams params;
    params.minDistanceThreshold = params.defaultMinDistanceThreshold;
    params.addZombiesToTrackables = params.defaultAddZombiesToTrackables;
    params.classificationCheck = params.defaultClassificationCheck;
    std::uint64_t seconds = params.defaultDeadTimeThreshold;
    if (auto rules = settings.getChildOptional("Rules")) {
        params.minDistanceThreshold =
            rules->get<float>("stitching_distance_threshold", params.defaultMinDistanceThreshold);
        seconds = readUnsigned(*rules, "stitching_dead_time_threshold", params.defaultDeadTimeThreshold);
        params.addZombiesToTrackables =
            rules->get<bool>("stitching_add_dead_objects_to_trackable", params.defaultAddZombiesToTrackables);
        params.classificationCheck = Classification(
            readUnsigned(*rules, "stitching_classification_type_check", params.defaultClassificationCheck.to_ulong()));
    }
    params.deadTimeThreshold = secondsToNanoseconds(seconds, params.nanosecondsPerSecond);
    return params;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
