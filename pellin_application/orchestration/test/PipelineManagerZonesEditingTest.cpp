/*
 * Tests the functions that apply one zone change to several LiDARs at once and mirror it in the
 * settings, then those for event zones. Most cloud zone tests loop over both kinds, call a
 * function with the processor list and settings of a fresh TwoLidars, and then read back the
 * processors' maps, the zone itself and the stored section. Failures are checked for their text
 * and for leaving processors and settings as they were. The last tests cover occupancy notices and
 * the edit of an event zone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>

#include <pellin_application/orchestration/CloudZoneEditing.h>
#include <pellin_application/orchestration/EventZoneEditing.h>
#include <settings_manager/SettingsManager.h>
#include <zone_detector/Polygon.h>
#include <zone_detector/Zone3d.h>

#include "EventZoneTestSupport.h"
#include "PipelineManagerZonesTestSupport.h"

namespace varnello {
namespace orchestration_test {
namespace {

using pellin::modules::CloudZoneKind;
using pellin::modules::CloudZoneList;
using pellin::modules::CloudZones;

// Every call makes a new object, so two calls with the same id give distinct zones with equal
// identifiers. The tests use this to tell a shared zone from a merely matching one. The starting
// values, enabled and zMax 3.0, are what the failed edit is checked against.
std::shared_ptr<filter::detection::Zone3dPellin> cloudZone(std::uint8_t id) {
    return std::make_shared<filter::detection::Zone3dPellin>(squareFootprint(0, 2), 0.0, 3.0,
                                                             event_zone_test::idOf(id));
}

// Two LiDARs' processors and the settings their sections are written to.
struct TwoLidars {
    CloudZones first;
    CloudZones second;
    // Holds the addresses of the two members above, so it is valid only within the object it was
    // built in.
    CloudZoneList list{&first, &second};
    SettingsManager settings;

    // Returns the map by value, a snapshot that later edits of the processor do not change; the
    // zones in it are still the shared objects.
    CloudZones::ZoneMap zonesOf(const CloudZones& processor, CloudZoneKind kind) const {
        return kind == CloudZoneKind::exclusion ? processor.exclusionZones() : processor.inclusionZones();
    }
    // The identifiers stored in the kind's section, in order.
    std::vector<std::string> storedIds(CloudZoneKind kind) {
        const std::string section = kind == CloudZoneKind::exclusion ? "StaticCloudPipeline.ExclusionZones"
                                                                     : "StaticCloudPipeline.InclusionZones";
        std::vector<std::string> ids;
        // The section is absent until something writes it, and then the result is simply empty.
        // That lets a test check that a refused change stored nothing.
        const auto node = settings.getChildOptional(section);
        if (node) {
            for (const auto& child : *node) {
                // The section also holds other children, such as the enabled flag, which have no
                // id to read.
                if (child.first == "Zone3d") {
                    ids.push_back(child.second.get<std::string>("id"));
                }
            }
        }
        return ids;
    }
};

struct KindCase {
    const char* name;
    CloudZoneKind kind;
    const char* nullText;
    // The text speaks of a maximum, but the test reaches it with a zone whose identifier a LiDAR
    // already holds.
    const char* heldText;
    const char* absentText;
};

const std::vector<KindCase> KINDS = {
    {"exclusion", CloudZoneKind::exclusion, "Added exclusion zone doesn't exist",
     "Total number of exclusion zones exceeds maximum.", "The exclusion zone with given id does not exist"},
    {"inclusion", CloudZoneKind::inclusion, "Added inclusion zone doesn't exist",
     "Total number of inclusion zones exceeds maximum.", "The inclusion zone with given id does not exist"},
};

// The maps hold shared pointers, so equality here means the same object and not an equal copy.
// Although two LiDARs hold the zone, its identifier must appear once in the section.
TEST(PipelineManagerZonesEditingTest, AnAddedZoneIsOneObjectInEveryLidarAndStoredOnce) {
    for (const KindCase& c : KINDS) {
        SCOPED_TRACE(c.name);
        TwoLidars lidars;
        const auto zone = cloudZone(1);
        pellin::modules::addCloudZoneToAll(lidars.list, c.kind, zone, lidars.settings);
        EXPECT_EQ(lidars.zonesOf(lidars.first, c.kind).at(zone->getId()), zone);
        EXPECT_EQ(lidars.zonesOf(lidars.second, c.kind).at(zone->getId()), zone);
        EXPECT_EQ(lidars.storedIds(c.kind), std::vector<std::string>{boost::uuids::to_string(zone->getId())});
        EXPECT_TRUE(lidars.settings.path().find("StaticCloudPipeline") == std::string::npos) << "cursor left inside";
    }
}

// The clash sits in the second LiDAR, the harder case: the first one has no reason to refuse, so
// an add that simply went down the list would leave the zone there.
TEST(PipelineManagerZonesEditingTest, AZoneAnyLidarRefusesIsAddedToNone) {
    for (const KindCase& c : KINDS) {
        SCOPED_TRACE(c.name);
        TwoLidars lidars;
        const std::string root = lidars.settings.path();
        // Added directly to the processor and not through the settings, so the section stays empty
        // and any identifier found later would come from the refused call.
        const auto held = cloudZone(1);
        (c.kind == CloudZoneKind::exclusion ? lidars.second.addExclusionZone(held)
                                            : lidars.second.addInclusionZone(held));
        const auto again = cloudZone(1);  // another object with the identifier the second LiDAR holds
        EXPECT_EQ(failureOf([&] { pellin::modules::addCloudZoneToAll(lidars.list, c.kind, again, lidars.settings); }),
                  c.heldText);
        EXPECT_TRUE(lidars.zonesOf(lidars.first, c.kind).empty()) << "the first LiDAR must not keep the zone";
        // The original object must still be there; the refused one has the same identifier, so
        // only the pointer tells them apart.
        EXPECT_EQ(lidars.zonesOf(lidars.second, c.kind).at(held->getId()), held);
        EXPECT_TRUE(lidars.storedIds(c.kind).empty());
        EXPECT_EQ(lidars.settings.path(), root);

        // A null zone is refused with its own text, even though the second LiDAR still holds a
        // zone.
        EXPECT_EQ(failureOf([&] { pellin::modules::addCloudZoneToAll(lidars.list, c.kind, nullptr, lidars.settings); }),
                  c.nullText);
    }
}

// The LiDARs hold zone 1 and the edit asks for 9. The values passed in differ from those of zone
// 1, so an edit landing on the wrong zone would show as disabled or as zMax 2.0 instead of 3.0.
TEST(PipelineManagerZonesEditingTest, EditingAZoneNoLidarHoldsFailsAndChangesNothing) {
    for (const KindCase& c : KINDS) {
        SCOPED_TRACE(c.name);
        TwoLidars lidars;
        const std::string root = lidars.settings.path();
        const auto zone = cloudZone(1);
        pellin::modules::addCloudZoneToAll(lidars.list, c.kind, zone, lidars.settings);
        EXPECT_EQ(failureOf([&] {
                      pellin::modules::editCloudZoneInAll(lidars.list, c.kind, squareFootprint(5, 6), 1.0, 2.0, false,
                                                          {"a"}, event_zone_test::idOf(9), lidars.settings);
                  }),
                  c.absentText);
        EXPECT_TRUE(zone->enabled());
        EXPECT_EQ(zone->getZMax(), 3.0);
        EXPECT_EQ(lidars.settings.path(), root);
    }
}

TEST(PipelineManagerZonesEditingTest, AnEditChangesTheSharedZoneAndGivesSensorsOnlyToExclusionZones) {
    for (const KindCase& c : KINDS) {
        SCOPED_TRACE(c.name);
        TwoLidars lidars;
        const auto zone = cloudZone(1);
        pellin::modules::addCloudZoneToAll(lidars.list, c.kind, zone, lidars.settings);
        // One call is enough for both LiDARs because they share the zone object, so the checks
        // read the zone directly.
        pellin::modules::editCloudZoneInAll(lidars.list, c.kind, squareFootprint(5, 6), 1.0, 2.5, false, {"lidarB"},
                                            zone->getId(), lidars.settings);
        EXPECT_FALSE(zone->enabled());
        EXPECT_EQ(zone->getZMin(), 1.0);
        EXPECT_EQ(zone->getZMax(), 2.5);
        EXPECT_TRUE(zone->getZone2d()->within(filter::detection::Point{5.5, 5.5}));
        // The same sensor list is passed for both kinds, but an inclusion zone must come out with
        // none.
        const std::set<std::string> expected =
            c.kind == CloudZoneKind::exclusion ? std::set<std::string>{"lidarB"} : std::set<std::string>{};
        EXPECT_EQ(zone->getSpecificSensors(), expected);
        // Only one zone is stored, so the path to Zone3d can mean no other.
        const auto node = lidars.settings.getChildOptional(c.kind == CloudZoneKind::exclusion
                                                               ? "StaticCloudPipeline.ExclusionZones.Zone3d"
                                                               : "StaticCloudPipeline.InclusionZones.Zone3d");
        ASSERT_TRUE(node);
        EXPECT_EQ(node->get<double>("zMax"), 2.5) << "the section is rewritten after the edit";
    }
}

// The steps build on each other: two zones are added, an unknown identifier is removed, then zone
// 1, then the kind is switched off, and finally the rest is removed. After each step the
// processors, the section or both are checked.
TEST(PipelineManagerZonesEditingTest, RemovalsAndSwitchesReachEveryLidarAndTheSection) {
    for (const KindCase& c : KINDS) {
        SCOPED_TRACE(c.name);
        TwoLidars lidars;
        const auto one = cloudZone(1);
        const auto two = cloudZone(2);
        pellin::modules::addCloudZoneToAll(lidars.list, c.kind, one, lidars.settings);
        pellin::modules::addCloudZoneToAll(lidars.list, c.kind, two, lidars.settings);

        pellin::modules::removeCloudZonesFromAll(lidars.list, c.kind, event_zone_test::idOf(7), lidars.settings);
        EXPECT_EQ(lidars.storedIds(c.kind).size(), 2U) << "an identifier not held is ignored";
        pellin::modules::removeCloudZonesFromAll(lidars.list, c.kind, one->getId(), lidars.settings);
        EXPECT_EQ(lidars.zonesOf(lidars.first, c.kind).count(one->getId()), 0U);
        EXPECT_EQ(lidars.zonesOf(lidars.second, c.kind).count(one->getId()), 0U);
        EXPECT_EQ(lidars.storedIds(c.kind), std::vector<std::string>{boost::uuids::to_string(two->getId())});

        pellin::modules::setCloudZonesEnabledInAll(lidars.list, c.kind, false, lidars.settings);
        EXPECT_FALSE(pellin::modules::cloudZonesEnabled(lidars.list, c.kind));
        // The second LiDAR is asked directly because cloudZonesEnabled reports the flag of the
        // first one only.
        EXPECT_FALSE(c.kind == CloudZoneKind::exclusion ? lidars.second.exclusionZonesEnabled()
                                                        : lidars.second.inclusionZonesEnabled());
        const std::string section = c.kind == CloudZoneKind::exclusion ? "StaticCloudPipeline.ExclusionZones"
                                                                       : "StaticCloudPipeline.InclusionZones";
        EXPECT_FALSE(lidars.settings.getChildOptional(section)->get<bool>("enabled"));

        // No identifier means every zone of the kind, here the remaining zone 2.
        pellin::modules::removeCloudZonesFromAll(lidars.list, c.kind, std::nullopt, lidars.settings);
        EXPECT_TRUE(lidars.zonesOf(lidars.first, c.kind).empty());
        EXPECT_TRUE(lidars.zonesOf(lidars.second, c.kind).empty());
        EXPECT_TRUE(lidars.storedIds(c.kind).empty());
    }
}

TEST(PipelineManagerZonesEditingTest, FlagsComeFromTheFirstLidarAndMapsLetTheLaterLidarWin) {
    TwoLidars lidars;
    // Only the first LiDAR is switched off. The combined answer is false although the second was
    // not touched, so the first alone decides.
    lidars.first.setExclusionZonesEnabled(false);
    EXPECT_FALSE(pellin::modules::cloudZonesEnabled(lidars.list, CloudZoneKind::exclusion));
    EXPECT_TRUE(pellin::modules::cloudZonesEnabled(lidars.list, CloudZoneKind::inclusion));
    EXPECT_FALSE(pellin::modules::cloudZonesEnabled({}, CloudZoneKind::inclusion)) << "no LiDAR reports false";

    const auto early = cloudZone(3);
    // Same identifier as the zone before it but another object. Of the three zones added, the
    // merged map keeps two, and under identifier 3 it must hold this one, from the later LiDAR.
    const auto late = cloudZone(3);
    const auto only = cloudZone(4);
    lidars.first.addExclusionZone(early);
    lidars.first.addExclusionZone(only);
    lidars.second.addExclusionZone(late);
    const auto merged = pellin::modules::mergedCloudZones(lidars.list, CloudZoneKind::exclusion);
    ASSERT_EQ(merged.size(), 2U);
    EXPECT_EQ(merged.at(late->getId()), late);
    EXPECT_EQ(merged.at(only->getId()), only);
    EXPECT_TRUE(pellin::modules::mergedCloudZones(lidars.list, CloudZoneKind::inclusion).empty());
}

struct NoticeCase {
    const char* name;
    bool firstOccupied;
    bool firstEnabled;
    // The zone the notices are asked for, or the value named all in the table for every zone.
    boost::uuids::uuid asked;
    std::vector<std::uint8_t> noticed;  // last bytes of the zones named, in order
};

// Zone 2 is occupied and enabled in each case, so only zone 1 varies. With zone 1 disabled, asking
// for all names just zone 2, and asking for zone 1 names none: a direct request does not get round
// the filter.
TEST(PipelineManagerZonesEditingTest, OccupancyNoticesNameOnlyOccupiedEnabledZones) {
    using event_zone_test::idOf;
    const boost::uuids::uuid all{};
    const std::vector<NoticeCase> cases = {
        {"every zone, both occupied", true, true, all, {1, 2}}, {"every zone, first unoccupied", false, true, all, {2}},
        {"every zone, first disabled", true, false, all, {2}},  {"one occupied zone", true, true, idOf(1), {1}},
        {"one unoccupied zone", false, true, idOf(1), {}},      {"one disabled zone", true, false, idOf(1), {}},
        {"a zone not held", true, true, idOf(9), {}},
    };
    for (const NoticeCase& c : cases) {
        SCOPED_TRACE(c.name);
        pellin::modules::WorldEventZones::ZoneMap zones;
        for (std::uint8_t id : {1, 2}) {
            const auto zone = event_zone_test::squareZone(id);
            const bool occupied = id == 2 || c.firstOccupied;
            if (occupied) {
                // The zone becomes occupied through a real frame with a cube inside it; the
                // assertion makes sure the case starts from the state it claims.
                zone->slotViolations(event_zone_test::frameOf(100, {{5, event_zone_test::cubeAt(5, 5)}}));
                ASSERT_TRUE(zone->getOccupied());
            }
            // Switched after the frame, so the disabled case is a zone that was occupied first and
            // is left out because of its switch.
            zone->setEnabled(id == 2 || c.firstEnabled);
            zones.emplace(zone->getId(), zone);
        }
        const auto notices = pellin::modules::occupancyNotices(zones, c.asked);
        // Has to stop the test on a mismatch, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(notices.size(), c.noticed.size());
        for (std::size_t i = 0; i < notices.size(); ++i) {
            EXPECT_EQ(notices[i].getViolatedZoneId(), idOf(c.noticed[i]));
            EXPECT_EQ(notices[i].getZoneTriggerState(), pellin::EventZoneViolation::Occupied);
            // A notice reports the state of a zone and not the act of one object, so it carries
            // track 0, no position and a default classification.
            EXPECT_EQ(notices[i].getViolatingTrackId(), pellin::TrackableID(0));
            EXPECT_EQ(notices[i].getTimeStamp().value, 1U);
            EXPECT_FALSE(notices[i].getViolatingTrackablePosition());
            EXPECT_EQ(notices[i].classification().to_ulong(), pellin::Classification().to_ulong());
        }
    }
}

// One edit carries all these values and has to apply each of them to the zone. The point (25, 25)
// lies inside the new footprint from 20 to 30.
TEST(PipelineManagerZonesEditingTest, AnEventZoneEditSetsShapeSwitchAndTimings) {
    const auto zone = event_zone_test::squareZone(1);
    pellin::modules::EventZoneEdit edit;
    edit.debounceTime = std::chrono::milliseconds(250);
    edit.sensitivity = 4;
    edit.footprint = squareFootprint(20, 30);
    edit.zMin = 0.5;
    edit.zMax = 1.5;
    edit.enabled = false;
    pellin::modules::applyEventZoneEdit(*zone, edit);
    EXPECT_EQ(zone->getDebounceTime(), std::chrono::milliseconds(250));
    EXPECT_EQ(zone->getSensitivity(), 4);
    EXPECT_EQ(zone->getZMin(), 0.5);
    EXPECT_EQ(zone->getZMax(), 1.5);
    EXPECT_FALSE(zone->enabled());
    EXPECT_TRUE(zone->getZone2d()->within(filter::detection::Point{25, 25}));
}

}  // namespace
}  // namespace orchestration_test
}  // namespace varnello
