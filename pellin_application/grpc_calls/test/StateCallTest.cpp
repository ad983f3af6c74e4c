// The state family against python3-grpcio clients: the server state, the sensor state's
// refusals, and the settings sections of the location's file.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <varnello/pellin/protobuf/pellin_service.pb.h>

#include "CallsServer.h"
#include "testing/TreePath.h"

namespace {

using StateCallTest = CallsServer;
using Lines = std::vector<std::string>;

// The tests send scripted client calls to a running server through run() and compare the answer
// lines, which have the form code, text and JSON result, parted by "|". Reading calls work for a
// client that holds no grant, while SetSettings needs the client to have opened as owner first.
// The sensor state depends on the pipeline's mode, and the settings calls depend on the
// settings.xml in the location folder, which is missing until a test writes it. This text is that
// file's first content: one visible publisher and a frequency.
const char LOCATION_SETTINGS[] = "<Settings><TCPPublishers><Publisher><Name>tracks</Name><Format>json</Format>"
                                 "<Port>17161</Port><AddDataSize>false</AddDataSize><NetworkByteOrder>false"
                                 "</NetworkByteOrder></Publisher><frequency>10</frequency></TCPPublishers></Settings>";

TEST_F(StateCallTest, ServerStateAndSensorStateWhileStopped) {
    const Lines lines = run({"call GetServerState a {}", "call GetSensorState a {}", "call GetServerState - {}"});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("0||{", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("\"version\""), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "9|PipelineManager isn't running on server side|");
    // The client "-" reaches the server with an empty name, hence the two blanks after "Client".
    // Even a reading call is refused without a name.
    EXPECT_EQ(lines[2], "16|Client  doesn't have enough permission for GetServerStateCall|");
}

// A running pipeline is not enough for GetSensorState: stopped, it answers that the pipeline isn't
// running, and in playback that the mode is wrong. Both use code 9, so the text tells them apart.
TEST_F(StateCallTest, SensorStateIsRefusedDuringPlayback) {
    ASSERT_TRUE(manager_->initializePlaybackModeWithDefaults(
        varnello::test_support::treePath(VARNELLO_SAMPLE_DIR "/recording/settings.xml"),
        varnello::test_support::treePath(VARNELLO_SAMPLE_DIR "/recording"), false, true));
    ASSERT_TRUE(manager_->start(true));
    EXPECT_EQ(run({"call GetSensorState a {\"sensor_ip_list\":[\"10.0.0.1\"]}"}),
              Lines{"9|PipelineManager isn't in LIVE mode|"});
    // The server state record follows the pipeline once refreshed; the call answers the record.
    server_->updateServerState("");
    // The record changes some time after the request to refresh it, so it is polled each 20 ms for
    // at most 20 s. Running out of time is no failure here; the check of the mode below reports
    // it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server_->grpcServer().getServerState().mode() != varnello::pellin::protobuf::PLAYBACK &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const Lines state = run({"call GetServerState a {}"});
    ASSERT_EQ(state.size(), 1u);
    EXPECT_NE(state[0].find("\"mode\":\"PLAYBACK\""), std::string::npos) << state[0];
    manager_->stop(true);
}

TEST_F(StateCallTest, SettingsSectionsOfTheLocationFile) {
    const std::string file = (root_ / "location" / "settings.xml").string();
    // Without the file the two calls differ: a get answers success with an empty result, a set
    // answers 5 and does not create the file.
    EXPECT_EQ(run({"call GetSettings a {\"section\":\"PUBLISHER\"}", "open o owner",
                   "call SetSettings owner {\"section\":\"PUBLISHER\"}"}),
              (Lines{"0||{}", "o granted", "5|Server settings file doesn't exists|"}));
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the next call reads it.
    std::ofstream(file) << LOCATION_SETTINGS;
    // The section SENSOR_LOCATION, number 0, cannot be set even by the owner, and 2 cannot be
    // read. The last two calls show a full round trip: the set replaces "tracks" with "b" and the
    // frequency 10 with 5, and client "a" sees the change at once.
    EXPECT_EQ(run({"call GetSettings a {\"section\":\"PUBLISHER\"}", "call GetSettings a {\"section\":2}",
                   "call SetSettings a {\"section\":\"PUBLISHER\"}", "open o owner",
                   "call SetSettings owner {\"section\":\"SENSOR_LOCATION\"}",
                   "call SetSettings owner {\"section\":\"PUBLISHER\",\"publishers\":{\"frequency\":5,\"publisher\":"
                   "[{\"name\":\"b\",\"format\":\"XML\",\"port\":17300}]}}",
                   "call GetSettings a {\"section\":\"PUBLISHER\"}"}),
              (Lines{"0||{\"publishers\":{\"frequency\":10.0,\"publisher\":[{\"format\":\"JSON\",\"name\":\"tracks\","
                     "\"port\":17161}]}}",
                     "3|Unsupported SettingsSection parameter:2|",
                     "16|Client a doesn't have enough permission for SetSettingsCall|", "o granted",
                     "3|Unsupported SettingsSection parameter:0|", "0||{\"result\":true}",
                     "0||{\"publishers\":{\"frequency\":5.0,\"publisher\":[{\"format\":\"XML\",\"name\":\"b\","
                     "\"port\":17300}]}}"}));
}

}  // namespace
