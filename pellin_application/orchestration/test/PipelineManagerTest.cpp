// The pipeline manager before and without a build: its state, the run-control texts, the queries
// that read the settings, and the persistence.

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <pellin/fusion_publishing/PublishersSettings.h>
#include <settings_manager/SettingsManager.h>

#include "PipelineManagerTestSupport.h"

namespace varnello {
namespace pipeline_manager_test {
namespace {

using pellin::modules::RawDataPipeline;
// Both texts are compared whole, so a change of wording in the manager breaks these tests. The
// first is expected from calls that need the built trackable pipelines, the second from calls that
// need the raw data pipeline.
const char* const UNINITIALIZED = "PipelineManager is uninitialized. Please initialize before accessing members.";
const char* const RAW_UNINITIALIZED = "Raw data pipeline is uninitialized. Please initialize before accessing members.";

// Runs the call and turns its outcome into a string, so one EXPECT_EQ checks both that it threw
// and what it said. Only std::runtime_error and types derived from it are caught; another
// exception leaves the helper and fails the test.
template <class Call>
std::string thrownText(Call call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // Reached when the call returns normally; a missing throw then shows up as a text mismatch
    // instead of passing unnoticed.
    return "(nothing thrown)";
}

TEST(PipelineManagerTest, AFreshManagerIsLiveStoppedAndEmptyAndGoesQuietly) {
    auto manager = makeManager();
    EXPECT_EQ(manager->getMode(), RawDataPipeline::LIVE);
    EXPECT_FALSE(manager->isRunning());
    EXPECT_FALSE(manager->isPaused());
    EXPECT_EQ(manager->getCurrentSettingsFilePath(), "");
    EXPECT_EQ(manager->getLastError(), "");
    EXPECT_EQ(manager->getReplayTimestamp(), 0.0f);
    EXPECT_FALSE(manager->getRawDataPipeline());
    manager.reset();  // no raw data pipeline to stop
}

// Each run-control call on a manager that was never built: its result, and the last error it
// leaves behind (the sentinel when it must leave the error alone).
struct RunControlCase {
    const char* name;
    // Takes the manager as an argument, because the table is built before the manager of each case
    // exists.
    std::function<bool(PipelineManager&)> call;
    bool result;
    std::string lastError;
};

// The manager is in LIVE mode with no raw data pipeline here. Pause, resume and replay are refused
// by result alone, while step, seek, start(true) and resetTrackable(true) also replace the last
// error. Stop, start(false) and resetTrackable(false) succeed without a build.
TEST(PipelineManagerTest, RunControlWithoutABuildAnswersWithItsTexts) {
    const std::string sentinel = "earlier error";
    const std::vector<RunControlCase> cases = {
        {"start with input", [](PipelineManager& m) { return m.start(true); }, false,
         "PipelineManager hasn't initialized"},
        {"start without input", [](PipelineManager& m) { return m.start(false); }, true, sentinel},
        {"stop", [](PipelineManager& m) { return m.stop(true); }, true, sentinel},
        {"pause", [](PipelineManager& m) { return m.pause(); }, false, sentinel},
        {"resume", [](PipelineManager& m) { return m.resume(); }, false, sentinel},
        {"replay", [](PipelineManager& m) { return m.replay(); }, false, sentinel},
        {"step", [](PipelineManager& m) { return m.step(std::chrono::milliseconds(100)); }, false,
         "Either PipelineManager not running in PLAYBACK mode or Pipeline wasn't instantiated correctly"},
        {"seek", [](PipelineManager& m) { return m.seek(std::chrono::seconds(3)); }, false,
         "Pipeline isn't in PLAYBACK mode"},
        {"rebuild the tracking", [](PipelineManager& m) { return m.resetTrackable(true); }, false, RAW_UNINITIALIZED},
        {"reset the trackers", [](PipelineManager& m) { return m.resetTrackable(false); }, true, sentinel},
    };
    for (const RunControlCase& c : cases) {
        // A new manager for each case keeps the state one call leaves, such as the running mark of
        // start(false), out of the next case.
        auto manager = makeManager();
        // A fresh manager's last error is empty, so without this text a call that clears the error
        // could not be told from one that leaves it alone.
        manager->setLastError(sentinel);
        EXPECT_EQ(c.call(*manager), c.result) << c.name;
        EXPECT_EQ(manager->getLastError(), c.lastError) << c.name;
    }
}

// start(false) needs no raw data pipeline, so the running mark can be tested alone. The second
// stop meets a manager that is already stopped and must still report success; the two calls also
// cover both values of the argument.
TEST(PipelineManagerTest, StartWithoutInputOnlyMarksRunningAndStopClearsItTwice) {
    auto manager = makeManager();
    ASSERT_TRUE(manager->start(false));
    EXPECT_TRUE(manager->isRunning());
    EXPECT_TRUE(manager->stop(false));
    EXPECT_FALSE(manager->isRunning());
    EXPECT_TRUE(manager->stop(true));
}

TEST(PipelineManagerTest, ResetOfTheTrackersReachesTheResetSignalWithFalse) {
    auto manager = makeManager();
    std::vector<bool> resets;
    // The slot has to be connected before the reset, since it records only what is signalled
    // afterwards.
    manager->connectResetTracker([&resets](bool restart) { resets.push_back(restart); });
    ASSERT_TRUE(manager->resetTrackable(false));
    // Comparing the whole vector checks the count as well as the value: no signal, a second signal
    // or a true would each fail.
    EXPECT_EQ(resets, std::vector<bool>{false});
}

TEST(PipelineManagerTest, AMissingSettingsFileFailsBeforeAnythingIsLoaded) {
    TempFolder folder;
    auto manager = makeManager();
    // A path set beforehand shows that the failed call does not replace it; with the empty
    // default, a cleared path would look the same as a kept one.
    manager->setCurrentSettingsFilePath("kept.xml");
    EXPECT_FALSE(manager->initializeLiveModeWithDefaults(folder.file("absent.xml"), true));
    EXPECT_EQ(manager->getLastError(), "Error: The specified settings file does not exist.");
    EXPECT_EQ(manager->getCurrentSettingsFilePath(), "kept.xml");
    EXPECT_FALSE(manager->getRawDataPipeline());
}

TEST(PipelineManagerTest, AnUnreadableSettingsFileFailsWithItsPath) {
    TempFolder folder;
    // The file exists, so the check for a missing file passes, but the unclosed element makes the
    // XML malformed and the load itself fails.
    const std::string path = folder.write("broken.xml", "<Settings><unclosed></Settings>");
    auto manager = makeManager();
    EXPECT_FALSE(manager->initializeLiveModeWithDefaults(path, true));
    EXPECT_EQ(manager->getLastError(), "Unable to load the settings file " + path);
    EXPECT_EQ(manager->getCurrentSettingsFilePath(), "");
}

TEST(PipelineManagerTest, WithoutAnInputTheSettingsNameTheLidars) {
    auto settings = std::make_shared<SettingsManager>();
    // Two Lidar elements under Sensors, with nothing built from them: the manager has to answer
    // from the settings, in document order, so the names are front then back and the count is 2.
    std::istringstream xml("<Settings><Sensors><Lidar><name>front</name></Lidar><Lidar><name>back</name></Lidar>"
                           "</Sensors></Settings>");
    ASSERT_TRUE(settings->loadStream(xml, "xml"));
    PipelineManager manager(settings);
    EXPECT_EQ(manager.getSensorNames(PipelineManager::SensorType::Lidar), (std::vector<std::string>{"front", "back"}));
    EXPECT_EQ(manager.getNumLidars(), 2u);
    EXPECT_EQ(settings->path(), settings->pathResetToRoot());
}

// The calls fall into two groups: those that hand out or connect to a pipeline throw, while the
// switches, counts and ports answer with false, 0 or -1. The order matters for the PTZ check,
// which is asked once in LIVE mode and once in REPLAY.
TEST(PipelineManagerTest, QueriesBeforeABuildThrowOrAnswerEmpty) {
    auto manager = makeManager();
    EXPECT_EQ(thrownText([&] { manager->getWeatherAlertEnabled(); }), "Pipeline Manager hasn't initialized");
    EXPECT_EQ(thrownText([&] { manager->getTrackablePipeline(); }), UNINITIALIZED);
    EXPECT_EQ(thrownText([&] { manager->getMultiCloudPipeline(); }), UNINITIALIZED);
    EXPECT_EQ(thrownText([&] { manager->connectEventZoneViolations([](const pellin::EventZoneViolation&) {}); }),
              UNINITIALIZED);
    EXPECT_EQ(
        thrownText([&] { manager->connectStitchedTrackables([](const pellin::modules::StitchedTrackableMap&) {}); }),
        UNINITIALIZED);
    EXPECT_EQ(thrownText([&] { manager->checkPTZCameraProcessor(); }), UNINITIALIZED);
    // From here on the manager is in REPLAY mode, which adds the playback sentence to the PTZ
    // text; the queries below run in this mode too.
    manager->setMode(RawDataPipeline::REPLAY);
    EXPECT_EQ(thrownText([&] { manager->checkPTZCameraProcessor(); }),
              std::string(UNINITIALIZED) + " PTZ is not supported in playback.");
    EXPECT_FALSE(manager->getPTZEnabled());
    EXPECT_FALSE(manager->getRulesEnabled());
    EXPECT_FALSE(manager->getMaskingEnabled());
    // Without a build these setters neither throw nor take effect, which the two getters after
    // them confirm by still answering false.
    manager->setRulesEnabled();
    manager->setPTZEnabled();
    EXPECT_FALSE(manager->getRulesEnabled());
    EXPECT_FALSE(manager->getPTZEnabled());
    EXPECT_EQ(manager->getNumCameras(), 0u);
    // -1 stands for no port, the same answer the default port table gives in its last row.
    EXPECT_EQ(manager->getTCPPublisherPortNumber(pellin::modules::CONFIGURATION_CLIENT_DATA), -1);
    EXPECT_FALSE(manager->isTCPPublisherPortNumberChanged("any.xml"));
}

// Getters, setters and the recorder's own calls must all refuse in the same way. The local
// variables only give the reference parameters something to bind to; their values are not checked.
TEST(PipelineManagerTest, RecordingOperationsNeedAnInput) {
    auto manager = makeManager();
    std::string path;
    int level = 0;
    float start = 0;
    float factor = 0;
    bool paused = false;
    bool loop = false;
    EXPECT_EQ(thrownText([&] { manager->getRecordingParams(path, level); }), RAW_UNINITIALIZED);
    EXPECT_EQ(thrownText([&] { manager->setRecordingParams("rec", 3); }), RAW_UNINITIALIZED);
    EXPECT_EQ(thrownText([&] { manager->getReplayParams(path, start, factor, paused, loop); }), RAW_UNINITIALIZED);
    EXPECT_EQ(thrownText([&] { manager->setReplayParams("p", 1, 1, false, false); }), RAW_UNINITIALIZED);
    EXPECT_EQ(thrownText([&] { manager->isRecorderLogging(); }), RAW_UNINITIALIZED);
    EXPECT_EQ(thrownText([&] { manager->startRecording(); }), RAW_UNINITIALIZED);
    EXPECT_EQ(thrownText([&] { manager->stopRecording(); }), RAW_UNINITIALIZED);
}

TEST(PipelineManagerTest, TheRecordingToPlaySwitchesToReplayWithItsSettingsAndStartsNothing) {
    auto manager = makeManager();
    // The test creates no such file, so success here means the path is taken over and the mode
    // switched without the settings being loaded.
    EXPECT_TRUE(manager->setYrec("recording/settings.xml"));
    EXPECT_EQ(manager->getMode(), RawDataPipeline::REPLAY);
    EXPECT_EQ(manager->getCurrentSettingsFilePath(), "recording/settings.xml");
    EXPECT_FALSE(manager->isRunning());
}

TEST(PipelineManagerTest, SavingSettingsThatCannotBeWrittenThrowsAndKeepsTheValues) {
    TempFolder folder;
    auto settings = std::make_shared<SettingsManager>();
    PipelineManager manager(settings);
    // The parent folders are not created, so the write has to fail.
    manager.setCurrentSettingsFilePath(folder.file("no/such/folder/settings.xml"));
    EXPECT_EQ(thrownText([&] {
                  manager.saveDataViaSettingsManager({{"Site.name", "north"}, {"Site.level", "2"}});
              }),
              "Saving settings file failed");
    // The values enter the settings before the file is written, and the failed write does not take
    // them back.
    EXPECT_EQ(settings->get<std::string>("Site.name"), "north");

    manager.setCurrentSettingsFilePath(folder.file("settings.xml"));
    // Only the name is given this time. The level 2 found in the file below comes from the earlier
    // save that failed, which shows that the whole settings are written and not just the values
    // passed in.
    manager.saveDataViaSettingsManager({{"Site.name", "south"}});
    // A second settings object reads the file, so the checks see what is on disk and not what the
    // first object holds in memory.
    SettingsManager reread;
    ASSERT_TRUE(reread.loadXML(folder.file("settings.xml")));
    EXPECT_EQ(reread.get<std::string>("Site.name"), "south");
    EXPECT_EQ(reread.get<std::string>("Site.level"), "2");
}

TEST(PipelineManagerTest, DefaultPublisherPortsFollowTheirTable) {
    // Pairs of publisher type and port. The types are plain numbers cast to the enum, so
    // reordering PublisherType would break this table even if the ports stayed the same.
    const std::vector<std::pair<int, int>> table = {{0, 17171}, {1, 17161}, {2, 17172}, {3, 17175}, {4, 17176},
                                                    {5, 17168}, {6, 17178}, {7, 17163}, {8, -1}};
    for (const auto& row : table) {
        EXPECT_EQ(
            PipelineManager::getDefaultTcpPublisherPortNumber(static_cast<pellin::modules::PublisherType>(row.first)),
            row.second)
            << "type " << row.first;
    }
}

}  // namespace
}  // namespace pipeline_manager_test
}  // namespace varnello

#include <core/Pose.h>
#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <pellin/fusion_publishing/TrackablePipeline.h>

#include "TrackerReset.h"

namespace varnello {
namespace pipeline_manager_test {
namespace {

// The reset function must not keep the chains alive or rely on them: once they are gone it logs
// the uninitialized text and returns normally, whichever flag it is given.
TEST(TrackerResetTest, AResetThatFindsItsChainsGoneLogsInsteadOfThrowing) {
    using pellin::modules::ManagedTrackablePipeline;
    SettingsManager settings;
    auto chains = std::make_shared<ManagedTrackablePipeline>(
        settings, std::make_shared<ManagedTrackablePipeline::Scheduler>(), nullptr, nullptr);
    // The chain for A has to exist before the reset function is made, because its tracker pipeline
    // is looked up there.
    chains->addSingleLidar("A", Pose(), false);
    const auto reset = pellin::modules::trackerReset(chains, chains->modules("A").trackerPipeline,
                                                     LoggingManager::getInstance().getLogger("TrackerResetTest"));
    EXPECT_NO_THROW(reset(true));
    chains.reset();
    // Capturing starts only after the chains are released, so the count of 2 belongs to the two
    // late calls, one with true and one with false.
    ScopedLogCapture log;
    EXPECT_NO_THROW(reset(true));
    EXPECT_NO_THROW(reset(false));
    EXPECT_EQ(log.count("PipelineManager is uninitialized. Please initialize before accessing members."), 2u);
}

}  // namespace
}  // namespace pipeline_manager_test
}  // namespace varnello
