// The driver factory: the built-in ONVIF driver in any letter case (refused with a clear error in a
// build without it), plug-ins by their exact name from the library folder (the test-only "fake"),
// and a clear line for a type no driver fits.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <camera_ptz/processor/DriverFactory.h>
#include <logging_manager/testing/LogCapture.h>
#include <ptz_driver_fake/FakePtzDriver.h>

#ifdef VARNELLO_PTZ_ONVIF
#include <camera_ptz/onvif/ControlOnvif.h>
#endif

using namespace ptz_camera;

namespace {

// The name "cam" returns in the expected ONVIF error text, so changing it here means changing it
// there.
CameraConfig camera(const std::string& type) {
    CameraConfig cfg;
    cfg.name = "cam";
    cfg.ip = "127.0.0.1";
    cfg.type = CameraType(type);
    return cfg;
}

// Compares whole lines, not parts, among those captured since the last clear at this level and
// from this source.
bool logged(const std::string& level, const std::string& text) {
    const std::vector<std::string> lines = LogCapture::instance().messagesOf(level, "PTZ Camera Processor");
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(DriverFactoryTest, PlugInsByTheirExactNameAndAClearLineForAnUnknownType) {
    LogCapture::instance().clear();
    const std::shared_ptr<ControlInterface> fake = createCameraControl(camera("fake"));
    // Stops the test on a null result, since the next line dereferences the driver.
    ASSERT_NE(std::dynamic_pointer_cast<ptz_test::FakePtzDriver>(fake), nullptr);
    EXPECT_EQ(fake->configCopy().ip, "127.0.0.1");
    // "Fake" differs from the plug-in's name by one capital letter and is refused like an unknown
    // type. The warning repeats the type exactly as the configuration spelled it.
    for (const char* type : {"nosuch", "Fake"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(createCameraControl(camera(type)), nullptr);
        EXPECT_TRUE(logged("warn", std::string("Unable to access PTZ camera plugin for ") + type));
    }
}

#ifdef VARNELLO_PTZ_ONVIF
// The cast tells the built-in driver from a plug-in, and it also fails on null, so one check
// covers both.
TEST(DriverFactoryTest, OnvifInAnyLetterCaseOrAnEmptyTypeIsTheBuiltInDriver) {
    for (const char* type : {"ONVIF", "onvif", "OnViF", ""}) {
        SCOPED_TRACE(type);
        EXPECT_NE(std::dynamic_pointer_cast<ControlOnvif>(createCameraControl(camera(type))), nullptr);
    }
}
#else
TEST(DriverFactoryTest, OnvifIsRefusedWithAClearErrorWhenBuiltWithoutIt) {
    for (const char* type : {"ONVIF", "onvif", ""}) {
        SCOPED_TRACE(type);
        // Cleared for each type, because the error text is the same for all three and the line of
        // the first would satisfy the check for the next.
        LogCapture::instance().clear();
        EXPECT_EQ(createCameraControl(camera(type)), nullptr);
        EXPECT_TRUE(logged("error",
                           "Cannot create PTZ Camera Control for ONVIF camera cam: this server is built without "
                           "the ONVIF driver"));
        // The absence of the search line shows that the refusal comes before a plug-in is looked
        // for.
        EXPECT_FALSE(logged("debug", std::string("Searching for PTZ drivers ... need to find one for ") + type));
    }
}
#endif

}  // namespace
