/*
 * Pins down the angle and text conversions of the ONVIF helpers with fixed inputs and expected
 * results; the tests share no state and can run in any order.
 */
#include <camera_ptz/onvif/OnvifMath.h>

#include <gtest/gtest.h>

namespace ptz_camera {
namespace {

TEST(OnvifMathTest, NormalizeTo180Degrees) {
    const struct {
        double angle;
        double expected;
    } cases[] = {
        {181.0, -179.0}, {180.0, 180.0},  {-181.0, 179.0}, {-180.0, 180.0}, {190.0, -170.0}, {540.0, 180.0},
        {725.0, 5.0},    {-370.0, -10.0}, {-190.0, 170.0}, {-200.0, 160.0}, {200.0, -160.0}, {540.5, -179.5},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(normalizeTo180Degrees(c.angle), c.expected) << c.angle;
    }
}

TEST(OnvifMathTest, ScalePanTiltWithTheDefaultLimits) {
    const ControlInterfaceData limits;  // physical -180..180, -90..90; mapped -1..1
    const struct {
        const char* name;
        double pan, tilt, mappedPan, mappedTilt;
    } cases[] = {
        {"quarter turn", 90.0, 0.0, 0.5, 0.0},
        {"pan wrapped", 200.0, 0.0, 200.0 / 180.0 - 2.0, 0.0},
        {"tilt clamped", 0.0, 100.0, 0.0, 1.0},
        {"tilt clamped below", 0.0, -100.0, 0.0, -1.0},
    };
    // Pan wraps while tilt stops at its limit: pan 200 becomes -160, and -160 / 180 equals 200 /
    // 180 - 2, but tilt 100 is held at 90 and maps to 1.
    for (const auto& c : cases) {
        double pan = 0.0;
        double tilt = 0.0;
        scalePanTilt(limits, c.pan, c.tilt, pan, tilt);
        EXPECT_NEAR(pan, c.mappedPan, 1e-9) << c.name;
        EXPECT_NEAR(tilt, c.mappedTilt, 1e-9) << c.name;
    }
}

TEST(OnvifMathTest, UnscaleIsTheInverseBroughtIntoRange) {
    const ControlInterfaceData limits;
    double pan = 0.0;
    double tilt = 0.0;
    unscalePanTilt(limits, 0.5F, -0.5F, pan, tilt);
    EXPECT_DOUBLE_EQ(pan, 90.0);
    EXPECT_DOUBLE_EQ(tilt, -45.0);
    unscalePanTilt(limits, 1.5F, 0.0F, pan, tilt);  // 270 degrees
    EXPECT_DOUBLE_EQ(pan, -90.0);
}

TEST(OnvifMathTest, PercentEncodeKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(percentEncode("aZ09-._~"), "aZ09-._~");
    // The percent sign is itself escaped, so encoding a text twice changes it again.
    EXPECT_EQ(percentEncode("a b&c#d%e/"), "a%20b%26c%23d%25e%2F");
    // Escaping goes byte by byte, so one two-byte UTF-8 character gives two escapes.
    EXPECT_EQ(percentEncode("\xc3\xa9"), "%C3%A9");
}

}  // namespace
}  // namespace ptz_camera
