// What the activation derives from a camera's answers, tested on the answers as plain values.

#include <camera_ptz/onvif/ActivationAnswers.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <logging_manager/LoggingManager.h>

namespace ptz_camera {
namespace {

using Range = ControlOnvif::Range<float>;

// genericSpaceUri and needsGenericDefault are checked against these two URIs. The generic one
// holds positions normalised to -1..1, the other holds angles in degrees.
const std::string GENERIC = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace";
const std::string DEGREES = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/SphericalPositionSpaceDegrees";

// The leading true marks an entry that the answer really holds; the tests below write false for an
// entry that is listed but empty.
SpaceAnswer space2(const std::string& uri, Range x, Range y) { return SpaceAnswer{true, uri, x, y}; }
// A one-axis space has no second range, so y stays nullopt. The URI is a filler that no check here
// looks at.
SpaceAnswer space1(Range x) { return SpaceAnswer{true, "u", x, std::nullopt}; }

// The answer of a camera with a generic and a degree space, every range given.
SpacesAnswer fullAnswer() {
    SpacesAnswer answer;
    // The order matters: the first absolute space gives the mapped limits (pan_min_mapped -1) and
    // the second gives the physical ones (pan_min -170, tilt_max 90). Swapping them would swap the
    // expected values below.
    answer.abs_pan_tilt = {space2(GENERIC, {-1, 1}, {-1, 1}), space2(DEGREES, {-170, 170}, {-30, 90})};
    answer.abs_zoom = {space1({0, 4})};
    // The pan and tilt bounds differ on purpose, so a reader that mixed up the two axes would
    // return 2 where 3 is expected.
    answer.rel_pan_tilt = {space2("r", {-2, 2}, {-3, 3})};
    answer.rel_zoom = {space1({-1, 1})};
    answer.pan_tilt_speed = {space1({0, 0.5F})};
    answer.zoom_speed = {space1({0, 0.25F})};
    return answer;
}

// Each row alters one thing in a fresh full answer and checks which limits readSpaces overwrites,
// which it leaves as they came in, and which missing range makes it fail.
TEST(ActivationAnswersTest, SpacesGiveTheRangesAndTheLimits) {
    const Logger log = LoggingManager::getInstance().getLogger("test");
    const ControlInterfaceData defaults;
    // NaN marks a limit nobody has set. It matters only when the answer brings no physical space
    // to replace it, so the row using it also removes the second absolute space.
    const auto withNaNTilt = [] {
        ControlInterfaceData limits;
        limits.tilt_min = std::nan("");
        return limits;
    };
    const struct {
        const char* name;
        std::function<void(SpacesAnswer&)> change;
        ControlInterfaceData limits;
        bool read;
        std::string missing;
        // These are compared only when the read succeeds, so rows with read false carry zeros as
        // fillers.
        double pan_min, tilt_max, pan_min_mapped, zoom_max;
    } cases[] = {
        {"every range given", [](SpacesAnswer&) {}, defaults, true, "", -170, 90, -1, 4},
        {"one absolute space: the physical limits stay", [](SpacesAnswer& a) { a.abs_pan_tilt.pop_back(); }, defaults,
         true, "", defaults.pan_min, defaults.tilt_max, -1, 4},
        {"one absolute space and a NaN physical limit: fails naming nothing",
         [](SpacesAnswer& a) { a.abs_pan_tilt.pop_back(); }, withNaNTilt(), false, "", 0, 0, 0, 0},
        {"no absolute space: the mapped limits stay", [](SpacesAnswer& a) { a.abs_pan_tilt.clear(); }, defaults, true,
         "", defaults.pan_min, defaults.tilt_max, defaults.pan_min_mapped, 4},
        {"the mapped space without its tilt range", [](SpacesAnswer& a) { a.abs_pan_tilt[0].y.reset(); }, defaults,
         false, "spaces->AbsolutePanTiltPositionSpace YRange", 0, 0, 0, 0},
        {"the physical space without its tilt range", [](SpacesAnswer& a) { a.abs_pan_tilt[1].y.reset(); }, defaults,
         false, "spaces->AbsolutePanTiltPositionSpace XRange or YRange", 0, 0, 0, 0},
        {"a zoom speed without its range", [](SpacesAnswer& a) { a.zoom_speed[0].x.reset(); }, defaults, false,
         "spaces->ZoomSpeedSpace XRange", 0, 0, 0, 0},
        {"no zoom space: the zoom limits stay", [](SpacesAnswer& a) { a.abs_zoom.clear(); }, defaults, true, "", -170,
         90, -1, defaults.zoom_max},
        {"an empty zoom entry: the zoom limits stay",
         [](SpacesAnswer& a) {
             // The list is not empty here, but its single entry is marked as not present; it has
             // to count as no zoom space, not as a missing range.
             a.abs_zoom = {SpaceAnswer{false, "", std::nullopt, std::nullopt}};
         },
         defaults, true, "", -170, 90, -1, defaults.zoom_max},
    };
    for (const auto& c : cases) {
        SpacesAnswer answer = fullAnswer();
        c.change(answer);
        ControlOnvif::Spaces ranges;
        // readSpaces writes into its limits, so each row works on a copy and the starting values
        // stay intact.
        ControlInterfaceData limits = c.limits;
        std::string missing;
        EXPECT_EQ(readSpaces(log, answer, ranges, limits, missing), c.read) << c.name;
        // This is checked on success too, where the text must stay empty. The NaN row is the one
        // failure that also leaves it empty.
        EXPECT_EQ(missing, c.missing) << c.name;
        if (!c.read) {
            continue;
        }
        EXPECT_EQ(limits.pan_min, c.pan_min) << c.name;
        EXPECT_EQ(limits.tilt_max, c.tilt_max) << c.name;
        EXPECT_EQ(limits.pan_min_mapped, c.pan_min_mapped) << c.name;
        EXPECT_EQ(limits.zoom_max, c.zoom_max) << c.name;
    }
}

// Guards against ranges being crossed between spaces: most bounds in fullAnswer differ, and the
// pan-tilt speed space is expected to serve both axes.
TEST(ActivationAnswersTest, EachSpaceGivesItsOwnRange) {
    const Logger log = LoggingManager::getInstance().getLogger("test");
    ControlOnvif::Spaces ranges;
    ControlInterfaceData limits;
    std::string missing;
    // A failed read would leave the ranges below without meaning, so the test stops here in that
    // case.
    ASSERT_TRUE(readSpaces(log, fullAnswer(), ranges, limits, missing));
    const struct {
        const char* name;
        Range read, expected;
    } cases[] = {
        {"absolute pan", ranges.abs_pan, {-1, 1}},     {"absolute tilt", ranges.abs_tilt, {-1, 1}},
        {"absolute zoom", ranges.abs_zoom, {0, 4}},    {"relative pan", ranges.rel_pan, {-2, 2}},
        {"relative tilt", ranges.rel_tilt, {-3, 3}},   {"relative zoom", ranges.rel_zoom, {-1, 1}},
        {"pan speed", ranges.pan_speed, {0, 0.5F}},    {"tilt speed: the pan-tilt speed", ranges.tilt_speed, {0, 0.5F}},
        {"zoom speed", ranges.zoom_speed, {0, 0.25F}},
    };
    // Exact comparison works because values such as 0.5 and 0.25 have an exact float form.
    for (const auto& c : cases) {
        EXPECT_EQ(c.read.min, c.expected.min) << c.name;
        EXPECT_EQ(c.read.max, c.expected.max) << c.name;
    }
}

// An unknown name and an empty one both fall back to the first token with found false, so the
// result alone does not tell a caller which of the two happened.
TEST(ActivationAnswersTest, TheProfileNamedIsChosenWhenListed) {
    const std::vector<std::string> tokens = {"A", "B", "C"};
    const struct {
        const char* name;
        const char* wanted;
        const char* token;
        bool found;
    } cases[] = {
        {"listed", "B", "B", true},
        {"not listed: the first", "Z", "A", false},
        {"none wanted: the first", "", "A", false},
    };
    for (const auto& c : cases) {
        const ProfileChoice choice = chooseProfile(tokens, c.wanted);
        EXPECT_EQ(choice.token, c.token) << c.name;
        EXPECT_EQ(choice.found, c.found) << c.name;
    }
}

TEST(ActivationAnswersTest, TheGenericSpaceBecomesTheDefaultOnlyWhereItIsMissing) {
    SpacesAnswer answer = fullAnswer();
    EXPECT_EQ(genericSpaceUri(answer), GENERIC);
    // The URI with the appended 2 is still accepted as generic, so the match is not on the full
    // string.
    answer.abs_pan_tilt.push_back(space2(GENERIC + "2", {-1, 1}, {-1, 1}));
    // The empty entry comes last, yet the result stays the one before it: entries that are not
    // present are skipped.
    answer.abs_pan_tilt.push_back(SpaceAnswer{false, "", std::nullopt, std::nullopt});
    EXPECT_EQ(genericSpaceUri(answer), GENERIC + "2");  // the last one listed
    answer.abs_pan_tilt = {space2(DEGREES, {-170, 170}, {-30, 90})};
    EXPECT_EQ(genericSpaceUri(answer), "");

    // The first argument is the default space in force, the second the generic space found. A
    // change is needed only when a generic space exists and is not yet the default.
    EXPECT_TRUE(needsGenericDefault(DEGREES, GENERIC));
    EXPECT_TRUE(needsGenericDefault("", GENERIC));
    EXPECT_FALSE(needsGenericDefault(GENERIC, GENERIC));
    EXPECT_FALSE(needsGenericDefault(DEGREES, ""));
}

}  // namespace
}  // namespace ptz_camera
