/*
 * Tests a single event zone without a processor: frames, histories or deletion lists go in through
 * its slots, and the records and contained sets that come out of its two signals are compared with
 * the expected ones. Watched connects to both signals and collects what arrives, and take()
 * empties the records between steps so that a comparison covers just the latest input. Stamps show
 * where a record came from: one about a trackable carries the frame's stamp plus the trackable's
 * identifier, one about the zone has trackable 0 and the bare frame stamp.
 */
#include <gtest/gtest.h>

#include "EventZoneTestSupport.h"

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace event_zone_test {
namespace {

// A zone with a recorder of its records and contained sets.
struct Watched {
    std::shared_ptr<Zone> zone = squareZone(1);
    std::vector<Record> records;
    std::vector<pellin::Classification> classes;
    std::vector<Zone::ContainedSet> sets;

    // The callbacks hold the address of this object, so it must stay where it was constructed; a
    // copy would share the zone while the callbacks kept filling the original's lists.
    Watched() {
        zone->connectViolations([this](pellin::EventZoneViolation v) {
            records.push_back(recordOf(v));
            classes.push_back(v.classification());
        });
        zone->connectContainedTrackables([this](Zone::ContainedSet s) { sets.push_back(std::move(s)); });
    }
    // Returns the records gathered since the last call. The classes and sets are not cleared and
    // go on growing, so after a call the indices of classes no longer match those of a fresh
    // record list.
    std::vector<Record> take() { return std::exchange(records, {}); }
};

TEST(EventZone3dTest, EnterAndLeaveReportTrackableAndZoneRecords) {
    Watched w;
    // The cube at (5, 5) lies in the square, the one at (50, 50) does not and gets no record. The
    // record about the zone follows those about trackables.
    w.zone->slotViolations(frameOf(100, {{1, cubeAt(5, 5)}, {2, cubeAt(50, 50)}}));
    EXPECT_EQ(w.take(), (std::vector<Record>{{1, Trigger::Entered, 101}, {0, Trigger::Occupied, 100}}));
    EXPECT_TRUE(w.zone->getOccupied());
    ASSERT_EQ(w.sets.size(), 1u);
    EXPECT_EQ(w.sets.back().at(w.zone->getId()), std::set<pellin::TrackableID>{1});

    // The last contained one leaves while another enters: no zone-level record.
    w.zone->slotViolations(frameOf(200, {{1, cubeAt(50, 5)}, {2, cubeAt(5, 5)}}));
    EXPECT_EQ(w.take(), (std::vector<Record>{{1, Trigger::Exited, 201}, {2, Trigger::Entered, 202}}));

    // Trackable 2 was the last one contained, so its exit at 300 + 2 = 302 is followed by the
    // zone's own record at 300.
    w.zone->slotViolations(frameOf(300, {{2, cubeAt(50, 5)}}));
    EXPECT_EQ(w.take(), (std::vector<Record>{{2, Trigger::Exited, 302}, {0, Trigger::Unoccupied, 300}}));
    EXPECT_FALSE(w.zone->getOccupied());
    EXPECT_TRUE(w.sets.back().empty());
}

TEST(EventZone3dTest, EmptyFrameStillEmitsTheContainedSet) {
    Watched w;
    // The set is keyed by zone identifier and has an entry for the zone just when something is
    // contained, so here it arrives empty.
    w.zone->slotViolations(frameOf(1, {}));
    ASSERT_EQ(w.sets.size(), 1u);
    EXPECT_TRUE(w.sets[0].empty());
    w.zone->slotViolations(frameOf(2, {{7, cubeAt(5, 5)}}));
    w.take();
    w.zone->slotViolations(frameOf(3, {}));
    EXPECT_TRUE(w.take().empty()) << "a missing trackable stays contained";
    EXPECT_EQ(w.sets.back().at(w.zone->getId()), std::set<pellin::TrackableID>{7});
}

TEST(EventZone3dTest, NewTrackablesAppearOnlyInside) {
    Watched w;
    // A history of one record marks trackables 1 and 2 as new, while the four records of trackable
    // 3 do not. Hence 1 appears and 3 enters in the same frame.
    w.zone->slotViolations(historiesOf({{1, 1}, {2, 1}, {3, 4}}));
    w.zone->slotViolations(frameOf(10, {{1, cubeAt(5, 5)}, {2, cubeAt(50, 50)}, {3, cubeAt(6, 6)}}));
    EXPECT_EQ(w.take(), (std::vector<Record>{
                            {1, Trigger::Appearance, 11}, {3, Trigger::Entered, 13}, {0, Trigger::Occupied, 10}}));
    w.zone->slotViolations(frameOf(20, {{2, cubeAt(5, 5)}}));
    EXPECT_EQ(w.take(), (std::vector<Record>{{2, Trigger::Entered, 22}})) << "a later entry is an ordinary one";
}

TEST(EventZone3dTest, UnknownClassKeepsTheClassStoredAtEntry) {
    Watched w;
    w.zone->slotViolations(frameOf(1, {{1, cubeAt(5, 5), pellin::Classification::vehicle}}));
    w.zone->slotViolations(frameOf(2, {{1, cubeAt(50, 5), pellin::Classification::unknown}}));
    // The order is Entered, Occupied, Exited, Unoccupied, so index 2 is the exit, whose class must
    // come from the entry and not from the second frame.
    ASSERT_EQ(w.records.size(), 4u);
    EXPECT_EQ(w.records[2].trigger, Trigger::Exited);
    EXPECT_TRUE(w.classes[2].is(pellin::Classification::vehicle));
}

TEST(EventZone3dTest, DeletionsReportDisappearanceWithStampOne) {
    Watched w;
    w.zone->slotViolations(frameOf(1, {{1, cubeAt(5, 5), pellin::Classification::vehicle}, {2, cubeAt(50, 5)}}));
    w.take();
    w.zone->slotDeletions({2});
    EXPECT_TRUE(w.take().empty()) << "a trackable that is not contained disappears silently";
    const std::size_t sets = w.sets.size();
    w.zone->slotDeletions({1});
    EXPECT_EQ(w.take(), (std::vector<Record>{{1, Trigger::Disappearance, 1}, {0, Trigger::Unoccupied, 1}}));
    // The deletion added two records, the trackable's and then the zone's, so the trackable's
    // class is the last but one.
    EXPECT_TRUE(w.classes[w.classes.size() - 2].is(pellin::Classification::vehicle));
    EXPECT_EQ(w.sets.size(), sets) << "no contained set follows a deletion list";
}

TEST(EventZone3dTest, DisabledZoneIgnoresFramesButNotDeletions) {
    Watched w;
    w.zone->slotViolations(frameOf(1, {{1, cubeAt(5, 5)}}));
    w.take();
    w.zone->setEnabled(false);
    w.zone->slotViolations(frameOf(2, {{1, cubeAt(50, 5)}, {2, cubeAt(5, 5)}}));
    EXPECT_TRUE(w.take().empty());
    // The one set stems from the frame before the zone was disabled.
    EXPECT_EQ(w.sets.size(), 1u);
    // The ignored frame did not move trackable 1 out, so it is still contained and its deletion
    // has something to report.
    w.zone->slotDeletions({1});
    EXPECT_EQ(w.take(), (std::vector<Record>{{1, Trigger::Disappearance, 1}, {0, Trigger::Unoccupied, 1}}));
}

TEST(EventZone3dTest, EditingTheShapeMovesTrackablesOut) {
    Watched w;
    w.zone->slotViolations(frameOf(1, {{1, cubeAt(5, 5)}}));
    w.take();
    // The new square starts at 20, so the cube at (5, 5) is outside without having moved. The exit
    // is reported with the next frame, at 2 + 1 = 3.
    w.zone->setZone2d(std::make_shared<filter::detection::Polygon>(
        "moved", std::vector<filter::detection::Point>{{20, 20}, {20, 30}, {30, 30}, {30, 20}}));
    w.zone->slotViolations(frameOf(2, {{1, cubeAt(5, 5)}}));
    EXPECT_EQ(w.take(), (std::vector<Record>{{1, Trigger::Exited, 3}, {0, Trigger::Unoccupied, 2}}));
}

TEST(EventZone3dTest, TheVerticalExtentDecides) {
    Watched w;
    core::State high = cubeAt(5, 5);
    high.position->mean.z() = 4.0f;  // from 3.5 to 4.5: above the zone
    core::State touching = cubeAt(6, 6);
    touching.position->mean.z() = 3.5f;  // from 3 to 4: meets the top
    core::State noBox = cubeAt(7, 7);
    noBox.dimensions.reset();  // a point at its centre
    core::State noPosition;
    // Trackable 4 has no position and gives no record, like trackable 1 above the zone. The other
    // two are stamped 1 + 2 = 3 and 1 + 3 = 4.
    w.zone->slotViolations(frameOf(1, {{1, high}, {2, touching}, {3, noBox}, {4, noPosition}}));
    EXPECT_EQ(w.take(),
              (std::vector<Record>{{2, Trigger::Entered, 3}, {3, Trigger::Entered, 4}, {0, Trigger::Occupied, 1}}));
}

TEST(EventZone3dTest, ParametersSurviveSaveAndLoad) {
    auto zone = squareZone(9, "named");
    // Both values differ from the 0 that squareZone passes, so a parameter lost on the way would
    // show.
    zone->setDebounceTime(std::chrono::milliseconds(250));
    zone->setSensitivity(7);
    SettingsManager settings;
    zone->save(settings, 0);
    const Zone back(settings, 0);
    EXPECT_EQ(back.getId(), zone->getId());
    EXPECT_EQ(back.getDebounceTime(), std::chrono::milliseconds(250));
    EXPECT_EQ(back.getSensitivity(), 7);
    EXPECT_EQ(back.getName(), "named");
    EXPECT_EQ(back.getZMax(), 3.0);
}

TEST(EventZone3dTest, UpdatedContainedTableIsKeptUnderTheMutex) {
    Watched w;
    w.zone->slotViolations(historiesOf({{4, 1}}));
    w.zone->slotViolations(frameOf(1, {{4, cubeAt(5, 5)}, {5, cubeAt(6, 5)}}));
    {
        // The lock spans the reading of one table and the storing of the other, so no other holder
        // of the mutex can come between them. As it is recursive, zone methods that lock it again
        // do not block this thread.
        std::lock_guard<std::recursive_mutex> lock(w.zone->mutex());
        const Zone::ContainedTrackables contained = w.zone->getContainedTrackables();
        ASSERT_EQ(contained.size(), 2u);
        EXPECT_EQ(contained.at(4).state, Trigger::Appearance);
        EXPECT_EQ(contained.at(5).state, Trigger::Entered);
        Zone::UpdatedContainedTrackables updated;
        for (const auto& entry : contained) {
            // Trackable 5 is renamed to 2 and 4 stays, which gives a table of 4 with Appearance
            // and 2 with Entered.
            updated.emplace(entry.first == 5 ? pellin::TrackableID(2) : entry.first, entry.second.state);
        }
        w.zone->setUpdatedContainedTrackables(std::move(updated));
    }
    const auto table = w.zone->getUpdatedContainedTrackables();
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at(2), Trigger::Entered);
}

}  // namespace
}  // namespace event_zone_test
}  // namespace varnello
