// The settings the manager's build reads itself: the classifier scheduler's cases and the fused
// chain's members.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <pellin_application/orchestration/PipelineWiringSettings.h>
#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pipeline_manager_test {
namespace {

using pellin::modules::PipelineWiringSettings;
using pellin::modules::readPipelineWiringSettings;

// One row of the classifier table: the settings to store, then the two expected flags. The name is
// printed when a row fails.
struct ClassifierCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> keys;
    bool scheduler;
    bool deprecated;
};

TEST(PipelineWiringSettingsTest, AClassifierSchedulerIsMadeOnlyWhenAStandardClassifierIsOff) {
    // A switch that is absent or unreadable counts as on, so a TrackableClassifier section alone
    // makes no scheduler. With the tracker switch off a scheduler is made in either case, and the
    // deprecated flag is set when that section is missing. The multi switch is weaker: off without
    // the section, it gives neither a scheduler nor the flag.
    const std::vector<ClassifierCase> cases = {
        {"both switches absent, a section present", {{"TrackerPipeline.TrackableClassifier.x", "1"}}, false, false},
        {"tracker switch off, no section", {{"TrackerPipeline.Classifier.useStandardClassifier", "false"}}, true, true},
        {"tracker switch off, current section",
         {{"TrackerPipeline.Classifier.useStandardClassifier", "false"},
          {"TrackerPipeline.TrackableClassifier.x", "1"}},
         true,
         false},
        {"multi switch off, current section only",
         {{"MultiLidarPipeline.Classifier.useStandardClassifier", "false"},
          {"TrackerPipeline.TrackableClassifier.x", "1"}},
         true,
         false},
        {"multi switch off, no section",
         {{"MultiLidarPipeline.Classifier.useStandardClassifier", "false"}},
         false,
         false},
        {"switch unreadable keeps the default",
         {{"TrackerPipeline.Classifier.useStandardClassifier", "maybe"}},
         false,
         false},
    };
    for (const ClassifierCase& c : cases) {
        // Made anew for every row, since keys left from one row would change the result of the
        // next.
        SettingsManager settings;
        for (const auto& key : c.keys) {
            // Stored as text on purpose, so that "maybe" can be stored and the failed conversion
            // to a bool is exercised as well.
            settings.set<std::string>(key.first, key.second);
        }
        const PipelineWiringSettings record =
            readPipelineWiringSettings(settings, LoggingManager::getInstance().getLogger("PipelineWiringSettingsTest"));
        EXPECT_EQ(record.makeClassifierScheduler, c.scheduler) << c.name;
        EXPECT_EQ(record.deprecatedClassifierSection, c.deprecated) << c.name;
    }
}

TEST(PipelineWiringSettingsTest, TheFusedChainNamesItsMembersInOrderAndSkipsNamelessOnes) {
    SettingsManager settings;
    // The middle entry has a child but no name. It must be left out without ending the list, so
    // the entry after it still counts.
    std::istringstream xml("<Settings><MultiLidarPipeline><name>fused</name><Lidar><name>left</name></Lidar>"
                           "<Lidar><other>x</other></Lidar><Lidar><name>right</name></Lidar></MultiLidarPipeline>"
                           "</Settings>");
    ASSERT_TRUE(settings.loadStream(xml, "xml"));
    // Has to exist before the settings are read, because the warning about the nameless entry is
    // logged during that call.
    ScopedLogCapture log;
    const PipelineWiringSettings record =
        readPipelineWiringSettings(settings, LoggingManager::getInstance().getLogger("PipelineWiringSettingsTest"));
    EXPECT_TRUE(record.hasMultiLidarPipeline);
    EXPECT_EQ(record.multiLidarName, "fused");
    // Order matters in this comparison: the members keep the sequence of the file.
    EXPECT_EQ(record.multiLidarMembers, (std::vector<std::string>{"left", "right"}));
    EXPECT_TRUE(log.contains("has no name"));
    EXPECT_EQ(settings.path(), settings.pathResetToRoot());
}

// Empty settings are valid input: the thread pool flags default to true, the fused cloud to off,
// and the names are filled in even though their sections are absent.
TEST(PipelineWiringSettingsTest, DefaultsWithoutSections) {
    SettingsManager settings;
    const PipelineWiringSettings record =
        readPipelineWiringSettings(settings, LoggingManager::getInstance().getLogger("PipelineWiringSettingsTest"));
    EXPECT_TRUE(record.threadPoolBypass);
    EXPECT_TRUE(record.threadPoolCpuThreads);
    EXPECT_FALSE(record.multiCloudEnabled);
    EXPECT_EQ(record.multiCloudName, "multiCloud");
    EXPECT_EQ(record.multiLidarName, "multi");
    EXPECT_TRUE(record.multiLidarMembers.empty());
    EXPECT_FALSE(record.hasRules || record.hasEventZones || record.hasCounterLines || record.hasStaticCloudPipeline);
}

}  // namespace
}  // namespace pipeline_manager_test
}  // namespace varnello
