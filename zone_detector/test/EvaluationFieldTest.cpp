/*
 * Checks how a field of zone slots narrows a point down to the zones that may contain it. Changing
 * the slots rebuilds a quadtree over the usable zones, and a query returns the slot indices stored
 * for the part of the tree where the point falls. These are candidates, so an index may come back
 * for a zone that does not contain the point. The tests cover the tree's shape, changes of slots
 * and loading from settings.
 */
#include <gtest/gtest.h>

#include "ZoneTestSupport.h"

#include <zone_detector/EvaluationField.h>
#include <zone_detector/Polygon.h>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace zone_test {
namespace {

using filter::detection::EvaluationField;
using filter::detection::Point;
using filter::detection::Polygon;
using filter::detection::QuadTree;
using filter::detection::Zone3dBase;

// The four corners are listed once, without repeating the first to close the ring.
std::shared_ptr<Zone3dBase> squareZone(double x0, double y0, double x1, double y1, const std::string& name = "z") {
    return std::make_shared<Zone3dBase>(
        std::make_shared<Polygon>(name, std::vector<Point>{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}));
}

using Indices = std::vector<std::size_t>;

TEST(EvaluationFieldTest, WithoutUsableSlotsOnlyTheOriginIsInTheTree) {
    EvaluationField field(3);
    EXPECT_TRUE(field.getPossibleZoneIndices(0, 0).empty()) << "never rebuilt";
    // A zone made without a polygon fills the slot but is not counted as valid, so queries still
    // find nothing.
    field.setZone(0, std::make_shared<Zone3dBase>());
    EXPECT_TRUE(field.getValidZoneIndices().empty());
    EXPECT_TRUE(field.getPossibleZoneIndices(0, 0).empty());
    EXPECT_TRUE(field.getPossibleZoneIndices(1, 1).empty());
}

// Two zones are too few to split the tree, so a point within the joint extent, 0 to 10 on both
// axes, gets both indices. Even (5, 5), which lies in neither square, returns them.
TEST(EvaluationFieldTest, FewZonesMakeARootLeaf) {
    EvaluationField field(4);
    field.setZone(0, squareZone(0, 0, 1, 1));
    field.setZone(3, squareZone(9, 9, 10, 10));
    EXPECT_EQ(field.getValidZoneIndices(), (Indices{0, 3}));
    EXPECT_EQ(field.getPossibleZoneIndices(5, 5), (Indices{0, 3}));
    EXPECT_EQ(field.getPossibleZoneIndices(10, 10), (Indices{0, 3})) << "the outer boundary is inside";
    EXPECT_TRUE(field.getPossibleZoneIndices(10.5f, 5).empty());
}

// The extent is again 0 to 10, so the split is at 5. Zone 4, from 8 to 9.5, shares the upper right
// quadrant with zone 3, and a query there returns both.
TEST(EvaluationFieldTest, FiveCornerZonesSplitIntoQuadrants) {
    EvaluationField field(5);
    field.setZones({squareZone(0, 0, 1, 1), squareZone(9, 0, 10, 1), squareZone(0, 9, 1, 10), squareZone(9, 9, 10, 10),
                    squareZone(8, 8, 9.5, 9.5)});
    EXPECT_EQ(field.getPossibleZoneIndices(0.5f, 0.5f), (Indices{0}));
    EXPECT_EQ(field.getPossibleZoneIndices(9.5f, 0.5f), (Indices{1}));
    EXPECT_EQ(field.getPossibleZoneIndices(0.5f, 9.5f), (Indices{2}));
    EXPECT_EQ(field.getPossibleZoneIndices(9.5f, 9.5f), (Indices{3, 4}));
    EXPECT_EQ(field.getPossibleZoneIndices(5, 5), (Indices{0})) << "the centre belongs to the lower left";
}

// The five listed squares lie between 6 and 9 on both axes, all in the upper right quadrant, so a
// split would separate nothing. A query at (1, 1) therefore returns all five. The sixth square
// covers that point, but its index 5 is not handed to addZones and so it does not appear.
TEST(EvaluationFieldTest, ZonesAllTouchingOneQuadrantStayInTheRoot) {
    QuadTree tree(0, 0, 10, 10);
    std::vector<std::shared_ptr<Zone3dBase>> zones;
    for (int i = 0; i < 5; ++i) {
        zones.push_back(squareZone(6 + i * 0.5, 6, 7 + i * 0.5, 9));
    }
    zones.push_back(squareZone(0, 0, 1, 1));
    tree.addZones(zones, {0, 1, 2, 3, 4});
    EXPECT_EQ(tree.getPossibleZoneIndices(1, 1), (Indices{0, 1, 2, 3, 4}));
    EXPECT_EQ(tree.getPossibleZoneIndices(9, 9), (Indices{0, 1, 2, 3, 4}));
}

TEST(EvaluationFieldTest, MovingAndReplacingSlots) {
    EvaluationField field(3);
    field.setZone(0, squareZone(0, 0, 1, 1));
    // The target comes first and the source second: slot 2 receives the zone and slot 0 is left
    // empty.
    field.moveZone(2, 0);
    EXPECT_EQ(field.getValidZoneIndices(), (Indices{2}));
    EXPECT_FALSE(field.getZone(0));
    field.moveZone(5, 2);
    EXPECT_TRUE(field.getZone(2)) << "an index beyond the slots changes nothing";
    field.setZones(std::vector<std::shared_ptr<Zone3dBase>>(5));
    EXPECT_EQ(field.size(), 5u);
    EXPECT_FALSE(field.getZone(9));
}

TEST(EvaluationFieldTest, LoadsItsZonesAndSkipsBadIndices) {
    SettingsManager settings;
    settings.set<int>("index", 4);
    for (int i = 0; i < 2; ++i) {
        settings.pathPush("Zone", i);
        settings.set<int>("index", i == 0 ? 1 : 7);
        settings.set<std::string>("name", "zone" + std::to_string(i));
        Polygon("p", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}).save(settings);
        // Returns to the field's own level; without it the second zone would be nested in the
        // first and the load would start from the wrong node.
        settings.pathPop();
    }
    EvaluationField field(3);
    LogCapture::instance().clear();
    field.loadSettings(settings);
    EXPECT_EQ(field.fieldName, "EvaluationField4");
    EXPECT_EQ(field.getValidZoneIndices(), (Indices{1}));
    // The zone is named by its own "name" entry, not by the polygon's name "p".
    EXPECT_EQ(field.getZone(1)->getName(), "zone0");
    EXPECT_TRUE(logged("warn", "Zone index 7 of evaluation field 4 is outside its 3 slots"));
}

}  // namespace
}  // namespace zone_test
}  // namespace varnello
