/*
 * Checks how the zone processor flags points as excluded, how zones are edited by identifier, and
 * how they are saved and loaded. The tests share one set of four points, so an expected result is
 * a row of four flags in point order. Clouds go in through slot and come back in the connected
 * callback before slot returns, which lets the tests read results without waiting. Two tests edit
 * zones on a second thread while the main thread marks clouds, and join that thread before they
 * check anything.
 */
#include <pellin/front_end/CloudZoneProcessor.h>

#include "FrontEndTestClouds.h"

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <limits>
#include <thread>

namespace varnello::pellin::modules::testing {
namespace {

using Processor = filter::detection::CloudZoneProcessor<World>;

// Points: 0 inside zone A [0, 2], 1 inside zone B [5, 7], 2 outside both, 3 with a NaN coordinate.
const std::vector<WorldPoint> POINTS = {WorldPoint(1, 1, 1), WorldPoint(6, 6, 1), WorldPoint(20, 20, 1),
                                        WorldPoint(1, NaN, 1)};

// One zone to build with squareZone: a square from lo to hi on both axes. An empty sensor list
// means the zone applies to every sensor.
struct ZoneSpec {
    bool inclusion;
    double lo, hi;
    bool enabled;
    std::vector<std::string> sensors;
};

// One row of the marking table. The last field holds the expected excluded flag for each of the
// four points, in their order.
struct MarkCase {
    const char* name;
    std::vector<ZoneSpec> zones;
    bool inclusionOn, exclusionOn;
    std::string sensor;
    std::vector<bool> excluded;
};

TEST(CloudZoneProcessorTest, MarksPointsByTheEnabledZonesThatApply) {
    // An inclusion zone excludes what lies outside it, an exclusion zone what lies inside. With
    // inclusion zone A alone, point 0 stays and points 1 and 2 are flagged. Point 3 has a NaN
    // coordinate and is expected unflagged in each row, even where an inclusion zone applies.
    const std::vector<MarkCase> cases = {
        {"no zones", {}, true, true, "A", {false, false, false, false}},
        {"inclusion zone excludes what lies outside it",
         {{true, 0, 2, true, {}}},
         true,
         true,
         "A",
         {false, true, true, false}},
        {"inclusion switched off", {{true, 0, 2, true, {}}}, false, true, "A", {false, false, false, false}},
        {"all inclusion zones disabled exclude nothing",
         {{true, 0, 2, false, {}}, {true, 5, 7, false, {}}},
         true,
         true,
         "A",
         {false, false, false, false}},
        {"inside only the disabled inclusion zone is excluded",
         {{true, 0, 2, true, {}}, {true, 5, 7, false, {}}},
         true,
         true,
         "A",
         {false, true, true, false}},
        {"exclusion zone for every sensor", {{false, 0, 2, true, {}}}, true, true, "B", {true, false, false, false}},
        {"exclusion zone restricted to the cloud's sensor",
         {{false, 0, 2, true, {"A"}}},
         true,
         true,
         "A",
         {true, false, false, false}},
        {"exclusion zone restricted to another sensor",
         {{false, 0, 2, true, {"A"}}},
         true,
         true,
         "B",
         {false, false, false, false}},
        {"inclusion ignores the sensor restriction",
         {{true, 0, 2, true, {"A"}}},
         true,
         true,
         "B",
         {false, true, true, false}},
        {"disabled exclusion zone", {{false, 0, 2, false, {}}}, true, true, "A", {false, false, false, false}},
        {"inside inclusion and exclusion is excluded",
         {{true, 0, 2, true, {}}, {false, 0, 2, true, {}}},
         true,
         true,
         "A",
         {true, true, true, false}},
        {"both kinds off",
         {{true, 0, 2, true, {}}, {false, 5, 7, true, {}}},
         false,
         false,
         "A",
         {false, false, false, false}},
    };
    for (const MarkCase& c : cases) {
        // A new processor for each row, so no zone or switch carries over from the row before.
        Processor processor;
        for (const ZoneSpec& z : c.zones) {
            auto zone = squareZone(z.lo, z.hi, z.enabled, z.sensors);
            EXPECT_TRUE(z.inclusion ? processor.addInclusionZone(zone) : processor.addExclusionZone(zone)) << c.name;
        }
        processor.setInclusionZonesEnabled(c.inclusionOn);
        processor.setExclusionZonesEnabled(c.exclusionOn);
        std::vector<TestWorldCloud> out;
        // The connection has to be held while the cloud passes: without a subscriber the slot does
        // no marking.
        auto connection = processor.connect([&out](TestWorldCloud cloud) { out.push_back(cloud); });
        processor.slot(worldCloud(c.sensor, POINTS));
        ASSERT_EQ(out.size(), 1u) << c.name;
        EXPECT_EQ(excludedFlags(out.front()), c.excluded) << c.name;
        // The test clouds start out as foreground. Point 0 must still overlap that class even in
        // rows that exclude it, such as the exclusion zone for every sensor.
        EXPECT_TRUE(out.front().getSlice<PointClassification>()[0].overlaps(PointClassification::foreground()))
            << c.name << ": flags are added, not replaced";
    }
}

// The API edits zones and switches while a pipeline's worker marks clouds (run under ThreadSanitizer
// too): every cloud comes out whole, and a point without coordinates is never marked.
TEST(CloudZoneProcessorTest, ZoneEditsOnAnotherThreadDuringClouds) {
    Processor processor;
    auto moving = squareZone(0, 2);
    ASSERT_TRUE(processor.addExclusionZone(moving));
    std::size_t clouds = 0;
    bool nanMarked = false;
    // Runs on the main thread, inside slot, so the two captured variables need no lock; the editor
    // thread does not touch them.
    auto connection = processor.connect([&](TestWorldCloud cloud) {
        ++clouds;
        nanMarked = nanMarked || excludedFlags(cloud)[3];
    });
    std::thread editor([&] {
        for (int i = 0; i < 300; ++i) {
            // The periods 2 and 3 together run through all four on/off combinations of the two
            // switches within six rounds.
            processor.setExclusionZonesEnabled(i % 2 == 0);
            processor.setInclusionZonesEnabled(i % 3 == 0);
            auto inclusion = squareZone(5, 7);
            // The zone has a fresh identifier in each round, so it is accepted, and its removal
            // below makes the zone set grow and shrink while clouds are being marked.
            processor.addInclusionZone(inclusion);
            // Moves the exclusion zone between [0, 2] on even rounds and [5, 7] on odd ones, while
            // its identifier stays the same.
            processor.editExclusionZone(squareZone(i % 2 == 0 ? 0 : 5, i % 2 == 0 ? 2 : 7)->getZone2d()->makeCopy(), 0,
                                        10, true, {}, moving->getId());
            processor.removeInclusionZone(inclusion->getId());
        }
    });
    for (int i = 0; i < 300; ++i) {
        processor.slot(worldCloud("A", POINTS));
    }
    // The thread must be joined before the test returns, since destroying a joinable std::thread
    // ends the program.
    editor.join();
    EXPECT_EQ(clouds, 300u);
    EXPECT_FALSE(nanMarked);
}

// Every LiDAR's processor holds the same zone object: an edit through one of them (an API thread)
// while another LiDAR's worker marks its clouds (run under ThreadSanitizer too). Each cloud is marked
// by one of the zone's states, and the edit lands on the object both hold.
TEST(CloudZoneProcessorTest, AZoneSharedByTwoProcessorsIsEditedThroughOneWhileTheOtherMarks) {
    Processor editing;
    Processor marking;
    auto shared = squareZone(0, 2);
    ASSERT_TRUE(editing.addExclusionZone(shared));
    ASSERT_TRUE(marking.addExclusionZone(shared));
    std::vector<std::vector<bool>> marks;
    auto connection = marking.connect([&marks](TestWorldCloud cloud) { marks.push_back(excludedFlags(cloud)); });
    // The states the edits alternate between: zone A for every sensor, zone B for "A" only, and a
    // disabled zone; the clouds come from "A", so each state marks a different point or none.
    std::thread editor([&] {
        for (int i = 0; i < 300; ++i) {
            // State 0 flags point 0, state 1 flags point 1 and state 2 flags nothing. The zone
            // starts out equal to state 0, so clouds marked before the first edit fit as well.
            const int state = i % 3;
            const double lo = state == 1 ? 5 : 0;
            const std::vector<std::string> sensors =
                state == 1 ? std::vector<std::string>{"A"} : std::vector<std::string>{};
            editing.editExclusionZone(squareZone(lo, lo + 2)->getZone2d()->makeCopy(), 0, 10, state != 2, sensors,
                                      shared->getId());
        }
    });
    for (int i = 0; i < 300; ++i) {
        marking.slot(worldCloud("A", POINTS));
    }
    // Joined ahead of the assertion below, which returns from the test on failure. The join also
    // ensures that the last edit is done before the shared zone is read.
    editor.join();
    ASSERT_EQ(marks.size(), 300u);
    const std::vector<std::vector<bool>> whole = {
        {true, false, false, false}, {false, true, false, false}, {false, false, false, false}};
    // Which state a cloud meets depends on timing, so any of the three rows is accepted. Points 0
    // and 1 flagged together would mean that the zone changed partway through the cloud.
    for (const std::vector<bool>& flags : marks) {
        EXPECT_NE(std::find(whole.begin(), whole.end(), flags), whole.end()) << "a cloud marked by a mixed zone";
    }
    EXPECT_EQ(marking.exclusionZones().at(shared->getId()), shared) << "both still hold the one object";
    // The last round is 299, and 299 % 3 = 2, so the final footprint starts at 0. The edit went
    // through the other processor, yet it shows on this object.
    EXPECT_EQ(shared->getZone2d()->envelope().min_corner().x(), 0) << "the last edit is on the shared zone";
}

TEST(CloudZoneProcessorTest, EditsFindZonesByIdentifierAndRefuseDuplicates) {
    Processor processor;
    auto zone = squareZone(0, 2);
    EXPECT_TRUE(processor.addExclusionZone(zone));
    auto twin = squareZone(5, 7);
    // A separate object copied from the twin, identifier included, so only a comparison by
    // identifier can refuse it.
    auto same = std::make_shared<filter::detection::Zone3dPellin>(*twin);
    EXPECT_TRUE(processor.addInclusionZone(twin));
    EXPECT_FALSE(processor.addInclusionZone(same)) << "same identifier";
    EXPECT_FALSE(processor.addInclusionZone(nullptr));
    EXPECT_EQ(processor.inclusionZones().at(twin->getId()), twin) << "the first zone stays";

    // Editing moves the exclusion zone onto point 1 and restricts it to sensor "A".
    auto footprint = squareZone(5, 7)->getZone2d()->makeCopy();
    EXPECT_TRUE(processor.editExclusionZone(footprint, 0, 10, true, {"A"}, zone->getId()));
    // The twin is held as an inclusion zone, and each edit searches its own kind only. The next
    // line tries the reverse with the exclusion zone's identifier.
    EXPECT_FALSE(processor.editExclusionZone(footprint, 0, 10, true, {}, twin->getId())) << "not an exclusion zone";
    EXPECT_FALSE(processor.editInclusionZone(footprint, 0, 10, true, zone->getId()));
    // With inclusion left on, the twin at [5, 7] would also flag points 0 and 2 and hide what the
    // edited exclusion zone does.
    processor.setInclusionZonesEnabled(false);
    TestWorldCloud a = worldCloud("A", POINTS);
    processor.mark(a);
    EXPECT_EQ(excludedFlags(a), (std::vector<bool>{false, true, false, false}));
    TestWorldCloud b = worldCloud("B", POINTS);
    processor.mark(b);
    EXPECT_EQ(excludedFlags(b), (std::vector<bool>{false, false, false, false}));

    processor.removeExclusionZone(twin->getId());  // absent there: nothing happens
    EXPECT_EQ(processor.exclusionZones().size(), 1u);
    processor.removeExclusionZone(zone->getId());
    EXPECT_TRUE(processor.exclusionZones().empty());
    processor.clearAllInclusionZones();
    EXPECT_TRUE(processor.inclusionZones().empty());
}

TEST(CloudZoneProcessorTest, WithoutSubscribersTheSlotDoesNoWork) {
    Processor processor;
    processor.addExclusionZone(squareZone(0, 2));
    TestWorldCloud cloud = worldCloud("A", POINTS);
    // Point 0 lies inside the zone, so marking that wrote into columns shared with this copy would
    // show up in its flags.
    const TestWorldCloud shared = cloud;
    processor.slot(cloud);
    EXPECT_EQ(excludedFlags(shared), (std::vector<bool>{false, false, false, false}));
}

// One selector value for save, with the kinds it is expected to write: 0 exclusion, 1 inclusion, 2
// both, and 3 neither.
struct SaveCase {
    const char* name;
    int selector;
    bool exclusionWritten, inclusionWritten;
};

TEST(CloudZoneProcessorTest, SavesTheSelectedKindsAndLoadsThemBack) {
    const std::vector<SaveCase> cases = {{"exclusion", 0, true, false},
                                         {"inclusion", 1, false, true},
                                         {"both", 2, true, true},
                                         {"other", 3, false, false}};
    for (const SaveCase& c : cases) {
        Processor processor;
        auto excluded = squareZone(0, 2, true, {"A"});
        auto included = squareZone(5, 7, false);
        processor.addExclusionZone(excluded);
        processor.addInclusionZone(included);
        processor.setExclusionZonesEnabled(false);
        SettingsManager settings;
        {
            utils::SettingsPathManager section(settings, "StaticCloudPipeline");
            // Markers left from an earlier state of both sections. Saving a kind replaces its
            // whole section, so a marker that is gone shows the kind was written, and one that
            // remains shows it was left alone.
            settings.set<std::string>("ExclusionZones.marker", "old");
            settings.set<std::string>("InclusionZones.marker", "old");
            processor.save(settings, c.selector);
            EXPECT_EQ(settings.exists("ExclusionZones.marker"), !c.exclusionWritten) << c.name;
            EXPECT_EQ(settings.exists("InclusionZones.marker"), !c.inclusionWritten) << c.name;
        }
        // Only this selector stores both kinds, which the loading checks below need.
        if (c.selector != 2) {
            continue;
        }
        Processor loaded;
        auto kept = squareZone(10, 12);
        utils::SettingsPathManager section(settings, "StaticCloudPipeline");
        loaded.load(settings);
        // The exclusion switch was turned off before saving and the inclusion switch was not, so
        // the two must come back with different values.
        EXPECT_FALSE(loaded.exclusionZonesEnabled());
        EXPECT_TRUE(loaded.inclusionZonesEnabled());
        ASSERT_EQ(loaded.exclusionZones().size(), 1u);
        const auto zone = loaded.exclusionZones().begin()->second;
        EXPECT_EQ(zone->getId(), excluded->getId());
        EXPECT_EQ(zone->getSpecificSensors(), (std::set<std::string>{"A"}));
        ASSERT_EQ(loaded.inclusionZones().size(), 1u);
        // The zone's own enabled state is stored apart from the switch for its kind: here the
        // switch is on and the zone is off.
        EXPECT_FALSE(loaded.inclusionZones().begin()->second->enabled());

        // A load without "InclusionZones" keeps the inclusion zones present.
        settings.deleteChild("InclusionZones");
        Processor partial;
        partial.addInclusionZone(kept);
        // Exclusion zones are still stored and get loaded, while the inclusion zone added
        // beforehand must survive the missing section.
        partial.load(settings);
        EXPECT_EQ(partial.inclusionZones().count(kept->getId()), 1u);
        EXPECT_EQ(partial.exclusionZones().size(), 1u);
    }
}

}  // namespace
}  // namespace varnello::pellin::modules::testing
