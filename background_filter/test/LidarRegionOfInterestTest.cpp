/*
 * Checks how ring intervals read from XML decide whether a ring and angle belong to a lidar's
 * region. Each test loads a small in-memory store and then looks at the region's answers, the
 * captured log or the store's cursor, which has to be back at the root even after a failed load.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include <background_filter/LidarRegionOfInterest.h>
#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace {

const std::string NO_SETTINGS =
    "LidarRegionOfInterest::load_settings: Created instance without corresponding settings.";

// The added root element is why the tests expect the cursor at "Settings". A parse failure is
// reported with EXPECT because ASSERT cannot be used in a function that returns a value.
std::shared_ptr<SettingsManager> settingsFrom(const std::string& xml) {
    auto settings = std::make_shared<SettingsManager>();
    std::istringstream in("<Settings>" + xml + "</Settings>");
    EXPECT_TRUE(settings->loadStream(in, SettingsManager::XML)) << settings->getLastError();
    return settings;
}

std::string lidar(const std::string& name, const std::string& rings) {
    return "<Lidar><name>" + name + "</name><Rings>" + rings + "</Rings></Lidar>";
}

TEST(LidarRegionOfInterestTest, BordersOfTheConfiguredIntervals) {
    const auto settings = settingsFrom("<Lidars>" +
                                       lidar("front", "<Ring><id>3</id><min>-0.5</min><max>0.5</max></Ring>"
                                                      "<Ring><id>5</id></Ring>"
                                                      "<Ring><id>6</id><min>0</min><max>1</max></Ring>"
                                                      "<Ring><id>6</id><min>2</min><max>3</max></Ring>") +
                                       lidar("rear", "<Ring><id>4</id></Ring>") + "</Lidars>");
    LidarRegionOfInterest region;
    region.load_settings(settings, "front");
    struct Case {
        const char* name;
        std::uint16_t ring;
        float angle;
        bool inside;
    };
    // Both borders belong to the interval, and angles are compared as they stand, without
    // wrapping. For ring 3, 6.2831855 - 0.1 points the same way as -0.1, which lies within -0.5 to
    // 0.5, yet it counts as outside. Ring 5 has no min or max and so gets -2pi to 2pi.
    const Case cases[] = {
        {"lower border", 3, -0.5f, true},
        {"upper border", 3, 0.5f, true},
        {"just outside", 3, 0.51f, false},
        {"same direction one turn up is outside", 3, 6.2831855f - 0.1f, false},
        {"NaN angle", 3, std::numeric_limits<float>::quiet_NaN(), false},
        {"id-only ring covers -2pi", 5, -6.2831855f, true},
        {"id-only ring covers 2pi", 5, 6.2831855f, true},
        {"id-only ring ends at 2pi", 5, 6.3f, false},
        {"later entry replaces the first", 6, 0.5f, false},
        {"later entry's interval", 6, 2.5f, true},
        {"ring of another lidar", 4, 0.0f, false},
        {"ring without entry", 7, 0.0f, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(region.contains(c.ring, c.angle), c.inside) << c.name;
    }
    // Without an angle the question is only whether the ring has an entry; ring 4 has one under
    // the other lidar alone.
    EXPECT_TRUE(region.contains(5));
    EXPECT_FALSE(region.contains(4));
    EXPECT_EQ(settings->path(), "Settings");
}

TEST(LidarRegionOfInterestTest, WarnsWithoutSettingsAndListsTheEntries) {
    ScopedLogCapture capture;
    LidarRegionOfInterest empty;
    empty.load_settings(settingsFrom(""), "front");
    EXPECT_FALSE(empty.contains(0, 0.0f));
    EXPECT_TRUE(capture.containsAll({"[warn]", NO_SETTINGS}));

    LidarRegionOfInterest region;
    region.load_settings(
        settingsFrom("<Lidars>" + lidar("front", "<Ring><id>2</id><min>-1</min></Ring>") + "</Lidars>"), "front");
    std::ostringstream listing;
    listing << region;
    // The missing max shows up as the default 2pi, printed with the stream's six significant
    // digits.
    EXPECT_EQ(listing.str(), "LidarRegionOfInterest: front\n\t\tring: 2  range: <-1, 6.28319>\n");
    // Still the one warning from the empty load above: a load that finds an entry adds none.
    EXPECT_EQ(capture.count(NO_SETTINGS), 1u);
}

TEST(LidarRegionOfInterestTest, MissingKeysFailTheLoadAndRestoreTheCursor) {
    struct Case {
        const char* name;
        std::string xml;
        bool message;
    };
    // All three loads must throw, but only the missing id also logs the message; 70000 is present
    // and merely too large for a 16-bit id.
    const Case cases[] = {
        {"ring without id", "<Lidars>" + lidar("front", "<Ring><min>0</min></Ring>") + "</Lidars>", true},
        {"ring id out of range", "<Lidars>" + lidar("front", "<Ring><id>70000</id></Ring>") + "</Lidars>", false},
        {"lidar without name", "<Lidars><Lidar><Rings/></Lidar></Lidars>", false},
    };
    for (const Case& c : cases) {
        // A fresh capture per case keeps the first case's message from being found in the later
        // ones.
        ScopedLogCapture capture;
        const auto settings = settingsFrom(c.xml);
        settings->pathPush("Lidars");
        LidarRegionOfInterest region;
        settings->pathPop();
        EXPECT_ANY_THROW(region.load_settings(settings, "front")) << c.name;
        // The exception leaves from inside nested path guards, so this shows that unwinding them
        // restores the cursor.
        EXPECT_EQ(settings->path(), "Settings") << c.name;
        EXPECT_EQ(capture.contains("When a ring tag is included, at least the ring id has to be provided."), c.message)
            << c.name;
    }
}

}  // namespace
}  // namespace varnello
