/*
 * Runs the manager's zone methods in live mode and checks their effect in three places: the
 * manager's own queries, the zone processors of the two LiDARs, and the XML on disk. The fixture
 * gives each test a fresh folder, a settings file and a manager that is not yet initialized; the
 * tests call the build themselves, because some need the state before it or other settings.
 * Refused calls are compared by exception text through failureOf, and announcements by counting
 * captured log lines. The settings are read back with a new reader, so a change that stayed in
 * memory would not pass.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <pellin/front_end/StaticCloudPipeline.h>
#include <pellin_application/orchestration/PipelineManager.h>
#include <settings_manager/SettingsManager.h>
#include <zone_detector/Polygon.h>
#include <zone_detector/Zone3d.h>

#include "EventZoneTestSupport.h"
#include "PipelineManagerZonesTestSupport.h"

// The zone operations of a manager built in live mode on two LiDARs that are never started: each
// change is read back from the settings file the manager wrote.

namespace varnello {
namespace orchestration_test {
namespace {

namespace fs = std::filesystem;
using pellin::modules::PipelineManager;

// Places a frame at (x, 0, 2) in the world without rotation. std::to_string writes six decimals,
// so 10 becomes "10.000000".
std::string transform(const std::string& from, double x) {
    return "<Transform><fromFrameName>" + from +
           "</fromFrameName><toFrameName>world</toFrameName>"
           "<Position><x>" +
           std::to_string(x) +
           "</x><y>0</y><z>2</z></Position>"
           "<orientationMethod>EulerYPR</orientationMethod>"
           "<EulerYPR><yaw>0</yaw><pitch>0</pitch><roll>0</roll><units>radians</units></EulerYPR></Transform>";
}

// The extra text goes in just before the closing root tag, which lets a test add whole sections
// such as Rules. The third transform carries the same name, multi, as the fused pipeline.
std::string twoLidarSettings(const std::string& extra = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Settings><Sensors>"
           "<Lidar><name>LidarA</name><host>127.0.0.1</host><port>1</port></Lidar>"
           "<Lidar><name>LidarB</name><host>127.0.0.2</host><port>1</port></Lidar></Sensors>"
           "<Transforms>" +
           transform("LidarA", 0) + transform("LidarB", 10) + transform("multi", 0) +
           "</Transforms><MultiCloudPipeline><enabled>false</enabled></MultiCloudPipeline>"
           "<MultiLidarPipeline><name>multi</name></MultiLidarPipeline>" +
           extra + "</Settings>\n";
}

// Makes a new object on every call, so two calls with the same number give distinct zones with
// equal ids. The refusal test relies on this to offer a duplicate.
std::shared_ptr<filter::detection::Zone3dPellin> cloudZone(std::uint8_t id) {
    return std::make_shared<filter::detection::Zone3dPellin>(squareFootprint(0, 2), 0.0, 3.0,
                                                             event_zone_test::idOf(id));
}

// Shared state is the settings path and the manager. A test that needs other settings has to
// rewrite the file before it calls initialize().
class PipelineManagerZonesTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::current_path() /
                  ("manager_zones_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an earlier run of the same test left behind; the folder is not deleted at
        // teardown.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ::setenv("VARNELLO_PROGRAM_DATA", folder_.c_str(), 1);
        settingsFile_ = (folder_ / "settings.xml").string();
        // The unnamed stream is closed at the end of the statement, so the text is on disk before
        // a manager opens the file.
        std::ofstream(settingsFile_) << twoLidarSettings();
        manager_ = std::make_shared<PipelineManager>(std::make_shared<SettingsManager>());
    }
    void TearDown() override { manager_.reset(); }

    // Gives false on failure, with the reason in getLastError(), so callers assert on it and print
    // that text.
    bool initialize() { return manager_->initializeLiveModeWithDefaults(settingsFile_, true); }

    // The settings file as it is on disk now.
    SettingsManager stored() const {
        SettingsManager settings;
        // A fatal assertion is not possible here because the function returns a value; on a failed
        // load the test goes on and is marked as failed.
        EXPECT_TRUE(settings.loadXML(settingsFile_));
        return settings;
    }
    // Collects zone ids in file order from either layout: cloud zones are direct Zone3d children,
    // event zones wrap theirs in EventZone3d. Other children, such as the enabled flag, are
    // skipped. A missing section and a section without zones both give an empty list.
    static std::vector<std::string> zoneIdsOf(const SettingsManager& settings, const std::string& section) {
        std::vector<std::string> ids;
        if (const auto node = settings.getChildOptional(section)) {
            for (const auto& child : *node) {
                if (child.first == "Zone3d") {
                    ids.push_back(child.second.get<std::string>("id"));
                } else if (child.first == "EventZone3d") {
                    ids.push_back(child.second.get<std::string>("Zone3d.id"));
                }
            }
        }
        return ids;
    }
    // An unknown LiDAR name makes at() throw. The reference leads into the manager's live
    // pipeline, so adding a zone through it bypasses the manager and its settings file.
    filter::detection::CloudZoneProcessor<frames::World>& zonesOf(const std::string& lidar) {
        return manager_->getCloudPipelines().at(lidar)->getCloudZoneProcessor();
    }

    fs::path folder_;
    std::string settingsFile_;
    std::shared_ptr<PipelineManager> manager_;
};

TEST_F(PipelineManagerZonesTest, ChangesBeforeABuildFailAndQueriesAnswerEmpty) {
    const auto zone = cloudZone(1);
    // The names are printed when a check fails, to tell which call of the table it was. The
    // lambdas refer to locals and must run within this test.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"addExclusionZone", [&] { manager_->addExclusionZone(zone); }},
        {"addInclusionZone", [&] { manager_->addInclusionZone(zone); }},
        {"editExclusionZone",
         [&] { manager_->editExclusionZone(squareFootprint(0, 1), 0, 1, true, {}, zone->getId()); }},
        {"removeInclusionZone", [&] { manager_->removeInclusionZone(zone->getId()); }},
        {"setExclusionZonesEnabled", [&] { manager_->setExclusionZonesEnabled(false); }},
        {"addEventZone", [&] { manager_->addEventZone(event_zone_test::squareZone(2)); }},
        {"removeAllEventZones", [&] { manager_->removeAllEventZones(); }},
        {"setEventZonesLogToFileEnabled", [&] { manager_->setEventZonesLogToFileEnabled(true); }},
    };
    for (const auto& change : changes) {
        EXPECT_EQ(failureOf(change.second), "Pipeline Manager hasn't initialized") << change.first;
    }
    // Queries about the cloud and event zones do not throw before a build; they answer false or an
    // empty map.
    EXPECT_FALSE(manager_->getExclusionZonesEnabled());
    EXPECT_FALSE(manager_->getEventZonesEnabled());
    EXPECT_TRUE(manager_->getInclusionZoneMap().empty());
    // These two calls fail with texts of their own instead of the common one in the table above.
    EXPECT_EQ(failureOf([&] { manager_->getEventZoneProcessor(); }),
              "PipelineManager is uninitialized. Please initialize before accessing members.");
    EXPECT_EQ(failureOf([&] { manager_->setEventZoneViolationRecordEnabled(true); }),
              "Raw data pipeline is not initialized");
}

TEST_F(PipelineManagerZonesTest, CloudZonesReachBothLidarsAndTheSettingsFile) {
    ASSERT_TRUE(initialize()) << manager_->getLastError();
    const auto zone = cloudZone(1);
    manager_->addExclusionZone(zone);
    // Pointers are compared, not contents: both LiDARs hold the very object that was added, so one
    // edit of it holds for both.
    EXPECT_EQ(zonesOf("LidarA").exclusionZones().at(zone->getId()), zone);
    EXPECT_EQ(zonesOf("LidarB").exclusionZones().at(zone->getId()), zone);
    EXPECT_EQ(zoneIdsOf(stored(), "StaticCloudPipeline.ExclusionZones"),
              std::vector<std::string>{boost::uuids::to_string(zone->getId())});
    // A fresh settings manager stands at the root, so its path is the reference. A cursor left
    // inside a section would shift later relative lookups.
    EXPECT_EQ(manager_->getSettingsManager().path(), SettingsManager().path()) << "the cursor is back at the root";

    manager_->editExclusionZone(squareFootprint(0, 5), 0.5, 2.5, false, {"LidarB"}, zone->getId());
    const SettingsManager edited = stored();
    // The zone was made with an upper height of 3.0, so reading 2.5 shows that the edit was
    // written and not just the earlier add.
    EXPECT_EQ(edited.getChildOptional("StaticCloudPipeline.ExclusionZones.Zone3d")->get<double>("zMax"), 2.5);
    EXPECT_EQ(zone->getSpecificSensors(), std::set<std::string>{"LidarB"});

    manager_->setExclusionZonesEnabled(false);
    EXPECT_FALSE(manager_->getExclusionZonesEnabled());
    EXPECT_FALSE(stored().getChildOptional("StaticCloudPipeline.ExclusionZones")->get<bool>("enabled"));
    // Disabling is a flag on the whole section; the zone stays held and can be enabled again.
    EXPECT_EQ(manager_->getExclusionZoneMap().size(), 1U);

    manager_->removeExclusionZone(zone->getId());
    EXPECT_TRUE(manager_->getExclusionZoneMap().empty());
    EXPECT_TRUE(zoneIdsOf(stored(), "StaticCloudPipeline.ExclusionZones").empty());
}

TEST_F(PipelineManagerZonesTest, AZoneOneLidarRefusesIsAddedToNoneAndAnUnknownEditFails) {
    ASSERT_TRUE(initialize()) << manager_->getLastError();
    const auto held = cloudZone(3);
    // Placed directly in one processor, so that LidarB has the id while LidarA and the manager's
    // file do not.
    zonesOf("LidarB").addInclusionZone(held);
    // A second zone with id 3 is refused with the same text as a full list, although just one zone
    // is held.
    EXPECT_EQ(failureOf([&] { manager_->addInclusionZone(cloudZone(3)); }),
              "Total number of inclusion zones exceeds maximum.");
    // LidarA has no zone with this id, so its empty map shows that the refusal by LidarB holds for
    // both. The file stays without the zone too.
    EXPECT_TRUE(zonesOf("LidarA").inclusionZones().empty());
    EXPECT_TRUE(zoneIdsOf(stored(), "StaticCloudPipeline.InclusionZones").empty());
    EXPECT_EQ(failureOf([&] {
                  manager_->editExclusionZone(squareFootprint(0, 1), 0, 1, true, {}, event_zone_test::idOf(9));
              }),
              "The exclusion zone with given id does not exist");
    EXPECT_EQ(
        failureOf([&] { manager_->editInclusionZone(squareFootprint(0, 1), 0, 1, true, event_zone_test::idOf(9)); }),
        "The inclusion zone with given id does not exist");
    // The failed calls must leave the cursor at the root as well, not just the successful ones.
    EXPECT_EQ(manager_->getSettingsManager().path(), SettingsManager().path());
}

TEST_F(PipelineManagerZonesTest, EventZonesAreStoredEditedAndRemoved) {
    ASSERT_TRUE(initialize()) << manager_->getLastError();
    const auto zone = event_zone_test::squareZone(4);
    manager_->addEventZone(zone);
    // A duplicate id is reported as an exceeded maximum here too, and the first zone stays the
    // single stored one.
    EXPECT_EQ(failureOf([&] { manager_->addEventZone(event_zone_test::squareZone(4)); }),
              "Total number of event zones exceeds maximum.");
    EXPECT_EQ(zoneIdsOf(stored(), "EventZones"), std::vector<std::string>{boost::uuids::to_string(zone->getId())});

    manager_->editEventZone(std::chrono::milliseconds(300), 2, squareFootprint(0, 20), 0.0, 4.0, true, zone->getId());
    // The edit is visible through the pointer the test kept, so the manager changes the held zone
    // and does not replace it.
    EXPECT_EQ(zone->getDebounceTime(), std::chrono::milliseconds(300));
    EXPECT_EQ(stored().getChildOptional("EventZones.EventZone3d.Zone3d")->get<double>("zMax"), 4.0);
    EXPECT_EQ(failureOf([&] {
                  manager_->editEventZone(std::chrono::milliseconds(0), 0, squareFootprint(0, 1), 0, 1, true,
                                          event_zone_test::idOf(9));
              }),
              "Event zone doesn't exist");

    manager_->setEventZonesLogToFileEnabled(true);
    EXPECT_TRUE(manager_->getEventZonesLogToFileEnabled());
    EXPECT_TRUE(stored().getChildOptional("EventZones")->get<bool>("logToFile"));

    manager_->removeEventZone(event_zone_test::idOf(9));  // not held: still written
    // Removing an unknown id raises nothing and leaves the held zone in the file.
    EXPECT_EQ(zoneIdsOf(stored(), "EventZones").size(), 1U);
    manager_->removeEventZone(zone->getId());
    EXPECT_TRUE(zoneIdsOf(stored(), "EventZones").empty());
    EXPECT_TRUE(manager_->getEventZoneProcessor().getEventZoneMap().empty());
}

TEST_F(PipelineManagerZonesTest, TheViolationActionsAlwaysFailAsObsolete) {
    const auto id = event_zone_test::idOf(1);
    using Trigger = pellin::EventZoneViolation::EventZoneTriggerState;
    using Action = PipelineManager::ViolationAction;
    // The action values are plain casts, since the calls fail whatever they are given.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"add", [&] { manager_->addEventZoneViolationAction(id, Trigger::Entered, Action(0)); }},
        {"remove", [&] { manager_->removeEventZoneViolationAction(id, Trigger::Entered, Action(0)); }},
        {"remove trigger", [&] { manager_->removeEventZoneViolationTrigger(id, Trigger::Exited); }},
        {"update", [&] { manager_->updateEventZoneViolationAction(id, Trigger::Entered, Action(0), Action(1)); }},
        {"update trigger", [&] { manager_->updateEventZoneViolationTrigger(id, Trigger::Entered, Trigger::Exited); }},
        {"get", [&] { manager_->getEventZoneViolationActions(id); }},
    };
    // The first pass runs before the build and the second after it. Both expect the same text, so
    // these calls must fail as obsolete before any check for initialization.
    for (int built = 0; built < 2; ++built) {
        if (built == 1) {
            ASSERT_TRUE(initialize()) << manager_->getLastError();
        }
        for (const auto& call : calls) {
            EXPECT_EQ(failureOf(call.second), "Event handler doesn't exist and its function is obsoleted")
                << call.first << (built ? " after the build" : " before the build");
        }
    }
}

TEST_F(PipelineManagerZonesTest, EnablingTheZonesReAnnouncesAnOccupiedZoneOnceToTheRules) {
    // Set before the capture, so that debug lines are not filtered out before they can be counted.
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
    ASSERT_TRUE(initialize()) << manager_->getLastError();
    const auto occupied = event_zone_test::squareZone(5);
    const auto empty = event_zone_test::squareZone(6);
    manager_->addEventZone(occupied);
    manager_->addEventZone(empty);
    manager_->setEventZoneViolationRecordEnabled(true);
    // The frame goes straight to the zone and not through the processor: track 7 at (5, 5) makes
    // this one occupied while the other stays empty.
    occupied->slotViolations(event_zone_test::frameOf(100, {{7, event_zone_test::cubeAt(5, 5)}}));
    ASSERT_TRUE(occupied->getOccupied());

    // Opened after the zone became occupied, so lines from that first change are not in the count.
    ScopedLogCapture capture;
    manager_->setEventZonesEnabled(true);
    const std::string occupiedLine =
        "EventZone [" + boost::uuids::to_string(occupied->getId()) + "] Violation Occupied";
    EXPECT_EQ(capture.count(occupiedLine), 1U);
    // The announcement carries track 0 and not track 7, which occupied the zone.
    EXPECT_EQ(capture.count("trackID[0]"), 1U);
    EXPECT_EQ(capture.count(boost::uuids::to_string(empty->getId()) + "] Violation"), 0U);

    // The capture keeps adding up, so a count that stays at 1 from here on means that no further
    // line was written. Each step takes away one condition: the zone's own flag, the processor's
    // flag, then event recording.
    occupied->setEnabled(false);
    manager_->setEventZonesEnabled(true);
    EXPECT_EQ(capture.count(occupiedLine), 1U) << "a disabled zone is not announced";
    occupied->setEnabled(true);
    manager_->setEventZonesEnabled(false);
    EXPECT_EQ(capture.count(occupiedLine), 1U) << "with the processor off nothing is announced";
    manager_->setEventZoneViolationRecordEnabled(false);
    manager_->setEventZonesEnabled(true);
    EXPECT_EQ(capture.count(occupiedLine), 1U) << "without event recording nothing is announced";
}

TEST_F(PipelineManagerZonesTest, EventRecordingCannotBeSwitchedOnForPlaybackOrBesideManualRecording) {
    ASSERT_TRUE(manager_->initialize(PipelineManager::PipelineMode::LIVE, settingsFile_, "", "", 0.0F, 1.0F, false,
                                     false, 0, "", false, true, true))
        << manager_->getLastError();
    // The manager is built in live mode, so this refusal comes from manual recording and not from
    // playback.
    EXPECT_EQ(failureOf([&] { manager_->setEventZoneViolationRecordEnabled(true); }),
              "Manual recording is on and cannot set event recording");
    // Switching off is accepted even in this state, whereas a playback manager refuses both
    // directions.
    manager_->setEventZoneViolationRecordEnabled(false);
    EXPECT_FALSE(manager_->getEventZoneViolationRecordEnabled());
}

// The source_id ties the rule to its zone, and a rule may name a zone that is not there yet.
std::string ruleOn(const char* type, const boost::uuids::uuid& zone, const std::string& name) {
    return std::string("<Rule><type>") + type + "</type><name>" + name +
           "</name><source_type>Zone</source_type><source_id>" + boost::uuids::to_string(zone) +
           "</source_id><track_type>0</track_type><track_start>Enter</track_start><track_stop>Exit</track_stop>"
           "<enabled>true</enabled></Rule>";
}

TEST_F(PipelineManagerZonesTest, RemovingAnEventZoneRemovesItsRulesAndKeepsTheOthers) {
    const auto removed = event_zone_test::squareZone(7);
    const auto kept = event_zone_test::squareZone(8);
    // Replaces the file from SetUp, since opening it for output truncates it. The rules of the
    // removed zone differ in type and stand on both sides of the kept one, so removal must neither
    // stop at the first match nor look at one type alone.
    std::ofstream(settingsFile_) << twoLidarSettings("<Rules>" + ruleOn("Stitching", removed->getId(), "first") +
                                                     ruleOn("Stitching", kept->getId(), "other") +
                                                     ruleOn("Recording", removed->getId(), "second") + "</Rules>");
    ASSERT_TRUE(initialize()) << manager_->getLastError();
    manager_->addEventZone(removed);
    manager_->addEventZone(kept);
    // Reads the file anew on each call and joins name and zone id, so a rule that was kept but
    // tied to another zone would show.
    const auto ruleNames = [this] {
        std::vector<std::string> names;
        const SettingsManager settings = stored();
        if (const auto rules = settings.getChildOptional("Rules")) {
            for (const auto& child : *rules) {
                if (child.first == "Rule") {
                    names.push_back(child.second.get<std::string>("name") + "@" +
                                    child.second.get<std::string>("source_id"));
                }
            }
        }
        return names;
    };
    // Makes sure all three rules survived the build and the two adds; otherwise the shorter list
    // after the removal would prove nothing.
    ASSERT_EQ(ruleNames().size(), 3U) << "the rules are written back as they were read";
    manager_->removeEventZone(removed->getId());
    EXPECT_EQ(ruleNames(), std::vector<std::string>{"other@" + boost::uuids::to_string(kept->getId())});
    EXPECT_EQ(zoneIdsOf(stored(), "EventZones"), std::vector<std::string>{boost::uuids::to_string(kept->getId())});

    // A rebuild reads back what was written: the removed zone's rules stay gone.
    ASSERT_TRUE(initialize()) << manager_->getLastError();
    // After the rebuild the zone is addressed by its id alone: it was read from the file, and the
    // test did not add it again.
    manager_->removeEventZone(kept->getId());
    EXPECT_TRUE(ruleNames().empty());
    EXPECT_TRUE(zoneIdsOf(stored(), "EventZones").empty());
}

}  // namespace
}  // namespace orchestration_test
}  // namespace varnello
