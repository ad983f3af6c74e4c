#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <sensor_pipeline/Application.h>
#include <sensor_pipeline/SensorInterface.h>

#include "ApplicationFixture.h"

namespace varnello {
namespace sensor_manager {
namespace {

using namespace std::chrono_literals;
using testing::CommandLine;
using testing::eventually;
using testing::RECORDING_START_NS;
using testing::ScratchFolder;
using testing::transform;

constexpr std::size_t FRAMES = 20;  // per sensor, 10 Hz

std::string lidars(const std::string& extra = "") {
    return "<Sensors>" + extra + "<Lidar><name>alpha</name></Lidar><Lidar><name>beta</name></Lidar></Sensors>";
}

// What an interface received, from the application's threads.
struct Received {
    std::mutex mutex;
    std::map<std::string, std::vector<std::uint64_t>> stamps;  // per sensor
    std::vector<std::uint64_t> times;
    std::vector<std::string> staticFrames;
    std::vector<Pose> poses;
    std::atomic<int> afterStop{0};
    std::atomic<bool> stopped{false};

    std::size_t clouds(const std::string& sensor) {
        std::lock_guard<std::mutex> lock(mutex);
        return stamps[sensor].size();
    }
    std::size_t timeCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return times.size();
    }
    std::size_t poseCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return poses.size();
    }
    void note() {
        if (stopped) {
            ++afterStop;
        }
    }
    void fill(SensorInterface& interface, const std::vector<std::string>& sensors) {
        for (const std::string& sensor : sensors) {
            interface.setLidarSlot(sensor, [this, sensor](SensorInterface::Cloud cloud) {
                note();
                std::lock_guard<std::mutex> lock(mutex);
                EXPECT_EQ(static_cast<const ytl::SensorID&>(cloud.getMeta()), sensor);
                stamps[sensor].push_back(static_cast<const ytl::TimeStamp&>(cloud.getMeta()).value);
            });
        }
        interface.setTimeSlot([this](std::uint64_t time) {
            note();
            std::lock_guard<std::mutex> lock(mutex);
            times.push_back(time);
        });
        interface.setStaticTransformSlot([this](Pose, std::string from, std::string to) {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(from, "Body");
            staticFrames.push_back(to);
        });
    }
};

class ApplicationReplayTest : public ::testing::Test {
protected:
    void SetUp() override { testing::writeFrameRecording(recording_, {"alpha", "beta"}, FRAMES, 10.0); }
    std::string settings(const std::string& body) {
        return folder_.file("settings.xml", "<Settings>" + body + "</Settings>");
    }

    ScratchFolder folder_{"replay"};
    const std::filesystem::path recording_ = folder_.path() / "recording";
};

// Two sensors replayed at four times the speed: every frame becomes a cloud of its sensor, carrying
// its recorded time; the time goes forward; static transforms go out at start; nothing after stop.
TEST_F(ApplicationReplayTest, EveryFrameOfTwoSensorsArrivesWithItsRecordedTime) {
    const std::string file = settings(lidars() + "<Transforms>" + transform("alpha", "Body", 1) +
                                      transform("beta", "Body", -1) + transform("Body", "mast", 2) + "</Transforms>");
    Application application;
    CommandLine line{"--settings", file, "--replay-path", recording_.string(), "--replay-speed", "4"};
    ASSERT_TRUE(application.configure(line.argc(), line.argv()));
    ASSERT_TRUE(application.isReplaying());
    Received received;
    SensorInterface interface;
    received.fill(interface, {"alpha", "beta", "ghost"});
    application.connect(interface);
    std::atomic<int> completed{0};
    const ytl::ScopedConnection complete = application.connectComplete([&] { ++completed; });

    application.start();
    EXPECT_TRUE(eventually([&] {
        return received.clouds("alpha") == FRAMES && received.clouds("beta") == FRAMES && completed > 0;
    })) << received.clouds("alpha")
        << " " << received.clouds("beta");
    EXPECT_TRUE(eventually([&] { return received.timeCount() >= 2; }));
    application.stop();
    received.stopped = true;

    std::lock_guard<std::mutex> lock(received.mutex);
    for (const std::string sensor : {"alpha", "beta"}) {
        const std::vector<std::uint64_t>& stamps = received.stamps[sensor];
        ASSERT_FALSE(stamps.empty()) << sensor;
        // Re-stamped onto the replay clock plus the recording's start: recorded times again, late by
        // no more than the parser lags behind the player (under half a second even in slow builds).
        EXPECT_NEAR(static_cast<double>(stamps.front()), static_cast<double>(RECORDING_START_NS), 0.5e9) << sensor;
        EXPECT_NEAR(static_cast<double>(stamps.back() - stamps.front()), 1.9e9, 0.5e9) << sensor;
    }
    EXPECT_TRUE(received.stamps["ghost"].empty());
    for (std::size_t i = 1; i < received.times.size(); ++i) {
        EXPECT_GT(received.times[i], received.times[i - 1]);
    }
    // Frames with a static transform to "Body", never "Body" itself; "mast" is reached from it.
    EXPECT_EQ(received.staticFrames, (std::vector<std::string>{"alpha", "beta", "mast"}));
    EXPECT_EQ(received.afterStop, 0);
}

// A start time moves the recording's clock, and the time offset with it: the first cloud is that
// of the frame at the start time and carries its recorded time.
TEST_F(ApplicationReplayTest, AStartTimeReplaysFromThereWithRecordedTimes) {
    const std::string file = settings(lidars());
    Application application;
    CommandLine line{"--settings", file, "--replay-path", recording_.string(), "-r", "4", "--start-time", "1.0"};
    ASSERT_TRUE(application.configure(line.argc(), line.argv()));
    Received received;
    SensorInterface interface;
    received.fill(interface, {"alpha"});
    application.connect(interface);
    std::atomic<int> completed{0};
    const ytl::ScopedConnection complete = application.connectComplete([&] { ++completed; });
    application.start();
    EXPECT_TRUE(eventually([&] { return completed > 0 && received.clouds("alpha") >= FRAMES / 2 - 1; }));
    application.stop();
    std::lock_guard<std::mutex> lock(received.mutex);
    const std::vector<std::uint64_t>& stamps = received.stamps["alpha"];
    ASSERT_FALSE(stamps.empty());
    EXPECT_LE(stamps.size(), FRAMES / 2 + 1);
    EXPECT_NEAR(static_cast<double>(stamps.front()), static_cast<double>(RECORDING_START_NS) + 1e9, 0.5e9);
}

// Paused, the replay clock stands at 0: no time value and no cloud goes out.
TEST_F(ApplicationReplayTest, APausedReplayPublishesNothing) {
    Application application;
    CommandLine line{"--settings", settings(lidars()), "--replay-path", recording_.string(), "--paused"};
    ASSERT_TRUE(application.configure(line.argc(), line.argv()));
    Received received;
    SensorInterface interface;
    received.fill(interface, {"alpha", "beta"});
    application.connect(interface);
    application.start();
    std::this_thread::sleep_for(300ms);  // a window to show that nothing comes, not a deadline
    application.stop();
    EXPECT_TRUE(received.times.empty()) << received.times.front();
    EXPECT_EQ(received.clouds("alpha") + received.clouds("beta"), 0U);
}

// A replay folder without recordings is said to be so; the application then has nothing to play.
TEST_F(ApplicationReplayTest, AFolderWithoutRecordingsIsLoggedAsAnError) {
    const std::filesystem::path empty = folder_.path() / "empty";
    std::filesystem::create_directories(empty);
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::info);
    ScopedLogCapture log;
    Application application;
    CommandLine line{"--settings", settings(lidars()), "--replay-path", empty.string()};
    ASSERT_TRUE(application.configure(line.argc(), line.argv()));
    EXPECT_TRUE(log.contains("[error] SensorPipeline: Unable to load the recording " + empty.string()));
    application.start();
    application.stop();
}

// A subscriber that throws costs its packet only: the queue's worker logs it and goes on.
TEST_F(ApplicationReplayTest, AFailingSubscriberLosesOnlyItsPacket) {
    Application application;
    CommandLine line{"--settings", settings(lidars()), "--replay-path", recording_.string(), "-r", "8"};
    ASSERT_TRUE(application.configure(line.argc(), line.argv()));
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::info);
    ScopedLogCapture log;
    std::atomic<int> calls{0};
    SensorInterface interface;
    interface.setLidarSlot("alpha", [&](SensorInterface::Cloud) {
        if (++calls == 1) {
            throw std::runtime_error("subscriber refused");
        }
    });
    application.connect(interface);
    application.start();
    EXPECT_TRUE(eventually([&] { return calls == static_cast<int>(FRAMES); })) << calls;
    application.stop();
    EXPECT_EQ(log.count("[error] SensorPipeline: Packet of sensor 'alpha' dropped: subscriber refused"), 1U);
}

// Without a localization's pose for a cloud's time, the warning names the lookup time: the time
// since the clock's reference for re-stamped clouds, the sensor's own stamp otherwise.
TEST_F(ApplicationReplayTest, APoseLookupWithoutPoseWarnsWithTheCloudsTime) {
    struct Case {
        const char* name;
        std::string sensorsExtra;
        double low, high;  // where the warned times lie
    };
    const Case cases[] = {
        {"re-stamped", "", 0.0, 3e9},
        {"own stamps", "<synchronizeTimestamps>false</synchronizeTimestamps>", static_cast<double>(RECORDING_START_NS),
         static_cast<double>(RECORDING_START_NS) + 3e9},
    };
    for (const Case& c : cases) {
        const std::string file =
            settings(lidars(c.sensorsExtra) + "<Localization><type>Automotive</type></Localization>");
        Application application;
        CommandLine line{"--settings", file, "--replay-path", recording_.string(), "-r", "8"};
        ASSERT_TRUE(application.configure(line.argc(), line.argv())) << c.name;
        LoggingManager::getInstance().setDefaultLogLevel(LogLevel::info);
        ScopedLogCapture log;
        std::atomic<int> poses{0};
        SensorInterface interface;
        interface.setPoseSlot("alpha", [&](Pose) { ++poses; });
        application.connect(interface);
        application.start();
        const std::string prefix = "[warn] SensorPipeline: No appropriate pose found for LiDAR 'alpha' at time ";
        EXPECT_TRUE(eventually([&] { return log.count(prefix) >= 3; })) << c.name;
        application.stop();
        EXPECT_EQ(poses, 0) << c.name;
        for (const std::string& message : log.messages()) {
            if (message.rfind(prefix, 0) == 0) {
                const double time = std::stod(message.substr(prefix.size()));
                EXPECT_GE(time, c.low) << c.name << ": " << message;
                EXPECT_LE(time, c.high) << c.name << ": " << message;
            }
        }
    }
}

// A static localization's pose is stored between "Body" and "Global"; clouds then get it.
TEST_F(ApplicationReplayTest, AStaticLocalizationGivesEveryLaterCloudItsPose) {
    const std::string file =
        settings(lidars() + "<Transforms>" + transform("static_vehicle", "world", 3) + "</Transforms>" +
                 "<Localization><type>static</type><Static><rate>50</rate></Static></Localization>");
    Application application;
    CommandLine line{"--settings", file, "--replay-path", recording_.string(), "-r", "2"};
    ASSERT_TRUE(application.configure(line.argc(), line.argv()));
    Received received;
    std::atomic<int> localized{0};
    SensorInterface interface;
    interface.setPoseSlot("beta", [&](Pose pose) {
        std::lock_guard<std::mutex> lock(received.mutex);
        received.poses.push_back(pose);
    });
    interface.setLocalizationSlot([&](Pose) { ++localized; });
    application.connect(interface);
    application.start();
    EXPECT_TRUE(eventually([&] { return received.poseCount() >= 3 && localized >= 3; }));
    application.stop();
    std::lock_guard<std::mutex> lock(received.mutex);
    for (const Pose& pose : received.poses) {
        EXPECT_NEAR(pose.position().x(), 3.0, 1e-6);
    }
}

// UDP HD sensors through their driver plug-in: the packets reach each sensor's packet parser, but a
// driver sensor's clouds leave on its K7 output only, so the interface's LiDAR slots stay silent
// while time is published; the replay ends, and without a console the player says that it runs
// without keyboard control. (Whether a queue drops packets here depends on the machine's load.)
TEST_F(ApplicationReplayTest, UdpHdSensorsReplayThroughTheirDriver) {
    const std::filesystem::path udp = folder_.path() / "udp";
    ASSERT_GT(testing::writeUdpHdRecording(udp, {"hd-a", "hd-b"}, 5), 0U);
    const std::string file =
        settings("<Sensors><Lidar><name>hd-a</name><driver>UDP_HD</driver><ip>192.0.2.1</ip></Lidar>"
                 "<Lidar><name>hd-b</name><driver>UDP_HD</driver><ip>192.0.2.2</ip></Lidar></Sensors>");
    Application application;
    CommandLine line{"--settings", file, "--replay-path", udp.string(), "-r", "2"};
    ASSERT_TRUE(application.configure(line.argc(), line.argv()));
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
    ScopedLogCapture log;
    Received received;
    SensorInterface interface;
    received.fill(interface, {"hd-a", "hd-b"});
    application.connect(interface);
    std::atomic<int> completed{0};
    const ytl::ScopedConnection complete = application.connectComplete([&] { ++completed; });
    application.start();
    EXPECT_TRUE(eventually([&] { return completed > 0 && received.timeCount() >= 2; }));
    application.stop();
    EXPECT_EQ(received.clouds("hd-a") + received.clouds("hd-b"), 0U);
    // The packets reached each sensor's packet parser through its queue.
    for (const char* driver : {"UDP HD Driver MSOP [192.0.2.1]", "UDP HD Driver MSOP [192.0.2.2]"}) {
        EXPECT_TRUE(log.containsAll({driver, "Lidar type Dovrin HD activated"})) << driver;
    }
    if (!::isatty(STDIN_FILENO)) {
        EXPECT_TRUE(log.contains("No console detected while it is requested"));
    }
}

}  // namespace
}  // namespace sensor_manager
}  // namespace varnello
