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

ptz_camera::ControlInterface::DeviceInfo deviceInfo(const std::string& manufacturer, const std::string& model,
                                                    const std::string& firmware) {
    ptz_camera::ControlInterface::DeviceInfo info;
    info.manufacturer = manufacturer;
    info.model = model;
    info.firmware_ver = firmware;
    return info;
}

// A driver that has read its device information, as an activated camera has.
class ActivatedDriver : public ptz_test::FakePtzDriver {
public:
    explicit ActivatedDriver(const ptz_camera::ControlInterface::DeviceInfo& info = deviceInfo("Acme", "Dome 5", "2.1"))
        : FakePtzDriver(gateCamera()) {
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

// A camera answering in Latin-1 (its maker's name, its fault text): the state a subscriber
// receives is valid UTF-8, each foreign byte read as Latin-1, and parses.
TEST(CameraStateRelayTest, ForeignBytesOfTheDeviceReachTheSubscriberAsUtf8) {
    ActivatedDriver camera(deviceInfo("Acm\xe9", "Dome", "1"));
    ptz_camera::PtzCameraState report;
    report.code = 500;
    report.message = "Fehler \xfc";
    report.details = "{}";
    pb::SensorState state;
    fillCameraSensorState(camera, report, state);
    EXPECT_EQ(state.sensor_model(), "Acm\xc3\xa9 Dome 1");
    EXPECT_EQ(state.onvif_ptz().message(), "Fehler \xc3\xbc");
    pb::SensorState received;
    EXPECT_TRUE(received.ParseFromString(state.SerializeAsString()));
    EXPECT_EQ(received.onvif_ptz().message(), "Fehler \xc3\xbc");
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
