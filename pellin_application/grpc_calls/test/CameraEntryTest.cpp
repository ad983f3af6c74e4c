// A PTZ camera's entry of GetSensorState: listed as connected with its driver's last state beside
// it, whatever that state says.

#include <gtest/gtest.h>

#include <string>

#include <google/protobuf/text_format.h>

#include <camera_ptz/camera/ControlInterface.h>
#include <ptz_driver_fake/FakePtzDriver.h>
#include <varnello/pellin/protobuf/sensor_state_list.pb.h>

#include "state/SensorEntries.h"

namespace {

using varnello::pellin::grpc_server::state::fillCameraEntry;
namespace pb = varnello::pellin::protobuf;

// Each case builds its own fake camera, fills a fresh message and compares its whole text, so a
// field set by mistake fails the test as surely as a missing one.
TEST(CameraEntryTest, CarriesTheDriversLastState) {
    struct Case {
        const char* name;
        int code;  // -1: the camera never reported
        const char* message;
        const char* expected;
    };
    // A state of 0 and an empty message do not appear in the expected text, while -1 and 503 do.
    // The connection is in none of the texts either, which is why it has a check of its own below.
    const Case cases[] = {
        {"never reported", -1, "",
         "sensor_type: CAMERA_PTZ sensor_name: \"porch\" sensor_ip: \"10.0.0.21\" sensor_model: \"  \" "
         "onvif_ptz { state: -1 }"},
        {"answered", 0, "",
         "sensor_type: CAMERA_PTZ sensor_name: \"porch\" sensor_ip: \"10.0.0.21\" sensor_model: \"  \" "
         "onvif_ptz { json_cam_model_data: \"{}\" }"},
        {"failing: still listed as connected", 503, "Service Unavailable",
         "sensor_type: CAMERA_PTZ sensor_name: \"porch\" sensor_ip: \"10.0.0.21\" sensor_model: \"  \" "
         "onvif_ptz { state: 503 message: \"Service Unavailable\" json_cam_model_data: \"{}\" }"},
    };
    ptz_camera::CameraConfig config;
    config.name = "porch";
    config.ip = "10.0.0.21";
    google::protobuf::TextFormat::Printer printer;
    printer.SetSingleLineMode(true);
    for (const Case& c : cases) {
        ptz_test::FakePtzDriver camera(config);
        // With -1 nothing is reported, so the entry shows the driver's initial state: the state -1
        // and no model data, unlike the cases that report "{}".
        if (c.code != -1) {
            camera.reportState(c.code, c.message, "{}");
        }
        pb::SensorState state;
        state.set_connection(pb::SensorState::DISCONNECTED);  // the entry must set it
        fillCameraEntry(camera, state);
        std::string text;
        printer.PrintToString(state, &text);
        // Single-line mode leaves a space after the last field, hence the one appended to the
        // expected text.
        EXPECT_EQ(text, std::string(c.expected) + " ") << c.name;
        EXPECT_EQ(state.connection(), pb::SensorState::CONNECTED) << c.name;
    }
}

}  // namespace
