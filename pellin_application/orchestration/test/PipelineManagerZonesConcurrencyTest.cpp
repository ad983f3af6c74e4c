/*
 * Runs zone edits on the test's thread while a second thread passes frames or clouds through the
 * same zones. One test edits a single event zone; the other edits an exclusion zone shared by two
 * CloudZones processors and adds and removes another zone in each round. What the second thread
 * computes is not checked, since the interleaving is up to the scheduler. Only after the join is
 * the state compared with the last edit.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <pellin_application/orchestration/CloudZoneEditing.h>
#include <pellin_application/orchestration/EventZoneEditing.h>
#include <settings_manager/SettingsManager.h>

#include "EventZoneTestSupport.h"
#include "FrontEndTestClouds.h"
#include "PipelineManagerZonesTestSupport.h"

// Zone edits from an API thread while the pipeline thread evaluates the same zones: what the
// ThreadSanitizer run of this program checks; the plain run checks that the last edit holds.

namespace varnello {
namespace orchestration_test {
namespace {

// Must stay even. The last index is then 399, an odd round, and the final checks of both tests
// expect the larger footprint that odd rounds set.
constexpr int ROUNDS = 400;

TEST(PipelineManagerZonesConcurrencyTest, EventZoneEditsFromAnotherThreadLandBetweenFrames) {
    const auto zone = event_zone_test::squareZone(1);
    std::thread pipeline([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            // The cube moves between 5, inside both footprints used below, and 50, inside the
            // larger one only, so occupancy depends on which edit the frame meets.
            const float x = i % 2 == 0 ? 5.0F : 50.0F;
            zone->slotViolations(
                event_zone_test::frameOf(static_cast<std::uint64_t>(i + 1), {{1, event_zone_test::cubeAt(x, x)}}));
        }
    });
    pellin::modules::EventZoneEdit edit;
    for (int i = 0; i < ROUNDS; ++i) {
        edit.footprint = squareFootprint(0, i % 2 == 0 ? 10.0 : 100.0);
        edit.zMax = 3.0 + i;
        edit.sensitivity = i;
        edit.enabled = i % 3 != 0;
        pellin::modules::applyEventZoneEdit(*zone, edit);
        (void)zone->getOccupied();
    }
    // The join comes before the checks, and a std::thread destroyed while still joinable would end
    // the program.
    pipeline.join();
    // The last round has i = 399: sensitivity 399, zMax 3 + 399 = 402, and a footprint up to 100
    // that contains (50, 50).
    EXPECT_EQ(zone->getSensitivity(), ROUNDS - 1);
    EXPECT_EQ(zone->getZMax(), 3.0 + ROUNDS - 1);
    EXPECT_TRUE(zone->getZone2d()->within(filter::detection::Point{50, 50}));
}

TEST(PipelineManagerZonesConcurrencyTest, CloudZoneEditsFromAnotherThreadLandBetweenClouds) {
    using pellin::modules::CloudZoneKind;
    pellin::modules::CloudZones first;
    pellin::modules::CloudZones second;
    const pellin::modules::CloudZoneList lidars{&first, &second};
    SettingsManager settings;
    const auto zone = pellin::modules::testing::squareZone(0, 2);
    pellin::modules::addCloudZoneToAll(lidars, CloudZoneKind::exclusion, zone, settings);
    // The first point lies in both footprints, the second only in the one reaching 8.
    const std::vector<pellin::modules::testing::WorldPoint> points = {{1, 1, 1}, {6, 6, 1}};
    // This thread touches only the processors and its own clouds; the settings are used by the
    // editing thread alone.
    std::thread pipeline([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            auto cloud = pellin::modules::testing::worldCloud(i % 2 == 0 ? "A" : "B", points);
            (i % 2 == 0 ? first : second).mark(cloud);
        }
    });
    for (int i = 0; i < ROUNDS; ++i) {
        pellin::modules::editCloudZoneInAll(lidars, CloudZoneKind::exclusion, squareFootprint(0, i % 2 == 0 ? 2 : 8),
                                            0.0, 10.0, true, {i % 2 == 0 ? "A" : "B"}, zone->getId(), settings);
        // Added and removed within the same round, so the processors' zone maps change while
        // clouds are being marked, yet one zone remains at the end.
        const auto extra = pellin::modules::testing::squareZone(20, 30);
        pellin::modules::addCloudZoneToAll(lidars, CloudZoneKind::exclusion, extra, settings);
        pellin::modules::removeCloudZonesFromAll(lidars, CloudZoneKind::exclusion, extra->getId(), settings);
    }
    pipeline.join();
    auto cloud = pellin::modules::testing::worldCloud("B", points);
    // During the run the first processor was given only A clouds. That it now excludes both points
    // of a B cloud shows the last edit reached it through the shared zone.
    first.mark(cloud);
    EXPECT_EQ(pellin::modules::testing::excludedFlags(cloud), (std::vector<bool>{true, true}))
        << "the last edit (to 8 m, for B) applies";
    EXPECT_EQ(pellin::modules::mergedCloudZones(lidars, CloudZoneKind::exclusion).size(), 1U);
}

}  // namespace
}  // namespace orchestration_test
}  // namespace varnello
