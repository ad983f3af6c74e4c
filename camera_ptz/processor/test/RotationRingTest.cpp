// The rotation ring: entries kept once, oldest first, the front dropped when full, and the cursor
// following its trackable; and the rotations of whole periods with one and two cameras.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <camera_ptz/processor/RotationRing.h>

using namespace ptz_camera;
using ID = RotationRing::TrackableID;

namespace {

// Makes the IDs comparable with lists of literals; relies on an ID converting implicitly to a
// 64-bit integer.
std::vector<std::uint64_t> plain(const std::vector<ID>& ids) { return {ids.begin(), ids.end()}; }

RotationRing filled(std::size_t capacity, const std::vector<std::uint64_t>& ids, std::size_t cursor) {
    RotationRing ring(capacity);
    for (const std::uint64_t id : ids) {
        ring.insert(id);
    }
    // The cursor is a position, not an ID, and is set last because inserting into a full ring can
    // shift it.
    ring.setCursor(cursor);
    return ring;
}

TEST(RotationRingTest, MaintenanceKeepsTheCursorOnItsTrackable) {
    struct Case {
        const char* name;
        RotationRing ring;
        std::function<void(RotationRing&)> change;
        std::vector<std::uint64_t> entries;
        std::size_t cursor;
    };
    // With the full ring and cursor 2, the cursor stands on 3; inserting 4 drops 1 and shifts the
    // rest down, so 3 is then at position 1. With cursor 0 its own entry is the one dropped, so
    // the position stays and names 2. An entry moved to the back is not followed either: the
    // cursor stays at 0, now on 2.
    const std::vector<Case> cases = {
        {"size 1: a second entry replaces the first", filled(1, {7}, 0), [](RotationRing& r) { r.insert(8); }, {8}, 0},
        {"again moves to the back, no growth",
         filled(3, {1, 2, 3}, 0),
         [](RotationRing& r) { r.insert(1); },
         {2, 3, 1},
         0},
        {"full ring, cursor 2 becomes 1", filled(3, {1, 2, 3}, 2), [](RotationRing& r) { r.insert(4); }, {2, 3, 4}, 1},
        {"full ring, cursor 0 stays", filled(3, {1, 2, 3}, 0), [](RotationRing& r) { r.insert(4); }, {2, 3, 4}, 0},
        {"erase before the cursor", filled(4, {1, 2, 3, 4}, 2), [](RotationRing& r) { r.erase(1); }, {2, 3, 4}, 1},
        {"erase at the cursor names the next",
         filled(4, {1, 2, 3, 4}, 2),
         [](RotationRing& r) { r.erase(3); },
         {1, 2, 4},
         2},
        {"erase behind the cursor", filled(4, {1, 2, 3, 4}, 1), [](RotationRing& r) { r.erase(4); }, {1, 2, 3}, 1},
        {"erase of an absent trackable", filled(3, {1, 2}, 1), [](RotationRing& r) { r.erase(9); }, {1, 2}, 1},
    };
    // Copied by value because the table is const and the change modifies the ring.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        c.change(c.ring);
        EXPECT_EQ(plain(c.ring.entries()), c.entries);
        EXPECT_EQ(c.ring.cursor(), c.cursor);
    }
    RotationRing ring = filled(4, {1, 2, 3, 4}, 2);
    ring.erase(1);
    // The cursor went from position 2 to 1 with entry 3, and the ranking begins at the cursor, not
    // at the oldest entry.
    EXPECT_EQ(ring.ranked().front(), ID(3));
}

// Periods of a ring whose entries are all visible: the cameras go to the lowest ranks.
std::vector<std::set<std::uint64_t>> periods(RotationRing& ring, std::size_t cameras, int count) {
    std::vector<std::set<std::uint64_t>> result;
    for (int period = 0; period < count; ++period) {
        const std::vector<ID> ranked = ring.ranked();
        std::set<std::uint64_t> followed;
        std::vector<std::size_t> without;
        for (std::size_t rank = 0; rank < ranked.size(); ++rank) {
            if (rank < cameras) {
                followed.insert(ranked[rank]);
            } else {
                without.push_back(rank);
            }
        }
        // The ranks left without a camera decide where the next period starts. With two cameras
        // over A, B, C only rank 2 is left, so the next ranking is C, A, B.
        ring.advance(without);
        result.push_back(followed);
    }
    return result;
}

TEST(RotationRingTest, PeriodsRotateTheCamerasOverTheRing) {
    const std::uint64_t A = 10, B = 20, C = 30;
    RotationRing one = filled(3, {A, B, C}, 0);
    EXPECT_EQ(periods(one, 1, 4), (std::vector<std::set<std::uint64_t>>{{A}, {B}, {C}, {A}}));
    RotationRing two = filled(3, {A, B, C}, 0);
    EXPECT_EQ(periods(two, 2, 4), (std::vector<std::set<std::uint64_t>>{{A, B}, {C, A}, {B, C}, {A, B}}));
    // Four cameras cover all three entries, so advance gets an empty list and the cursor must
    // stay.
    RotationRing many = filled(3, {A, B, C}, 1);
    periods(many, 4, 2);
    EXPECT_EQ(many.cursor(), 1u);
}

TEST(RotationRingTest, AnEntryThatNeverGetsACameraIsPassedByTheCursor) {
    // Rank 0 is out of every camera's view and rank 1 got the camera: the cursor moves to rank 2.
    RotationRing ring = filled(3, {1, 2, 3}, 0);
    ring.advance({0, 2});
    EXPECT_EQ(ring.cursor(), 2u);
    // Only rank 0 is left out, so there is no later rank to move to.
    ring.advance({0});
    EXPECT_EQ(ring.cursor(), 2u);
    // Ranks count from the cursor and wrap: rank 1 from position 2 is (2 + 1) mod 3 = 0.
    ring.advance({1, 2});
    EXPECT_EQ(ring.cursor(), 0u);
}

}  // namespace
