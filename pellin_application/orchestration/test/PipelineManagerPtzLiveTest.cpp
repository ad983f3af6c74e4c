// One live run of the whole camera road: the loopback sensor simulator shows a person walking
// through an event zone that has a PtzCamera rule; the pipeline tracks the person, the rule starts
// the following, and the PTZ processor points a VAPIX camera (python3's fake camera on a port the
// system chose) at the person by absolute moves: the first where the person entered, the later
// ones turning with the person's walk; the flatbuffers stream of the configuration client carries
// the trackables with the camera's address.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <message_board/CommandSender.h>
#include <message_board/CyberSecurityContract.h>
#include <message_board/MessageBoard.h>
#include <sim/TcpSensorSimulator.h>
#include <zone_detector/Polygon.h>
#include <zone_detector_3d/EventZone3d.h>

#include "CommandOutput.h"
#include "FakeCamera.h"
#include "PipelineManagerTestSupport.h"
#include "SimulatedSensor.h"
#include "testing/Loopback.h"
#include "testing/TreePath.h"

namespace varnello {
namespace pipeline_manager_test {
namespace {

const std::string HOST = test_support::processLoopbackAddress();

/// The person's walk, metres and metres per second: one way along y = 6 for the whole run.
constexpr float WALK_Y = 6.0F;
constexpr float WALK_FROM = -14.0F;
constexpr float WALK_TO = 14.0F;
constexpr float WALK_SPEED = 1.2F;
/// The zone's west edge and the camera's place south of the walk.
constexpr double ZONE_WEST = -6.0;
constexpr double CAMERA_Y = -4.0;

/// The sample's scanner shape (16 beams over 30 degrees, 900 columns) with the person's walk.
sim::SimSensorSettings sensorSettings() {
    sim::SimSensorSettings settings = simulatedSensor(HOST, 16, -15.0, 2.0, 900);
    sim::ScriptedPath walk;
    walk.kind = sim::ObjectPosition::Kind::Person;
    walk.waypoints = {{WALK_FROM, WALK_Y}, {WALK_TO, WALK_Y}};
    walk.speed = WALK_SPEED;
    settings.scene.paths = {walk};
    return settings;
}

int freePort() {
    const std::string said =
        readCommandOutput("/usr/bin/python3 -c \"import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); "
                          "print(s.getsockname()[1])\"");
    return std::atoi(said.c_str());
}

std::string transform(const std::string& from, double x, double y, double z) {
    return "<Transform><fromFrameName>" + from + "</fromFrameName><toFrameName>world</toFrameName><Position><x>" +
           std::to_string(x) + "</x><y>" + std::to_string(y) + "</y><z>" + std::to_string(z) +
           "</z></Position><orientationMethod>EulerYPR</orientationMethod><EulerYPR><yaw>0</yaw><pitch>0</pitch>"
           "<roll>0</roll><units>radians</units></EulerYPR></Transform>";
}

/// The simulated LiDAR at 2 m above the origin, the camera 4 m above (0, CAMERA_Y), tracking as the
/// sample's, and the configuration client's flatbuffers stream on `port`.
std::string liveSettings(const TempFolder& folder, unsigned short dataPort, const ptz_camera::CameraConfig& camera,
                         int port) {
    return folder.write(
        "settings.xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><Settings><Sensors><Lidar><name>Live</name><host>" + HOST +
            "</host><port>" + std::to_string(dataPort) + "</port></Lidar><PTZCamera><name>" + camera.name +
            "</name><type>vapix</type><user_name>" + camera.user_name + "</user_name><password>" + camera.password +
            "</password><ip>" + camera.ip + "</ip></PTZCamera></Sensors><Transforms>" + transform("Live", 0, 0, 2) +
            transform(camera.name, 0, CAMERA_Y, 4) +
            "</Transforms><StaticCloudPipeline><BackgroundFilter><numAngularBins>1000</numAngularBins>"
            "<distanceBinLength>1</distanceBinLength><maxBinDistance>90</maxBinDistance></BackgroundFilter>"
            "</StaticCloudPipeline><ClusterPipeline><CCClusterer><cellSize>0.7</cellSize></CCClusterer>"
            "</ClusterPipeline><TrackerPipeline><TrackableFilter><maxMissedMeasCount>1</maxMissedMeasCount>"
            "<maxPositionStdDev>0.6</maxPositionStdDev></TrackableFilter></TrackerPipeline>"
            "<TCPPublishers><frequency>10</frequency><Publisher><Name>CONFIGURATION_CLIENT_DATA</Name><Port>" +
            std::to_string(port) + "</Port></Publisher></TCPPublishers></Settings>");
}

/// The pans of the absolute moves the fake camera received, in order.
std::vector<double> absolutePans(const ptz_test::FakeCamera& camera) {
    static const std::regex move(R"(ptz\.cgi\?pan=(-?[0-9.]+)&)");
    std::vector<double> pans;
    for (const std::string& request : camera.requests()) {
        std::smatch found;
        if (std::regex_search(request, found, move)) {
            pans.push_back(std::stod(found[1].str()));
        }
    }
    return pans;
}

std::string separatorHex() {
    std::string text = messaging::CyberSecurityContract::uuidStrCloudBufSeparator();
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

TEST(PipelineManagerPtzLiveTest, AVapixCameraFollowsAPersonThroughAZoneWithACameraRule) {
    messaging::CyberSecurityContract::instance().updateSecureMode(0);
    TempFolder folder;
    ::setenv("VARNELLO_PROGRAM_DATA", folder.file("").c_str(), 1);  // the camera password's seal
    ptz_test::FakeCamera camera("digest");
    sim::TcpSensorSimulator sensor(sensorSettings());
    sensor.start();
    const int port = freePort();
    ptz_camera::CameraConfig config = camera.config("vapix");
    config.name = "porch";
    const std::string settings = liveSettings(folder, sensor.dataPort(), config, port);

    PipelineManager manager(std::make_shared<SettingsManager>());
    ASSERT_TRUE(manager.initializeLiveModeWithDefaults(settings, true)) << manager.getLastError();
    ASSERT_EQ(manager.getNumCameras(), 1u);
    // The zone across the walk, x within ZONE_WEST of 0; the rule starts the following on entry.
    const boost::uuids::uuid zoneId = boost::uuids::random_generator()();
    using filter::detection::Point;
    const auto footprint = std::make_shared<filter::detection::Polygon>(
        "walk",
        std::vector<Point>{Point(-6, WALK_Y - 2), Point(-6, WALK_Y + 2), Point(6, WALK_Y + 2), Point(6, WALK_Y - 2)});
    manager.addEventZone(std::make_shared<pellin::modules::ManagedEventZone>(std::chrono::milliseconds(0), 1, footprint,
                                                                             0.0, 3.0, zoneId));
    const json::CommandSender sender(messaging::MessageBoard::instance());
    const json::CommandOutcome rule = sender.send(
        R"({"group":"RULES","command":{"id":"AddRule","params":{"type":"PtzCamera","name":"follow","zone_id":")" +
            boost::uuids::to_string(zoneId) +
            R"(","track_type":"0","track_start":"Enter","track_stop":"Exit","enabled":"true"}}})",
        [](const std::string&, const std::string&) { return true; });
    ASSERT_EQ(rule.status, json::CommandSender::STATUS_OK) << rule.statusText << " " << rule.reply;

    // The flatbuffers client reads until its frames name the camera (bounded by its own alarm).
    const std::string readers = folder.file("py");
    ASSERT_EQ(readCommandOutput(std::string(VARNELLO_FLATC) + " --python -o " + readers + " " +
                                test_support::treePath(VARNELLO_FLATBUF_SCHEMA_FILE) + " && echo generated"),
              "generated\n");
    auto frames = std::async(std::launch::async, [&] {
        return readCommandOutput("timeout 45 /usr/bin/python3 " +
                                 test_support::treePath(VARNELLO_ORCHESTRATION_TEST_DIR "/manager_stream_client.py") +
                                 " frames " + std::to_string(port) + " 400 " + readers + " " + separatorHex() +
                                 " 2>&1");
    });
    ASSERT_TRUE(manager.start(true)) << manager.getLastError();

    // The person enters the zone about 7 s into the walk; the camera follows from then on.
    EXPECT_TRUE(waitFor([&] { return absolutePans(camera).size() >= 5; }, std::chrono::seconds(40)))
        << absolutePans(camera).size() << " absolute moves";
    const std::vector<double> pans = absolutePans(camera);
    ASSERT_GE(pans.size(), 2u);
    // The camera's pan counts clockwise from its x axis (the world's: it is not turned): the person,
    // north of it and walking east, is first seen where it enters the zone and then turns the
    // camera clockwise, so the pan rises.
    const double entryBearing = std::atan2(WALK_Y - CAMERA_Y, ZONE_WEST) * 180.0 / M_PI;
    EXPECT_NEAR(pans.front(), -entryBearing, 10.0) << "the first move points where the person entered";
    EXPECT_GT(pans.back(), pans.front()) << "the camera turns with the person";
    for (std::size_t i = 1; i < pans.size(); ++i) {
        // Equal pans: a move between two measurements.
        EXPECT_GE(pans[i], pans[i - 1] - 0.5) << "move " << i << ": " << pans[i - 1] << " then " << pans[i];
    }
    EXPECT_TRUE(waitFor([&] { return frames.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                        std::chrono::seconds(50)));
    EXPECT_TRUE(manager.stop(true));
    sensor.stop();
    ::unsetenv("VARNELLO_PROGRAM_DATA");
    const std::string read = frames.get();

    EXPECT_NE(read.find("connected"), std::string::npos) << read;
    EXPECT_NE(read.find(" cameras " + camera.ip()), std::string::npos) << "the frames name the following camera";
    EXPECT_EQ(read.find("bad"), std::string::npos) << read;
}

}  // namespace
}  // namespace pipeline_manager_test
}  // namespace varnello
