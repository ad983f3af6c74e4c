// The pipeline manager in live mode against the loopback sensor simulator: the input's relays fire
// once per event after several builds, also after a rebuild that keeps the input (connection
// change, spun up).

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <message_board/CyberSecurityContract.h>
#include <sim/TcpSensorSimulator.h>

#include "PipelineManagerTestSupport.h"

namespace varnello {
namespace pipeline_manager_test {
namespace {

const char* const HOST = "127.0.0.24";

sim::SimSensorSettings smallSensor() {
    sim::SimSensorSettings settings;
    settings.address = HOST;
    for (int beam = 0; beam < 8; ++beam) {
        settings.scanner.elevations.push_back(static_cast<float>((-14.0 + 4.0 * beam) * M_PI / 180.0));
    }
    settings.scanner.columns = 64;
    settings.scanner.rate = 10.0;
    return settings;
}

std::string liveSettings(const TempFolder& folder) {
    return folder.write("settings.xml", std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><Settings><Sensors>"
                                                    "<Lidar><name>Live</name><host>") +
                                            HOST +
                                            "</host><port>4141</port></Lidar></Sensors><Transforms><Transform>"
                                            "<fromFrameName>Live</fromFrameName><toFrameName>world</toFrameName>"
                                            "<Position><x>0</x><y>0</y><z>2</z></Position>"
                                            "<orientationMethod>EulerYPR</orientationMethod><EulerYPR><yaw>0</yaw>"
                                            "<pitch>0</pitch><roll>0</roll><units>radians</units></EulerYPR>"
                                            "</Transform></Transforms></Settings>");
}

struct Events {
    std::mutex mutex;
    std::map<std::string, int> connected;  // per host, connects
    std::atomic<int> spunUp{0};
};

TEST(PipelineManagerLiveTest, InputRelaysFireOncePerEventAfterSeveralBuildsAndARebuild) {
    messaging::CyberSecurityContract::instance().updateSecureMode(0);
    TempFolder folder;
    const std::string settings = liveSettings(folder);
    sim::TcpSensorSimulator sensor(smallSensor());
    sensor.start();

    PipelineManager manager(std::make_shared<SettingsManager>());
    Events events;
    manager.connectSensorConnectionChange([&](const std::string& host, bool connected) {
        const std::lock_guard<std::mutex> lock(events.mutex);
        events.connected[host] += connected ? 1 : 0;
    });
    manager.connectSensorSpunUp([&](const std::string&) { ++events.spunUp; });
    for (int build = 0; build < 2; ++build) {
        ASSERT_TRUE(manager.initializeLiveModeWithDefaults(settings, true)) << manager.getLastError();
    }
    ASSERT_TRUE(manager.resetTrackable(true)) << manager.getLastError();  // keeps the input and its relays
    ASSERT_TRUE(manager.start(true)) << manager.getLastError();
    EXPECT_TRUE(waitFor([&] { return events.spunUp.load() >= 1; }));
    EXPECT_TRUE(waitFor([&] {
        const std::lock_guard<std::mutex> lock(events.mutex);
        return events.connected[HOST] >= 1;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        const std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(events.connected[HOST], 1);
    }
    EXPECT_EQ(events.spunUp.load(), 1);
    EXPECT_TRUE(manager.getRulesEnabled());
    EXPECT_FALSE(manager.getPTZEnabled());
    EXPECT_FALSE(manager.getWeatherAlertEnabled());
    EXPECT_EQ(manager.getSensorNames(PipelineManager::SensorType::Lidar), std::vector<std::string>{"Live"});
    EXPECT_TRUE(manager.stop(true));
    sensor.stop();
}

}  // namespace
}  // namespace pipeline_manager_test
}  // namespace varnello
