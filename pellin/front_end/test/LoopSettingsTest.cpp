/*
 * Checks how readLoopSettings turns a frequency setting into a loop rate, and how that rate
 * becomes a period. The table test stores a row's value as text below a group, moves the settings
 * cursor into the group and reads from there, then compares the frequency, the logged warning and
 * the cursor's place. The period test needs neither settings nor a log.
 */
#include <pellin/front_end/LoopSettings.h>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnello::pellin::modules::testing {
namespace {

struct LoopSettingsCase {
    const char* name;
    std::string value;  // empty: no key
    FrequencyWording wording;
    int frequency;
    std::string warning;  // empty: none
};

// Every path reads the loop's rate here: the bounds hold in both wordings, and each wording keeps
// the texts its stage has always logged.
TEST(LoopSettingsTest, ReadsTheFrequencyWithinBoundsAndWarnsInTheCallersWording) {
    const FrequencyWording loop = FrequencyWording::loop;
    const FrequencyWording chain = FrequencyWording::trackerChain;
    // The two bounds act differently: 0 falls back to the default of 10, while 1001 is cut to
    // 1000. A fraction counts as unreadable, so 2.5 gives 10 and not 2.
    const std::vector<LoopSettingsCase> cases = {
        {"no key", "", loop, 10, ""},
        {"no key, chain", "", chain, 10, ""},
        {"3 Hz", "3", loop, 3, ""},
        {"1000 Hz", "1000", chain, 1000, ""},
        {"0 Hz", "0", loop, 10, "Invalid frequency of 0 Hz. Using default frequency of 10 Hz instead"},
        {"0 Hz, chain", "0", chain, 10,
         "Invalid tracker pipeline frequency of 0 Hz. Using default frequency of 10 Hz instead"},
        {"1001 Hz", "1001", loop, 1000, "Invalid frequency of 1001 Hz. Using frequency of 1000 Hz instead"},
        {"1001 Hz, chain", "1001", chain, 1000, "Invalid frequency of 1001 Hz. Using frequency of 1000 Hz instead"},
        {"not a number", "fast", loop, 10, ""},
        {"not a number, chain", "fast", chain, 10,
         "Invalid frequency value in settings. Using default frequency of 10 Hz instead."},
        {"a fraction, chain", "2.5", chain, 10,
         "Invalid frequency value in settings. Using default frequency of 10 Hz instead."},
    };
    for (const LoopSettingsCase& c : cases) {
        ScopedLogCapture log;
        SettingsManager settings;
        if (!c.value.empty()) {
            settings.set<std::string>("Group.TrackerPipeline.frequency", c.value);
        }
        settings.pathPush("Group");
        // What pathPush("") returns marks the cursor's place; the pop undoes this push before the
        // read.
        const std::string group = settings.pathPush("");
        settings.pathPop();
        const LoopSettings read =
            readLoopSettings(settings, LoggingManager::getInstance().getLogger("LoopSettingsTest"), c.wording);
        EXPECT_EQ(read.frequency, c.frequency) << c.name;
        // Without its first letter the word matches "Frequency" as well as "frequency", so a stray
        // line in either spelling fails the row.
        EXPECT_EQ(log.count("requency"), c.warning.empty() ? 0u : 1u) << c.name;
        if (!c.warning.empty()) {
            EXPECT_TRUE(log.contains("[warn] LoopSettingsTest: " + c.warning)) << c.name;
        }
        EXPECT_EQ(settings.pathPush(""), group) << c.name << ": the cursor is back at the group";
    }
}

TEST(LoopSettingsTest, PeriodsAreWholeUnitsOfTheFrequency) {
    // 1000 / 3 is cut to 333 ms; at 1000 Hz one whole millisecond is left.
    EXPECT_EQ((LoopSettings{3}.periodMs()), 333);
    EXPECT_EQ((LoopSettings{3}.periodNs()), 333333333);
    EXPECT_EQ((LoopSettings{1000}.periodMs()), 1);
    EXPECT_EQ(LoopSettings().periodNs(), 100000000);
}

}  // namespace
}  // namespace varnello::pellin::modules::testing
