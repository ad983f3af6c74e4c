#pragma once

#include <map>
#include <memory>
#include <string>

namespace varnello {

class SettingsManager;

namespace sensor_manager {

/// The topic names under which a sensor program publishes each sensor's cloud and pose: those of
/// the "Sensors" settings ("cloudTopic" and "poseTopic" of "Lidar" and "J9Emulator" elements,
/// "poseTopic" of "Ins" and "CAN" elements; the first element naming a sensor wins), else the
/// sensor's name with "-" as "_" and "/pointcloud" or "/pose".
///
/// Threads: no lock; filled once, then only read. Failures: the old sensor layout ("Count" or
/// "Sensor0") is a std::runtime_error and adds nothing; a topic without a "name" is the settings
/// store's missing-key error.
class PublisherTopics {
public:
    PublisherTopics() = default;
    virtual ~PublisherTopics() = default;

    void loadSettings(const std::shared_ptr<SettingsManager>& settings);
    std::string findCloudTopic(const std::string& name) const;
    std::string findPoseTopic(const std::string& name) const;

protected:
    void buildTopicMaps(const std::shared_ptr<SettingsManager>& settings);

private:
    std::map<std::string, std::string> cloudTopics_;
    std::map<std::string, std::string> poseTopics_;
};

}  // namespace sensor_manager
}  // namespace varnello
