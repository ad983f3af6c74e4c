/*
 * Plays the sample recording through a manager and calls its zone methods from the test thread,
 * then checks the manager's state, the zone objects and the stored XML. The first test connects
 * its counter and adds its long-lived event zone before the start, runs forty rounds of edits, and
 * waits for an evaluation after them, so the edits do not depend on how far playback has come. The
 * second builds a playback manager, never starts it, and compares the settings text before and
 * after a refused switch. Both work on a copy of the sample settings in a temporary folder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>

#include <boost/uuid/uuid_io.hpp>

#include <message_board/CyberSecurityContract.h>
#include <zone_detector/Polygon.h>
#include <zone_detector/Zone3d.h>
#include <zone_detector_3d/EventZone3d.h>

#include "EventZoneTestSupport.h"
#include "PipelineManagerTestSupport.h"
#include "PipelineManagerZonesTestSupport.h"
#include "testing/TreePath.h"

// Zone edits from an API thread while the sample recording plays: the cloud zones and event zones
// are evaluated on the pipeline's threads meanwhile (what the ThreadSanitizer run checks); the edits
// all land and the settings file holds the last of them.

namespace varnello {
namespace orchestration_test {
namespace {

using pipeline_manager_test::PipelineManager;

// The sample's settings without its publishers: nothing binds a port.
std::string sampleSettingsWithoutPublishers(const pipeline_manager_test::TempFolder& folder) {
    std::ifstream in(varnello::test_support::treePath(VARNELLO_SAMPLE_DIR) + "/settings.xml");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // In the ECMAScript grammar "[^]" also matches line breaks, which "." does not, so an element
    // spread over several lines is removed whole. Text without such an element is copied
    // unchanged.
    return folder.write("settings.xml",
                        std::regex_replace(text, std::regex("<TCPPublishers>[^]*</TCPPublishers>"), ""));
}

// A file that cannot be opened reads as an empty string rather than as a failure.
std::string textOf(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(PipelineManagerZonesReplayTest, ZoneEditsDuringAReplayAllLandWhileTheZonesAreEvaluated) {
    messaging::CyberSecurityContract::instance().updateSecureMode(0);
    pipeline_manager_test::TempFolder folder;
    const std::string settings = sampleSettingsWithoutPublishers(folder);
    PipelineManager manager(std::make_shared<SettingsManager>());
    ASSERT_TRUE(manager.initialize(PipelineManager::PipelineMode::REPLAY, settings,
                                   varnello::test_support::treePath(VARNELLO_SAMPLE_DIR) + "/recording", "", 0.0F, 2.0F,
                                   false, true, 0, "", false, false, true))
        << manager.getLastError();
    std::atomic<int> evaluated{0};
    // The callback holds the counter by reference, and the counter is destroyed before the
    // manager, so the pipeline must have stopped calling it by the end of the test.
    const ytl::Connection counted = manager.getEventZoneProcessor().connectContainedTrackables(
        [&evaluated](const pellin::modules::ManagedEventZone::ContainedSet&) { ++evaluated; });
    const auto watched = std::make_shared<pellin::modules::ManagedEventZone>(
        std::chrono::milliseconds(0), 0, squareFootprint(-100, 100), -5.0, 10.0, event_zone_test::idOf(1));
    manager.addEventZone(watched);
    ASSERT_TRUE(manager.start(true)) << manager.getLastError();

    // Round 39 decides the values checked below: it is odd, so the inclusion zones end disabled
    // and the footprint ends at 50, and 39 % 4 is 3, so the event zones end disabled.
    for (int round = 0; round < 40; ++round) {
        const auto cloudZone = std::make_shared<filter::detection::Zone3dPellin>(squareFootprint(-1, 1), 0.0, 3.0,
                                                                                 event_zone_test::idOf(50));
        manager.addExclusionZone(cloudZone);
        // The half-width cycles through 2, 3 and 4 metres of ground plane units as round % 3 runs
        // through 0, 1 and 2.
        manager.editExclusionZone(squareFootprint(-2.0 - round % 3, 2.0 + round % 3), 0.0, 2.0, round % 2 == 0,
                                  {"LidarA"}, cloudZone->getId());
        manager.setInclusionZonesEnabled(round % 2 == 0);
        manager.removeExclusionZone(cloudZone->getId());
        const double half = round % 2 == 0 ? 100.0 : 50.0;
        manager.editEventZone(std::chrono::milliseconds(round), round, squareFootprint(-half, half), -5.0, 10.0, true,
                              watched->getId());
        manager.addEventZone(event_zone_test::squareZone(60));
        manager.setEventZonesEnabled(round % 4 != 3);
        manager.removeEventZone(event_zone_test::idOf(60));
    }
    // Round 39 left the event zones off; without this the wait could run out if no frame was
    // evaluated during the loop.
    manager.setEventZonesEnabled(true);
    EXPECT_TRUE(pipeline_manager_test::waitFor([&] { return evaluated.load() > 0; }))
        << "the trackable frames reach the event zones";
    EXPECT_TRUE(manager.isRunning());
    EXPECT_TRUE(manager.getExclusionZoneMap().empty());
    EXPECT_TRUE(manager.stop(true));
    EXPECT_TRUE(manager.getExclusionZoneMap().empty()) << "a stopped pipeline has no front ends to ask";
    EXPECT_FALSE(manager.getInclusionZonesEnabled());
    // Read through the test's own pointer: the edits changed the held zone in place, the last with
    // sensitivity 39.
    EXPECT_EQ(watched->getSensitivity(), 39);
    SettingsManager stored;
    ASSERT_TRUE(stored.loadXML(settings));
    EXPECT_FALSE(stored.getChildOptional("StaticCloudPipeline.InclusionZones")->get<bool>("enabled"));
    EXPECT_EQ(stored.getChildOptional("EventZones.EventZone3d.Zone3d")->get<std::string>("id"),
              boost::uuids::to_string(watched->getId()));
    EXPECT_EQ(stored.getChildOptional("EventZones")->count("EventZone3d"), 1U);
}

TEST(PipelineManagerZonesReplayTest, EventRecordingCannotBeSwitchedInPlayback) {
    messaging::CyberSecurityContract::instance().updateSecureMode(0);
    pipeline_manager_test::TempFolder folder;
    const std::string settings = sampleSettingsWithoutPublishers(folder);
    PipelineManager manager(std::make_shared<SettingsManager>());
    ASSERT_TRUE(manager.initializePlaybackModeWithDefaults(
        settings, varnello::test_support::treePath(VARNELLO_SAMPLE_DIR) + "/recording", false, true))
        << manager.getLastError();
    // Taken after the build, so that anything the build itself writes does not count as a change.
    const std::string before = textOf(settings);
    // Switching off is refused as well, although recording is already off.
    for (const bool enable : {true, false}) {
        EXPECT_EQ(failureOf([&] { manager.setEventZoneViolationRecordEnabled(enable); }),
                  "Event recording is not available for playback")
            << enable;
    }
    EXPECT_FALSE(manager.getEventZoneViolationRecordEnabled());
    EXPECT_EQ(textOf(settings), before) << "nothing is written";
}

}  // namespace
}  // namespace orchestration_test
}  // namespace varnello
