// The driver base through a fake driver: activation attempts, the state after construction, the
// position report and the device document (also read by python3), and what copies and reports leave
// unchanged.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ytl/ScopedConnection.h>

#include "FakeDriver.h"
#include "PythonJson.h"

namespace {

using ptz_camera::ControlInterface;
using ptz_camera::MoveStatus;
using ptz_camera::PanTilt;
using ptz_camera::PtzCameraState;
using ptz_test::FakeDriver;

// Checks the state that the driver base keeps for any camera, using FakeDriver in place of a real
// one. Tests put values in through calls such as setPosition, setLastError and updatePose, then
// read them back through ptzInfo, lastError and configCopy or receive them as state reports in a
// connected slot. The position reports and device documents are compared as text and also parsed
// by Python, so that both their form and their validity as JSON are covered.
struct Info {
    // Starts at MOVING, which no test reading through infoOf expects, so an output that ptzInfo
    // failed to write would show up.
    MoveStatus panTilt = ptz_camera::MOVING;
    MoveStatus zoom = ptz_camera::MOVING;
    PanTilt position;
};

Info infoOf(FakeDriver& driver) {
    Info info;
    driver.ptzInfo(info.panTilt, info.zoom, info.position);
    return info;
}

ptz_camera::CameraConfig cameraAt(const std::string& ip) {
    ptz_camera::CameraConfig cfg;
    cfg.name = "cam";
    cfg.ip = ip;
    return cfg;
}

// The expected calls are the smaller of attempts and failuresBefore + 1: with 3 attempts, 2
// failures give 3 calls, no failure gives 1, and 5 failures give 3 and a false result. Zero
// attempts return false without a call.
struct ActivationCase {
    const char* name;
    std::size_t attempts;
    std::size_t failuresBefore;
    bool result;
    std::size_t calls;
};

class DriverActivation : public ::testing::TestWithParam<ActivationCase> {};

TEST_P(DriverActivation, TriesUpToTheAttemptsAndStopsAtTheFirstSuccess) {
    FakeDriver driver(cameraAt("1"));
    driver.failuresBefore = GetParam().failuresBefore;
    EXPECT_EQ(driver.activatePtzCamera(GetParam().attempts, cameraAt("1")), GetParam().result);
    EXPECT_EQ(driver.activations, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, DriverActivation,
    ::testing::Values(ActivationCase{"none", 0, 0, false, 0}, ActivationCase{"third_succeeds", 3, 2, true, 3},
                      ActivationCase{"first_succeeds", 3, 0, true, 1}, ActivationCase{"all_fail", 3, 5, false, 3}),
    [](const ::testing::TestParamInfo<ActivationCase>& info) { return std::string(info.param.name); });

TEST(DriverBase, StateAfterConstruction) {
    FakeDriver driver(cameraAt("1"));
    // -1 means that nothing has been recorded yet, as opposed to 0, which stands for success.
    EXPECT_EQ(driver.lastError().code, -1);
    EXPECT_FALSE(driver.isStarted());
    EXPECT_TRUE(driver.isActive());
    EXPECT_EQ(driver.requestCount(), 0u);
    EXPECT_EQ(driver.trackableId(), 0u);
    EXPECT_FALSE(driver.logicalBlock().load());
    EXPECT_EQ(driver.lastRequestTime().time_since_epoch().count(), 0);
    const Info info = infoOf(driver);
    EXPECT_EQ(info.panTilt, ptz_camera::IDLE);
    EXPECT_EQ(info.zoom, ptz_camera::IDLE);
    EXPECT_EQ(info.position.zoom, 1.0);
    // The name joins manufacturer, model and firmware version with spaces, so three empty fields
    // leave the two separators.
    EXPECT_EQ(driver.cameraModelName(), "  ");
    driver.setTrackableId(7);
    driver.unsetTrackableId();
    // Zero doubles as "no id": unsetting gives the same value as a new driver has.
    EXPECT_EQ(driver.trackableId(), 0u);
}

// The numbers matter beyond the names, because the position report writes these states as "0", "1"
// and "2".
TEST(DriverBase, MoveStatusNames) {
    EXPECT_EQ(ptz_camera::moveStatusName(static_cast<MoveStatus>(0)), "IDLE");
    EXPECT_EQ(ptz_camera::moveStatusName(static_cast<MoveStatus>(1)), "MOVING");
    EXPECT_EQ(ptz_camera::moveStatusName(static_cast<MoveStatus>(2)), "UNKNOWN");
    EXPECT_EQ(ptz_camera::moveStatusName(static_cast<MoveStatus>(7)), "UNKNOWN");
}

TEST(DriverBase, InvalidateKeepsThePosition) {
    FakeDriver driver(cameraAt("1"));
    driver.setPosition({10, 20, 3}, ptz_camera::MOVING, ptz_camera::IDLE);
    // Only the two move states become UNKNOWN; the last known position stays readable.
    driver.ptzInfoInvalidate();
    const Info info = infoOf(driver);
    EXPECT_EQ(info.panTilt, ptz_camera::UNKNOWN);
    EXPECT_EQ(info.zoom, ptz_camera::UNKNOWN);
    EXPECT_EQ(info.position.tilt, 20.0);
}

struct ReportCase {
    const char* name;
    PanTilt position;
    MoveStatus panTilt;
    MoveStatus zoom;
    std::string details;
};

class DriverPositionReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(DriverPositionReport, IsOneCompactLineOfStringsAndLeavesTheLastErrorAlone) {
    FakeDriver driver(cameraAt("cam/1"));
    // Declared before the connection, so that it outlives the slot that writes into it.
    std::vector<PtzCameraState> reports;
    const varnello::ytl::ScopedConnection connection = driver.connectToCameraStateUpdate(
        [&](const ControlInterface::StateReport& report) { reports.push_back(std::get<1>(report)); });
    // The row's name acts as a switch: "before_any_read" leaves the driver as constructed, and its
    // position fields go unused. Renaming that row changes what is tested.
    if (std::string(GetParam().name) != "before_any_read") {
        driver.setPosition(GetParam().position, GetParam().panTilt, GetParam().zoom);
    }
    driver.signalLastPtzStatus();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 0);
    EXPECT_EQ(reports[0].message, "");
    EXPECT_EQ(reports[0].details, GetParam().details);
    // The report carries code 0, yet the stored error must still be the initial -1: sending a
    // position report is not a recorded result.
    EXPECT_EQ(driver.lastError().code, -1);
    // Parsing turns the escaped "cam\/1" back into "cam/1", which shows that the escaped slash is
    // harmless to a JSON reader.
    EXPECT_EQ(ptz_test::runPython("import json,sys\n"
                                  "r = json.load(open(sys.argv[1]))\n"
                                  "print(r[\"ip\"], r[\"ptz_state\"][\"pan\"], r[\"ptz_state\"][\"zoom_state\"])\n",
                                  reports[0].details),
              std::string("cam/1 ") + (std::string(GetParam().name) == "before_any_read" ? "0 0\n" : "12.5 2\n"));
}

// Numbers are written as strings with up to 17 significant digits, enough to restore the same
// double. So 0.1 becomes 0.10000000000000001, while 12.5, which is exact in binary, stays short. A
// driver never given a position reports zoom 1, not 0.
INSTANTIATE_TEST_SUITE_P(
    Reports, DriverPositionReport,
    ::testing::Values(ReportCase{"before_any_read",
                                 {},
                                 ptz_camera::IDLE,
                                 ptz_camera::IDLE,
                                 "{\"ip\":\"cam\\/1\",\"ptz_state\":{\"pan\":\"0\",\"tilt\":\"0\",\"zoom\":\"1\","
                                 "\"pan_tilt_state\":\"0\",\"zoom_state\":\"0\"}}\n"},
                      ReportCase{"seventeen_digits",
                                 {12.5, 0.1, 1.0},
                                 ptz_camera::MOVING,
                                 ptz_camera::UNKNOWN,
                                 "{\"ip\":\"cam\\/1\",\"ptz_state\":{\"pan\":\"12.5\",\"tilt\":\"0.10000000000000001\","
                                 "\"zoom\":\"1\",\"pan_tilt_state\":\"1\",\"zoom_state\":\"2\"}}\n"}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

TEST(DriverBase, DeviceDocumentWithAndWithoutStreamUrls) {
    ControlInterface::DeviceInfo info;
    info.manufacturer = "Maker";
    // The quote in the model must be escaped, or it would end the JSON string early.
    info.model = "M\"1";
    EXPECT_EQ(info.serializeToJson("10.0.0.1"),
              "{\"ip\":\"10.0.0.1\",\"device_info\":{\"manufacturer\":\"Maker\",\"model\":\"M\\\"1\","
              "\"firmware_ver\":\"\",\"hw_id\":\"\",\"ser_num\":\"\"}}\n");
    // With no URLs the key is left out altogether, as the exact comparison above shows; once there
    // are some, the array becomes the last member of the outer object.
    info.video_stream_urls = {"rtsp://a/1", "rtsp://b/2"};
    const std::string document = info.serializeToJson("10.0.0.1");
    EXPECT_NE(document.find(",\"video_stream_url\":[\"rtsp:\\/\\/a\\/1\",\"rtsp:\\/\\/b\\/2\"]}"), std::string::npos)
        << document;
    EXPECT_EQ(ptz_test::runPython("import json,sys\n"
                                  "d = json.load(open(sys.argv[1]))\n"
                                  "print(d[\"device_info\"][\"model\"], *d[\"video_stream_url\"])\n",
                                  document),
              "M\"1 rtsp://a/1 rtsp://b/2\n");
}

TEST(DriverBase, UpdatePoseChangesOnlyThePose) {
    ptz_camera::CameraConfig cfg = cameraAt("1");
    FakeDriver driver(cfg);
    // The new address is a decoy: the driver must take the pose from this configuration and keep
    // its own address.
    cfg.ip = "2";
    cfg.pose.setPosition(1, 2, 3);
    driver.updatePose(cfg);
    EXPECT_EQ(driver.configCopy().ip, "1");
    EXPECT_FLOAT_EQ(driver.configCopy().pose.position().z(), 3.0f);
    ControlInterface::DeviceInfo info;
    info.manufacturer = "A";
    info.firmware_ver = "F";
    driver.setDeviceInfo(info);
    // The model was left empty, hence the two spaces between "A" and "F".
    EXPECT_EQ(driver.cameraModelName(), "A  F");
}

TEST(DriverBase, StateReportsKeepTheLastDetailsAndDestructionCallsNoSlot) {
    // Lives outside the inner block, so it can still be read after the driver has been destroyed.
    int calls = 0;
    {
        FakeDriver driver(cameraAt("1"));
        varnello::ytl::Connection kept =
            driver.connectToCameraStateUpdate([&](const ControlInterface::StateReport&) { ++calls; });
        driver.setLastError(401, "denied", "{\"a\":1}");
        // Code 0 still sends a report here, the second of the two counted, and the empty details
        // leave the earlier ones in place.
        driver.setLastError(0, "", "");
        EXPECT_EQ(driver.lastError().details, "{\"a\":1}");
        EXPECT_EQ(calls, 2);
    }
    // The count is unchanged after the block, so destroying the driver sent no further report.
    EXPECT_EQ(calls, 2);
}

}  // namespace
