/*
 * Tests the stitching that publishes a newly appeared trackable under the identifier of a lost one
 * nearby. Its input comes in two ways: addTrackables records zone violations, and the frame slot
 * rewrites the map of a frame in place, using a second map of last known rows that the caller
 * keeps from frame to frame. Order matters: a trackable has to be seen in a frame before its
 * disappearance is recorded, and the successor's appearance has to be recorded before the frame
 * that is to hand over the identifier. The remaining tests cover settings, zone reports and calls
 * from two threads.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <thread>
#include <unordered_map>

#include <boost/uuid/uuid.hpp>

#include <pellin_types/IDHash.h>
#include <pellin/segmentation/ObjectStitching.h>
#include <zone_detector/Polygon.h>
#include <zone_detector_3d/EventZoneProcessor.h>

#include "SegmentationTestSupport.h"

namespace varnello {
namespace segmentation_test {
namespace {

using pellin::Classification;
using pellin::EventZoneViolation;
using pellin::TrackableID;
using pellin::modules::ObjectStitching;
using State = EventZoneViolation::EventZoneTriggerState;

// Stamps count nanoseconds; the tests think in seconds and multiply by this.
constexpr std::uint64_t second = 1000000000ULL;

// Different values of n give different zones, as only the last byte varies.
boost::uuids::uuid zoneId(std::uint8_t n) {
    boost::uuids::uuid id{};
    id.data[15] = n;
    return id;
}

EventZoneViolation violation(std::uint64_t id, State state, std::uint64_t stamp,
                             Classification c = Classification::person, std::uint8_t zone = 1) {
    return EventZoneViolation(zoneId(zone), TrackableID(id), state, ytl::TimeStamp(stamp), boost::none, c);
}

TrackRow rowAt(float x, float y, Classification c = Classification::person, std::uint64_t stamp = 0) {
    TrackRow row = trackRow({{x, y, 0}}, c);
    core::State& state = static_cast<modules::MeasuredState&>(row);
    // Sets the mean to the place of the row's only point, so that published() reads back the x
    // given here. It relies on trackRow having filled the position.
    state.position->mean = Eigen::Vector3f(x, y, 0.0f);
    static_cast<ytl::TimeStamp&>(row) = ytl::TimeStamp(stamp);
    return row;
}

// A frame at `now` (seconds) holding rows at the given x positions.
TrackMap frame(std::uint64_t now, const std::vector<std::pair<std::uint64_t, float>>& rows) {
    // The map and its rows carry the same stamp, so a row counts as seen at the time of its frame.
    TrackMap map = trackMap("multi", now * second);
    for (const auto& r : rows) {
        map.insert(TrackableID(r.first), rowAt(r.second, 0, Classification::person, now * second));
    }
    return map;
}

// Reduces a frame to identifier and x. Comparing both shows which row stands under an identifier:
// after a hand-over the key is the lost one's and the x is the successor's.
std::map<std::uint64_t, float> published(const TrackMap& map) {
    std::map<std::uint64_t, float> rows;
    for (const auto& row : map) {
        rows[row.first] = static_cast<const modules::MeasuredState&>(row.second).position->mean.x();
    }
    return rows;
}

// The stitching keeps a reference to its settings store; every store made here lives to the end.
ObjectStitching makeStitching(const boost::property_tree::ptree& rules = {}) {
    // A deque leaves its elements in place when it grows at the end, so the references held by
    // earlier stitchings stay valid; a vector could move them.
    static std::deque<SettingsManager> stores;
    boost::property_tree::ptree tree;
    // Without rules the tree has no such section at all, and the stitching runs on its defaults.
    if (!rules.empty()) {
        tree.put_child("Rules", rules);
    }
    stores.push_back(settingsOf(tree));
    return ObjectStitching(stores.back());
}

// Trackable 1 is seen at x = 0, lost at t = 2; a trackable appears at t = 3 at x = `x`.
struct Scene {
    // The stitching and its last known rows belong together: each run must pass the same
    // lastKnown, as the rows a frame leaves there are what later frames continue from. The
    // stitching is taken by value, so whatever was set on it beforehand comes along.
    ObjectStitching stitching;
    TrackMap lastKnown;

    explicit Scene(ObjectStitching s) : stitching(std::move(s)), lastKnown(trackMap("multi")) {}

    void run(TrackMap& map) { stitching.slotObjectStitching<frames::World>(map, lastKnown); }
};

// The three spellings of the frame slot: the frame tag, the frame's point type, or left to the maps.
struct SpellingCase {
    const char* name;
    // A plain function pointer is enough, as the lambdas of the cases capture nothing.
    void (*stitch)(ObjectStitching&, TrackMap&, TrackMap&);
};

class StitchingSpellingTest : public ::testing::TestWithParam<SpellingCase> {};

// Plays the story up to the point where the successor may take over: 1 appears, a frame at 1 s
// shows it at x = 0 and so leaves a last known row, its loss is recorded at 2 s and the
// successor's appearance at `appearedAt`. The caller then runs the frame that contains the
// successor.
Scene lostAndFound(ObjectStitching stitching, std::uint64_t successor, std::uint64_t appearedAt = 3) {
    Scene scene(std::move(stitching));
    scene.stitching.addTrackables(violation(1, EventZoneViolation::Appearance, 1 * second));
    TrackMap first = frame(1, {{1, 0.0f}});
    scene.run(first);
    scene.stitching.addTrackables(violation(1, EventZoneViolation::Disappearance, 2 * second));
    scene.stitching.addTrackables(violation(successor, EventZoneViolation::Appearance, appearedAt * second));
    return scene;
}

// Trackable 4 is visible but no violation has named it, so it is neither renamed nor remembered.
TEST(ObjectStitchingTest, WithoutRecordsBothMapsStayAsTheyAre) {
    Scene scene(makeStitching());
    TrackMap map = frame(1, {{4, 1.0f}});
    scene.run(map);
    EXPECT_EQ(published(map), (std::map<std::uint64_t, float>{{4, 1.0f}}));
    EXPECT_TRUE(scene.lastKnown.empty());
}

struct HandOverCase {
    const char* name;
    float threshold;
    std::uint64_t successor;
    float successorX;
    std::uint64_t appearedAt;
    bool stitched;
};

class HandOverTest : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(HandOverTest, ANearNewTrackableIsPublishedUnderTheLostIdentifier) {
    const HandOverCase& c = GetParam();
    ObjectStitching stitching = makeStitching();
    stitching.setMinDistanceThreshold(c.threshold);
    // The scene works on a copy of the stitching, so the threshold has to be set before this line.
    Scene scene = lostAndFound(stitching, c.successor, c.appearedAt);
    TrackMap map = frame(3, {{c.successor, c.successorX}});
    scene.run(map);
    // Only the key depends on the outcome. In the "near" case the result is 1 at x = 2, the place
    // of trackable 5 and not the old place of 1.
    const std::map<std::uint64_t, float> expected{{c.stitched ? 1 : c.successor, c.successorX}};
    EXPECT_EQ(published(map), expected);
}

// The distance must be strictly below the threshold: 2.0 against 2.0 is refused, and a threshold
// of zero refuses even a distance of zero. A successor needs a larger identifier than the lost
// trackable, which 0 against 1 does not have, and it must have appeared after the lost one was
// last seen at 1 s, not at that same moment.
INSTANTIATE_TEST_SUITE_P(Cases, HandOverTest,
                         ::testing::Values(HandOverCase{"near", 7.0f, 5, 2.0f, 3, true},
                                           HandOverCase{"exactly_at_threshold", 2.0f, 5, 2.0f, 3, false},
                                           HandOverCase{"threshold_zero", 0.0f, 5, 0.0f, 3, false},
                                           HandOverCase{"smaller_identifier", 7.0f, 0, 2.0f, 3, false},
                                           HandOverCase{"appeared_when_last_seen", 7.0f, 5, 2.0f, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The template argument only selects the frame, so the frame tag, the point type and deduction
// have to give the same hand-over.
TEST_P(StitchingSpellingTest, EverySpellingStitchesTheSameWay) {
    Scene scene = lostAndFound(makeStitching(), 5);
    TrackMap map = frame(3, {{5, 2.0f}});
    GetParam().stitch(scene.stitching, map, scene.lastKnown);
    EXPECT_EQ(published(map), (std::map<std::uint64_t, float>{{1, 2.0f}}));
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, StitchingSpellingTest,
    ::testing::Values(
        SpellingCase{"frame_tag",
                     [](ObjectStitching& s, TrackMap& m, TrackMap& l) { s.slotObjectStitching<frames::World>(m, l); }},
        SpellingCase{"point_type", [](ObjectStitching& s, TrackMap& m,
                                      TrackMap& l) { s.slotObjectStitching<ytl::Cart<float, frames::World>>(m, l); }},
        SpellingCase{"deduced", [](ObjectStitching& s, TrackMap& m, TrackMap& l) { s.slotObjectStitching(m, l); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Mainly makes sure that both slots accept a point type as their argument. The recorded appearance
// has no row in either map, and the stitching must not invent one; the zone processor holds no
// zones.
TEST(ObjectStitchingTest, TheVehicleFrameAndTheZoneSlotTakeThePointType) {
    using VehicleMap = modules::TrackableMap<frames::Vehicle>;
    ObjectStitching stitching = makeStitching();
    stitching.addTrackables(violation(1, EventZoneViolation::Appearance, 1 * second));
    VehicleMap map(modules::MapHeader(ytl::TimeStamp(1 * second), ytl::SensorID("multi")));
    VehicleMap lastKnown(modules::MapHeader(ytl::TimeStamp(0), ytl::SensorID("multi")));
    stitching.slotObjectStitching<ytl::Cart<float, frames::Vehicle>>(map, lastKnown);
    pellin::modules::EventZoneProcessor<ytl::Cart<float, frames::World>> processor;
    stitching.slotUpdateZoneIds<ytl::Cart<float, frames::World>>(processor);
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(lastKnown.empty());
}

// Trackables 5 and 6 are both 2 m from the place where 1 was last seen, on opposite sides. Only
// one of them can take over; 6 keeps its own identifier.
TEST(ObjectStitchingTest, EqualDistancesGoToTheSmallerIdentifier) {
    Scene scene = lostAndFound(makeStitching(), 5);
    scene.stitching.addTrackables(violation(6, EventZoneViolation::Appearance, 3 * second));
    TrackMap map = frame(3, {{5, 2.0f}, {6, -2.0f}});
    scene.run(map);
    EXPECT_EQ(published(map), (std::map<std::uint64_t, float>{{1, 2.0f}, {6, -2.0f}}));
}

// Trackable 7 is only 1 m away and has a larger identifier, so distance and order would allow the
// hand-over. It walked into the zone instead of appearing there, and that alone rules it out.
TEST(ObjectStitchingTest, AnEnteredTrackableIsNoCandidate) {
    Scene scene = lostAndFound(makeStitching(), 5);
    scene.stitching.addTrackables(violation(7, EventZoneViolation::Entered, 3 * second));
    TrackMap map = frame(3, {{7, 1.0f}});
    scene.run(map);
    EXPECT_EQ(published(map).count(7), 1u);
}

// `frames` and `zombiePublished` run in parallel, one entry for each frame played on the same
// scene.
struct ZombieCase {
    const char* name;
    bool zombies;
    std::uint64_t deadTime;  // s
    std::vector<std::uint64_t> frames;
    std::vector<bool> zombiePublished;  // the frame in which it expires still shows it; the next does not
};

class ZombieTest : public ::testing::TestWithParam<ZombieCase> {};

TEST_P(ZombieTest, ALostTrackableIsRepublishedUntilItExpires) {
    const ZombieCase& c = GetParam();
    ObjectStitching stitching = makeStitching();
    stitching.setAddZombiesToTrackables(c.zombies);
    stitching.setDeadTimeThreshold(c.deadTime);
    Scene scene = lostAndFound(stitching, 5);
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
        // At 50 m trackable 5 is far beyond the default threshold of 7, so 1 stays lost and its
        // fate depends on the dead time alone.
        TrackMap map = frame(c.frames[i], {{5, 50.0f}});  // too far to take over
        scene.run(map);
        EXPECT_EQ(published(map).count(1), c.zombiePublished[i] ? 1u : 0u) << "frame at " << c.frames[i] << " s";
    }
}

// With a dead time of 5 s the lost trackable is still published at 7 s, the frame that expires it,
// and is gone at 8 s. A dead time of zero leaves it a single frame. A frame at 0 s, earlier than
// the loss, also expires it after showing it once, so at 4 s it is gone although the 300 s are far
// from over.
INSTANTIATE_TEST_SUITE_P(Cases, ZombieTest,
                         ::testing::Values(ZombieCase{"flag_clear", false, 300, {3, 4}, {false, false}},
                                           ZombieCase{
                                               "until_dead_time", true, 5, {3, 6, 7, 8}, {true, true, true, false}},
                                           ZombieCase{"dead_time_zero", true, 0, {2, 3}, {true, false}},
                                           ZombieCase{"replay_moved_back", true, 300, {0, 4}, {true, false}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The default dead time is not over at 3 s and zombies are switched on, so the trackable would be
// republished if it had not left its only zone. Having left, it expires in the first frame that
// lacks it.
TEST(ObjectStitchingTest, ATrackableThatLeftEveryZoneExpiresWhenAbsent) {
    ObjectStitching stitching = makeStitching();
    stitching.setAddZombiesToTrackables(true);
    Scene scene(stitching);
    scene.stitching.addTrackables(violation(1, EventZoneViolation::Entered, 1 * second));
    TrackMap first = frame(1, {{1, 0.0f}});
    scene.run(first);
    // The exit is recorded before the disappearance, so no zone contains the trackable when it is
    // lost.
    scene.stitching.addTrackables(violation(1, EventZoneViolation::Exited, 2 * second));
    scene.stitching.addTrackables(violation(1, EventZoneViolation::Disappearance, 2 * second));
    TrackMap expiring = frame(3, {});
    scene.run(expiring);
    EXPECT_TRUE(scene.lastKnown.empty()) << "expired in the first frame without it";
    TrackMap later = frame(4, {});
    scene.run(later);
    EXPECT_TRUE(later.empty());
}

// Trackable 5 continues 1 and later 9 continues 5. The published identifier has to be that of the
// first in the chain, so 9 appears as 1 and not as 5, and the table of roots then maps 9 straight
// to 1 without an entry for 5.
TEST(ObjectStitchingTest, AChainKeepsTheFirstIdentifier) {
    Scene scene = lostAndFound(makeStitching(), 5);
    TrackMap handed = frame(3, {{5, 1.0f}});
    scene.run(handed);
    ASSERT_EQ(published(handed).count(1), 1u);
    scene.stitching.addTrackables(violation(5, EventZoneViolation::Disappearance, 4 * second));
    scene.stitching.addTrackables(violation(9, EventZoneViolation::Appearance, 5 * second));
    TrackMap third = frame(5, {{9, 2.0f}});
    scene.run(third);
    EXPECT_EQ(published(third), (std::map<std::uint64_t, float>{{1, 2.0f}}));
    EXPECT_EQ(scene.stitching.rootIds(), (std::map<TrackableID, TrackableID>{{TrackableID(9), TrackableID(1)}}));
}

// Covers a lost trackable that returns after its identifier was given to a successor. Two rows
// cannot share a key in the map, so the original takes it back and 5 is published under its own
// identifier.
TEST(ObjectStitchingTest, ARootBackUnderItsOwnIdentifierReleasesItsSuccessor) {
    Scene scene = lostAndFound(makeStitching(), 5);
    TrackMap handed = frame(3, {{5, 1.0f}});
    scene.run(handed);
    // The root's own row in the same frame: the successor keeps its own identifier instead of vanishing.
    TrackMap both = frame(4, {{1, 0.0f}, {5, 1.0f}});
    scene.run(both);
    EXPECT_EQ(published(both), (std::map<std::uint64_t, float>{{1, 0.0f}, {5, 1.0f}}));
    // This violation reports 1 as present again. After the next frame the link from 5 to 1 is gone
    // from the table of roots, not merely left unused.
    scene.stitching.addTrackables(violation(1, EventZoneViolation::Entered, 4 * second));
    TrackMap back = frame(5, {{1, 0.0f}, {5, 1.0f}});
    scene.run(back);
    EXPECT_EQ(published(back), (std::map<std::uint64_t, float>{{1, 0.0f}, {5, 1.0f}}));
    EXPECT_TRUE(scene.stitching.rootIds().empty());
}

// Uses a mask that admits persons only, and checks both sides of a hand-over: which losses count
// and which candidates may follow.
TEST(ObjectStitchingTest, TheClassCheckFiltersLostAndCandidates) {
    boost::property_tree::ptree rules;
    rules.put("stitching_classification_type_check", Classification::person.to_ulong());
    Scene vehicle = lostAndFound(makeStitching(rules), 5);
    // The loss of 1 as a person is already recorded. This second report for the same identifier
    // has a class outside the mask and must not undo the first.
    vehicle.stitching.addTrackables(
        violation(1, EventZoneViolation::Disappearance, 2 * second, Classification::vehicle));
    TrackMap map = frame(3, {{5, 1.0f}});
    vehicle.run(map);
    EXPECT_EQ(published(map).count(1), 1u) << "the person is lost and a person continues it";

    // A mobile candidate does not continue a lost person: the classes must be equal.
    Scene person = lostAndFound(makeStitching(rules), 6);
    TrackMap mobile = trackMap("multi", 3 * second);
    // At 1 m the row is near enough and its identifier is larger, so the class is the only thing
    // that keeps it from taking over.
    mobile.insert(TrackableID(6), rowAt(1.0f, 0, Classification::mobile, 3 * second));
    person.run(mobile);
    EXPECT_EQ(published(mobile).count(6), 1u);
}

// The story of lostAndFound is repeated by hand, because that helper records persons. Here the
// lost trackable and its candidate are both vehicles, so their classes agree, and only the mask
// prevents the hand-over.
TEST(ObjectStitchingTest, AVehicleDisappearanceIsNotLostUnderAPersonCheck) {
    boost::property_tree::ptree rules;
    rules.put("stitching_classification_type_check", Classification::person.to_ulong());
    Scene scene(makeStitching(rules));
    scene.stitching.addTrackables(violation(1, EventZoneViolation::Appearance, 1 * second, Classification::vehicle));
    TrackMap first = trackMap("multi", 1 * second);
    first.insert(TrackableID(1), rowAt(0, 0, Classification::vehicle, 1 * second));
    scene.run(first);
    scene.stitching.addTrackables(violation(1, EventZoneViolation::Disappearance, 2 * second, Classification::vehicle));
    scene.stitching.addTrackables(violation(5, EventZoneViolation::Appearance, 3 * second, Classification::vehicle));
    TrackMap map = trackMap("multi", 3 * second);
    map.insert(TrackableID(5), rowAt(1.0f, 0, Classification::vehicle, 3 * second));
    scene.run(map);
    EXPECT_EQ(published(map).count(5), 1u);
}

// The dead time is given and reported in seconds but kept in nanoseconds, so each text is checked
// in both units.
struct ParameterCase {
    const char* name;
    const char* deadTime;
    std::uint64_t seconds;      // what the getter reports
    std::uint64_t nanoseconds;  // what the frames are compared with
};

class StitchingParametersTest : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(StitchingParametersTest, DeadTimeTextsAndSaturation) {
    const ParameterCase& c = GetParam();
    boost::property_tree::ptree rules;
    rules.put("stitching_dead_time_threshold", c.deadTime);
    ObjectStitching stitching = makeStitching(rules);
    EXPECT_EQ(stitching.getDeadTimeThreshold(), c.seconds);
    EXPECT_EQ(stitching.updateObjectStitchingParams().deadTimeThreshold, c.nanoseconds);
}

// Zero, a leading plus and surrounding blanks are accepted. A text that is not a whole
// non-negative number of at most 64 bits leaves the default of 300 s, which covers "-1", "5s" and
// "1.5". 99999999999999 does fit, but times 1000000000 it does not, so the nanoseconds stop at
// UINT64_MAX and the getter, dividing back, reports 18446744073.
INSTANTIATE_TEST_SUITE_P(
    Texts, StitchingParametersTest,
    ::testing::Values(ParameterCase{"plain", "300", 300, 300 * second},
                      ParameterCase{"negative", "-1", 300, 300 * second},
                      ParameterCase{"not_a_number", "5s", 300, 300 * second}, ParameterCase{"zero", "0", 0, 0},
                      ParameterCase{"beyond_range", "99999999999999", UINT64_MAX / second, UINT64_MAX},
                      ParameterCase{"plus_sign", "+42", 42, 42 * second},
                      ParameterCase{"blanks_around", " 12 ", 12, 12 * second},
                      ParameterCase{"beyond_64_bits", "18446744073709551616", 300, 300 * second},
                      ParameterCase{"fraction", "1.5", 300, 300 * second}),
    [](const auto& info) { return std::string(info.param.name); });

struct MaskCase {
    const char* name;
    const char* text;
    std::uint64_t mask;  // what the getter reports
};

class StitchingClassMaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(StitchingClassMaskTest, MaskTexts) {
    const MaskCase& c = GetParam();
    boost::property_tree::ptree rules;
    rules.put("stitching_classification_type_check", c.text);
    EXPECT_EQ(makeStitching(rules).getClassificationCheck(), c.mask);
}

// Texts that cannot be used give 0, which is also the default; "0x10" is one of them and is not
// read as 16. 98816 is 0x18000 + 512, and the two high bits are dropped, which leaves 512.
INSTANTIATE_TEST_SUITE_P(Texts, StitchingClassMaskTest,
                         ::testing::Values(MaskCase{"plain", "512", 512}, MaskCase{"plus_sign", "+42", 42},
                                           MaskCase{"negative", "-1", 0}, MaskCase{"hexadecimal", "0x10", 0},
                                           MaskCase{"beyond_64_bits", "18446744073709551616", 0},
                                           MaskCase{"high_bits_dropped", "98816", 512}),
                         [](const auto& info) { return std::string(info.param.name); });

// Starts with the defaults, then checks that the setters follow the same limits as the settings
// texts.
TEST(ObjectStitchingTest, SettersRoundTripAndSaturate) {
    ObjectStitching stitching = makeStitching();
    EXPECT_FLOAT_EQ(stitching.getMinDistanceThreshold(), 7.0f);
    EXPECT_FALSE(stitching.getAddZombiesToTrackables());
    EXPECT_EQ(stitching.getClassificationCheck(), 0u);
    stitching.setDeadTimeThreshold(42);
    EXPECT_EQ(stitching.getDeadTimeThreshold(), 42u);
    // UINT64_MAX seconds cannot be expressed in nanoseconds; the value has to stop at the maximum,
    // as a wrapped product could turn a huge dead time into a short one.
    stitching.setDeadTimeThreshold(UINT64_MAX);
    EXPECT_EQ(stitching.updateObjectStitchingParams().deadTimeThreshold, UINT64_MAX);
    stitching.setClassificationCheck(0x18000u | 512u);
    EXPECT_EQ(stitching.getClassificationCheck(), 512u) << "bits above the fifteenth are dropped";
}

// Zones know trackables by the identifiers they were fed, the stitching by the ones it publishes.
// The frame at 3 s first makes 5 a continuation of 1; after that the zone's report can be
// translated.
TEST(ObjectStitchingTest, ZonesReportThePublishedIdentifiers) {
    Scene scene = lostAndFound(makeStitching(), 5);
    TrackMap map = frame(3, {{5, 1.0f}});
    scene.run(map);
    using Zone = pellin::modules::EventZone3d<ytl::Cart<float, frames::World>>;
    pellin::modules::EventZoneProcessor<ytl::Cart<float, frames::World>> processor;
    // The square reaches from -10 to 10 on both axes, so the rows at x = 0, 1 and 2 all lie
    // inside.
    auto square = std::make_shared<filter::detection::Polygon>(
        "z", std::vector<filter::detection::Point>{{-10, -10}, {-10, 10}, {10, 10}, {10, -10}});
    auto zone = std::make_shared<Zone>(std::chrono::milliseconds(0), 0, square, -5.0, 5.0, zoneId(1));
    processor.addEventZone(zone);
    // 1 appears in the zone, 5 (which continues 1) and 8 walk in.
    Zone::Histories histories;
    histories[TrackableID(1)].insert(ytl::TimeStamp(1), frame(1, {{1, 0.0f}}).at(TrackableID(1)));
    processor.slotViolations(histories);
    processor.slotViolations(frame(3, {{1, 0.0f}, {5, 1.0f}, {8, 2.0f}}));
    // A leftover entry, put there to show that the update replaces the zone's table and does not
    // add to it.
    zone->setUpdatedContainedTrackables({{TrackableID(99), EventZoneViolation::Exited}});
    scene.stitching.slotUpdateZoneIds(processor);
    const Zone::UpdatedContainedTrackables updated = zone->getUpdatedContainedTrackables();
    // The zone contains 1, 5 and 8. Since 5 is reported as 1, two entries remain, and 99 is gone.
    EXPECT_EQ(updated.size(), 2u);
    EXPECT_EQ(updated.at(TrackableID(1)), EventZoneViolation::Appearance)
        << "of the root and its continuation the smaller identifier's state wins";
    EXPECT_EQ(updated.at(TrackableID(8)), EventZoneViolation::Entered);
}

// Records violations in one thread while the other runs frames on the same stitching. How the
// calls interleave differs from run to run, so the test asks for little more than getting through.
TEST(ObjectStitchingTest, ViolationsFromAnotherThreadMeetTheFramesSafely) {
    Scene scene(makeStitching());
    scene.stitching.setAddZombiesToTrackables(true);
    std::thread violations([&scene] {
        for (std::uint64_t i = 1; i <= 300; ++i) {
            scene.stitching.addTrackables(violation(i, EventZoneViolation::Appearance, i * second));
            scene.stitching.addTrackables(violation(i, EventZoneViolation::Occupied, i * second));
            scene.stitching.addTrackables(violation(i, EventZoneViolation::Disappearance, i * second));
        }
    });
    for (std::uint64_t t = 1; t <= 300; ++t) {
        // The neighbours t and t + 1 are half a metre apart, well within the threshold, so a
        // hand-over can happen while violations arrive.
        TrackMap map = frame(t, {{t, static_cast<float>(t)}, {t + 1, static_cast<float>(t) + 0.5f}});
        scene.run(map);
        // Stitching may rename rows or add lost ones, so the exact content is open, but a frame
        // that came with two rows must not end up empty.
        EXPECT_GE(map.size(), 1u);
    }
    // The thread uses `scene` by reference, so it has to finish before the scene is destroyed;
    // destroying a std::thread that was not joined would also end the program.
    violations.join();
}

}  // namespace
}  // namespace segmentation_test
}  // namespace varnello
