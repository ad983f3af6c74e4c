/*
 * Turns small XML settings into topic names and checks which ones a sensor gets: a configured
 * topic if its entry has one, otherwise a default built from its name. Each topic test writes a
 * Sensors section through the shared helper, hands the settings to loadSettings and then queries
 * by name, so loading has to come before the lookups it should affect. A last test covers the slot
 * table of the sensor interface, which uses no settings.
 */
#include <sensor_pipeline/PublisherTopics.h>
#include <sensor_pipeline/SensorInterface.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <settings_manager/SettingsManager.h>

using varnello::SettingsManager;
using varnello::sensor_manager::PublisherTopics;
using varnello::sensor_manager::SensorInterface;

namespace {

// The file name carries the process id, so test processes running side by side do not overwrite
// each other's settings. The stream is a temporary and closes at the end of its statement, so the
// text is complete on disk before loadXML reads it. Once loaded, the file is no longer needed and
// is removed.
std::shared_ptr<SettingsManager> topicSettings(const std::string& sensors) {
    const std::string path = ::testing::TempDir() + "topics_" + std::to_string(::getpid()) + ".xml";
    std::ofstream(path) << "<Settings><Sensors>" << sensors << "</Sensors></Settings>";
    auto settings = std::make_shared<SettingsManager>();
    EXPECT_TRUE(settings->loadXML(path));
    std::remove(path.c_str());
    return settings;
}

}  // namespace

TEST(PublisherTopicsTest, ConfiguredTopicsAndDefaultsFromTheName) {
    PublisherTopics topics;
    topics.loadSettings(topicSettings(
        "<Lidar><name>front-left</name></Lidar>"
        "<Lidar><name>roof</name><cloudTopic>roof/cloud</cloudTopic><poseTopic>roof/where</poseTopic></Lidar>"
        "<Lidar><name>roof</name><cloudTopic>second/cloud</cloudTopic></Lidar>"
        "<J9Emulator><name>j9</name><cloudTopic>emulated</cloudTopic></J9Emulator>"
        "<Ins><name>ins-1</name><poseTopic>ins/pose</poseTopic></Ins>"
        "<CAN><name>can</name><poseTopic>can/pose</poseTopic></CAN>"));
    struct Case {
        const char* name;
        std::string cloud;
        std::string pose;
    };
    // A default is the name with '-' turned into '_' plus a fixed ending, so "front-left" gives
    // "front_left/pointcloud". Cloud and pose fall back separately: "ins-1" configures its pose
    // topic and still gets the default cloud topic.
    const std::vector<Case> cases = {
        {"front-left", "front_left/pointcloud", "front_left/pose"},
        {"roof", "roof/cloud", "roof/where"},  // the first element naming it wins
        {"j9", "emulated", "j9/pose"},
        {"ins-1", "ins_1/pointcloud", "ins/pose"},
        {"can", "can/pointcloud", "can/pose"},
        {"Roof", "Roof/pointcloud", "Roof/pose"},  // names match with their case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(topics.findCloudTopic(c.name), c.cloud);
        EXPECT_EQ(topics.findPoseTopic(c.name), c.pose);
    }
}

TEST(PublisherTopicsTest, TheOldLayoutAndATopicWithoutNameAreRefused) {
    // A valid entry follows each old marker, so the test also shows that its topic "t" is not
    // taken over when the section is refused.
    for (const std::string old : {"<Count>1</Count>", "<Sensor0/>"}) {
        PublisherTopics topics;
        const auto settings = topicSettings(old + "<Lidar><name>a</name><cloudTopic>t</cloudTopic></Lidar>");
        try {
            topics.loadSettings(settings);
            ADD_FAILURE() << "accepted " << old;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Specifying 'Count' and naming sensors 'Sensor0', 'Sensor1', etc. is no longer supported. Remove "
                      "'Count' and rename all sensors to 'Lidar'");
        }
        EXPECT_EQ(topics.findCloudTopic("a"), "a/pointcloud");  // nothing added
        EXPECT_FALSE(settings->exists("Lidar"));                // the cursor is back at the root
    }
    // A topic without a name could not be found by any lookup, so loading throws instead of
    // skipping the entry.
    PublisherTopics topics;
    EXPECT_ANY_THROW(topics.loadSettings(topicSettings("<Lidar><cloudTopic>t</cloudTopic></Lidar>")));
}

TEST(SensorInterfaceTest, ALookupOfAnUnsetNameLeavesAnEmptyEntryThatALaterSetReplaces) {
    SensorInterface sensors;
    EXPECT_FALSE(sensors.lookupLidarSlot("front"));
    int clouds = 0;
    sensors.setLidarSlot("front", [&](SensorInterface::Cloud) { ++clouds; });
    ASSERT_TRUE(sensors.lookupLidarSlot("front"));
    // The slot is looked up again after the set; a result kept from before it is not covered here.
    sensors.lookupLidarSlot("front")(SensorInterface::Cloud());
    EXPECT_EQ(clouds, 1);
    EXPECT_FALSE(sensors.timeSlot());
    std::uint64_t time = 0;
    sensors.setTimeSlot([&](std::uint64_t now) { time = now; });
    sensors.timeSlot()(42);
    EXPECT_EQ(time, 42U);
}
