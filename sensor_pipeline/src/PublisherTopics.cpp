/*
 * Maps sensor names to the topics on which their point clouds and poses are published. Loading
 * walks the elements of the "Sensors" settings section and stores the topics configured there. The
 * find methods return a stored topic, or else build one from the sensor name and a fixed suffix. A
 * look-up before loading therefore gives the default and not an error.
 */
#include <sensor_pipeline/PublisherTopics.h>

#include <stdexcept>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

namespace varnello {
namespace sensor_manager {

namespace {

const char* const kOldLayout =
    "Specifying 'Count' and naming sensors 'Sensor0', 'Sensor1', etc. is no longer supported. "
    "Remove 'Count' and rename all sensors to 'Lidar'";

// The topic of every element of that name that has the key, under the element's "name"; an
// earlier entry is never replaced.
void readTopics(SettingsManager& settings, const std::string& element, const char* key,
                std::map<std::string, std::string>& topics) {
    const int count = settings.getChildCount(element);
    for (int i = 0; i < count; ++i) {
        const utils::SettingsPathManager inElement(settings, element, i);
        if (settings.exists(key)) {
            // The "name" is read only for an element that has the key, so an element without a
            // topic may lack a name here.
            topics.emplace(settings.get<std::string>("name"), settings.get<std::string>(key));
        }
    }
}

// Only hyphens are replaced and no leading slash is added: "front-left" with "/pose" gives
// "front_left/pose".
std::string defaultTopic(const std::string& name, const char* suffix) {
    std::string topic = name;
    for (char& c : topic) {
        if (c == '-') {
            c = '_';
        }
    }
    return topic + suffix;
}

std::string findTopic(const std::map<std::string, std::string>& topics, const std::string& name, const char* suffix) {
    const auto found = topics.find(name);
    // A configured topic is returned as written; its hyphens stay.
    return found == topics.end() ? defaultTopic(name, suffix) : found->second;
}

}  // namespace

void PublisherTopics::loadSettings(const std::shared_ptr<SettingsManager>& settings) { buildTopicMaps(settings); }

void PublisherTopics::buildTopicMaps(const std::shared_ptr<SettingsManager>& settings) {
    // Until this object goes out of scope, the keys below are looked up inside "Sensors".
    const utils::SettingsPathManager inSensors(*settings, "Sensors");
    if (settings->exists("Count") || settings->exists("Sensor0")) {
        throw std::runtime_error(kOldLayout);
    }
    // The order decides who wins a shared name: a Lidar entry goes in before one of J9Emulator,
    // Ins or CAN.
    for (const char* element : {"Lidar", "J9Emulator"}) {
        readTopics(*settings, element, "cloudTopic", cloudTopics_);
        readTopics(*settings, element, "poseTopic", poseTopics_);
    }
    for (const char* element : {"Ins", "CAN"}) {
        readTopics(*settings, element, "poseTopic", poseTopics_);
    }
}

std::string PublisherTopics::findCloudTopic(const std::string& name) const {
    return findTopic(cloudTopics_, name, "/pointcloud");
}

std::string PublisherTopics::findPoseTopic(const std::string& name) const {
    return findTopic(poseTopics_, name, "/pose");
}

}  // namespace sensor_manager
}  // namespace varnello
