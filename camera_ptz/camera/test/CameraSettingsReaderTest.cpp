// The camera settings reader over one stored entry: the values it takes, its defaults, each
// mandatory key with its error line, and each refused value with its warning and fallback.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <camera_ptz/camera/CameraLogger.h>
#include <camera_ptz/camera/CameraSettings.h>
#include <core/TransformManager.h>

#include "CameraTestSupport.h"

namespace {

using ptz_camera::CameraSettings;

// Feeds readCameraSettings a settings tree holding one PTZCamera element and checks the camera it
// returns, its completeness flag and the log lines it leaves. Rows of one table drive a
// parameterized test: a row gives the element's inner XML, whether the entry is kept, the expected
// values and the log fragments. The expected values start at the reader's defaults, so a row names
// only what departs from them. The captured log is one instance for the whole process, and the
// fixture clears it before a test runs.
struct Expected {
    bool counterClockwise = varnello::json::counter_clockwise_rotation_default;
    std::string model = varnello::json::camera_model_default;
    double homePan = 0.0;
    double homeTilt = 0.0;
    double homeZoom = 0.0;
};

struct ReadCase {
    const char* name;
    std::string entry;               // the keys inside one PTZCamera element
    // Stands for both the expected complete flag and the number of cameras, 1 or 0.
    bool read;                       // the entry is in the record
    Expected values;                 // when read
    std::vector<std::string> lines;  // parts of log lines, each required
};

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

const std::string MANDATORY_BUT_IP =
    "<name>a</name><type>ONVIF</type><user_name>admin</user_name><password>pw</password>";
// Must stay below MANDATORY_BUT_IP: strings at namespace scope are initialized in the order of
// their definition.
const std::string MANDATORY = MANDATORY_BUT_IP + "<ip>10.0.0.1</ip>";

// Cuts from the opening tag through the closing one. For "name" from is 0 and the closing tag
// starts at 7 and is 7 long, so 14 characters go and the entry begins with the type element. The
// key must be in MANDATORY, since erase throws when from is npos. The "<" in the search keeps
// "name" from matching inside user_name.
std::string without(const std::string& key) {
    std::string entry = MANDATORY;
    const std::string::size_type from = entry.find("<" + key + ">");
    const std::string close = "</" + key + ">";
    entry.erase(from, entry.find(close) + close.size() - from);
    return entry;
}

// Takes text, not numbers, so that a row can pass values such as "east" or "nan" that must be
// refused.
std::string home(const std::string& pan, const std::string& tilt, const std::string& zoom) {
    return "<control><home_pan>" + pan + "</home_pan><home_tilt>" + tilt + "</home_tilt><home_zoom>" + zoom +
           "</home_zoom></control>";
}

class CameraSettingsRead : public ptz_test::RootFolderTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(CameraSettingsRead, TakesCheckedValues) {
    const ReadCase& c = GetParam();
    varnello::SettingsManager store = ptz_test::settingsOf("<Sensors><PTZCamera>" + c.entry + "</PTZCamera></Sensors>");
    // The reader starts with the store one level down, at Sensors, and must leave it at the root,
    // which the path check below expects.
    store.pathPush("Sensors");
    varnello::TransformManager transforms;
    const CameraSettings read = ptz_camera::readCameraSettings(store, transforms, ptz_camera::ptzLogger());
    EXPECT_EQ(store.path(), "Settings");
    EXPECT_EQ(read.complete, c.read);
    // An ASSERT, because front() below has no meaning on an empty list.
    ASSERT_EQ(read.cameras.size(), c.read ? 1u : 0u);
    if (c.read) {
        const ptz_camera::CameraConfig& camera = read.cameras.front();
        EXPECT_EQ(camera.name, "a");
        EXPECT_EQ(camera.ip, "10.0.0.1");
        EXPECT_EQ(camera.password, "pw");
        EXPECT_EQ(camera.counter_clockwise, c.values.counterClockwise);
        EXPECT_EQ(camera.camera_model, c.values.model);
        EXPECT_DOUBLE_EQ(camera.control.home_pan, c.values.homePan);
        EXPECT_DOUBLE_EQ(camera.control.home_tilt, c.values.homeTilt);
        EXPECT_DOUBLE_EQ(camera.control.home_zoom, c.values.homeZoom);
    }
    for (const std::string& line : c.lines) {
        EXPECT_TRUE(logged(line)) << line;
    }
    // A row without lines still asserts something: an accepted entry must leave no refusal in the
    // log.
    if (c.lines.empty()) {
        EXPECT_EQ(LogCapture::instance().count("Refused"), 0u);
    }
}

// Values left out of the braces keep their defaults, so {false} changes the rotation alone. The
// three home rows refuse one value and still expect the other two: with "1e999", which is beyond
// the range of a double, tilt stays 0 while pan is 1 and zoom 3. The last argument makes the row
// names part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Entries, CameraSettingsRead,
    ::testing::Values(
        ReadCase{"mandatory_only", MANDATORY, true, {}, {}},
        ReadCase{"every_value",
                 MANDATORY +
                     "<counter_clockwise_rotation>false</counter_clockwise_rotation>"
                     "<camera_model>M-1</camera_model>" +
                     home("1.5", "-0.25", "2"),
                 true,
                 {false, "M-1", 1.5, -0.25, 2.0},
                 {}},
        ReadCase{"rotation_as_digit",
                 MANDATORY + "<counter_clockwise_rotation>0</counter_clockwise_rotation>",
                 true,
                 {false},
                 {}},
        ReadCase{"no_ip", MANDATORY_BUT_IP, false, {}, {"[error] PTZ Camera: No mandatory 'ip' parameter"}},
        ReadCase{"empty_ip", MANDATORY_BUT_IP + "<ip></ip>", false, {}, {"No mandatory 'ip' parameter"}},
        ReadCase{"no_name", without("name"), false, {}, {"No mandatory 'name' parameter"}},
        ReadCase{"no_type", without("type"), false, {}, {"No mandatory 'type' parameter"}},
        ReadCase{"no_user_name", without("user_name"), false, {}, {"No mandatory 'user_name' parameter"}},
        ReadCase{"no_password", without("password"), false, {}, {"No mandatory 'password' parameter"}},
        ReadCase{"rotation_refused",
                 MANDATORY + "<counter_clockwise_rotation>sideways</counter_clockwise_rotation>",
                 true,
                 {true},
                 {"Refused counter_clockwise_rotation = 'sideways': it must be true or false; keeping true"}},
        ReadCase{"home_pan_refused",
                 MANDATORY + home("east", "0.5", "3"),
                 true,
                 {true, varnello::json::camera_model_default, 0.0, 0.5, 3.0},
                 {"Refused home_pan = 'east': it must be a number; keeping 0"}},
        ReadCase{"home_tilt_refused",
                 MANDATORY + home("1", "1e999", "3"),
                 true,
                 {true, varnello::json::camera_model_default, 1.0, 0.0, 3.0},
                 {"Refused home_tilt = '1e999': it must be a number; keeping 0"}},
        ReadCase{"home_zoom_refused",
                 MANDATORY + home("1", "2", "nan"),
                 true,
                 {true, varnello::json::camera_model_default, 1.0, 2.0, 0.0},
                 {"Refused home_zoom = 'nan': it must be a number; keeping 0"}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A settings text set by a client reaches the warning with its control bytes written out, so it
// cannot forge a log line.
class CameraSettingsText : public ptz_test::RootFolderTest {};

TEST_F(CameraSettingsText, RefusedTextCannotForgeALogLine) {
    varnello::SettingsManager store =
        ptz_test::settingsOf("<Sensors><PTZCamera>" + MANDATORY + "</PTZCamera></Sensors>");
    // Set in the loaded tree, so the text holds a real line break when the reader meets it.
    store.set("Sensors.PTZCamera.counter_clockwise_rotation", std::string("no\n[error] forged"));
    varnello::TransformManager transforms;
    ASSERT_EQ(ptz_camera::readCameraSettings(store, transforms, ptz_camera::ptzLogger()).cameras.size(), 1u);
    // Here the line break is a backslash and the letter n, two characters.
    EXPECT_TRUE(logged("Refused counter_clockwise_rotation = 'no\\n[error] forged'"));
}

}  // namespace
