/*
 * Checks the functions that turn a settings store into the filters' plain records, without
 * building a filter. A test writes a small XML document, loads it into a store, calls one reader
 * and looks at the returned record, the log and the store's cursor. The filter readers also take
 * the current record, which supplies the value where a key is absent or refused. The ring range
 * reader takes a lidar name instead and returns a map from ring to angle limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <background_filter/SettingsReaders.h>
#include <logging_manager/Logger.h>
#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace testing {
namespace {

// Wraps the XML in the Settings root, so a fresh store's cursor path is "Settings", which the
// tests compare against after reading. EXPECT is used because ASSERT cannot return from a function
// that has a result.
std::unique_ptr<SettingsManager> storeOf(const std::string& xml) {
    auto store = std::make_unique<SettingsManager>();
    std::istringstream in("<Settings>" + xml + "</Settings>");
    EXPECT_TRUE(store->loadStream(in, SettingsManager::XML)) << store->getLastError();
    return store;
}

std::string section(const std::string& keys) { return "<BackgroundFilter>" + keys + "</BackgroundFilter>"; }

// A refused value is logged and the current one kept. The reset interval differs: when its key is
// absent it becomes 0, not the current 4.
TEST(RadialFilterSettingsReader, ChecksEachValueAndKeepsTheCurrentOneWhenRefused) {
    struct Case {
        const char* name;
        std::string keys;
        std::uint32_t bins;
        float margin;
        std::int64_t resetInterval;
        std::string warning;  // empty: none
    };
    RadialFilterSettings current;
    current.numAngularBins = 300;
    current.distanceBinLength = 0.5f;
    current.resetInterval = 4;
    // Zero is accepted as distanceBinLength here, whereas the probabilistic filter refuses it. The
    // nan row expects a silent fallback: the current 0.5 stays and no warning appears.
    const std::vector<Case> cases = {
        {"absent keys keep the current values but switch resets off", "", 300, 0.5f, 0, ""},
        {"every key given",
         "<numAngularBins>12</numAngularBins><distanceBinLength>2.5</distanceBinLength>"
         "<resetInterval>9</resetInterval>",
         12, 2.5f, 9, ""},
        {"no bin", "<numAngularBins>0</numAngularBins>", 300, 0.5f, 0, "Refused BackgroundFilter.numAngularBins = 0"},
        {"more bins than the model holds", "<numAngularBins>100000000</numAngularBins>", 300, 0.5f, 0,
         "Refused BackgroundFilter.numAngularBins = 100000000"},
        {"a zero margin is meaningful", "<distanceBinLength>0</distanceBinLength>", 300, 0.0f, 0, ""},
        {"a margin that does not parse keeps the current one", "<distanceBinLength>nan</distanceBinLength>", 300, 0.5f,
         0, ""},
        {"a negative interval means never", "<resetInterval>-3</resetInterval>", 300, 0.5f, -3, ""},
    };
    for (const Case& c : cases) {
        ScopedLogCapture capture;
        const auto store = storeOf(section(c.keys));
        const RadialFilterSettings s = readRadialFilterSettings(*store, current, Logger());
        EXPECT_EQ(s.numAngularBins, c.bins) << c.name;
        EXPECT_EQ(s.distanceBinLength, c.margin) << c.name;
        EXPECT_EQ(s.resetInterval, c.resetInterval) << c.name;
        // Rows without an expected message must log no warning at all, so a reader that starts to
        // complain about valid input fails here.
        if (c.warning.empty()) {
            EXPECT_FALSE(capture.contains("[warn]")) << c.name;
        } else {
            EXPECT_TRUE(capture.containsAll({"[warn]", c.warning})) << c.name;
        }
    }
}

// The current record is given values unlike the defaults, so a reader that began from a default
// record would be caught. The tiny negative time is refused and must show up in the log as -1e-07,
// not rounded to zero.
TEST(ProbabilisticFilterSettingsReader, AbsentKeysKeepTheCurrentRecordNotTheDefaults) {
    ProbabilisticFilterSettings current;
    current.numAngularBins = 64;
    current.timeUntilBackground = 7.5f;
    current.publishBackgroundEveryNthFrame = 3;
    current.consecutiveNanCountNeeded = 17;
    const auto store = storeOf(section("<timeUntilForeground>-1e-7</timeUntilForeground>"
                                       "<IntensityFilter><enabled>true</enabled></IntensityFilter>"));
    ScopedLogCapture capture;
    const ProbabilisticFilterSettings s = readProbabilisticFilterSettings(*store, current, Logger());
    EXPECT_EQ(s.numAngularBins, 64u);
    EXPECT_EQ(s.timeUntilBackground, 7.5f);
    EXPECT_EQ(s.timeUntilForeground, current.timeUntilForeground);
    EXPECT_EQ(s.publishBackgroundEveryNthFrame, 3);
    EXPECT_EQ(s.consecutiveNanCountNeeded, 17u);
    EXPECT_TRUE(s.intensityFilterEnabled);
    EXPECT_TRUE(capture.contains("Refused BackgroundFilter.timeUntilForeground = -1e-07"));
    // Reading the nested IntensityFilter section must not leave the cursor inside it.
    EXPECT_EQ(store->path(), "Settings");
}

// Ring entries are not merged. Ring 2 first has limits -1 to 1, then an entry with just a minimum
// of 0.25; the result is 0.25 to 2 pi, so the earlier maximum of 1 is gone. A missing limit
// becomes minus or plus 2 pi, as ring 5 shows with both absent.
TEST(RingRangesReader, ReadsTheNamedLidarBelowTheSectionAndLeavesTheCursor) {
    const auto store = storeOf("<Area><Lidars>"
                               "<Lidar><name>front</name><Rings><Ring><id>2</id><min>-1</min><max>1</max></Ring>"
                               "<Ring><id>5</id></Ring><Ring><id>2</id><min>0.25</min></Ring></Rings></Lidar>"
                               "<Lidar><name>rear</name><Rings><Ring><id>7</id></Ring></Rings></Lidar>"
                               "</Lidars></Area>");
    const RingRanges front = readRingRanges(*store, "front", Logger(), "Area");
    EXPECT_EQ(store->path(), "Settings");
    ASSERT_EQ(front.size(), 2u);
    EXPECT_EQ(front.at(2), std::make_pair(0.25f, 6.2831855f));  // the later entry of ring 2 replaces it
    EXPECT_EQ(front.at(5), std::make_pair(-6.2831855f, 6.2831855f));

    ScopedLogCapture capture;
    // An unknown lidar is no error: it yields an empty map and a warning.
    EXPECT_TRUE(readRingRanges(*store, "side", Logger(), "Area").empty());
    EXPECT_TRUE(capture.containsAll({"[warn]", "without corresponding settings"}));

    // Here the Lidars element sits directly below the root, so no section is passed. The ring
    // lacks its id, which throws, and the cursor must be restored on that way out too.
    const auto broken = storeOf("<Lidars><Lidar><name>front</name><Rings><Ring><min>0</min></Ring></Rings>"
                                "</Lidar></Lidars>");
    EXPECT_ANY_THROW(readRingRanges(*broken, "front", Logger()));
    EXPECT_EQ(broken->path(), "Settings");
}

}  // namespace
}  // namespace testing
}  // namespace varnello
