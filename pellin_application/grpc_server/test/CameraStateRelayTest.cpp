// A camera's report as a SENSOR_STATE subscriber receives it: the driver's configured name and
// address, its model name, the connection from the report's code, the report itself, and the debug
// text of the report.

#include <gtest/gtest.h>

#include <string>

#include <camera_ptz/camera/ControlInterface.h>
#include <pellin_application/grpc_server/SensorStateRelay.h>
#include <ptz_driver_fake/FakePtzDriver.h>
#include <varnello/pellin/protobuf/sensor_state_list.pb.h>

namespace {

using namespace varnello::pellin::grpc_server;
namespace pb = varnello::pellin::protobuf;

ptz_camera::CameraConfig gateCamera() {
    ptz_camera::CameraConfig config;
    config.name = "gate";
    config.ip = "10.1.2.3";
    config.type = std::string("fake");
    return config;
}

// A driver that has read its device information, as an activated camera has.
class ActivatedDriver : public ptz_test::FakePtzDriver {
public:
    ActivatedDriver() : FakePtzDriver(gateCamera()) {
        DeviceInfo info;
        info.manufacturer = "Acme";
        info.model = "Dome 5";
        info.firmware_ver = "2.1";
        setDeviceInfo(info);
    }
};

TEST(CameraStateRelayTest, AReportBecomesTheCamerasSensorState) {
    struct Case {
        const char* name;
        int code;
        const char* message;
        pb::SensorState::ConnectionStatus connection;
        const char* logText;
    };
    const Case cases[] = {
        {"answered", 0, "", pb::SensorState::CONNECTED, "GPRC ONVIF: 10.1.2.3[0] --> SUCCESS"},
        {"answered with a remark", 0, "slow answer", pb::SensorState::CONNECTED,
         "GPRC ONVIF: 10.1.2.3[0] --> slow answer"},
        {"refused", 401, "Unauthorized", pb::SensorState::DISCONNECTED, "GPRC ONVIF: 10.1.2.3[401] --> Unauthorized"},
        {"never reported", -1, "", pb::SensorState::DISCONNECTED, "GPRC ONVIF: 10.1.2.3[-1] --> "},
    };
    ActivatedDriver camera;
    for (const Case& c : cases) {
        ptz_camera::PtzCameraState report;
        report.code = c.code;
        report.message = c.message;
        report.details = R"({"ip":"10.1.2.3"})";
        pb::SensorState state;
        fillCameraSensorState(camera, report, state);
        EXPECT_EQ(state.sensor_name(), "gate") << c.name;
        EXPECT_EQ(state.sensor_ip(), "10.1.2.3") << c.name;
        EXPECT_EQ(state.sensor_model(), "Acme Dome 5 2.1") << c.name;
        EXPECT_EQ(state.sensor_type(), pb::SensorState::CAMERA_PTZ) << c.name;
        EXPECT_EQ(state.connection(), c.connection) << c.name;
        ASSERT_TRUE(state.has_onvif_ptz()) << c.name;
        EXPECT_EQ(state.onvif_ptz().state(), c.code) << c.name;
        EXPECT_EQ(state.onvif_ptz().message(), c.message) << c.name;
        EXPECT_EQ(state.onvif_ptz().json_cam_model_data(), R"({"ip":"10.1.2.3"})") << c.name;
        EXPECT_EQ(cameraReportText(state.sensor_ip(), report), c.logText) << c.name;
    }
}

TEST(CameraStateRelayTest, TheReportNotTheDriversLastStateIsRelayed) {
    // The relay runs inside the camera's own report: what it sends is the report it was handed.
    ActivatedDriver camera;
    camera.reportState(500, "Internal", "");
    ptz_camera::PtzCameraState report;
    report.code = 0;
    pb::SensorState state;
    fillCameraSensorState(camera, report, state);
    EXPECT_EQ(state.connection(), pb::SensorState::CONNECTED);
    EXPECT_EQ(state.onvif_ptz().state(), 0);
    EXPECT_EQ(state.onvif_ptz().message(), "");
}

}  // namespace
