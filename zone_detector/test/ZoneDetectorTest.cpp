/*
 * Covers the in-memory behaviour of ZoneDetector: its defaults, the sensitivity and version
 * helpers, the rules for naming and storing zones, and what copying means. The tests build small
 * zones with namedZone, hand them to a detector and read them back through its getters. Zones are
 * passed as shared pointers, so a change made by the detector is visible on the caller's object,
 * and one made by the caller can reach the detector. Rejected zones raise no exception; they show
 * up as warnings in LogCapture and an unchanged list.
 */
#include <gtest/gtest.h>

#include "ZoneTestSupport.h"

#include <zone_detector/Polygon.h>
#include <zone_detector/ZoneDetector.h>

namespace varnello {
namespace zone_test {
namespace {

using filter::detection::EvaluationField;
using filter::detection::Point;
using filter::detection::Polygon;
using filter::detection::Zone3dBase;
using filter::detection::ZoneDetector;

// Each call creates a new polygon and a new zone, so two zones with equal names are still separate
// objects.
std::shared_ptr<Zone3dBase> namedZone(const std::string& name) {
    return std::make_shared<Zone3dBase>(
        std::make_shared<Polygon>(name, std::vector<Point>{{0, 0}, {0, 1}, {1, 1}, {1, 0}}), 0.0, 2.0);
}

TEST(ZoneDetectorTest, NewDetectorHasItsDefaults) {
    const ZoneDetector detector;
    EXPECT_EQ(detector.getEvaluationFieldArray().size(), 8u);
    // The eight slots exist from the start but are null until a field or zone is set, so callers
    // must check a slot before using it.
    for (const auto& field : detector.getEvaluationFieldArray()) {
        EXPECT_FALSE(field);
    }
    ASSERT_EQ(detector.getDetectionResults().size(), 8u);
    for (const auto& row : detector.getDetectionResults()) {
        // Stops the test before row[0] is read if a row were empty.
        ASSERT_EQ(row.size(), 3u);
        EXPECT_EQ(row[0].result, ZoneDetector::NO_RESULT);
    }
    EXPECT_EQ(detector.getTriggerZone(), ZoneDetector::HIGH);
    EXPECT_EQ(detector.getDebounceTime().count(), 0);
    EXPECT_EQ(detector.getMinPoints(), 1);
    EXPECT_FALSE(detector.useSoftwareAPICommand());
    EXPECT_EQ(detector.getVersion(), "2.0");
    EXPECT_EQ(ZoneDetector::currentAPIVersion(), "2.0");
}

TEST(ZoneDetectorTest, SensitivityScaleConversions) {
    const ZoneDetector detector;
    // Within 1 to 10 the result is 11 minus the input, so 4 gives 7. Outside that range the input
    // is treated as the most sensitive setting: 11 gives 1 point, not 0, and -3 gives 1, not 14.
    // The reverse conversion falls back to sensitivity 10 in the same way.
    const std::vector<std::pair<int, int>> toPoints{{1, 10}, {10, 1}, {0, 1}, {11, 1}, {-3, 1}, {4, 7}};
    for (const auto& c : toPoints) {
        EXPECT_EQ(detector.getMinPointsFromSensitivity(c.first), c.second) << c.first;
    }
    const std::vector<std::pair<int, int>> toSensitivity{{1, 10}, {10, 1}, {0, 10}, {11, 10}};
    for (const auto& c : toSensitivity) {
        EXPECT_EQ(detector.getSensitivityFromMinPoints(c.first), c.second) << c.first;
    }
}

// Major numbers 0 to 2 are accepted whatever follows the dot, and 3, 10 and -1 are refused. Text
// without a number, even an empty string, passes too.
TEST(ZoneDetectorTest, CheckVersionReadsTheMajorNumber) {
    const std::vector<std::pair<std::string, bool>> cases{{"2.0", true},  {"2.9", true},   {"0.5", true},
                                                          {"3.0", false}, {"10.0", false}, {"", true},
                                                          {"abc", true},  {"-1.0", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(ZoneDetector::checkVersion(c.first), c.second) << c.first;
    }
}

TEST(ZoneDetectorTest, ExclusionZonesAreCheckedOnAppend) {
    ZoneDetector detector;
    LogCapture::instance().clear();
    detector.appendExclusionZone(nullptr);
    detector.appendExclusionZone(std::make_shared<Zone3dBase>());
    detector.appendExclusionZone(namedZone(std::string(21, 'a')));
    // Twenty bytes is the longest name allowed, so this is the first zone to be stored; the next
    // call repeats its name and is turned away.
    detector.appendExclusionZone(namedZone(std::string(20, 'a')));
    detector.appendExclusionZone(namedZone(std::string(20, 'a')));
    EXPECT_EQ(detector.getExclusionZoneVector().size(), 1u);
    EXPECT_TRUE(logged("warn", "Cannot set exclusion zone with empty zone"));
    EXPECT_TRUE(logged("warn", "Cannot set exclusion zone with empty name"));
    EXPECT_TRUE(logged("warn", "Cannot append exclusion zone with name length outside of limits"));
    EXPECT_TRUE(logged("warn", "Duplicate Zone Name Entered"));
    EXPECT_TRUE(logged("warn", "Cannot append exclusion zone with repeated name"));
    // One zone is already stored, so z1 to z31 fill the list to 32 and the remaining eight are
    // refused.
    for (int i = 1; i < 40; ++i) {
        detector.appendExclusionZone(namedZone("z" + std::to_string(i)));
    }
    EXPECT_EQ(detector.getExclusionZoneVector().size(), 32u);
    EXPECT_TRUE(logged("warn", "Cannot add exclusion zone, Maximum allowed exclusion zones is 32"));
}

TEST(ZoneDetectorTest, ExclusionZonesAreUpdatedAndErasedByName) {
    ZoneDetector detector;
    detector.setExclusionZoneVector({namedZone("a"), namedZone("b"), namedZone("c")}, false);
    // The replacement takes the old zone's place in the list, so once "a" is erased "B" moves to
    // the front.
    detector.updateExclusionZone("b", namedZone("B"));
    detector.eraseExclusionZone("a");
    detector.eraseExclusionZone("none");
    ASSERT_EQ(detector.getExclusionZoneVector().size(), 2u);
    EXPECT_EQ(detector.getExclusionZoneVector()[0]->getName(), "B");
    // With true the given zones are added to the two present ones, where the first call with false
    // set the whole list.
    detector.setExclusionZoneVector({namedZone("d")}, true);
    EXPECT_EQ(detector.getExclusionZoneVector().size(), 3u);
}

TEST(ZoneDetectorTest, SettingZonesCreatesAndNamesFields) {
    ZoneDetector detector;
    // Zone index 9 is past the three result entries of a row, yet field 4 is created and named.
    detector.setZone(namedZone(""), 4, 9);
    ASSERT_TRUE(detector.getEvaluationField(4));
    EXPECT_EQ(detector.getEvaluationField(4)->fieldName, "EvaluationField4");
    auto unnamed = std::make_shared<Zone3dBase>(std::make_shared<Polygon>("", std::vector<Point>{{0, 0}}));
    detector.setZone(unnamed, 4, 2);
    // The default name is written into the caller's own zone, since the detector keeps that object
    // and not a clone.
    EXPECT_EQ(unnamed->getName(), "Zone2");
    EXPECT_EQ(detector.getZone(4, 2), unnamed);
    EXPECT_FALSE(detector.getZone(3, 0));
    // An index with no field behind it gives a null pointer, whether the slot is empty or does not
    // exist.
    EXPECT_FALSE(detector.getZone(99, 0));

    auto field = std::make_shared<EvaluationField>(3);
    detector.setEvaluationField(field, 5);
    EXPECT_EQ(field->fieldName, "EvaluationField5");
    EXPECT_EQ(detector.getDetectionResults()[5][2].result, ZoneDetector::NO_RESULT);
}

// Assignment clones zones and leaves out the active field index and the software command flag,
// while the copy constructor keeps pointing at the same zones.
TEST(ZoneDetectorTest, AssignmentClonesAndCopyShares) {
    ZoneDetector source;
    source.setZone(namedZone("inner"), 1, 0);
    source.appendExclusionZone(namedZone("outer"));
    source.setMinPoints(4);
    source.setDebounceTime(std::chrono::milliseconds(30));
    source.setTriggerZone(ZoneDetector::LOW);
    source.setEvaluationFieldIndex(3);
    source.setUseSoftwareAPICommand(true);

    ZoneDetector assigned;
    assigned = source;
    EXPECT_EQ(assigned.getMinPoints(), 4);
    EXPECT_EQ(assigned.getDebounceTime().count(), 30);
    EXPECT_EQ(assigned.getTriggerZone(), ZoneDetector::LOW);
    EXPECT_EQ(assigned.getEvaluationFieldIndex(), 0) << "the active field stays the target's";
    EXPECT_FALSE(assigned.useSoftwareAPICommand());

    const ZoneDetector copied(source);
    // Renaming has to come after both copies are made, as it is what tells a clone from a shared
    // zone. The cast is needed because getZone hands out a pointer to const.
    std::const_pointer_cast<Zone3dBase>(source.getZone(1, 0))->setName("renamed");
    source.getExclusionZoneVector()[0]->setName("moved");
    EXPECT_EQ(assigned.getZone(1, 0)->getName(), "inner");
    EXPECT_EQ(assigned.getExclusionZoneVector()[0]->getName(), "outer");
    EXPECT_EQ(copied.getZone(1, 0)->getName(), "renamed");
}

}  // namespace
}  // namespace zone_test
}  // namespace varnello
